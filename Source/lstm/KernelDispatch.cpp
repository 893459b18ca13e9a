// Picks the widest kernel build that the processor and the operating system can run.

#include "LSTMKernels.h"

#include <atomic>

namespace quorvex::lstm
{
namespace baseline { extern const Kernels kernels; }
#if QUORVEX_LSTM_HAS_X86_KERNELS
namespace sse42 { extern const Kernels kernels; }
namespace avx2 { extern const Kernels kernels; }
namespace avx512 { extern const Kernels kernels; }
#endif

namespace
{
// Starts empty (constant-initialised, so usable from any static constructor) and is filled on
// first use; racing first uses store the same value.
std::atomic<const Kernels*> activeTable { nullptr };
// Holds the set whose table activeTable points to. It is stored before that table's release store,
// so a reader that acquires a non-null table also sees a matching set.
std::atomic<InstructionSet> activeSet { InstructionSet::baseline };

// On builds without the x86 kernels only baseline counts as supported. The final return is reached
// only by a value outside the enumerators.
bool processorSupports (InstructionSet set) noexcept
{
#if QUORVEX_LSTM_HAS_X86_KERNELS
    // libgcc's detection also checks that the OS saves the wide registers (XCR0).
    __builtin_cpu_init();
    switch (set)
    {
        case InstructionSet::baseline: return true;
        case InstructionSet::sse42:
            return __builtin_cpu_supports ("sse4.2") && __builtin_cpu_supports ("sse4.1")
                && __builtin_cpu_supports ("ssse3") && __builtin_cpu_supports ("sse3")
                && __builtin_cpu_supports ("popcnt");
        case InstructionSet::avx2Fma:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case InstructionSet::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx2")
                && __builtin_cpu_supports ("fma");
    }
    return false;
#else
    return set == InstructionSet::baseline;
#endif
}

// Without the x86 kernels every non-baseline set falls back to the baseline table. With them, only
// a value outside the enumerators does.
const Kernels* tableOf (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::baseline: return &baseline::kernels;
#if QUORVEX_LSTM_HAS_X86_KERNELS
        case InstructionSet::sse42: return &sse42::kernels;
        case InstructionSet::avx2Fma: return &avx2::kernels;
        case InstructionSet::avx512: return &avx512::kernels;
#else
        default: break;
#endif
    }
    return &baseline::kernels;
}
} // namespace

const char* nameOf (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::baseline: return "baseline SSE2";
        case InstructionSet::sse42: return "SSE4.2";
        case InstructionSet::avx2Fma: return "AVX2+FMA";
        case InstructionSet::avx512: return "AVX-512";
    }
    return "unknown";
}

bool isSupported (InstructionSet set) noexcept { return processorSupports (set); }

// Tries the widest set first. For example, a processor with avx2 and fma but no avx512f fails the
// avx512 test and gets avx2Fma.
InstructionSet widestSupportedInstructionSet() noexcept
{
    for (auto set : { InstructionSet::avx512, InstructionSet::avx2Fma, InstructionSet::sse42 })
        if (isSupported (set))
            return set;
    return InstructionSet::baseline;
}

const Kernels& kernelsFor (InstructionSet set) noexcept { return *tableOf (set); }

// The first call runs detection and publishes the result; later calls return the stored table
// without detecting again.
const Kernels& activeKernels() noexcept
{
    if (const auto* table = activeTable.load (std::memory_order_acquire))
        return *table;

    const auto set = widestSupportedInstructionSet();
    activeSet.store (set, std::memory_order_relaxed);
    activeTable.store (tableOf (set), std::memory_order_release);
    // Returns what this call computed rather than reloading activeTable, so a
    // setActiveInstructionSet running at the same moment cannot change this call's result.
    return *tableOf (set);
}

InstructionSet activeInstructionSet() noexcept
{
    // Called only to make sure detection has run, so activeSet is not read before its first store.
    activeKernels();
    return activeSet.load (std::memory_order_relaxed);
}

// An unsupported set returns false and leaves the active choice as it was. A supported one is
// stored in the same order as on first use: the set, then the table.
bool setActiveInstructionSet (InstructionSet set) noexcept
{
    if (! isSupported (set))
        return false;
    activeSet.store (set, std::memory_order_relaxed);
    activeTable.store (tableOf (set), std::memory_order_release);
    return true;
}

} // namespace quorvex::lstm
