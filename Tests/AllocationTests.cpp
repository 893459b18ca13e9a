// The audio thread must never allocate. Every heap entry point of this test program (operator new
// in all its forms, and malloc, calloc and realloc) is replaced by a counting one; processBlock runs
// "armed", and the first allocation it makes fails the test with the allocation's call stack.
//
// The second half sweeps every sample rate and block size a host may use: finite output, no
// allocation (every third block through the host's bypass) and the latency of the oversampler that
// runs, for all four models with ultra mode on and off.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#if QUORVEX_SANITIZED_BUILD
 // A sanitizer owns the C allocator: count operator new only, and allocate through the sanitizer.
 #define QUORVEX_COUNT_C_ALLOCATOR 0
 #define rawMalloc(size)              std::malloc (size)
 #define rawMemalign(alignment, size) std::aligned_alloc (alignment, ((size) + (alignment) - 1) / (alignment) * (alignment))
 #define rawFree(p)                   sanitizerFree (p)
// Not inlined: seen inside the replaced operator delete, a plain std::free of what operator new
// returned makes GCC warn of a mismatched deallocation (-Wmismatched-new-delete), though here
// operator new allocates with malloc.
[[gnu::noinline]] static void sanitizerFree (void* p) noexcept { std::free (p); }
#else
 #define QUORVEX_COUNT_C_ALLOCATOR 1
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);
 #define rawMalloc(size)              __libc_malloc (size)
 #define rawMemalign(alignment, size) __libc_memalign (alignment, size)
 #define rawFree(p)                   __libc_free (p)
#endif

