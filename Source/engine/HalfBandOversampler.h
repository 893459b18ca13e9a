#pragma once

#include <juce_dsp/juce_dsp.h>

#include "Settling.h"

#include <array>
#include <cstring>

//==============================================================================
/** Oversampling by cascaded half-band stages with JUCE's designs and its whole-sample latency:
    sample for sample what juce::dsp::Oversampling<float> computes (not maximum quality, integer
    latency) with polyphase IIR stages (normal mode: 2x) or equiripple FIR stages (ultra: 4x), with
    the same coefficients and the same arithmetic in the same order.

    Its states are in the open, which JUCE's are not, and that buys two shortcuts that cannot change
    a bit of the output, stage by stage:
    - a channel whose input and state equal the first channel's is copied, not computed (a mono
      source on a stereo track);
    - a settled block (silence, or the cycle the network settles into in silence) repeats its
      cycle instead of running (runSettling; engine/Settling.h explains the shortcut).

    [message thread] prepare; [audio thread] reset and the process functions, which neither
    allocate nor lock.
*/
class HalfBandOversampler
{
public:
    enum class Design { polyphaseIIR, equirippleFIR };
    static constexpr int maxChannels = 2, maxStages = 2;

    /** Designs numStages stages (2^numStages times the rate) and sizes them for blocks of up to
        maxBlockSamples. */
    void prepare (Design design, int numStages, int numChannelsToUse, int maxBlockSamples)
    {
        numChannels = juce::jlimit (1, maxChannels, numChannelsToUse);
        stageCount = juce::jlimit (1, maxStages, numStages);
        int samples = juce::jmax (1, maxBlockSamples);

        for (int n = 0; n < stageCount; ++n)
        {
            // JUCE's figures for stage n, not maximum quality.
            const float widthUp = 0.12f * (n == 0 ? 0.5f : 1.0f), widthDown = 0.15f * (n == 0 ? 0.5f : 1.0f);
            const float stopbandUp = -70.0f + 8.0f * (float) n, stopbandDown = -60.0f + 8.0f * (float) n;
            auto& stage = stages[(size_t) n];
            stage.fir = design == Design::equirippleFIR;

            using FilterDesign = juce::dsp::FilterDesign<float>;
            if (stage.fir)
            {
                setTaps (*FilterDesign::designFIRLowpassHalfBandEquirippleMethod (widthUp, stopbandUp), stage.up);
                setTaps (*FilterDesign::designFIRLowpassHalfBandEquirippleMethod (widthDown, stopbandDown), stage.down);
            }
            else
            {
                setAllpasses (FilterDesign::designIIRLowpassHalfBandPolyphaseAllpassMethod (widthUp, stopbandUp), stage.upAllpasses);
                setAllpasses (FilterDesign::designIIRLowpassHalfBandPolyphaseAllpassMethod (widthDown, stopbandDown), stage.downAllpasses);
            }

            samples *= 2;
            stage.output.setSize (numChannels, samples);
        }

        // The latency and the fractional delay that makes it whole, as JUCE works them out.
        const juce::dsp::Oversampling<float> plain (1, (size_t) stageCount,
                                                    stages[0].fir ? juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple
                                                                  : juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                    false, false);
        const float filterLatency = plain.getLatencyInSamples();
        float fractionalDelay = 1.0f - (filterLatency - std::floor (filterLatency));

        if (fractionalDelay == 1.0f)
            fractionalDelay = 0.0f;
        else if (fractionalDelay < 0.618f)
            fractionalDelay += 1.0f;

        latencySamples = filterLatency + fractionalDelay;
        setWholeSampleDelay (fractionalDelay);
        reset();
    }

    void reset() noexcept
    {
        for (auto& stage : stages)
        {
            stage.output.clear();
            stage.upStates = {};
            stage.downStates = {};
        }

        delayStates = {};
    }

    float getLatencyInSamples() const noexcept   { return latencySamples; }

