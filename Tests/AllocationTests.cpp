// The audio thread must never allocate, lock or make a system call. This test program replaces
// every heap entry point (operator new and delete in all their forms, malloc, calloc, realloc,
// free, posix_memalign, aligned_alloc, memalign, valloc), the locks (pthread mutexes, which
// std::mutex and the framework's CriticalSection use, and read-write locks) and the system calls
// through which a message is posted or a thread woken (write, writev, read, send, sendto, sendmsg,
// poll, eventfd_write, syscall) by counting ones. processBlock runs "armed": whatever it calls of
// these is counted, and the first one's call stack is printed.
//
// A host's wrapper listens to the processor: the VST3 wrapper answers every change the processor
// announces (a latency change, say) by posting a message to the message thread. VST3LikeHost does
// what it does, so that a change announced from processBlock shows up here as locks and writes.
//
// The second half sweeps every sample rate and block size a host may use: finite output, nothing
// counted (every third block through the host's bypass) through a switch sequence for every model
// and mode, and the latency of the oversampler that runs, as the host learns it.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <new>

#if QUORVEX_SANITIZED_BUILD
 // A sanitizer owns the C library's allocator and intercepts its locks and system calls: count
 // operator new only, and allocate through the sanitizer.
 #define QUORVEX_COUNT_C_LIBRARY 0
 #define rawMalloc(size)              std::malloc (size)
 #define rawMemalign(alignment, size) std::aligned_alloc (alignment, ((size) + (alignment) - 1) / (alignment) * (alignment))
 #define rawFree(p)                   sanitizerFree (p)
// Not inlined: seen inside the replaced operator delete, a plain std::free of what operator new
// returned makes GCC warn of a mismatched deallocation (-Wmismatched-new-delete), though here
// operator new allocates with malloc.
[[gnu::noinline]] static void sanitizerFree (void* p) noexcept { std::free (p); }
#else
 #define QUORVEX_COUNT_C_LIBRARY 1
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void* __libc_valloc (size_t);
extern "C" void __libc_free (void*);
 #define rawMalloc(size)              __libc_malloc (size)
 #define rawMemalign(alignment, size) __libc_memalign (alignment, size)
 #define rawFree(p)                   __libc_free (p)
#endif

namespace
{
enum class Kind { allocation, lock, systemCall };

struct Counts
{
    int allocations = 0, locks = 0, systemCalls = 0;

