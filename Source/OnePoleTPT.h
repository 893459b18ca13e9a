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

    float processHighPass (float x, int channel)
    {
        auto& s = state[(size_t) channel];
        const float y = (x - s) * h;
        s = 2.0f * (x - y) - s;
        return y;
    }

    float processLowPass (float x, int channel)
    {
        auto& s = state[(size_t) channel];
        const float y = (x * g + s) * h;
        s = 2.0f * y - s;
        return y;
    }
};

/** polarity x input through the high-pass and then the low-pass, in place on each channel: the
    same arithmetic as processHighPass and processLowPass sample by sample, with the shortcuts of
    Settling.h (a second channel with the first one's input and states is copied, a settled block
    such as silence is repeated), which change no bit. */
inline void highThenLowPass (OnePoleTPT& highPass, OnePoleTPT& lowPass, float* const* channels,
                             int numChannels, int numSamples, float polarity)
{
    struct States
    {
        float high, low;
    };

    const auto statesOf = [&] (int ch) { return States { highPass.state[(size_t) ch], lowPass.state[(size_t) ch] }; };
    const bool secondAsFirst = numChannels == 2 && quorvex::sameBits (statesOf (0), statesOf (1))
                                && quorvex::sameSamples (channels[0], channels[1], numSamples);
    const float hh = highPass.h, lg = lowPass.g, lh = lowPass.h;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* samples = channels[ch];
        States states = statesOf (ch);

        if (ch == 1 && secondAsFirst)
        {
            std::copy (channels[0], channels[0] + numSamples, samples);
            states = statesOf (0);
        }
        else
        {
            quorvex::runSettling<1, 1> (samples, samples, numSamples, states, [&] (int i)
            {
                const float x = polarity * samples[i];
                const float high = (x - states.high) * hh;
                states.high = 2.0f * (x - high) - states.high;
                const float low = (high * lg + states.low) * lh;
                states.low = 2.0f * low - states.low;
                samples[i] = low;
            });
        }

        highPass.state[(size_t) ch] = states.high;
        lowPass.state[(size_t) ch] = states.low;
    }
}
