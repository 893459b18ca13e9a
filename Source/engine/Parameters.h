#pragma once

#include <array>

//==============================================================================
/** The thirteen host parameters, each written once: the processor's layout, the engine's value
    pointers, the editor's attachments, the LV2 description (made from the layout) and the
    renderer's --set all come from this table.

    The IDs are the keys of the parameter tree, of saved states, preset files and host sessions:
    they never change. A switch is on when its value is not 0.
*/
namespace quorvex::parameters
{
struct Definition
{
    const char* id;
    const char* name;           // what hosts show
    bool isSwitch;
    float minimum, maximum;     // in the parameter's own units (dB, %, factor, Hz; 0 … 1 for a switch)
    float interval;             // the step of a continuous parameter
    float defaultValue;
};

inline constexpr Definition intrim   { "intrimKnob",  "Input Adj",        false,   -12.0f,    12.0f, 0.1f,  0.0f };
inline constexpr Definition outtrim  { "outtrimKnob", "Output Adj",       false,   -12.0f,    12.0f, 0.1f,  0.0f };
inline constexpr Definition drymix   { "drymixKnob",  "Dry Mix",          false,     0.0f,   100.0f, 0.01f, 100.0f };
inline constexpr Definition drive    { "driveKnob",   "Bias",             false,     0.1f,     1.0f, 0.01f, 0.1f };
inline constexpr Definition outP     { "outPKnob",    "Output",           false,   -12.0f,    12.0f, 0.01f, 0.0f };
inline constexpr Definition lowPass  { "lpKnob",      "Low Pass Filter",  false,  8000.0f, 20000.0f, 1.0f,  20000.0f };
inline constexpr Definition highPass { "hpKnob",      "High Pass Filter", false,    20.0f,   110.0f, 1.0f,  20.0f };
inline constexpr Definition ultra    { "ultraButton", "Ultra Mode",       true,      0.0f,     1.0f, 1.0f,  0.0f };
inline constexpr Definition power    { "powerButton", "Power Switch",     true,      0.0f,     1.0f, 1.0f,  1.0f };
inline constexpr Definition overdrive{ "OVDButton",   "Overdrive",        true,      0.0f,     1.0f, 1.0f,  0.0f };
inline constexpr Definition impedance{ "ZButton",     "Impedance",        true,      0.0f,     1.0f, 1.0f,  0.0f };
inline constexpr Definition autoGain { "AGButton",    "AutoGain",         true,      0.0f,     1.0f, 1.0f,  1.0f };
inline constexpr Definition phase    { "PhaseButton", "Phase Switch",     true,      0.0f,     1.0f, 1.0f,  0.0f };

/** The order in which hosts list them. */
inline constexpr std::array<const Definition*, 13> hostOrder {
    &intrim, &outtrim, &drymix, &drive, &outP, &lowPass, &highPass,
    &ultra, &power, &overdrive, &impedance, &autoGain, &phase,
};
} // namespace quorvex::parameters
