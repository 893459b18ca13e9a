#pragma once
// Block-processing kernels of the network, one build per x86 instruction set, chosen at run time.
// The plug-in ships for any x86-64 processor: the baseline build runs everywhere, the wider ones
// only where the processor (and the operating system) supports them.

#include "LSTMNetwork.h"

namespace quorvex::lstm
{
enum class InstructionSet : int
{
    baseline, // SSE2, every x86-64 processor
    sse42,    // x86-64-v2: SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT (no FMA: rounds as the baseline)
    avx2Fma,  // AVX2 + FMA
    avx512    // AVX-512 F/VL/DQ
};

// Narrowest first.
inline constexpr InstructionSet allInstructionSets[] = { InstructionSet::baseline,
                                                         InstructionSet::sse42,
                                                         InstructionSet::avx2Fma,
                                                         InstructionSet::avx512 };

const char* nameOf (InstructionSet) noexcept;

/** Conditioning value of sample s of a block: (s + 1) * step + start while ramping, else value. */
struct ConditioningRamp
{
    float start = 0.0f;
    float step = 0.0f;
    float value = 0.0f;
    bool ramping = false;
};

/** Where one network step reads the previous state and writes the new one (40 floats each, any
    alignment). The step reads all of hIn and cIn before it writes hOut and cOut, so a state can be
    advanced in place (hOut = hIn, cOut = cIn) or read from anywhere else, for instance from a
    delayed copy of an earlier state. */
struct StepState
{
    const float* hIn;
    const float* cIn;
    float* hOut;
    float* cOut;
};

/** One instruction set's kernels.

    Block kernels: they run the network sample by sample over numSamples samples (nothing for
    numSamples <= 0) on the state held in the network, and write out[s] = y + in[s]; in and out
    may be the same buffer. The conditioned kernels write each sample's network input
    [in[s], conditioning] into conditionedInput (two floats) before running the step. Once a
    network under a constant input repeats its state (see SettledCycle), the following samples
    with exactly that input take their outputs from the cycle without running the network: the
    result is the same, bit for bit.

    The pair kernels step two networks (a stereo track's left and right) side by side with the
    first network's weights (in one pass over them where that is faster): both networks must hold
    bitwise equal weights. Each channel's result is bit for bit what the single-channel kernel
    gives it on this build.

    Step kernels: one step of one network (or of two with equal weights) on a state the caller
    supplies, returning y (without the skip connection). They leave the network's own state and
    its settled cycle alone.

    [audio thread] No allocation, no lock. */
struct Kernels
{
    void (*process1in) (LSTMNetwork<1>& network, const float* in, float* out, int numSamples) noexcept;
    void (*process2in) (LSTMNetwork<2>& network, const float* in, const ConditioningRamp& ramp,
                        float* conditionedInput, float* out, int numSamples) noexcept;

    void (*process1inPair) (LSTMNetwork<1>& left, LSTMNetwork<1>& right,
                            const float* inLeft, const float* inRight,
                            float* outLeft, float* outRight, int numSamples) noexcept;
    void (*process2inPair) (LSTMNetwork<2>& left, LSTMNetwork<2>& right,
                            const float* inLeft, const float* inRight,
                            const ConditioningRamp& rampLeft, const ConditioningRamp& rampRight,
                            float* conditionedInputLeft, float* conditionedInputRight,
                            float* outLeft, float* outRight, int numSamples) noexcept;

    /** As process1in and process2in, for a network run at twice its trained rate: sample s of
        the block steps chains.chain[(chains.next + s) % 2] with the network's weights, and the
        network's own state is left alone. Each chain keeps its own settled cycle. */
    void (*process1inInterleaved) (const LSTMNetwork<1>& network, InterleavedRecurrences<1>& chains,
                                   const float* in, float* out, int numSamples) noexcept;
    void (*process2inInterleaved) (const LSTMNetwork<2>& network, InterleavedRecurrences<2>& chains,
                                   const float* in, const ConditioningRamp& ramp, float* conditionedInput,
                                   float* out, int numSamples) noexcept;

    float (*step1in) (const LSTMNetwork<1>& network, const StepState& state, float x) noexcept;
    float (*step2in) (const LSTMNetwork<2>& network, const StepState& state, const float* x) noexcept;
    /** y[0] and y[1] from x[0] on state[0] and x[1] on state[1]; weights from network. */
    void (*step1inPair) (const LSTMNetwork<1>& network, const StepState* state, const float* x,
                         float* y) noexcept;
    /** As step1inPair, with two inputs per channel: x[0..1] for state[0], x[2..3] for state[1]. */
    void (*step2inPair) (const LSTMNetwork<2>& network, const StepState* state, const float* x,
                         float* y) noexcept;

    /** [benchmarks] The step's matrix product alone, the gate pre-activations [W U b] [x; h; 1]
        into z (160 values, in the kernels' gate order), computed as step1in computes them; the
        pair form as step1inPair does, for both channels in one pass over the weights (z: 320
        values, the first channel's first). It is the part of the step whose multiply-adds double
        with the channels, which sets how cheap a second channel can be. */
    void (*gateProducts1in) (const LSTMNetwork<1>& network, const StepState& state, float x, float* z) noexcept;
    void (*gateProducts1inPair) (const LSTMNetwork<1>& network, const StepState* state, const float* x,
                                 float* z) noexcept;
};

/** True when this build has the set's kernels and the processor and system can run them. */
bool isSupported (InstructionSet) noexcept;

/** The widest set that isSupported. */
InstructionSet widestSupportedInstructionSet() noexcept;

/** The kernels of a set; the set must be supported. */
const Kernels& kernelsFor (InstructionSet) noexcept;

/** [any thread] The kernels that RT_LSTM runs: the widest supported set unless a test or a
    benchmark chose another with setActiveInstructionSet. Detection runs once, lock-free. */
const Kernels& activeKernels() noexcept;
InstructionSet activeInstructionSet() noexcept;

/** [tests and benchmarks] Makes RT_LSTM run the given set; false (and no change) when the set is
    not supported here. Not for use while audio runs. */
bool setActiveInstructionSet (InstructionSet) noexcept;

} // namespace quorvex::lstm