namespace
{
thread_local bool armed = false;
thread_local int allocationsWhileArmed = 0;
thread_local size_t firstAllocationSize = 0;
thread_local void* firstAllocationStack[48];
thread_local int firstAllocationStackDepth = 0;

void noteAllocation (size_t size) noexcept
{
    if (! armed)
        return;

    if (allocationsWhileArmed++ == 0)
    {
        firstAllocationSize = size;
        armed = false;   // backtrace must not count itself
        firstAllocationStackDepth = backtrace (firstAllocationStack, 48);
        armed = true;
    }
}

void* allocate (size_t size)
{
    noteAllocation (size);
    if (auto* p = rawMalloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t alignment)
{
    noteAllocation (size);
    if (auto* p = rawMemalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

/** Counts the allocations made between its construction and check(). */
struct AllocationGuard
{
    AllocationGuard()
    {
        allocationsWhileArmed = 0;
        armed = true;
    }

    ~AllocationGuard() { armed = false; }

    /** Disarms; on an allocation, prints where it came from and returns false. */
    bool check()
    {
        armed = false;
        if (allocationsWhileArmed == 0)
            return true;

        std::fprintf (stderr, "First allocation on the audio path: %zu bytes, from:\n", firstAllocationSize);
        backtrace_symbols_fd (firstAllocationStack, firstAllocationStackDepth, STDERR_FILENO);
        return false;
    }
};
} // namespace

void* operator new (size_t size)                                          { return allocate (size); }
void* operator new[] (size_t size)                                        { return allocate (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept          { noteAllocation (size); return rawMalloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept        { noteAllocation (size); return rawMalloc (size == 0 ? 1 : size); }
void* operator new (size_t size, std::align_val_t a)                      { return allocateAligned (size, a); }
void* operator new[] (size_t size, std::align_val_t a)                    { return allocateAligned (size, a); }
void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept   { noteAllocation (size); return rawMemalign ((size_t) a, size == 0 ? 1 : size); }
void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { noteAllocation (size); return rawMemalign ((size_t) a, size == 0 ? 1 : size); }
void operator delete (void* p) noexcept                                   { rawFree (p); }
void operator delete[] (void* p) noexcept                                 { rawFree (p); }
void operator delete (void* p, size_t) noexcept                           { rawFree (p); }
void operator delete[] (void* p, size_t) noexcept                         { rawFree (p); }
void operator delete (void* p, std::align_val_t) noexcept                 { rawFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept               { rawFree (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept         { rawFree (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept       { rawFree (p); }

#if QUORVEX_COUNT_C_ALLOCATOR
// The C allocator too: the framework and the C++ runtime reach it directly in places.
extern "C" void* malloc (size_t size)              { noteAllocation (size); return __libc_malloc (size); }
extern "C" void* calloc (size_t n, size_t size)    { noteAllocation (n * size); return __libc_calloc (n, size); }
extern "C" void* realloc (void* p, size_t size)    { noteAllocation (size); return __libc_realloc (p, size); }
#endif

namespace
{
using namespace quorvex_test;

struct Switches
{
    bool overdrive, impedance, ultra;
};

void setSwitches (RizadidivAudioProcessor& p, Switches s)
{
    setParameter (p, "OVDButton", s.overdrive ? 1.0f : 0.0f);
    setParameter (p, "ZButton", s.impedance ? 1.0f : 0.0f);
    setParameter (p, "ultraButton", s.ultra ? 1.0f : 0.0f);
}

const Switches everyModelAndMode[] {
    { false, false, false }, { false, true, false }, { true, false, false }, { true, true, false },
    { false, false, true },  { false, true, true },  { true, false, true },  { true, true, true },
};

/** Runs one block with allocation counting armed (through the host's bypass when asked); false
    (after printing the stack) if it allocated. */
bool processWithoutAllocating (RizadidivAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                               bool bypassedByHost = false)
{
    AllocationGuard guard;
    if (bypassedByHost)
        p.processBlockBypassed (buffer, midi);
    else
        p.processBlock (buffer, midi);
    return guard.check();
}

void fillSine (juce::AudioBuffer<float>& buffer, double sampleRate, long long& position)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) (position + i) / sampleRate + ch));
    position += buffer.getNumSamples();
}
} // namespace

//==============================================================================
TEST (Allocation, TheCounterSeesAllocations)
{
    // Without this the tests below could pass by counting nothing.
    AllocationGuard guard;
    auto* p = new int (3);
    void* q = std::malloc (40);
    EXPECT_EQ (allocationsWhileArmed, QUORVEX_COUNT_C_ALLOCATOR ? 2 : 1);
    std::free (q);
    delete p;
    testing::internal::CaptureStderr();
    EXPECT_FALSE (guard.check());
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("First allocation on the audio path: 4 bytes"), std::string::npos);
}

TEST (Allocation, ProcessBlockNeverAllocatesWhileSwitchingModelsModesAndPower)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int channels : { 1, 2 })
        {
            for (const auto& start : everyModelAndMode)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " ch, OVD " << start.overdrive
                                                 << " Z " << start.impedance << " ultra " << start.ultra);
                RizadidivAudioProcessor processor;
                if (channels == 1)
                    setMono (processor);
                setSwitches (processor, start);
                processor.prepareToPlay (rate, 512);

                juce::AudioBuffer<float> buffer (channels, 512);
                juce::MidiBuffer midi;
                long long position = 0;

                // Each switch change starts a full switch sequence (swap, oversampler reset, latency
                // change, dry-delay crossfade, post-filter reset); the host's bypass fades in and out.
                bool bypassedByHost = false;
                const std::function<void()> changes[] {
                    [&] { setParameter (processor, "OVDButton", start.overdrive ? 0.0f : 1.0f); },
                    [&] { setParameter (processor, "ultraButton", start.ultra ? 0.0f : 1.0f); },
                    [&] { setParameter (processor, "ZButton", start.impedance ? 0.0f : 1.0f); },
                    [&] { setParameter (processor, "AGButton", 0.0f); setParameter (processor, "PhaseButton", 1.0f); },
                    [&] { setParameter (processor, "powerButton", 0.0f); },
                    [&] { setParameter (processor, "powerButton", 1.0f); setSwitches (processor, start); },
                    [&] { setParameter (processor, "drymixKnob", 30.0f); setParameter (processor, "lpKnob", 9000.0f); },
                    [&] { bypassedByHost = true; },
                    [&] { setParameter (processor, "ultraButton", start.ultra ? 0.0f : 1.0f); },   // noticed on return
                    [&] { bypassedByHost = false; },
                };

                for (const auto& change : changes)
                {
                    change();
                    for (int block = 0; block < 16; ++block)
                    {
                        fillSine (buffer, rate, position);
                        ASSERT_TRUE (processWithoutAllocating (processor, buffer, midi, bypassedByHost)) << "block " << block;
                    }
                }
                ASSERT_TRUE (allFinite (buffer));
            }
        }
    }
}

TEST (Allocation, EveryRateAndBlockSizeGivesFiniteOutputAndTheTableLatency)
{
    const double rates[] { 8000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
    const int blockSizes[] { 1, 7, 64, 512, 4096, 8192 };

    for (int channels : { 1, 2 })
    {
        // One instance per layout, prepared again for every setting, as a host that changes its
        // audio settings does; the switches are set before preparing so the model runs at once.
        RizadidivAudioProcessor processor;
        if (channels == 1)
            setMono (processor);

        for (double rate : rates)
        {
            for (int blockSize : blockSizes)
            {
                for (const auto& s : everyModelAndMode)
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, block " << blockSize << ", " << channels << " ch, OVD "
                                                     << s.overdrive << " Z " << s.impedance << " ultra " << s.ultra);
                    setSwitches (processor, s);
                    processor.prepareToPlay (rate, blockSize);

                    juce::AudioBuffer<float> buffer (channels, blockSize);
                    juce::MidiBuffer midi;
                    long long position = 0;
                    const int numBlocks = std::max (2, 256 / blockSize);

                    for (int block = 0; block < numBlocks; ++block)
                    {
                        fillSine (buffer, rate, position);
                        ASSERT_TRUE (processWithoutAllocating (processor, buffer, midi, block % 3 == 2));
                        ASSERT_TRUE (allFinite (buffer));
                    }

                    // What JUCE 7.0.5's 2x IIR and 4x FIR oversamplers delay by; nothing elsewhere.
                    const bool oversampled = rate == 44100.0 || rate == 48000.0;
                    const int expectedLatency = oversampled ? (s.ultra ? 38 : 3) : 0;
                    ASSERT_EQ (processor.getLatencySamples(), expectedLatency);
                    ASSERT_TRUE (std::isfinite (processor.levelLeft.value.load()));
                }
            }
        }
    }
}

TEST (Allocation, MonoSourceOnStereoAndLongSilenceDoNotAllocate)
{
    // The stereo network stage's shortcuts: one network for equal channels (and the copy of its
    // state), the weight comparison after a model swap, and fixed points in silence.
    for (double rate : { 48000.0, 96000.0 })
    {
        for (bool ultra : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, ultra " << ultra);
            RizadidivAudioProcessor processor;
            setSwitches (processor, { false, false, ultra });
            processor.prepareToPlay (rate, 512);

            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            long long position = 0;

            for (int block = 0; block < 400; ++block)
            {
                if (block == 40)
                    setParameter (processor, "OVDButton", 1.0f);   // a swap to the other model pair

                fillSine (buffer, rate, position);
                if (block < 100)
                    buffer.copyFrom (1, 0, buffer, 0, 0, 512);     // the same signal on both channels
                else
                    buffer.clear();                                // then silence
                ASSERT_TRUE (processWithoutAllocating (processor, buffer, midi)) << "block " << block;
            }
            ASSERT_TRUE (allFinite (buffer));
        }
    }
}
