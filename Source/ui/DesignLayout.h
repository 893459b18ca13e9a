#pragma once

// The window's design space and where every child sits in it, in design pixels.
// The editor places its children from these rectangles, and the artwork generator
// (Tools/artwork/generate.py) parses this file to draw each control's surround, scale and label
// into the background at the same places. Keep one child per line in the form
//     constexpr Rect name { x, y, w, h };
// so the generator can read it.

namespace DesignLayout
{
struct Rect
{
    int x, y, w, h;
};

// The background is drawn for exactly this canvas; the window scales it as a whole.
constexpr int designWidth  = 3840;
constexpr int designHeight = 1600;
constexpr double aspectRatio = 2.4;    // designWidth / designHeight

// Window size limits (window pixels) and the size ratio used when none was remembered.
constexpr int minWidth  = 640;
constexpr int minHeight = 266;
constexpr int maxWidth  = 3840;
constexpr int maxHeight = 1600;
constexpr double defaultSizeRatio = 0.3;

// The field in which a knob's value is typed, centred on the knob.
constexpr int valueEntryWidth  = 330;
constexpr int valueEntryHeight = 90;

// Children, named after the editor members that occupy them.
constexpr Rect driveSlider    { 2483,  718, 567, 554 };
constexpr Rect outPSlider     { 1740, 1105, 382, 375 };
constexpr Rect intrimSlider   { 3072,   67, 150, 150 };
constexpr Rect outtrimSlider  { 3258,   67, 150, 150 };
constexpr Rect drymixSlider   { 3436,   67, 150, 150 };
constexpr Rect lpSlider       { 2796,   67, 150, 150 };
constexpr Rect hpSlider       { 2595,   67, 150, 150 };
constexpr Rect ultraSwitch    { 3156, 1387,  99, 101 };
constexpr Rect phaseSwitch    { 1726,  445, 172, 303 };
constexpr Rect zSwitch        { 2130,  445, 172, 303 };
constexpr Rect ovdSwitch      { 1323,  445, 172, 303 };
constexpr Rect agSwitch       {  920,  445, 172, 303 };
constexpr Rect powerSwitch    {  451, 1128, 172, 303 };
constexpr Rect presetBox      { 1053,    5, 800, 250 };
constexpr Rect saveButton     { 2232,   60, 150, 300 };
constexpr Rect deleteButton   { 2356,   60, 150, 300 };
constexpr Rect previousButton { 1984,   74, 120, 240 };
constexpr Rect nextButton     { 2056,   74, 120, 240 };
constexpr Rect leftMeter      { 3402,  717,  40, 550 };
constexpr Rect rightMeter     { 3455,  717,  40, 550 };
} // namespace DesignLayout
