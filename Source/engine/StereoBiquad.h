#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

#include "Settling.h"

//==============================================================================
/** A second-order IIR filter on the first two channels of a float buffer, with coefficients and
    states of type T. Sample for sample it computes what juce::dsp::IIR::Filter<T> does (its
    per-sample form; with snapAfterEachBlock, its block form, which snaps tiny states to zero at the
    end of each block). Its states are in the open, which buys the shortcuts of Settling.h: a
    second channel with the first one's input and state is copied, and a settled block is
    repeated, without changing a bit of the output.

    [message thread] coefficients may be replaced; [audio thread] assigning new values to them,
    reset and process allocate nothing. */
template <typename T, bool snapAfterEachBlock>
class StereoBiquad
{
public:
    typename juce::dsp::IIR::Coefficients<T>::Ptr coefficients { new juce::dsp::IIR::Coefficients<T> (1, 0, 0, 1, 0, 0) };

    void reset() noexcept   { states = {}; }

    /** [audio thread] In place on the first two channels. */
    void process (juce::AudioBuffer<float>& buffer) noexcept
    {
        jassert (coefficients->getFilterOrder() == 2);
        const T* c = coefficients->getRawCoefficients();
        const T b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];

        const int numChannels = juce::jmin (buffer.getNumChannels(), (int) states.size());
        const int numSamples = buffer.getNumSamples();
        auto* const* channels = buffer.getArrayOfWritePointers();

        quorvex::runChannels (numChannels, channels, numSamples, channels, numSamples, states.data(), [&] (int ch)
        {
            float* samples = channels[ch];
            auto& state = states[(size_t) ch];

            quorvex::runSettling<1, 1> (samples, samples, numSamples, state, [&] (int i)
            {
                const T input = (T) samples[i];
                const T output = (b0 * input) + state.s1;
                state.s1 = (b1 * input) - (a1 * output) + state.s2;
                state.s2 = (b2 * input) - (a2 * output);
                samples[i] = (float) output;
            });

            if constexpr (snapAfterEachBlock)
            {
                juce::dsp::util::snapToZero (state.s1);
                juce::dsp::util::snapToZero (state.s2);
            }
        });
    }

private:
    struct State
    {
        T s1 = 0, s2 = 0;
    };

    std::array<State, 2> states {};
};