    int total() const { return allocations + locks + systemCalls; }
    Counts& operator+= (const Counts& o)
    {
        allocations += o.allocations;
        locks += o.locks;
        systemCalls += o.systemCalls;
        return *this;
    }
};

thread_local bool armed = false;
thread_local Counts countsWhileArmed;
thread_local const char* firstEventName = nullptr;
thread_local void* firstEventStack[48];
thread_local int firstEventStackDepth = 0;

void noteEvent (Kind kind, const char* name) noexcept
{
    if (! armed)
        return;

    armed = false;   // backtrace must not count itself

    if (countsWhileArmed.total() == 0)
    {
        firstEventName = name;
        firstEventStackDepth = backtrace (firstEventStack, 48);
    }

    switch (kind)
    {
        case Kind::allocation: ++countsWhileArmed.allocations; break;
        case Kind::lock:       ++countsWhileArmed.locks; break;
        case Kind::systemCall: ++countsWhileArmed.systemCalls; break;
    }

    armed = true;
}

void noteAllocation (const char* name) noexcept   { noteEvent (Kind::allocation, name); }

void* allocate (size_t size)
{
    noteAllocation ("operator new");
    if (auto* p = rawMalloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t alignment)
{
    noteAllocation ("operator new (aligned)");
    if (auto* p = rawMemalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p != nullptr)
        noteAllocation ("operator delete");
    rawFree (p);
}

/** Counts what is called between its construction and check(). */
struct ArmedGuard
{
    ArmedGuard()
    {
        countsWhileArmed = {};
        firstEventName = nullptr;
        armed = true;
    }

    ~ArmedGuard() { armed = false; }

    /** Disarms and returns what was counted. */
    Counts check()
    {
        armed = false;
        return countsWhileArmed;
    }

    static void printFirstEvent()
    {
        std::fprintf (stderr, "First call on the audio path: %s, from:\n", firstEventName != nullptr ? firstEventName : "?");
        backtrace_symbols_fd (firstEventStack, firstEventStackDepth, STDERR_FILENO);
    }
};
} // namespace

void* operator new (size_t size)                                          { return allocate (size); }
void* operator new[] (size_t size)                                        { return allocate (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept          { noteAllocation ("operator new (nothrow)"); return rawMalloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept        { noteAllocation ("operator new[] (nothrow)"); return rawMalloc (size == 0 ? 1 : size); }
void* operator new (size_t size, std::align_val_t a)                      { return allocateAligned (size, a); }
void* operator new[] (size_t size, std::align_val_t a)                    { return allocateAligned (size, a); }
void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept   { noteAllocation ("operator new (aligned, nothrow)"); return rawMemalign ((size_t) a, size == 0 ? 1 : size); }
void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { noteAllocation ("operator new[] (aligned, nothrow)"); return rawMemalign ((size_t) a, size == 0 ? 1 : size); }
void operator delete (void* p) noexcept                                   { release (p); }
void operator delete[] (void* p) noexcept                                 { release (p); }
void operator delete (void* p, size_t) noexcept                           { release (p); }
void operator delete[] (void* p, size_t) noexcept                         { release (p); }
void operator delete (void* p, std::align_val_t) noexcept                 { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept               { release (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept         { release (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept       { release (p); }

#if QUORVEX_COUNT_C_LIBRARY
// The C allocator too: the framework and the C++ runtime reach it directly in places.
extern "C" void* malloc (size_t size) noexcept              { noteAllocation ("malloc"); return __libc_malloc (size); }
extern "C" void* calloc (size_t n, size_t size) noexcept    { noteAllocation ("calloc"); return __libc_calloc (n, size); }
extern "C" void* realloc (void* p, size_t size) noexcept    { noteAllocation ("realloc"); return __libc_realloc (p, size); }
extern "C" void free (void* p) noexcept                     { if (p != nullptr) noteAllocation ("free"); __libc_free (p); }
extern "C" void* memalign (size_t alignment, size_t size) noexcept      { noteAllocation ("memalign"); return __libc_memalign (alignment, size); }
extern "C" void* aligned_alloc (size_t alignment, size_t size) noexcept { noteAllocation ("aligned_alloc"); return __libc_memalign (alignment, size); }
extern "C" void* valloc (size_t size) noexcept              { noteAllocation ("valloc"); return __libc_valloc (size); }
extern "C" int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    noteAllocation ("posix_memalign");
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    auto* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

//==============================================================================
// Locks and system calls: counted, then handed on to the C library's own.
namespace
{
template <typename Function>
Function next (const char* name) noexcept
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

// Looked up once, before main; a call before that looks its function up itself.
#define QUORVEX_NEXT(name) \
    static auto real = next<decltype (&::name)> (#name); \
    if (real == nullptr) real = next<decltype (&::name)> (#name)
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* m) noexcept      { QUORVEX_NEXT (pthread_mutex_lock); noteEvent (Kind::lock, "pthread_mutex_lock"); return real (m); }
extern "C" int pthread_mutex_trylock (pthread_mutex_t* m) noexcept   { QUORVEX_NEXT (pthread_mutex_trylock); noteEvent (Kind::lock, "pthread_mutex_trylock"); return real (m); }
extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept  { QUORVEX_NEXT (pthread_rwlock_rdlock); noteEvent (Kind::lock, "pthread_rwlock_rdlock"); return real (l); }
extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept  { QUORVEX_NEXT (pthread_rwlock_wrlock); noteEvent (Kind::lock, "pthread_rwlock_wrlock"); return real (l); }
extern "C" int pthread_rwlock_tryrdlock (pthread_rwlock_t* l) noexcept { QUORVEX_NEXT (pthread_rwlock_tryrdlock); noteEvent (Kind::lock, "pthread_rwlock_tryrdlock"); return real (l); }
extern "C" int pthread_rwlock_trywrlock (pthread_rwlock_t* l) noexcept { QUORVEX_NEXT (pthread_rwlock_trywrlock); noteEvent (Kind::lock, "pthread_rwlock_trywrlock"); return real (l); }

extern "C" ssize_t write (int fd, const void* data, size_t size)     { QUORVEX_NEXT (write); noteEvent (Kind::systemCall, "write"); return real (fd, data, size); }
extern "C" ssize_t writev (int fd, const iovec* v, int n)            { QUORVEX_NEXT (writev); noteEvent (Kind::systemCall, "writev"); return real (fd, v, n); }
extern "C" ssize_t read (int fd, void* data, size_t size)            { QUORVEX_NEXT (read); noteEvent (Kind::systemCall, "read"); return real (fd, data, size); }
extern "C" ssize_t send (int fd, const void* data, size_t size, int flags) { QUORVEX_NEXT (send); noteEvent (Kind::systemCall, "send"); return real (fd, data, size, flags); }
extern "C" ssize_t sendto (int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t toSize)
{
    QUORVEX_NEXT (sendto);
    noteEvent (Kind::systemCall, "sendto");
    return real (fd, data, size, flags, to, toSize);
}
extern "C" ssize_t sendmsg (int fd, const msghdr* message, int flags) { QUORVEX_NEXT (sendmsg); noteEvent (Kind::systemCall, "sendmsg"); return real (fd, message, flags); }
extern "C" int poll (pollfd* fds, nfds_t n, int timeout)             { QUORVEX_NEXT (poll); noteEvent (Kind::systemCall, "poll"); return real (fds, n, timeout); }
extern "C" int eventfd_write (int fd, eventfd_t value)               { QUORVEX_NEXT (eventfd_write); noteEvent (Kind::systemCall, "eventfd_write"); return real (fd, value); }

// syscall() itself (a futex wake, say): every call counts. Its arguments are passed on as the six
// register-sized values the kernel takes.
extern "C" long syscall (long number, ...) noexcept
{
    using Raw = long (*) (long, ...);
    static auto real = next<Raw> ("syscall");
    if (real == nullptr)
        real = next<Raw> ("syscall");

    va_list args;
    va_start (args, number);
    long a[6];
    for (auto& x : a)
        x = va_arg (args, long);
    va_end (args);

    noteEvent (Kind::systemCall, number == SYS_futex ? "syscall (futex)" : "syscall");
    return real (number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
#endif

namespace
{
using namespace quorvex_test;

/** What JUCE 7.0.5's VST3 wrapper does when the processor announces a change: it notes the
    latency and hands a restart to the message thread through an AsyncUpdater (a message posted,
    with a lock and a write). On the message thread the host then asks for the latency. */
class VST3LikeHost : public juce::AudioProcessorListener, private juce::AsyncUpdater
{
public:
    explicit VST3LikeHost (juce::AudioProcessor& p) : processor (p)   { processor.addListener (this); }
    ~VST3LikeHost() override                                          { processor.removeListener (this); cancelPendingUpdate(); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            triggerAsyncUpdate();
    }

    /** The latency as the host last learnt it, on its message thread. */
    int latency() const { return hostLatency; }

    /** The message thread's turn (no message loop runs in these tests, which start no thread): the
        processor tells of a latency change that the audio thread recorded, as its timer does, and
        the restart the wrapper posted is handled. */
    void runMessageThread (RizadidivAudioProcessor& p)
    {
        p.publishLatency();
        handleUpdateNowIfNeeded();
    }

private:
    void handleAsyncUpdate() override { hostLatency = processor.getLatencySamples(); }

    juce::AudioProcessor& processor;
    int hostLatency = 0;
};

/** Everything counted while blocks ran armed, and the first call's stack. */
struct ArmedRun
{
    Counts counts;
    int blocks = 0, blocksWithCalls = 0;

    void add (const Counts& c)
    {
        ++blocks;
        if (c.total() == 0)
            return;
        if (blocksWithCalls++ == 0)
            ArmedGuard::printFirstEvent();
        counts += c;
    }

    void expectNothingCounted() const
    {
        std::printf ("%d armed blocks: %d allocations, %d locks, %d system calls\n", blocks, counts.allocations,
                     counts.locks, counts.systemCalls);
        EXPECT_EQ (counts.allocations, 0) << "in " << blocksWithCalls << " of " << blocks << " blocks";
        EXPECT_EQ (counts.locks, 0);
        EXPECT_EQ (counts.systemCalls, 0);
    }
};

/** Runs one block armed (through the host's bypass when asked) and records what it called. */
void processArmed (ArmedRun& run, RizadidivAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                   bool bypassedByHost = false)
{
    ArmedGuard guard;
    if (bypassedByHost)
        p.processBlockBypassed (buffer, midi);
    else
        p.processBlock (buffer, midi);
    run.add (guard.check());
}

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

/** Every model and mode, reached one after the other from the defaults: Ultra flips at every step. */
const Switches everyModelAndModeInTurn[] {
    { false, false, true }, { false, true, false }, { false, true, true }, { true, false, false },
    { true, false, true },  { true, true, false },  { true, true, true },  { false, false, false },
};

void fillSine (juce::AudioBuffer<float>& buffer, double sampleRate, long long& position)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) (position + i) / sampleRate + ch));
    position += buffer.getNumSamples();
}

} // namespace

//==============================================================================
TEST (Allocation, TheCountersSeeEveryKindOfCall)
{
    // Without this the tests below could pass by counting nothing.
   #if QUORVEX_COUNT_C_LIBRARY
    std::mutex mutex;
    juce::CriticalSection section;
    pthread_rwlock_t rwLock = PTHREAD_RWLOCK_INITIALIZER;
    int fds[2];
    ASSERT_EQ (pipe (fds), 0);
    const char byteOut = 1;
    char byteIn = 0;
    ssize_t written = 0, readBack = 0;
    int memalignResult = -1;
   #endif

    ArmedGuard guard;
    auto* volatile p = new int (3);
    delete p;
   #if QUORVEX_COUNT_C_LIBRARY
    void* volatile blocks[5] { std::malloc (40), std::calloc (2, 8), memalign (64, 64), std::aligned_alloc (64, 64), valloc (64) };
    blocks[0] = std::realloc (blocks[0], 4000);
    void* aligned = nullptr;
    memalignResult = posix_memalign (&aligned, 64, 64);
    for (auto* b : blocks)
        std::free (b);
    std::free (aligned);

    mutex.lock();
    mutex.unlock();
    section.enter();
    section.exit();
    pthread_rwlock_rdlock (&rwLock);
    pthread_rwlock_unlock (&rwLock);

    written = write (fds[1], &byteOut, 1);
    readBack = read (fds[0], &byteIn, 1);
    syscall (SYS_getpid);
   #endif
    const auto counts = guard.check();

   #if QUORVEX_COUNT_C_LIBRARY
    close (fds[0]);
    close (fds[1]);
    EXPECT_EQ (memalignResult, 0);
    EXPECT_EQ (written, 1);
    EXPECT_EQ (readBack, 1);
    EXPECT_EQ (counts.allocations, 2 + 7 + 6);   // new and delete; the C allocator's seven calls and six frees
    EXPECT_EQ (counts.locks, 3);
    EXPECT_EQ (counts.systemCalls, 3);
   #else
    EXPECT_EQ (counts.allocations, 2);
   #endif
    testing::internal::CaptureStderr();
    ArmedGuard::printFirstEvent();
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("First call on the audio path: operator new"), std::string::npos);
}

#if QUORVEX_COUNT_C_LIBRARY
TEST (Allocation, AWrapperListenerToldOfAChangeLocksAndWrites)
{
    // The listener above, told of a change in an armed block, locks and writes as JUCE's VST3
    // wrapper does: what the tests below see if processBlock announces a change itself.
    RizadidivAudioProcessor processor;
    VST3LikeHost host (processor);
    ArmedGuard guard;
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true));
    const auto counts = guard.check();
    EXPECT_GT (counts.locks, 0);
    EXPECT_GT (counts.systemCalls, 0);
    host.runMessageThread (processor);
    EXPECT_EQ (host.latency(), 0);
}
#endif

TEST (Allocation, ProcessBlockCallsNothingWhileSwitchingModelsModesAndPower)
{
    ArmedRun run;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int channels : { 1, 2 })
        {
            for (const auto& start : everyModelAndMode)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " ch, OVD " << start.overdrive
                                                 << " Z " << start.impedance << " ultra " << start.ultra);
                RizadidivAudioProcessor processor;
                VST3LikeHost host (processor);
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
                        processArmed (run, processor, buffer, midi, bypassedByHost);
                    }
                    host.runMessageThread (processor);
                }
                ASSERT_TRUE (allFinite (buffer));
            }
        }
    }