    /** The input at the oversampled rate; valid until the next call. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
    {
        const auto channels = juce::jmin ((int) input.getNumChannels(), numChannels);
        int numSamples = (int) input.getNumSamples();
        const float* in[maxChannels] {};
        for (int ch = 0; ch < channels; ++ch)
            in[ch] = input.getChannelPointer ((size_t) ch);

        for (int n = 0; n < stageCount; ++n)
        {
            auto& stage = stages[(size_t) n];
            jassert (2 * numSamples <= stage.output.getNumSamples());

            float* const* out = stage.output.getArrayOfWritePointers();
            quorvex::runChannels (channels, in, numSamples, out, 2 * numSamples, stage.upStates.data(),
                                  [&] (int ch) { stage.upsample (in[ch], out[ch], numSamples, stage.upStates[(size_t) ch]); });

            if (! stage.fir)
                for (auto& state : stage.upStates)
                    snapToZero (state.iir.allpass);

            for (int ch = 0; ch < channels; ++ch)
                in[ch] = stage.output.getReadPointer (ch);
            numSamples *= 2;
        }

        return juce::dsp::AudioBlock<float> (stages[(size_t) stageCount - 1].output)
                   .getSubsetChannelBlock (0, (size_t) channels)
                   .getSubBlock (0, (size_t) numSamples);
    }

    /** Back to the host rate from the oversampled block, which the caller may have processed in place. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
    {
        const auto channels = juce::jmin ((int) output.getNumChannels(), numChannels);
        const auto hostSamples = (int) output.getNumSamples();
        float* hostChannels[maxChannels] {};
        for (int ch = 0; ch < channels; ++ch)
            hostChannels[ch] = output.getChannelPointer ((size_t) ch);

        for (int n = stageCount - 1; n >= 0; --n)
        {
            auto& stage = stages[(size_t) n];
            const int numSamples = hostSamples << n;   // this stage's output samples

            const float* const* in = stage.output.getArrayOfReadPointers();
            float* const* out = n > 0 ? stages[(size_t) n - 1].output.getArrayOfWritePointers() : hostChannels;
            quorvex::runChannels (channels, in, 2 * numSamples, out, numSamples, stage.downStates.data(),
                                  [&] (int ch) { stage.downsample (in[ch], out[ch], numSamples, stage.downStates[(size_t) ch]); });

            if (! stage.fir)
                for (auto& state : stage.downStates)
                    snapToZero (state.iir.allpass);
        }

        // JUCE adds the fractional delay only where the filters' latency is not whole already.
        if (delayWhole > 0 || delayFraction > 0.0f)
            quorvex::runChannels (channels, hostChannels, hostSamples, hostChannels, hostSamples, delayStates.data(),
                                  [&] (int ch) { delayChannel (hostChannels[ch], hostSamples, delayStates[(size_t) ch]); });
    }

private:
    static constexpr int maxAllpasses = 12, maxTaps = 80, maxDelayHistory = 10;

    struct AllpassCascade
    {
        std::array<float, maxAllpasses> coefficients {};
        int directCount = 0, total = 0;   // the direct path first, then the delayed one
    };

    struct Taps
    {
        std::array<float, maxTaps> coefficients {};
        int length = 0;
    };

    struct IIRUpState    { std::array<float, maxAllpasses> allpass {}; };
    struct IIRDownState  { std::array<float, maxAllpasses> allpass {}; float delayedPathOutput = 0.0f; };
    struct FIRUpState    { std::array<float, maxTaps> history {}; };
    struct FIRDownState
    {
        std::array<float, maxTaps> history {};
        // The odd samples wait a quarter of the taps (plus one step) for the centre tap. JUCE keeps
        // them in a ring; in a line, as here, the state repeats with the input.
        std::array<float, maxTaps / 4 + 1> oddDelay {};
    };

    // A channel's state in one stage: the part of its design's kind is used, the other stays zero.
    struct UpState       { IIRUpState iir; FIRUpState fir; };
    struct DownState     { IIRDownState iir; FIRDownState fir; };

    struct DelayState
    {
        std::array<float, maxDelayHistory> history {};   // the delay's last inputs, newest first
        float output = 0.0f;
    };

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

    struct Stage
    {
        bool fir = false;
        AllpassCascade upAllpasses, downAllpasses;
        Taps up, down;
        juce::AudioBuffer<float> output;   // twice the samples of the stage's input
        std::array<UpState, maxChannels> upStates {};
        std::array<DownState, maxChannels> downStates {};

        void upsample (const float* in, float* out, int numSamples, UpState& channelState) noexcept
        {
            if (fir)
            {
                auto& state = channelState.fir;
                const int n = up.length, half = n / 2;
                const float* taps = up.coefficients.data();
                float* buf = state.history.data();

                const auto step = [&] (int i)
                {
                    buf[n - 1] = 2 * in[i];
                    out[2 * i] = pairedTapSum (up, buf);
                    out[2 * i + 1] = buf[half + 1] * taps[half];
                    moveEvenSlots (buf, n);
                };
                quorvex::runSettling<1, 2> (in, out, numSamples, state, step,
                                            [&] (int first, int last) { upsampleFIRSteps (up, in, out, first, last, state); });
                return;
            }

            auto& state = channelState.iir;
            quorvex::runSettling<1, 2> (in, out, numSamples, state, [&] (int i)
            {
                out[2 * i]     = allpasses (upAllpasses, 0, upAllpasses.directCount, in[i], state.allpass.data());
                out[2 * i + 1] = allpasses (upAllpasses, upAllpasses.directCount, upAllpasses.total, in[i], state.allpass.data());
            });
        }

        void downsample (const float* in, float* out, int numSamples, DownState& channelState) noexcept
        {
            if (fir)
            {
                auto& state = channelState.fir;
                const int n = down.length, half = n / 2, quarter = half / 2;
                const float* taps = down.coefficients.data();
                float* buf = state.history.data();
                float* odd = state.oddDelay.data();

                const auto step = [&] (int i)
                {
                    buf[n - 1] = in[2 * i];
                    out[i] = pairedTapSum (down, buf) + odd[quarter] * taps[half];

                    for (int k = quarter; k > 0; --k)
                        odd[k] = odd[k - 1];
                    odd[0] = in[2 * i + 1];

                    moveEvenSlots (buf, n);
                };
                quorvex::runSettling<2, 1> (in, out, numSamples, state, step,
                                            [&] (int first, int last) { downsampleFIRSteps (down, in, out, first, last, state); });
                return;
            }

            auto& state = channelState.iir;
            quorvex::runSettling<2, 1> (in, out, numSamples, state, [&] (int i)
            {
                const float directOut = allpasses (downAllpasses, 0, downAllpasses.directCount, in[2 * i], state.allpass.data());
                const float delayedOut = allpasses (downAllpasses, downAllpasses.directCount, downAllpasses.total, in[2 * i + 1], state.allpass.data());
                out[i] = (state.delayedPathOutput + directOut) * 0.5f;
                state.delayedPathOutput = delayedOut;
            });
        }
    };

    /** A FIR step's sum over the taps that come in pairs (the even ones before the centre), each
        pair's two history values added first, in JUCE's order. */
    static float pairedTapSum (const Taps& taps, const float* history) noexcept
    {
        const int n = taps.length, half = n / 2;
        float sum = 0.0f;
        for (int k = 0; k < half; k += 2)
            sum += (history[k] + history[n - k - 1]) * taps.coefficients[(size_t) k];
        return sum;
    }

