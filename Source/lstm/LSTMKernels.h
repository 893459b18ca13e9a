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
    avx2Fma,  // AVX2 + FMA
    avx512    // AVX-512 F/VL/DQ
};

inline constexpr InstructionSet allInstructionSets[] = { InstructionSet::baseline,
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

/** One instruction set's kernels. Both run the network sample by sample over numSamples samples
    (nothing for numSamples <= 0) and write out[s] = y + in[s]; in and out may be the same buffer.
    The conditioned kernel writes each sample's network input [in[s], conditioning] into
    conditionedInput (two floats) before running the step. [audio thread] No allocation, no lock. */
struct Kernels
{
    void (*process1in) (LSTMNetwork<1>& network, const float* in, float* out, int numSamples) noexcept;
    void (*process2in) (LSTMNetwork<2>& network, const float* in, const ConditioningRamp& ramp,
                        float* conditionedInput, float* out, int numSamples) noexcept;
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