    run.expectNothingCounted();
}

TEST (Allocation, EveryRateAndBlockSizeGivesFiniteOutputAndTheTableLatency)
{
    const double rates[] { 8000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
    const int blockSizes[] { 1, 7, 64, 512, 4096, 8192 };
    ArmedRun run;

    for (int channels : { 1, 2 })
    {
        // One instance per layout, prepared again for every setting, as a host that changes its
        // audio settings does; then every model and mode in turn, each a whole switch sequence
        // (Ultra flips at every step), all of it armed.
        RizadidivAudioProcessor processor;
        VST3LikeHost host (processor);
        if (channels == 1)
            setMono (processor);

        for (double rate : rates)
        {
            for (int blockSize : blockSizes)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, block " << blockSize << ", " << channels << " ch");
                setSwitches (processor, { false, false, false });
                processor.prepareToPlay (rate, blockSize);

                juce::AudioBuffer<float> buffer (channels, blockSize);
                juce::MidiBuffer midi;
                long long position = 0;

                for (const auto& s : everyModelAndModeInTurn)
                {
                    SCOPED_TRACE (testing::Message() << "OVD " << s.overdrive << " Z " << s.impedance << " ultra " << s.ultra);
                    setSwitches (processor, s);

                    for (int block = 0; block < RizadidivAudioProcessor::switchSequenceLength + 1; ++block)
                    {
                        fillSine (buffer, rate, position);
                        processArmed (run, processor, buffer, midi, block % 3 == 2);
                        ASSERT_TRUE (allFinite (buffer));
                    }
                    ASSERT_EQ (processor.switchCountdown.load(), 0);

                    // What JUCE 7.0.5's 2x IIR and 4x FIR oversamplers delay by; nothing elsewhere.
                    const bool oversampled = rate == 44100.0 || rate == 48000.0;
                    const int expectedLatency = oversampled ? (s.ultra ? 38 : 3) : 0;
                    host.runMessageThread (processor);
                    ASSERT_EQ (host.latency(), expectedLatency);
                    ASSERT_EQ (processor.getLatencySamples(), expectedLatency);
                    ASSERT_TRUE (std::isfinite (processor.levelLeft.value.load()));
                }
            }
        }
    }

    run.expectNothingCounted();
}

TEST (Allocation, MonoSourceOnStereoAndLongSilenceCallNothing)
{
    // The stereo network stage's shortcuts: one network for equal channels (and the copy of its
    // state), the weight comparison after a model swap, and fixed points in silence.
    ArmedRun run;

    for (double rate : { 48000.0, 96000.0 })
    {
        for (bool ultra : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, ultra " << ultra);
            RizadidivAudioProcessor processor;
            VST3LikeHost host (processor);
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
                processArmed (run, processor, buffer, midi);
            }
            ASSERT_TRUE (allFinite (buffer));
        }
    }

    run.expectNothingCounted();
}
