#pragma once

#include <array>

//==============================================================================
/** The thirteen host parameters, each written once: the processor's layout (names, units, value
    texts), the engine's value pointers, the editor's attachments, units and tooltips, the LV2
    description (made from the layout, its units read from here) and the renderer's --set all
    come from this table.

    The IDs are the keys of the parameter tree, of saved states, preset files and host sessions:
    they never change; the names may. A switch is on when its value is not 0.
*/
namespace quorvex::parameters
{
struct Definition
{
    const char* id;
    const char* name;           // what hosts list: the window's legend for the control
    const char* unit;           // what hosts show behind the value ("" for none)
    int decimals;               // of the value text: the same for every control of one unit
    bool isSwitch;
    float minimum, maximum;     // in the parameter's own units (dB, %, factor, Hz; 0 … 1 for a switch)
    float interval;             // the step of a continuous parameter
    float defaultValue;
    const char* description;    // one line on what the control does to the sound (its tooltip)
};

// The ID, name and unit open each entry, in that order, and the entry's first line holds all three:
// the LV2 description's units are read from there (cmake/FinishLV2Bundle.py). The texts of the
// three dB controls keep one decimal, although the output level steps by 0.01 dB: a tenth of a
// decibel is the finest change anyone hears, and one decimal reads the same on every level control.
inline constexpr Definition intrim   { "intrimKnob",  "In Trim",   "dB", 1, false,   -12.0f,    12.0f, 0.1f,  0.0f,
    "Level into the preamp: more pushes it harder, less cleans it up" };
inline constexpr Definition outtrim  { "outtrimKnob", "Out Trim",  "dB", 1, false,   -12.0f,    12.0f, 0.1f,  0.0f,
    "Final level of everything that leaves the plug-in, dry and processed" };
inline constexpr Definition drymix   { "drymixKnob",  "Dry/Wet",   "%",  0, false,     0.0f,   100.0f, 0.01f, 100.0f,
    "Blend of the clean input (0 %) and the preamp's sound (100 %)" };
inline constexpr Definition drive    { "driveKnob",   "Bias",      "",   2, false,     0.1f,     1.0f, 0.01f, 0.1f,
    "How hard the preamp is driven: more saturation and compression as it turns up" };
inline constexpr Definition outP     { "outPKnob",    "Output",    "dB", 1, false,   -12.0f,    12.0f, 0.01f, 0.0f,
    "Level of the preamp's sound before it meets the dry signal" };
inline constexpr Definition lowPass  { "lpKnob",      "Low-Pass",  "Hz", 0, false,  8000.0f, 20000.0f, 1.0f,  20000.0f,
    "Cuts highs before the preamp: lower for a darker, smoother tone" };
inline constexpr Definition highPass { "hpKnob",      "High-Pass", "Hz", 0, false,    20.0f,   110.0f, 1.0f,  20.0f,
    "Cuts lows before the preamp: higher for a tighter, less boomy tone" };
inline constexpr Definition ultra    { "ultraButton", "Ultra",     "",   0, true,      0.0f,     1.0f, 1.0f,  0.0f,
    "4x oversampling at 44.1 and 48 kHz: smoother highs, for more CPU and a little latency" };
inline constexpr Definition power    { "powerButton", "Power",     "",   0, true,      0.0f,     1.0f, 1.0f,  1.0f,
    "Off passes the input through untouched" };
inline constexpr Definition overdrive{ "OVDButton",   "Overdrive", "",   0, true,      0.0f,     1.0f, 1.0f,  0.0f,
    "Switches to the overdriven circuit: much more gain and grit" };
inline constexpr Definition impedance{ "ZButton",     "Impedance", "",   0, true,      0.0f,     1.0f, 1.0f,  0.0f,
    "Switches the circuit's input impedance: changes the preamp's feel and tone" };
inline constexpr Definition autoGain { "AGButton",    "Auto Gain", "",   0, true,      0.0f,     1.0f, 1.0f,  1.0f,
    "Keeps the level steady while Bias changes the drive" };
inline constexpr Definition phase    { "PhaseButton", "Phase",     "",   0, true,      0.0f,     1.0f, 1.0f,  0.0f,
    "Inverts the polarity of the processed sound (the dry signal keeps its own)" };

/** The order in which hosts list them. */
inline constexpr std::array<const Definition*, 13> hostOrder {
    &intrim, &outtrim, &drymix, &drive, &outP, &lowPass, &highPass,
    &ultra, &power, &overdrive, &impedance, &autoGain, &phase,
};
} // namespace quorvex::parameters
