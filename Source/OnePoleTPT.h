#pragma once

#include <cmath>
#include <vector>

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
