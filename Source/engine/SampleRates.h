#pragma once
// The sample rates the plug-in runs at: shared by the processor and the offline renderer.

namespace quorvex
{
/** The highest sample rate (Hz) the plug-in runs at: the highest that audio interfaces offer.
    Everything the chain sizes grows with the rate (the dry delay holds 0.1 s); a rate above this
    one is not a real rate and would cost minutes and gigabytes to prepare for. */
constexpr double maxSampleRateHz = 768000.0;
} // namespace quorvex
