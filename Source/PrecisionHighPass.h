#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

/** Second-order Butterworth high-pass for float audio, with double-precision coefficients and
    state. A low cut-off at a high rate puts the poles within a hair of 1, where float
    coefficients and state leave a noise that follows the signal only 60-75 dB below it (worse
    the higher the rate); in double it stays more than 100 dB below at every rate. */
class PrecisionHighPass
{
public:
    /** [prepareToPlay] Up to two channels. */
    void prepare (double sampleRate, double cutoffHz)
    {
        auto coefficients = juce::dsp::IIR::Coefficients<double>::makeHighPass (sampleRate, cutoffHz);

        for (auto& filter : filters)
        {
            filter.coefficients = coefficients;
            filter.reset();
        }
    }

    void reset() noexcept
    {
        for (auto& filter : filters)
            filter.reset();
    }

    /** [audio thread] In place on the first two channels. */
    void process (juce::AudioBuffer<float>& buffer) noexcept
    {
        const int numChannels = juce::jmin (buffer.getNumChannels(), (int) filters.size());

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& filter = filters[(size_t) ch];
            auto* samples = buffer.getWritePointer (ch);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
                samples[i] = (float) filter.processSample ((double) samples[i]);
        }
    }

private:
    std::array<juce::dsp::IIR::Filter<double>, 2> filters;
};
