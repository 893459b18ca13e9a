#pragma once

#include "StereoBiquad.h"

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
        filter.coefficients = juce::dsp::IIR::Coefficients<double>::makeHighPass (sampleRate, cutoffHz);
        filter.reset();
    }

    void reset() noexcept                                  { filter.reset(); }

    /** [audio thread] In place on the first two channels. */
    void process (juce::AudioBuffer<float>& buffer) noexcept   { filter.process (buffer); }

private:
    StereoBiquad<double, false> filter;
};
