// The network's per-sample step and block loops, written on Eigen's packet functions.
//
// Included by exactly one translation unit per instruction set (Kernels*.cpp). Each of them is
// compiled with its own -m flags and renames Eigen's namespace before including this file, so
// that no inline Eigen function built for a wide instruction set can be merged by the linker into
// the code that runs on a narrower processor. Everything here has internal linkage for the same
// reason; the only symbol a kernel file exports is its Kernels table.
//
// Required before inclusion: QUORVEX_LSTM_ISA (the namespace of this build's table) and
// `#define Eigen Eigen_<isa>`.

#if ! defined(QUORVEX_LSTM_ISA)
 #error "define QUORVEX_LSTM_ISA before including LSTMKernelImpl.h"
#endif

#include <Eigen/Core>

// Packet types carry alignment attributes that template arguments drop; that is harmless here.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

#include "LSTMKernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorvex::lstm::QUORVEX_LSTM_ISA
{
namespace
{
using namespace Eigen::internal;

using Packet = packet_traits<float>::type;
constexpr int packetSize = unpacket_traits<Packet>::size;
static_assert (gateCount % packetSize == 0, "the gate vector must split into whole packets");

// Matrix product blocking: rows of the gate vector per pass (in packets) and independent
// accumulator chains per row packet. Enough accumulators to hide the multiply-add latency, few
// enough to stay in registers (16 vector registers below AVX-512, 32 with it), and as many rows
// per pass as that allows, since every pass broadcasts each h value again. Two channels stepped
// together need twice the accumulators per row, so they take half the rows per pass. The number
// of chains fixes the order of the additions and so the result: it is the same for one channel
// and for two. Chosen by measuring on Zen 5 (Benchmarks/LSTMBenchmark.cpp).
//
// Whether the block loops step two channels in one pass (step<2>) or one after the other
// (step<1> twice). The step is bound by throughput rather than by its dependency chains here, so
// one pass saves only weight loads: measured on Zen 5 inside the plug-in, two channels in one pass
// cost 2.1 x one with AVX-512 against 2.0 x one after the other, and 2.2 x (AVX2) and 2.8 x (SSE2)
// where twice the accumulators no longer fit in registers. The one-pass step stays available to
// callers (Kernels::step1inPair) and is tested against the single one.
#if defined(__AVX512F__)
constexpr int rowPacketsOneChannel = 10; // all 160 rows at once
constexpr int rowPacketsTwoChannels = 5;
constexpr int chains = 2;
constexpr bool stepPairsTogether = false;
#elif defined(__AVX2__)
constexpr int rowPacketsOneChannel = 10; // 80 rows
constexpr int rowPacketsTwoChannels = 5;
constexpr int chains = 1;
constexpr bool stepPairsTogether = false;
#else
constexpr int rowPacketsOneChannel = 10; // 40 rows
constexpr int rowPacketsTwoChannels = 5;
constexpr int chains = 1;
constexpr bool stepPairsTogether = false;
#endif
static_assert (hiddenSize % chains == 0);

template <int Channels>
constexpr int rowPacketsPerPass = Channels == 1 ? rowPacketsOneChannel : rowPacketsTwoChannels;

template <int Channels>
constexpr int rowsPerPass = rowPacketsPerPass<Channels> * packetSize;

static_assert (gateCount % rowsPerPass<1> == 0 && gateCount % rowsPerPass<2> == 0);

// Marks the settled cycles that this build found (SettledCycle::foundBy). The settled-cycle
// shortcut as a whole is explained in engine/Settling.h.
const char settledCycleTag = 0;

template <typename P>
struct PacketTag
{
    using type = P;
    static constexpr int size = unpacket_traits<P>::size;
};

// Runs op(PacketTag<P>{}, index) over Count floats starting at first: whole packets of the widest
// type, then the rest with half packets (8 floats of a 40-float block with 16-wide packets).
template <int Count, typename P = Packet, typename Op>
EIGEN_ALWAYS_INLINE void forEachPacket (Op&& op, int first = 0)
{
    constexpr int width = unpacket_traits<P>::size;
    constexpr int whole = Count / width * width;
#pragma GCC unroll 16
    for (int i = 0; i < whole; i += width)
        op (PacketTag<P> {}, first + i);

    if constexpr (whole < Count)
    {
        using Half = typename unpacket_traits<P>::half;
        static_assert (unpacket_traits<Half>::size < width, "counts must be multiples of 4");
        forEachPacket<Count - whole, Half> (op, first + whole);
    }
}

// The layer's own inline helpers are not called here: compiled with this file's flags they could
// be merged with (or replace) the copies that other files use.
template <int NumInputs>
EIGEN_ALWAYS_INLINE const float* columnOf (const LSTMLayer<NumInputs>& lstm, int index)
{
    return lstm.weights + index * gateCount;
}

template <typename P>
EIGEN_ALWAYS_INLINE P sigmoid (const P& v)
{
    const P one = pset1<P> (1.0f);
    return pdiv (one, padd (one, pexp (pnegate (v))));
}

// Eigen's rational tanh, with its argument limited to +-7.90531 on every instruction set (with
// FMA Eigen itself would stop at +-7.99881), so all builds evaluate the same function.
template <typename P>
EIGEN_ALWAYS_INLINE P rationalTanh (const P& v)
{
    const P limit = pset1<P> (7.90531110763549805f);
    return ptanh (pmax (pmin (v, limit), pnegate (limit)));
}

// clang leaves the column update below as a call when the sanitizers are on: acc then lives in
// memory and every multiply-add goes through it (one engine test under ASan: 41 s against 27 s
// inlined). g++ inlines it anyway, and forcing it there would only reshuffle the code that ships.
#if defined (__clang__)
 #define QUORVEX_CLANG_ALWAYS_INLINE __attribute__ ((always_inline))
#else
 #define QUORVEX_CLANG_ALWAYS_INLINE
#endif

/** Pre-activations of the gate rows [firstRow, firstRow + rowsPerPass) for each channel:
    z = [W U b] [x; h; 1] for those rows, one column multiply-add at a time. Each column packet is
    loaded once and used by every channel; each channel's sums run in the same order whatever the
    number of channels. */
template <int Channels, int NumInputs>
EIGEN_ALWAYS_INLINE void gatePreActivations (const LSTMLayer<NumInputs>& lstm, const StepState (&state)[std::size_t (Channels)],
                                             const float* const (&x)[std::size_t (Channels)], float (&z)[std::size_t (Channels)][gateCount],
                                             int firstRow)
{
    constexpr int rowPackets = rowPacketsPerPass<Channels>;
    Packet acc[std::size_t (Channels)][std::size_t (chains)][std::size_t (rowPackets)];

    const float* bias = columnOf (lstm, LSTMLayer<NumInputs>::biasColumn) + firstRow;
#pragma GCC unroll 16
    for (int p = 0; p < rowPackets; ++p)
    {
        const Packet b = pload<Packet> (bias + p * packetSize);
#pragma GCC unroll 2
        for (int ch = 0; ch < Channels; ++ch)
        {
            acc[ch][0][p] = b;
#pragma GCC unroll 4
            for (int chain = 1; chain < chains; ++chain)
                acc[ch][chain][p] = pset1<Packet> (0.0f);
        }
    }

    const auto addColumn = [&] (int chain, int columnIndex, const float (&factor)[std::size_t (Channels)]) QUORVEX_CLANG_ALWAYS_INLINE
    {
        const float* column = columnOf (lstm, columnIndex) + firstRow;
        Packet f[std::size_t (Channels)];
#pragma GCC unroll 2
        for (int ch = 0; ch < Channels; ++ch)
            f[ch] = pset1<Packet> (factor[ch]);
#pragma GCC unroll 16
        for (int p = 0; p < rowPackets; ++p)
        {
            const Packet w = pload<Packet> (column + p * packetSize);
#pragma GCC unroll 2
            for (int ch = 0; ch < Channels; ++ch)
                acc[ch][chain][p] = pmadd (w, f[ch], acc[ch][chain][p]);
        }
    };

#pragma GCC unroll 2
    for (int input = 0; input < NumInputs; ++input)
    {
        float factor[std::size_t (Channels)];
        for (int ch = 0; ch < Channels; ++ch)
            factor[ch] = x[ch][input];
        addColumn (0, input, factor);
    }

    for (int unit = 0; unit < hiddenSize; unit += chains)
    {
#pragma GCC unroll 4
        for (int chain = 0; chain < chains; ++chain)
        {
            float factor[std::size_t (Channels)];
            for (int ch = 0; ch < Channels; ++ch)
                factor[ch] = state[ch].hIn[unit + chain];
            addColumn (chain, LSTMLayer<NumInputs>::recurrentColumn + unit + chain, factor);
        }
    }

#pragma GCC unroll 16
    for (int p = 0; p < rowPackets; ++p)
    {
#pragma GCC unroll 2
        for (int ch = 0; ch < Channels; ++ch)
        {
#pragma GCC unroll 4
            for (int chain = 1; chain < chains; ++chain)
                acc[ch][0][p] = padd (acc[ch][0][p], acc[ch][chain][p]);
            pstore (z[ch] + firstRow + p * packetSize, acc[ch][0][p]);
        }
    }
}

/** One network step for each channel: reads h and c from state[ch].hIn/cIn and input x[ch],
    writes the new h and c to state[ch].hOut/cOut and the dense output to y[ch]. Channels with
    the network's weights are stepped side by side, so that the dependent chains of one overlap
    those of the other. */
template <int Channels, int NumInputs>
EIGEN_ALWAYS_INLINE void step (const LSTMNetwork<NumInputs>& network, const StepState (&state)[std::size_t (Channels)],
                               const float* const (&x)[std::size_t (Channels)], float (&y)[std::size_t (Channels)])
{
    constexpr int H = hiddenSize;
    const auto& lstm = network.lstm;
    alignas (storageAlignment) float gates[std::size_t (Channels)][gateCount];
    alignas (storageAlignment) float tanhC[std::size_t (Channels)][hiddenSize];

    const auto tanhOfCandidate = [&]
    {
        forEachPacket<H> ([&] (auto tag, int i)
        {
            using P = typename decltype (tag)::type;
#pragma GCC unroll 2
            for (int ch = 0; ch < Channels; ++ch)
            {
                float* g = gates[ch] + candidateSlot * H + i;
                pstoreu (g, rationalTanh (ploadu<P> (g)));
            }
        });
    };
    const auto sigmoidOfInputAndForget = [&]
    {
        static_assert (forgetGateSlot == inputGateSlot + 1);
        forEachPacket<2 * H> ([&] (auto tag, int i)
        {
            using P = typename decltype (tag)::type;
#pragma GCC unroll 2
            for (int ch = 0; ch < Channels; ++ch)
            {
                float* v = gates[ch] + inputGateSlot * H + i;
                pstoreu (v, sigmoid (ploadu<P> (v)));
            }
        });
    };
    // c = f c + i g, and tanh(c) for the hidden output.
    const auto cellUpdate = [&]
    {
        forEachPacket<H> ([&] (auto tag, int u)
        {
            using P = typename decltype (tag)::type;
#pragma GCC unroll 2
            for (int ch = 0; ch < Channels; ++ch)
            {
                const P inputGate = ploadu<P> (gates[ch] + inputGateSlot * H + u);
                const P forgetGate = ploadu<P> (gates[ch] + forgetGateSlot * H + u);
                const P candidate = ploadu<P> (gates[ch] + candidateSlot * H + u);
                const P c = pmadd (forgetGate, ploadu<P> (state[ch].cIn + u), pmul (inputGate, candidate));
                pstoreu (state[ch].cOut + u, c);
                pstoreu (tanhC[ch] + u, rationalTanh (c));
            }
        });
    };
    const auto product = [&] (int firstRow) { gatePreActivations<Channels> (lstm, state, x, gates, firstRow); };

    // The activations are long dependency chains. They are placed so that the cell update's
    // chain (tanh of the candidate, c, tanh(c)) starts as early as it can; the output gate's
    // sigmoid is needed only for h, at the end. The new h is stored last: the products read the
    // old one, which may live in the same place.
    constexpr int rows = rowsPerPass<Channels>;
    if constexpr (rows == H)
    {
        // One gate block per pass: the candidate's product first, so that its tanh runs while the
        // other blocks are multiplied.
        product (candidateSlot * H);
        tanhOfCandidate();
        product (inputGateSlot * H);
        product (forgetGateSlot * H);
        sigmoidOfInputAndForget();
        cellUpdate();
        product (outputGateSlot * H);
    }
    else if constexpr (rows == 2 * H)
    {
        // Two blocks per pass: the sigmoids of i and f run while o and g are multiplied.
        static_assert (inputGateSlot == 0 && outputGateSlot == 2);
        product (0);
        sigmoidOfInputAndForget();
        product (2 * H);
        tanhOfCandidate();
        cellUpdate();
    }
    else
    {
        for (int firstRow = 0; firstRow < gateCount; firstRow += rows)
            product (firstRow);
        tanhOfCandidate();
        sigmoidOfInputAndForget();
        cellUpdate();
    }

    // h = sigmoid(z_o) tanh(c); then y = w . h + b from the new h.
    for (int ch = 0; ch < Channels; ++ch)
        y[ch] = network.dense.bias;

    forEachPacket<hiddenSize> ([&] (auto tag, int u)
    {
        using P = typename decltype (tag)::type;
#pragma GCC unroll 2
        for (int ch = 0; ch < Channels; ++ch)
        {
            const P outputGate = sigmoid (ploadu<P> (gates[ch] + outputGateSlot * hiddenSize + u));
            const P h = pmul (outputGate, ploadu<P> (tanhC[ch] + u));
            pstoreu (state[ch].hOut + u, h);
            y[ch] += predux (pmul (ploadu<P> (network.dense.weights + u), h));
        }
    });
}

//==============================================================================
// Block loops.

EIGEN_ALWAYS_INLINE bool sameState (const float* h1, const float* c1, const float* h2, const float* c2)
{
    return std::memcmp (h1, h2, sizeof (float) * hiddenSize) == 0
        && std::memcmp (c1, c2, sizeof (float) * hiddenSize) == 0;
}

/** One recurrence of a block loop: its state (with what the loop learns about it), its samples
    and, when conditioned, its ramp. A lane steps every stride-th sample of the block, from its
    first one on (an interleaved recurrence steps every other sample). */
template <int NumInputs>
struct Lane
{
    float* h;
    float* c;
    SettledCycle<NumInputs>* settled;
    SettleWatch<NumInputs>* watch;
    const float* in;   // the lane's first sample
    float* out;
    const ConditioningRamp* ramp = nullptr;
    float* conditionedInput = nullptr;
    int stride = 1;
    int firstSample = 0;   // where in the block `in` is, for the ramp

    // The network input of the lane's step s; the conditioned input is also written where the
    // caller sees it.
    EIGEN_ALWAYS_INLINE void inputOf (int s, float (&x)[std::size_t (NumInputs)]) const
    {
        x[0] = in[s * stride];
        if constexpr (NumInputs == 2)
        {
            x[1] = ramp->ramping ? (float) (firstSample + s * stride + 1) * ramp->step + ramp->start : ramp->value;
            conditionedInput[0] = x[0];
            conditionedInput[1] = x[1];
        }
    }

    EIGEN_ALWAYS_INLINE float& outputOf (int s) const { return out[s * stride]; }
};

template <int NumInputs>
EIGEN_ALWAYS_INLINE Lane<NumInputs> laneOf (LSTMNetwork<NumInputs>& network, const float* in, float* out)
{
    return { network.lstm.h, network.lstm.c, &network.settled, &network.watch, in, out };
}

template <int NumInputs>
EIGEN_ALWAYS_INLINE Lane<NumInputs> laneOf (Recurrence<NumInputs>& recurrence, const float* in, float* out)
{
    return { recurrence.h, recurrence.c, &recurrence.settled, &recurrence.watch, in, out };
}

template <int NumInputs>
EIGEN_ALWAYS_INLINE Lane<NumInputs> conditioned (Lane<NumInputs> lane, const ConditioningRamp& ramp, float* conditionedInput)
{
    lane.ramp = &ramp;
    lane.conditionedInput = conditionedInput;
    return lane;
}

/** True when a step takes the same path from input a as from input b: equal bits, or, when the
    sign of a zero audio input cannot matter, a zero of either sign. It cannot when no gate bias is
    zero: the audio input's multiply-add is the first on a bias, and bias + w * (+-0) is the bias
    either way, so the pre-activations, the state and y come out the same. (Filtered silence often
    alternates between +0 and -0.) */
template <int NumInputs>
EIGEN_ALWAYS_INLINE bool sameStepInput (const float* a, const float* b, bool zeroSignIgnored)
{
    if (__builtin_bit_cast (std::uint32_t, a[0]) != __builtin_bit_cast (std::uint32_t, b[0])
        && ! (zeroSignIgnored && a[0] == 0.0f && b[0] == 0.0f))
        return false;
    for (int i = 1; i < NumInputs; ++i)
        if (__builtin_bit_cast (std::uint32_t, a[i]) != __builtin_bit_cast (std::uint32_t, b[i]))
            return false;
    return true;
}

template <int NumInputs>
EIGEN_ALWAYS_INLINE bool noZeroBias (const LSTMLayer<NumInputs>& lstm)
{
    const float* bias = columnOf (lstm, LSTMLayer<NumInputs>::biasColumn);
    bool none = true;
    for (int row = 0; row < gateCount; ++row)
        none &= bias[row] != 0.0f;
    return none;
}

template <int NumInputs>
EIGEN_ALWAYS_INLINE bool equalInput (const float* a, const float* b)
{
    for (int i = 0; i < NumInputs; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

/** Runs Channels recurrences on the network's weights over a block, numSamples steps each.

    Under a steady input a network settles, and in floating point it then repeats its state bit
    for bit, either at once (a fixed point) or after a few steps (a cycle). The loop watches the
    steps whose input equals the previous sample's, keeping the states and inputs before the last
    few of them; once the state after a step equals one of those, the network is in a cycle, and
    the following samples whose inputs keep to the cycle's (see sameStepInput) take their
    outputs from it without running the network; the skip connection adds the sample itself. Steps with a new input are not watched, so music pays
    nothing. */
template <int Channels, int NumInputs>
EIGEN_ALWAYS_INLINE void processLanes (const LSTMNetwork<NumInputs>& network0, const Lane<NumInputs> (&lanes)[std::size_t (Channels)],
                                       int numSamples)
{
    constexpr int maxPeriod = SettledCycle<NumInputs>::maxPeriod;
    constexpr auto inputBytes = sizeof (float) * std::size_t (NumInputs);

    StepState state[std::size_t (Channels)];
    bool stateBehind[std::size_t (Channels)] {}; // steps were taken from the cycle; the state is an older one
    int watchedSteps[std::size_t (Channels)] {}; // since the input last changed
    float previousInput[std::size_t (Channels)][std::size_t (NumInputs)];
    bool havePrevious = false;
    const bool zeroSignIgnored = noZeroBias (network0.lstm);

    for (int ch = 0; ch < Channels; ++ch)
    {
        const auto& lane = lanes[ch];
        auto& cycle = *lane.settled;
        // A cycle found by another build, or a state changed since, is of no use.
        if (cycle.foundBy != &settledCycleTag
            || ! sameState (cycle.h[cycle.phase], cycle.c[cycle.phase], lane.h, lane.c))
            cycle.forget();
        state[ch] = { lane.h, lane.c, lane.h, lane.c };
    }

    const auto catchUp = [&] (int ch)
    {
        if (! stateBehind[ch])
            return;
        const auto& lane = lanes[ch];
        const auto& cycle = *lane.settled;
        std::memcpy (lane.h, cycle.h[cycle.phase], sizeof (float) * hiddenSize);
        std::memcpy (lane.c, cycle.c[cycle.phase], sizeof (float) * hiddenSize);
        stateBehind[ch] = false;
    };

    const auto stepAll = [&] (const float (&x)[std::size_t (Channels)][std::size_t (NumInputs)],
                              float (&y)[std::size_t (Channels)])
    {
        const float* inputs[std::size_t (Channels)];
        for (int ch = 0; ch < Channels; ++ch)
            inputs[ch] = x[ch];

        if constexpr (Channels == 1 || stepPairsTogether)
        {
            // A copy the step can keep in registers.
            StepState copy[std::size_t (Channels)];
            for (int ch = 0; ch < Channels; ++ch)
                copy[ch] = state[ch];
            step<Channels> (network0, copy, inputs, y);
        }
        else
        {
            for (int ch = 0; ch < Channels; ++ch)
            {
                const StepState one[1] { state[ch] };
                const float* const input[1] { x[ch] };
                float yOne[1];
                step<1> (network0, one, input, yOne);
                y[ch] = yOne[0];
            }
        }
    };

    // Everything but music: skipping steps on a cycle, watching steps for one. Kept out of line,
    // so that the music loop around the step stays as small as the step alone.
    const auto settlingSample = [&] (int s, const float (&x)[std::size_t (Channels)][std::size_t (NumInputs)]) __attribute__ ((noinline))
    {
        bool runs[std::size_t (Channels)], watched[std::size_t (Channels)];
        float y[std::size_t (Channels)];

        for (int ch = 0; ch < Channels; ++ch)
        {
            const auto& lane = lanes[ch];
            auto& cycle = *lane.settled;

            runs[ch] = cycle.foundBy == nullptr || ! sameStepInput<NumInputs> (x[ch], cycle.input[cycle.phase], zeroSignIgnored);
            watched[ch] = false;
            if (! runs[ch])
            {
                y[ch] = cycle.output[cycle.phase];
                cycle.phase = cycle.phase + 1 == cycle.period ? 0 : cycle.phase + 1;
                stateBehind[ch] = true;
                continue;
            }

            catchUp (ch);
            cycle.forget(); // the step may leave the cycle

            watched[ch] = havePrevious && equalInput<NumInputs> (x[ch], previousInput[ch]);
            if (! watched[ch])
            {
                watchedSteps[ch] = 0;
            }
            else
            {
                auto& watch = *lane.watch;
                const int slot = watchedSteps[ch] % maxPeriod;
                std::memcpy (watch.h[slot], lane.h, sizeof (watch.h[slot]));
                std::memcpy (watch.c[slot], lane.c, sizeof (watch.c[slot]));
                std::memcpy (watch.input[slot], x[ch], inputBytes);
            }
        }

        if constexpr (Channels == 2)
        {
            if (stepPairsTogether && runs[0] && runs[1])
            {
                const float* const inputs[2] { x[0], x[1] };
                step<2> (network0, state, inputs, y);
            }
            else
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    if (! runs[ch])
                        continue;
                    const StepState one[1] { state[ch] };
                    const float* const input[1] { x[ch] };
                    float yOne[1];
                    step<1> (network0, one, input, yOne);
                    y[ch] = yOne[0];
                }
            }
        }
        else
        {
            if (runs[0])
            {
                const float* const input[1] { x[0] };
                step<1> (network0, state, input, y);
            }
        }

        for (int ch = 0; ch < Channels; ++ch)
        {
            const auto& lane = lanes[ch];
            if (watched[ch])
            {
                auto& watch = *lane.watch;
                watch.output[watchedSteps[ch] % maxPeriod] = y[ch];
                const int steps = ++watchedSteps[ch];

                // A cycle of period p: the state now is the one before the watched step p steps ago.
                for (int period = 1; period <= std::min (steps, maxPeriod); ++period)
                {
                    const int first = steps - period;
                    if (! sameState (watch.h[first % maxPeriod], watch.c[first % maxPeriod], lane.h, lane.c))
                        continue;

                    auto& cycle = *lane.settled;
                    for (int k = 0; k < period; ++k)
                    {
                        const int slot = (first + k) % maxPeriod;
                        std::memcpy (cycle.h[k], watch.h[slot], sizeof (cycle.h[k]));
                        std::memcpy (cycle.c[k], watch.c[slot], sizeof (cycle.c[k]));
                        std::memcpy (cycle.input[k], watch.input[slot], inputBytes);
                        cycle.output[k] = watch.output[slot];
                    }
                    cycle.period = period;
                    cycle.phase = 0;
                    cycle.foundBy = &settledCycleTag;
                    break;
                }
            }

            lane.outputOf (s) = y[ch] + x[ch][0];
            std::memcpy (previousInput[ch], x[ch], inputBytes);
        }
    };

    // From sample `first` on, while every channel is on its cycle and has the cycle's input, the
    // outputs come from the cycles (as settlingSample takes them); returns the first sample after.
    // First how far every channel keeps to its cycle, then the outputs channel by channel: two
    // tight loops, since settled silence spends most of its time here.
    const auto samplesFromCycles = [&] (int first) __attribute__ ((noinline))
    {
        int end = numSamples;
        for (int ch = 0; ch < Channels && end > first; ++ch)
        {
            const auto& cycle = *lanes[ch].settled;
            if (cycle.foundBy == nullptr)
                return first;

            int phase = cycle.phase;
            int s = first;
            for (; s < end; ++s)
            {
                float x[std::size_t (NumInputs)];
                lanes[ch].inputOf (s, x);
                if (! sameStepInput<NumInputs> (x, cycle.input[phase], zeroSignIgnored))
                    break;
                phase = phase + 1 == cycle.period ? 0 : phase + 1;
            }
            end = s;
        }

        if (end == first)
            return first;

        for (int ch = 0; ch < Channels; ++ch)
        {
            const auto& lane = lanes[ch];
            auto& cycle = *lane.settled;
            int phase = cycle.phase;
            float x[std::size_t (NumInputs)];
            for (int s = first; s < end; ++s)
            {
                lane.inputOf (s, x);
                lane.outputOf (s) = cycle.output[phase] + x[0];
                phase = phase + 1 == cycle.period ? 0 : phase + 1;
            }
            cycle.phase = phase;
            stateBehind[ch] = true;
            std::memcpy (previousInput[ch], x, inputBytes);
        }
        return end;
    };

    for (int s = 0; s < numSamples; ++s)
    {
        float x[std::size_t (Channels)][std::size_t (NumInputs)];

        // read before out[s] is written: in and out may be one buffer
        for (int ch = 0; ch < Channels; ++ch)
            lanes[ch].inputOf (s, x[ch]);

        // Music: no cycle and a new input on every channel, so nothing to skip or to watch.
        bool plain = true;
        for (int ch = 0; ch < Channels; ++ch)
            plain = plain && lanes[ch].settled->foundBy == nullptr
                    && ! (havePrevious && equalInput<NumInputs> (x[ch], previousInput[ch]));
        if (plain)
        {
            float y[std::size_t (Channels)];
            stepAll (x, y);
            for (int ch = 0; ch < Channels; ++ch)
            {
                lanes[ch].outputOf (s) = y[ch] + x[ch][0];
                std::memcpy (previousInput[ch], x[ch], inputBytes);
                watchedSteps[ch] = 0;
            }
            havePrevious = true;
            continue;
        }

        // Settled silence: the outputs of a run of samples from the cycles, in a loop of its own.
        if (const int next = samplesFromCycles (s); next > s)
        {
            s = next - 1;
            havePrevious = true;
            continue;
        }

        settlingSample (s, x);
        havePrevious = true;
    }

    for (int ch = 0; ch < Channels; ++ch)
        catchUp (ch);
}

void process1in (LSTMNetwork<1>& network, const float* in, float* out, int numSamples) noexcept
{
    const Lane<1> lanes[1] { laneOf (network, in, out) };
    processLanes<1> (network, lanes, numSamples);
}

void process2in (LSTMNetwork<2>& network, const float* in, const ConditioningRamp& ramp,
                 float* conditionedInput, float* out, int numSamples) noexcept
{
    const Lane<2> lanes[1] { conditioned (laneOf (network, in, out), ramp, conditionedInput) };
    processLanes<1> (network, lanes, numSamples);
}

void process1inPair (LSTMNetwork<1>& left, LSTMNetwork<1>& right, const float* inLeft, const float* inRight,
                     float* outLeft, float* outRight, int numSamples) noexcept
{
    const Lane<1> lanes[2] { laneOf (left, inLeft, outLeft), laneOf (right, inRight, outRight) };
    processLanes<2> (left, lanes, numSamples);
}

void process2inPair (LSTMNetwork<2>& left, LSTMNetwork<2>& right, const float* inLeft, const float* inRight,
                     const ConditioningRamp& rampLeft, const ConditioningRamp& rampRight,
                     float* conditionedInputLeft, float* conditionedInputRight,
                     float* outLeft, float* outRight, int numSamples) noexcept
{
    const Lane<2> lanes[2] { conditioned (laneOf (left, inLeft, outLeft), rampLeft, conditionedInputLeft),
                             conditioned (laneOf (right, inRight, outRight), rampRight, conditionedInputRight) };
    processLanes<2> (left, lanes, numSamples);
}

/** The two recurrences of an interleaved network over a block: the chain due next takes the
    block's even samples, the other one the odd samples, both in one loop; an odd sample left
    over goes to the chain due next, which then hands the turn to the other. */
template <int NumInputs>
EIGEN_ALWAYS_INLINE void processInterleaved (const LSTMNetwork<NumInputs>& network, InterleavedRecurrences<NumInputs>& recurrences,
                                             const float* in, const ConditioningRamp* ramp, float* conditionedInput,
                                             float* out, int numSamples)
{
    if (numSamples <= 0)
        return;

    auto& first = recurrences.chain[recurrences.next];
    auto& second = recurrences.chain[1 - recurrences.next];
    const auto lane = [&] (Recurrence<NumInputs>& chain, int firstSample, int stride)
    {
        auto l = laneOf (chain, in + firstSample, out + firstSample);
        l.stride = stride;
        l.firstSample = firstSample;
        if constexpr (NumInputs == 2)
            l = conditioned (l, *ramp, conditionedInput);
        return l;
    };

    if (const int pairs = numSamples / 2; pairs > 0)
    {
        const Lane<NumInputs> lanes[2] { lane (first, 0, 2), lane (second, 1, 2) };
        processLanes<2> (network, lanes, pairs);
    }

    if (numSamples % 2 != 0)
    {
        const Lane<NumInputs> lanes[1] { lane (first, numSamples - 1, 1) };
        processLanes<1> (network, lanes, 1);
        recurrences.next = 1 - recurrences.next;
    }
}

void process1inInterleaved (const LSTMNetwork<1>& network, InterleavedRecurrences<1>& recurrences, const float* in,
                            float* out, int numSamples) noexcept
{
    processInterleaved (network, recurrences, in, nullptr, nullptr, out, numSamples);
}

void process2inInterleaved (const LSTMNetwork<2>& network, InterleavedRecurrences<2>& recurrences, const float* in,
                            const ConditioningRamp& ramp, float* conditionedInput, float* out, int numSamples) noexcept
{
    processInterleaved (network, recurrences, in, &ramp, conditionedInput, out, numSamples);
}

//==============================================================================
// Single steps on a state the caller supplies.

float step1in (const LSTMNetwork<1>& network, const StepState& state, float x) noexcept
{
    const StepState states[1] { state };
    const float* const inputs[1] { &x };
    float y[1];
    step<1> (network, states, inputs, y);
    return y[0];
}

float step2in (const LSTMNetwork<2>& network, const StepState& state, const float* x) noexcept
{
    const StepState states[1] { state };
    const float* const inputs[1] { x };
    float y[1];
    step<1> (network, states, inputs, y);
    return y[0];
}

void step1inPair (const LSTMNetwork<1>& network, const StepState* state, const float* x, float* y) noexcept
{
    const StepState states[2] { state[0], state[1] };
    const float* const inputs[2] { x, x + 1 };
    float out[2];
    step<2> (network, states, inputs, out);
    y[0] = out[0];
    y[1] = out[1];
}

void step2inPair (const LSTMNetwork<2>& network, const StepState* state, const float* x, float* y) noexcept
{
    const StepState states[2] { state[0], state[1] };
    const float* const inputs[2] { x, x + 2 };
    float out[2];
    step<2> (network, states, inputs, out);
    y[0] = out[0];
    y[1] = out[1];
}

template <int Channels>
EIGEN_ALWAYS_INLINE void gateProducts (const LSTMNetwork<1>& network, const StepState (&state)[std::size_t (Channels)],
                                       const float* const (&x)[std::size_t (Channels)], float* z)
{
    alignas (storageAlignment) float gates[std::size_t (Channels)][gateCount];
    for (int firstRow = 0; firstRow < gateCount; firstRow += rowsPerPass<Channels>)
        gatePreActivations<Channels> (network.lstm, state, x, gates, firstRow);
    std::memcpy (z, gates, sizeof (gates));
}

void gateProducts1in (const LSTMNetwork<1>& network, const StepState& state, float x, float* z) noexcept
{
    const StepState states[1] { state };
    const float* const inputs[1] { &x };
    gateProducts<1> (network, states, inputs, z);
}

void gateProducts1inPair (const LSTMNetwork<1>& network, const StepState* state, const float* x, float* z) noexcept
{
    const StepState states[2] { state[0], state[1] };
    const float* const inputs[2] { x, x + 1 };
    gateProducts<2> (network, states, inputs, z);
}

} // namespace

extern const Kernels kernels { &process1in,  &process2in,  &process1inPair, &process2inPair,
                               &process1inInterleaved,      &process2inInterleaved,
                               &step1in,     &step2in,     &step1inPair,    &step2inPair,
                               &gateProducts1in,            &gateProducts1inPair };

} // namespace quorvex::lstm::QUORVEX_LSTM_ISA
