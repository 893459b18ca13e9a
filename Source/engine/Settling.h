#pragma once

#include <algorithm>
#include <cstring>

//==============================================================================
/*  The settled-cycle shortcut
    ==========================
    A plug-in on a track spends much of its life on silence, or on a held input. Every stage of
    the chain then settles: a filter's state stops changing (or flips its sign every step at the
    edge of the float range), and the network falls into a short cycle of states that repeats as
    long as its input repeats. Running such a stage again computes, bit for bit, outputs it
    computed before; the shortcut copies them instead.

    The rule, the same in every stage: a stage may skip a step only when the step's input and the
    state it reads are bitwise equal to those of an earlier step, so that the skipped step's
    output and state are known exactly. The output is therefore identical to running every step
    (the engine's tests compare both on music, silence, denormals and cycles at every rate), and a
    change of input leaves the cycle at once.

    Where it lives:
    - here: runSettling, for stages with a small plain state (one-poles, biquads, the oversamplers'
      polyphase and FIR stages: engine/OnePoleTPT.h, engine/StereoBiquad.h,
      engine/HalfBandOversampler.h);
    - the network kernels: SettledCycle (lstm/LSTMNetwork.h), found and replayed by the block
      kernels (lstm/LSTMKernelImpl.h), per channel and per interleaved chain;
    - RT_LSTM's delayed recurrence at rate ratios other than 1 and 2: DelayedCycle
      (RTNeuralLSTM.h), which compares the states the next step reads with those a period back.
    Each of those places refers back to this note.
*/

namespace quorvex
{
/** Bitwise equality of two objects made of plain numbers (no padding). */
template <typename T>
bool sameBits (const T& a, const T& b) noexcept
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

inline bool sameSamples (const float* a, const float* b, int count) noexcept
{
    // The first sample settles most comparisons of music without a call.
    return count <= 0 || (sameBits (a[0], b[0]) && std::memcmp (a, b, sizeof (float) * (size_t) count) == 0);
}

/** Runs numSteps steps of a filter (step (i) reads inStride input samples from in + i * inStride
    and writes outStride output samples to out + i * outStride, updating state) and skips the work
    once the filter has settled: when the block's input repeats with some period, and a whole
    number of those periods (up to maxCycle steps) brings the state back to what it was bit for
    bit, every later step would repeat one of them, so their outputs are copied instead. A settled
    filter is one fed silence (whose state may still flip its sign every step at the edge of the
    float range), or fed the cycle that the network settles into in silence; the result is the same
    as running every step. in and out may be the same buffer when the strides are equal.
    Steps that cannot settle go to runSteps (first, last), which must leave the outputs and the
    state that step would leave for steps first to last - 1; a stage may do them faster at once.
    [audio thread] Allocates nothing; the last maxCycle states are kept on the stack. */
template <int inStride, int outStride, typename State, typename Step, typename Steps>
void runSettling (const float* in, float* out, int numSteps, State& state, Step&& step, Steps&& runSteps) noexcept
{
    constexpr int maxCycle = 32;
    int inputPeriod = 1;

    while (inputPeriod <= maxCycle && inputPeriod < numSteps
           && ! sameSamples (in, in + inputPeriod * inStride, (numSteps - inputPeriod) * inStride))
        ++inputPeriod;

    int i = 0;

    if (inputPeriod <= maxCycle && inputPeriod < numSteps)
    {
        State trail[maxCycle + 1];   // trail[k]: the state after k steps
        trail[0] = state;

        while (i < numSteps && i < maxCycle)
        {
            step (i++);
            trail[i] = state;

            if (i % inputPeriod == 0 && sameBits (trail[0], state))
            {
                const int cycle = i;
                state = trail[numSteps % cycle];   // the block may end part-way through the cycle

                // Whole cycles doubling up: every copy starts at a multiple of the cycle.
                const int total = numSteps * outStride;
                for (int filled = cycle * outStride; filled < total;)
                {
                    const int count = std::min (filled, total - filled);
                    std::memcpy (out + filled, out, sizeof (float) * (size_t) count);
                    filled += count;
                }
                return;
            }
        }
    }

    if (i < numSteps)
        runSteps (i, numSteps);
}

template <int inStride, int outStride, typename State, typename Step>
void runSettling (const float* in, float* out, int numSteps, State& state, Step&& step) noexcept
{
    runSettling<inStride, outStride> (in, out, numSteps, state, step, [&] (int first, int last)
    {
        for (int i = first; i < last; ++i)
            step (i);
    });
}

/** Runs a stage on one or two channels, run (ch) processing channel ch with states[ch], except
    that a second channel whose input and state equal the first's bit for bit is copied from the
    first instead (a mono source on a stereo track). The comparison comes before the first channel
    runs, so the stage may work in place (in and out the same buffers). */
template <typename State, typename Run>
void runChannels (int numChannels, const float* const* in, int inCount, float* const* out, int outCount,
                  State* states, Run&& run) noexcept
{
    const bool secondAsFirst = numChannels == 2 && sameSamples (in[0], in[1], inCount) && sameBits (states[0], states[1]);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (ch == 1 && secondAsFirst)
        {
            std::memcpy (out[1], out[0], sizeof (float) * (size_t) outCount);
            states[1] = states[0];
            continue;
        }

        run (ch);
    }
}
} // namespace quorvex
