#pragma once

// The sample rates the plug-in runs at: the processor stays unprepared above the maximum (audio
// passes untouched, as for any rate it cannot run at), and the renderer refuses input files
// outside them. 8 kHz is
// the lowest rate hosts and interfaces offer (far below it the chain's fixed corners leave next
// to nothing: at 100 Hz the output is 40 dB down). 768 kHz is the highest; above it every buffer
// sized from the rate (the dry delay holds 0.1 s) grows without a musical reason, and a damaged
// or hostile file claiming 2^31 Hz would cost gigabytes and a minute before its first sample.

namespace quorvex
{
struct SampleRateLimits
{
    static constexpr double minimumHz = 8000.0;
    static constexpr double maximumHz = 768000.0;

    static constexpr bool isSupported (double rate) { return rate >= minimumHz && rate <= maximumHz; }
};
} // namespace quorvex
