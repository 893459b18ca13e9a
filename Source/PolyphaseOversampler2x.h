#pragma once

#include <juce_dsp/juce_dsp.h>

#include "Settling.h"

#include <array>
#include <cstring>

//==============================================================================
/** 2x oversampling with JUCE's half-band polyphase IIR filters and its whole-sample latency, sample
    for sample what juce::dsp::Oversampling<float> (one polyphase IIR stage, not maximum quality,
    integer latency) computes, with the same coefficients and the same arithmetic in the same order.

    Its state is in the open, which JUCE's is not, and that buys two shortcuts that cannot change a
    bit of the output:
    - a channel whose input and state equal the first channel's is not computed but copied (a mono
      source on a stereo track);
    - a settled block (silence, or the cycle the network settles into in silence) is not computed
      but repeated (runSettling).

    [message thread] prepare; [audio thread] reset and the process functions, which neither
    allocate nor lock.
*/
class PolyphaseOversampler2x
{
public:
    static constexpr int maxChannels = 2;

    /** Designs the filters and sizes the upsampled buffer for blocks of up to maxBlockSamples. */
    void prepare (int numChannelsToUse, int maxBlockSamples)
    {
        numChannels = juce::jlimit (1, maxChannels, numChannelsToUse);

        using Design = juce::dsp::FilterDesign<float>;
        setAllpassCoefficients (Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidthUp, stopbandDbUp), up);
        setAllpassCoefficients (Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidthDown, stopbandDbDown), down);

        // The latency and the fractional delay that makes it whole, as JUCE works them out.
        juce::dsp::Oversampling<float> plain (1, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false, false);
        const float filterLatency = plain.getLatencyInSamples();
        float fractionalDelay = 1.0f - (filterLatency - std::floor (filterLatency));

        if (fractionalDelay == 1.0f)
            fractionalDelay = 0.0f;
        else if (fractionalDelay < 0.618f)
            fractionalDelay += 1.0f;

        latencySamples = filterLatency + fractionalDelay;
        wholeLatencyDelay = fractionalDelay;
        setWholeSampleDelay (fractionalDelay);

        upsampled.setSize (numChannels, 2 * juce::jmax (1, maxBlockSamples));
        reset();
    }

    void reset() noexcept
    {
        upsampled.clear();
        upStates = {};
        downStates = {};
    }

    float getLatencyInSamples() const noexcept   { return latencySamples; }

    /** The input at twice the rate; valid until the next call. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
    {
        const auto channels = juce::jmin ((int) input.getNumChannels(), numChannels);
        const auto numSamples = (int) input.getNumSamples();
        jassert (2 * numSamples <= upsampled.getNumSamples());

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* in = input.getChannelPointer ((size_t) ch);
            float* out = upsampled.getWritePointer (ch);

            if (ch > 0 && quorvex::sameSamples (in, input.getChannelPointer (0), numSamples) && quorvex::sameBits (upStates[(size_t) ch], upStates[0]))
            {
                std::memcpy (out, upsampled.getReadPointer (0), sizeof (float) * (size_t) (2 * numSamples));
                upStates[(size_t) ch] = upStates[0];
                continue;
            }

            upsampleChannel (in, out, numSamples, upStates[(size_t) ch]);
        }

        for (auto& state : upStates)
            snapToZero (state.allpass);

        return juce::dsp::AudioBlock<float> (upsampled).getSubsetChannelBlock (0, (size_t) channels)
                                                       .getSubBlock (0, (size_t) (2 * numSamples));
    }

    /** Back to the host rate from the upsampled buffer, which the caller may have processed in place. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
    {
        const auto channels = juce::jmin ((int) output.getNumChannels(), numChannels);
        const auto numSamples = (int) output.getNumSamples();

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* in = upsampled.getReadPointer (ch);
            float* out = output.getChannelPointer ((size_t) ch);

            if (ch > 0 && quorvex::sameSamples (in, upsampled.getReadPointer (0), 2 * numSamples) && quorvex::sameBits (downStates[(size_t) ch], downStates[0]))
            {
                std::memcpy (out, output.getChannelPointer (0), sizeof (float) * (size_t) numSamples);
                downStates[(size_t) ch] = downStates[0];
                continue;
            }

            downsampleChannel (in, out, numSamples, downStates[(size_t) ch]);

            if (wholeLatencyDelay > 0.0f)
                delayChannel (out, numSamples, downStates[(size_t) ch]);
        }

        for (auto& state : downStates)
            snapToZero (state.allpass);
    }

private:
    // JUCE's figures for one stage at factor 2, not maximum quality.
    static constexpr float transitionWidthUp = 0.12f * 0.5f, stopbandDbUp = -70.0f;
    static constexpr float transitionWidthDown = 0.15f * 0.5f, stopbandDbDown = -60.0f;
    static constexpr int maxAllpasses = 12;
    static constexpr int maxDelayHistory = 10;

    struct AllpassCascade
    {
        std::array<float, maxAllpasses> coefficients {};
        int directCount = 0, total = 0;   // the direct path first, then the delayed one
    };

    struct UpState
    {
        std::array<float, maxAllpasses> allpass {};
    };

    struct DownState
    {
        std::array<float, maxAllpasses> allpass {};
        float delayedPathOutput = 0.0f;                  // joins the direct path one sample later
        std::array<float, maxDelayHistory> history {};   // the delay's last inputs, newest first
        float delayOutput = 0.0f;
    };

    static void snapToZero (std::array<float, maxAllpasses>& values) noexcept
    {
        for (auto& v : values)
            juce::dsp::util::snapToZero (v);
    }

    static void setAllpassCoefficients (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& design,
                                        AllpassCascade& cascade)
    {
        cascade = {};

        for (int i = 0; i < design.directPath.size(); ++i)
            cascade.coefficients[(size_t) cascade.total++] = design.directPath.getObjectPointer (i)->coefficients[0];

        cascade.directCount = cascade.total;

        // The delayed path's first section is the one-sample delay itself, built into the structure.
        for (int i = 1; i < design.delayedPath.size(); ++i)
            cascade.coefficients[(size_t) cascade.total++] = design.delayedPath.getObjectPointer (i)->coefficients[0];

        jassert (cascade.total <= maxAllpasses);
    }

    static float allpasses (const AllpassCascade& cascade, int first, int last, float input, float* state) noexcept
    {
        for (int n = first; n < last; ++n)
        {
            const float alpha = cascade.coefficients[(size_t) n];
            const float output = alpha * input + state[n];
            state[n] = input - alpha * output;
            input = output;
        }

        return input;
    }

    void setWholeSampleDelay (float delay)
    {
        delay = juce::jlimit (0.0f, (float) (maxDelayHistory - 2), delay);
        delayWhole = (int) std::floor (delay);
        delayFraction = delay - (float) delayWhole;

        if (delayFraction < 0.618f && delayWhole >= 1)
        {
            delayFraction++;
            delayWhole--;
        }

        delayAlpha = (1.0f - delayFraction) / (1.0f + delayFraction);
    }

    void upsampleChannel (const float* in, float* out, int numSamples, UpState& state) const noexcept
    {
        quorvex::runSettling<1, 2> (in, out, numSamples, state, [&] (int i)
        {
            out[2 * i]     = allpasses (up, 0, up.directCount, in[i], state.allpass.data());
            out[2 * i + 1] = allpasses (up, up.directCount, up.total, in[i], state.allpass.data());
        });
    }

    void downsampleChannel (const float* in, float* out, int numSamples, DownState& state) const noexcept
    {
        quorvex::runSettling<2, 1> (in, out, numSamples, state, [&] (int i)
        {
            const float directOut = allpasses (down, 0, down.directCount, in[2 * i], state.allpass.data());
            const float delayedOut = allpasses (down, down.directCount, down.total, in[2 * i + 1], state.allpass.data());
            out[i] = (state.delayedPathOutput + directOut) * 0.5f;
            state.delayedPathOutput = delayedOut;
        });
    }

    /** The fractional delay (first-order Thiran allpass) that makes the latency whole, in place. */
    void delayChannel (float* samples, int numSamples, DownState& state) const noexcept
    {
        auto& history = state.history;

        quorvex::runSettling<1, 1> (samples, samples, numSamples, state, [&] (int i)
        {
            for (int k = delayWhole + 1; k > 0; --k)
                history[(size_t) k] = history[(size_t) k - 1];
            history[0] = samples[i];

            const float newer = history[(size_t) delayWhole], older = history[(size_t) delayWhole + 1];
            state.delayOutput = delayFraction == 0.0f ? newer : older + delayAlpha * (newer - state.delayOutput);
            samples[i] = state.delayOutput;
        });
    }

    AllpassCascade up, down;
    float latencySamples = 0.0f;
    float wholeLatencyDelay = 0.0f;   // what the delay adds to make the latency whole; 0: no delay
    int delayWhole = 0;
    float delayFraction = 0.0f, delayAlpha = 0.0f;
    int numChannels = 1;
    juce::AudioBuffer<float> upsampled;
    std::array<UpState, maxChannels> upStates {};
    std::array<DownState, maxChannels> downStates {};
};
