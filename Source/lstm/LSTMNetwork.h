#pragma once
// The neural amp model's network: one LSTM layer of 40 units followed by a dense layer 40 -> 1.
// Plain storage and loading helpers only, no JUCE and no Eigen: the arithmetic lives in the
// per-instruction-set kernels (LSTMKernels.h), which all work on this one layout.

#include <cstddef>
#include <vector>

namespace quorvex::lstm
{
inline constexpr int hiddenSize = 40;
inline constexpr int gateCount = 4 * hiddenSize;

// Every array the kernels stream through starts on a cache line, so the widest vector loads
// are aligned whatever instruction set runs.
inline constexpr std::size_t storageAlignment = 64;

// Gate blocks as the kernels store them: the sigmoid gates i and f side by side (one activation
// pass covers both), then o, and the tanh candidate last.
enum GateSlot : int
{
    inputGateSlot = 0,
    forgetGateSlot = 1,
    outputGateSlot = 2,
    candidateSlot = 3
};

// PyTorch orders the gate blocks i, f, g, o.
inline constexpr int slotOfTorchGateBlock[4] = { inputGateSlot, forgetGateSlot, candidateSlot, outputGateSlot };

// Row of our gate vector that holds PyTorch gate row torchRow (block 40*k + unit r).
constexpr int gateRowOfTorchRow (int torchRow) noexcept
{
    return slotOfTorchGateBlock[torchRow / hiddenSize] * hiddenSize + torchRow % hiddenSize;
}

/** LSTM layer with NumInputs inputs and 40 units, PyTorch semantics.

    The gate pre-activations are one product of a 160 x (NumInputs + 41) matrix with [x; h; 1]:
    the input weights, the recurrent weights and the summed bias side by side. The matrix is
    stored column by column so that the product is a run of 160-wide multiply-adds. */
template <int NumInputs>
struct LSTMLayer
{
    static_assert (NumInputs >= 1);
    static constexpr int numInputs = NumInputs;
    static constexpr int recurrentColumn = NumInputs;              // first column multiplying h
    static constexpr int biasColumn = NumInputs + hiddenSize;      // multiplies the constant 1
    static constexpr int numColumns = NumInputs + hiddenSize + 1;
    static constexpr std::size_t numWeights = std::size_t (numColumns) * std::size_t (gateCount);

    alignas (storageAlignment) float weights[numWeights] {};
    alignas (storageAlignment) float h[hiddenSize] {}; // hidden output of the last step
    alignas (storageAlignment) float c[hiddenSize] {}; // cell state of the last step

    float* column (int index) noexcept { return weights + index * gateCount; }
    const float* column (int index) const noexcept { return weights + index * gateCount; }

    /** [message thread] Input weights, transposed from PyTorch's weight_ih: one row per input,
        each row at least 160 values in PyTorch gate order. The caller checks the shape. */
    void setInputWeights (const std::vector<std::vector<float>>& transposed)
    {
        for (int input = 0; input < NumInputs; ++input)
            setColumn (input, transposed[(std::size_t) input]);
    }

    /** [message thread] Recurrent weights, transposed from PyTorch's weight_hh: one row per
        hidden unit (40), each at least 160 values in PyTorch gate order. */
    void setRecurrentWeights (const std::vector<std::vector<float>>& transposed)
    {
        for (int unit = 0; unit < hiddenSize; ++unit)
            setColumn (recurrentColumn + unit, transposed[(std::size_t) unit]);
    }

    /** [message thread] Gate bias (b_ih + b_hh), at least 160 values in PyTorch gate order. */
    void setBias (const std::vector<float>& bias) { setColumn (biasColumn, bias); }

    /** Clears h and c; the weights stay. */
    void reset() noexcept
    {
        for (auto& v : h) v = 0.0f;
        for (auto& v : c) v = 0.0f;
    }

private:
    void setColumn (int index, const std::vector<float>& torchOrdered)
    {
        auto* dest = column (index);
        for (int torchRow = 0; torchRow < gateCount; ++torchRow)
            dest[gateRowOfTorchRow (torchRow)] = torchOrdered[(std::size_t) torchRow];
    }
};

/** Dense layer 40 -> 1: y = weights . h + bias. */
struct DenseLayer
{
    alignas (storageAlignment) float weights[hiddenSize] {};
    float bias = 0.0f;

