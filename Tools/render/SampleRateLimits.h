#pragma once

// The sample rates the plug-in runs at. Below the minimum the chain's fixed filter corners and
// the models' rate conversion stop making sense; above the maximum every buffer sized from the
// rate (the dry delay holds 0.1 s) grows without a musical reason, and a damaged or hostile file
// claiming 2^31 Hz would cost gigabytes and minutes before a single sample is heard.

namespace quorvex
{
struct SampleRateLimits
{
    static constexpr double minimumHz = 8000.0;
    static constexpr double maximumHz = 768000.0;

    static constexpr bool isSupported (double rate) { return rate >= minimumHz && rate <= maximumHz; }
};
} // namespace quorvex