    /** The history one step on. Only the even slots are ever written (JUCE's down-sampler moves the
        odd ones too, but they hold zeros from the start), so only they move. */
    static void moveEvenSlots (float* history, int n) noexcept
    {
        for (int k = 0; k < n - 2; k += 2)
            history[k] = history[k + 2];
    }

    // The FIR stages' steps a run at a time, for music. A step's sum runs over the taps in a fixed
    // order, one dependent addition after another; here the same sums, in the same order, are
    // taken for a chunk of output samples side by side (which the compiler vectorises), and the
    // history moves once per chunk instead of once per step. The outputs and the state come out
    // as the steps leave them, bit for bit.
    //
    // JUCE's half-band designs have 4 m + 3 taps. Only the even slots of the history enter the
    // sums: at step t of a chunk, slot 2 j holds line[t + j], where line is the even slots before
    // the chunk (all but the last, which the first step overwrites) followed by the chunk's inputs.
    static constexpr int runChunk = 64;

    /** The paired-tap sums of count steps into sum, and the history's even slots moved on by
        those steps; newSample (t) is the value step t writes into the history. line keeps the even
        slots and the new values for the caller: slot 2 j at step t is line[t + j]. */
    template <typename NewSample>
    static void evenTapSums (const Taps& taps, float* history, int count, NewSample&& newSample,
                             float* line, float* sum) noexcept
    {
        const int n = taps.length, half = n / 2, evenSlots = (n + 1) / 2;

        for (int j = 0; j < evenSlots - 1; ++j)
            line[j] = history[2 * j];
        for (int t = 0; t < count; ++t)
            line[evenSlots - 1 + t] = newSample (t);

        std::fill (sum, sum + count, 0.0f);
        for (int j = 0; 2 * j < half; ++j)
        {
            const float tap = taps.coefficients[(size_t) (2 * j)];
            const float* older = line + j;
            const float* newer = line + evenSlots - 1 - j;
            for (int t = 0; t < count; ++t)
                sum[t] += (older[t] + newer[t]) * tap;
        }

        for (int j = 0; j < evenSlots - 1; ++j)
            history[2 * j] = line[count + j];
        history[n - 1] = line[count + evenSlots - 2];   // the last value stays where it was written
    }