    /** [message thread] At least 40 values; the caller checks the size. */
    void setWeights (const std::vector<float>& values)
    {
        for (int k = 0; k < hiddenSize; ++k)
            weights[k] = values[(std::size_t) k];
    }

    void setBias (float value) noexcept { bias = value; }
};

// The settled-cycle shortcut, as the whole chain uses it, is explained in engine/Settling.h.
/** Where the network has settled under a steady input: a cycle of `period` steps (1 for a fixed
    point) of states and inputs that it repeats bit for bit for as long as the input keeps to the
    cycle's inputs; the block kernels find it and then return the cycle's outputs without running
    the network. Fed silence, the shipped models settle into cycles of 2 or 11 steps (or, for one
    of them, of thousands, which is not kept); silence that has passed through filters may
    alternate between +0 and -0, hence inputs per step. Valid only for the weights and the kernel
    build that found it: loading weights forgets it, and the kernels check that it came from them
    and that the state still is the cycle's before they use it. */
template <int NumInputs>
struct SettledCycle
{
    static constexpr int maxPeriod = 32;

    alignas (storageAlignment) float h[maxPeriod][hiddenSize] {}; // the state before each step of the cycle
    alignas (storageAlignment) float c[maxPeriod][hiddenSize] {};
    float input[maxPeriod][std::size_t (NumInputs)] {};
    float output[maxPeriod] {};    // the network output y of each step, before the skip connection
    int period = 0;
    int phase = 0;                 // the step that comes next: the state is h[phase], c[phase]
    const void* foundBy = nullptr; // the kernel build that found it; null when none is known

    void forget() noexcept { foundBy = nullptr; }
};

/** The block kernels' record of the last steps under a steady input, where they look for a
    cycle; scratch space, meaningful only within one kernel call. */
template <int NumInputs>
struct SettleWatch
{
    static constexpr std::size_t length = std::size_t (SettledCycle<NumInputs>::maxPeriod);

    alignas (storageAlignment) float h[length][hiddenSize] {};
    alignas (storageAlignment) float c[length][hiddenSize] {};
    float input[length][std::size_t (NumInputs)] {};
    float output[length] {};
};

/** A recurrence of its own on some network's weights: its state, and what the block kernels
    learn about it under a steady input (as LSTMNetwork keeps them for its own recurrence). */
template <int NumInputs>
struct Recurrence
{
    alignas (storageAlignment) float h[hiddenSize] {};
    alignas (storageAlignment) float c[hiddenSize] {};
    SettledCycle<NumInputs> settled;
    SettleWatch<NumInputs> watch;
};

/** A network run at twice the rate it was trained at, where each step starts from the state two
    steps back: the even and the odd samples then form two recurrences that never meet, and the
    samples take turns between them. */
template <int NumInputs>
struct InterleavedRecurrences
{
    Recurrence<NumInputs> chain[2];
    int next = 0;   // the chain that the next sample steps; the other one stepped last

    /** Both chains start from h and c (as a history that holds only that state). */
    void start (const float* h, const float* c) noexcept
    {
        for (auto& recurrence : chain)
            for (int u = 0; u < hiddenSize; ++u)
            {
                recurrence.h[u] = h[u];
                recurrence.c[u] = c[u];
            }
        forget();
        next = 0;
    }

    /** The chains' settled cycles no longer hold (new weights). */
    void forget() noexcept
    {
        for (auto& recurrence : chain)
            recurrence.settled.forget();
    }

    const Recurrence<NumInputs>& newest() const noexcept { return chain[1 - next]; }
};

/** The chained model: LSTM layer, then dense layer. The skip connection belongs to the caller. */
template <int NumInputs>
struct LSTMNetwork
{
    LSTMLayer<NumInputs> lstm;
    DenseLayer dense;
    SettledCycle<NumInputs> settled;
    SettleWatch<NumInputs> watch;

    void reset() noexcept
    {
        lstm.reset();
        settled.forget();
    }
};

} // namespace quorvex::lstm
