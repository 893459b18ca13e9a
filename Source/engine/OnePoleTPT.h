#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Settling.h"

/** First-order filter in trapezoidal-integrator (topology-preserving) form, one state per channel.
    The same object serves as a high-pass or a low-pass; the caller picks the form per sample.

    [prepare: message thread] setSampleRate() and prepare() size and clear the state.
    [audio thread] setCutoff() and the process functions allocate nothing. */
struct OnePoleTPT
{
    float samplePeriod = 0.0f;    // 1 / sample rate
    float g = 0.0f;               // tan (samplePeriod * cutoffHz * pi)
    float h = 1.0f;               // 1 / (1 + g)
    std::vector<float> state;     // one integrator state per channel

    void setSampleRate (double sampleRate)   { samplePeriod = (float) (1.0 / sampleRate); }

    /** Sizes the state to numChannels; entries that are new start at 0. */
    void prepare (int numChannels)           { state.resize ((size_t) numChannels, 0.0f); }

    void reset()                             { for (auto& s : state) s = 0.0f; }

    void setCutoff (float cutoffHz)
    {
        constexpr float pi = 3.14159265358979323846f;
        g = std::tan (samplePeriod * (cutoffHz * pi));
        h = 1.0f / (1.0f + g);
    }

    float processHighPass (float x, int channel)   { return highPassStep (x, state[(size_t) channel], h); }
    float processLowPass (float x, int channel)    { return lowPassStep (x, state[(size_t) channel], g, h); }

    static float highPassStep (float x, float& s, float h) noexcept
    {
        const float y = (x - s) * h;
        s = 2.0f * (x - y) - s;
        return y;
    }

    static float lowPassStep (float x, float& s, float g, float h) noexcept
    {
        const float y = (x * g + s) * h;
        s = 2.0f * y - s;
        return y;
    }
};

/** polarity x input through the high-pass and then the low-pass, in place on each channel, with
    the states held in registers and the shortcuts of Settling.h (a second channel with the first
    one's input and states is copied, a settled block such as silence is repeated), which change no
    bit. */
inline void highThenLowPass (OnePoleTPT& highPass, OnePoleTPT& lowPass, float* const* channels,
                             int numChannels, int numSamples, float polarity)
{
    struct States
    {
        float high, low;
    };

    States states[2] {};
    numChannels = std::min (numChannels, 2);
    for (int ch = 0; ch < numChannels; ++ch)
        states[ch] = { highPass.state[(size_t) ch], lowPass.state[(size_t) ch] };

    const float hh = highPass.h, lg = lowPass.g, lh = lowPass.h;

    quorvex::runChannels (numChannels, channels, numSamples, channels, numSamples, states, [&] (int ch)
    {
        float* samples = channels[ch];
        States s = states[ch];   // a local copy the loop can keep in registers

        quorvex::runSettling<1, 1> (samples, samples, numSamples, s, [&] (int i)
        {
            samples[i] = OnePoleTPT::lowPassStep (OnePoleTPT::highPassStep (polarity * samples[i], s.high, hh), s.low, lg, lh);
        });

        states[ch] = s;
    });

    for (int ch = 0; ch < numChannels; ++ch)
    {
        highPass.state[(size_t) ch] = states[ch].high;
        lowPass.state[(size_t) ch] = states[ch].low;
    }
}