    static void upsampleFIRSteps (const Taps& up, const float* in, float* out, int first, int last, FIRUpState& state) noexcept
    {
        const int half = up.length / 2;
        const float centreTap = up.coefficients[(size_t) half];
        float line[maxTaps / 2 + runChunk], sum[runChunk];

        for (int i = first; i < last; i += runChunk)
        {
            const int count = std::min (runChunk, last - i);
            evenTapSums (up, state.history.data(), count, [&] (int t) { return 2 * in[i + t]; }, line, sum);

            const float* centre = line + (half + 1) / 2;
            for (int t = 0; t < count; ++t)
            {
                out[2 * (i + t)] = sum[t];
                out[2 * (i + t) + 1] = centre[t] * centreTap;
            }
        }
    }

    static void downsampleFIRSteps (const Taps& down, const float* in, float* out, int first, int last, FIRDownState& state) noexcept
    {
        const int half = down.length / 2, quarter = half / 2;
        const float centreTap = down.coefficients[(size_t) half];
        float* buf = state.history.data();
        float* odd = state.oddDelay.data();
        float line[maxTaps / 2 + runChunk], oddLine[maxTaps / 4 + 1 + runChunk], sum[runChunk];

        for (int i = first; i < last; i += runChunk)
        {
            const int count = std::min (runChunk, last - i);
            evenTapSums (down, buf, count, [&] (int t) { return in[2 * (i + t)]; }, line, sum);

            for (int k = 0; k <= quarter; ++k)
                oddLine[k] = odd[quarter - k];   // the odd samples in the order they come out
            for (int t = 0; t < count; ++t)
                oddLine[quarter + 1 + t] = in[2 * (i + t) + 1];

            for (int t = 0; t < count; ++t)
                out[i + t] = sum[t] + oddLine[t] * centreTap;

            for (int k = 0; k <= quarter; ++k)
                odd[k] = oddLine[count + quarter - k];
        }
    }

    static void snapToZero (std::array<float, maxAllpasses>& values) noexcept
    {
        for (auto& v : values)
            juce::dsp::util::snapToZero (v);
    }

    static void setAllpasses (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& design, AllpassCascade& cascade)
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

    static void setTaps (const juce::dsp::FIR::Coefficients<float>& design, Taps& taps)
    {
        taps = {};
        taps.length = juce::jmin ((int) design.getFilterOrder() + 1, maxTaps);
        jassert (taps.length == (int) design.getFilterOrder() + 1);
        jassert (taps.length % 4 == 3);   // the FIR runs rely on the half-band layout
        std::copy (design.getRawCoefficients(), design.getRawCoefficients() + taps.length, taps.coefficients.begin());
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

    /** The fractional delay (first-order Thiran allpass) that makes the latency whole, in place. */
    void delayChannel (float* samples, int numSamples, DelayState& state) const noexcept
    {
        auto& history = state.history;

        quorvex::runSettling<1, 1> (samples, samples, numSamples, state, [&] (int i)
        {
            for (int k = delayWhole + 1; k > 0; --k)
                history[(size_t) k] = history[(size_t) k - 1];
            history[0] = samples[i];

            const float newer = history[(size_t) delayWhole], older = history[(size_t) delayWhole + 1];
            state.output = older + delayAlpha * (newer - state.output);
            samples[i] = state.output;
        });
    }

    std::array<Stage, maxStages> stages;
    int stageCount = 1, numChannels = 1;
    float latencySamples = 0.0f;
    // The delay that makes the latency whole, in whole samples and a fraction that is never 0 unless
    // the delay is (then there is none).
    int delayWhole = 0;
    float delayFraction = 0.0f, delayAlpha = 0.0f;
    std::array<DelayState, maxChannels> delayStates {};
};
