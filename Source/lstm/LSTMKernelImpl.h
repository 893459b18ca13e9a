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
// per pass as that allows, since every pass broadcasts each h value again. Chosen by measuring
// on Zen 5 (Benchmarks/LSTMBenchmark.cpp).
#if defined(__AVX512F__)
constexpr int rowPacketsPerPass = 10; // all 160 rows at once
constexpr int chains = 2;
#elif defined(__AVX2__)
constexpr int rowPacketsPerPass = 10; // 80 rows
constexpr int chains = 1;
#else
constexpr int rowPacketsPerPass = 10; // 40 rows
constexpr int chains = 1;
#endif
constexpr int rowsPerPass = rowPacketsPerPass * packetSize;
static_assert (gateCount % rowsPerPass == 0 && hiddenSize % chains == 0);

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

/** Pre-activations of the gate rows [firstRow, firstRow + rowsPerPass):
    z = [W U b] [x; h; 1] for those rows, one column multiply-add at a time. */
template <int NumInputs>
EIGEN_ALWAYS_INLINE void gatePreActivations (const LSTMLayer<NumInputs>& lstm, const float* x, float* z, int firstRow)
{
    Packet acc[chains][rowPacketsPerPass];

    const float* bias = columnOf (lstm, LSTMLayer<NumInputs>::biasColumn) + firstRow;
#pragma GCC unroll 16
    for (int p = 0; p < rowPacketsPerPass; ++p)
    {
        acc[0][p] = pload<Packet> (bias + p * packetSize);
#pragma GCC unroll 4
        for (int chain = 1; chain < chains; ++chain)
            acc[chain][p] = pset1<Packet> (0.0f);
    }

    const auto addColumn = [&] (Packet* chainAcc, int columnIndex, float factor)
    {
        const float* column = columnOf (lstm, columnIndex) + firstRow;
        const Packet f = pset1<Packet> (factor);
#pragma GCC unroll 16
        for (int p = 0; p < rowPacketsPerPass; ++p)
            chainAcc[p] = pmadd (pload<Packet> (column + p * packetSize), f, chainAcc[p]);
    };

#pragma GCC unroll 2
    for (int input = 0; input < NumInputs; ++input)
        addColumn (acc[0], input, x[input]);

    for (int unit = 0; unit < hiddenSize; unit += chains)
    {
#pragma GCC unroll 4
        for (int chain = 0; chain < chains; ++chain)
            addColumn (acc[chain], LSTMLayer<NumInputs>::recurrentColumn + unit + chain, lstm.h[unit + chain]);
    }

#pragma GCC unroll 16
    for (int p = 0; p < rowPacketsPerPass; ++p)
    {
#pragma GCC unroll 4
        for (int chain = 1; chain < chains; ++chain)
            acc[0][p] = padd (acc[0][p], acc[chain][p]);
        pstore (z + firstRow + p * packetSize, acc[0][p]);
    }
}

/** One network step: updates h and c from input x and returns the dense output y. */
template <int NumInputs>
EIGEN_ALWAYS_INLINE float step (LSTMNetwork<NumInputs>& network, const float* x)
{
    constexpr int H = hiddenSize;
    auto& lstm = network.lstm;
    alignas (storageAlignment) float gates[gateCount];
    alignas (storageAlignment) float tanhC[hiddenSize];

    const auto tanhOfCandidate = [&]
    {
        forEachPacket<H> ([&] (auto tag, int i)
        {
            using P = typename decltype (tag)::type;
            float* g = gates + candidateSlot * H + i;
            pstoreu (g, rationalTanh (ploadu<P> (g)));
        });
    };
    const auto sigmoidOfInputAndForget = [&]
    {
        static_assert (forgetGateSlot == inputGateSlot + 1);
        forEachPacket<2 * H> ([&] (auto tag, int i)
        {
            using P = typename decltype (tag)::type;
            float* v = gates + inputGateSlot * H + i;
            pstoreu (v, sigmoid (ploadu<P> (v)));
        });
    };
    // c = f c + i g, and tanh(c) for the hidden output.
    const auto cellUpdate = [&]
    {
        forEachPacket<H> ([&] (auto tag, int u)
        {
            using P = typename decltype (tag)::type;
            const P inputGate = ploadu<P> (gates + inputGateSlot * H + u);
            const P forgetGate = ploadu<P> (gates + forgetGateSlot * H + u);
            const P candidate = ploadu<P> (gates + candidateSlot * H + u);
            const P c = pmadd (forgetGate, ploadu<P> (lstm.c + u), pmul (inputGate, candidate));
            pstoreu (lstm.c + u, c);
            pstoreu (tanhC + u, rationalTanh (c));
        });
    };

    // The activations are long dependency chains. They are placed so that the cell update's
    // chain (tanh of the candidate, c, tanh(c)) starts as early as it can; the output gate's
    // sigmoid is needed only for h, at the end.
    if constexpr (rowsPerPass == H)
    {
        // One gate block per pass: the candidate's product first, so that its tanh runs while the
        // other blocks are multiplied.
        gatePreActivations (lstm, x, gates, candidateSlot * H);
        tanhOfCandidate();
        gatePreActivations (lstm, x, gates, inputGateSlot * H);
        gatePreActivations (lstm, x, gates, forgetGateSlot * H);
        sigmoidOfInputAndForget();
        cellUpdate();
        gatePreActivations (lstm, x, gates, outputGateSlot * H);
    }
    else if constexpr (rowsPerPass == 2 * H)
    {
        // Two blocks per pass: the sigmoids of i and f run while o and g are multiplied.
        static_assert (inputGateSlot == 0 && outputGateSlot == 2);
        gatePreActivations (lstm, x, gates, 0);
        sigmoidOfInputAndForget();
        gatePreActivations (lstm, x, gates, 2 * H);
        tanhOfCandidate();
        cellUpdate();
    }
    else
    {
        for (int firstRow = 0; firstRow < gateCount; firstRow += rowsPerPass)
            gatePreActivations (lstm, x, gates, firstRow);
        tanhOfCandidate();
        sigmoidOfInputAndForget();
        cellUpdate();
    }

    // h = sigmoid(z_o) tanh(c); then y = w . h + b from the new h.
    float y = network.dense.bias;
    forEachPacket<hiddenSize> ([&] (auto tag, int u)
    {
        using P = typename decltype (tag)::type;
        const P outputGate = sigmoid (ploadu<P> (gates + outputGateSlot * hiddenSize + u));
        const P h = pmul (outputGate, ploadu<P> (tanhC + u));
        pstoreu (lstm.h + u, h);
        y += predux (pmul (ploadu<P> (network.dense.weights + u), h));
    });
    return y;
}

void process1in (LSTMNetwork<1>& network, const float* in, float* out, int numSamples) noexcept
{
    for (int s = 0; s < numSamples; ++s)
    {
        const float x = in[s]; // read before out[s] is written: in and out may be one buffer
        out[s] = step (network, &x) + x;
    }
}

void process2in (LSTMNetwork<2>& network, const float* in, const ConditioningRamp& ramp,
                 float* conditionedInput, float* out, int numSamples) noexcept
{
    for (int s = 0; s < numSamples; ++s)
    {
        conditionedInput[0] = in[s];
        conditionedInput[1] = ramp.ramping ? (float) (s + 1) * ramp.step + ramp.start : ramp.value;
        out[s] = step (network, conditionedInput) + conditionedInput[0];
    }
}

} // namespace

extern const Kernels kernels { &process1in, &process2in };

} // namespace quorvex::lstm::QUORVEX_LSTM_ISA
