#include "PrivateHome.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
#ifdef QUORVEX_TEST_XVFB_RUN
bool listingOnly (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

// A program whose tests open windows runs itself again on a virtual X display of its own.
void restartOnVirtualDisplay (int argc, char** argv)
{
    if (std::getenv ("QUORVEX_TEST_ON_XVFB") != nullptr)
        return;

    setenv ("QUORVEX_TEST_ON_XVFB", "1", 1);
    std::vector<char*> args { const_cast<char*> (QUORVEX_TEST_XVFB_RUN), const_cast<char*> ("-a"),
                              const_cast<char*> ("-s"), const_cast<char*> ("-screen 0 1920x1080x24") };
    args.insert (args.end(), argv, argv + argc);
    args.push_back (nullptr);
    execv (args[0], args.data());
    std::perror ("cannot start " QUORVEX_TEST_XVFB_RUN);
    std::exit (1);
}

// The virtual display runs no window manager, so the atoms one would make do not exist; the
// framework only looks some of them up and then names atom 0 when a window goes on the screen,
// which makes the X server end the program. They are made here, before the framework connects,
// on a connection kept open so that the server does not reset and forget them.
void makeWindowManagerAtoms()
{
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    const auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    using CloseDisplay = int (*) (void*);
    const auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
    void* display = openDisplay != nullptr && internAtom != nullptr && closeDisplay != nullptr ? openDisplay (nullptr) : nullptr;

    if (display == nullptr)
        return;

    // Closed when the program ends.
    static const std::unique_ptr<void, CloseDisplay> keptOpen (display, closeDisplay);

    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                              "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        internAtom (display, name, 0);   // a round trip each: made when this returns
}
#endif

#ifdef QUORVEX_TEST_THREADED_CASES
// The ThreadSanitizer build runs only the cases listed as starting threads (Tests/CMakeLists.txt).
// Here every thread start is counted, and a case that starts one unlisted fails the program, so
// that no such case escapes that build.
std::atomic<int> threadsStarted { 0 };

// The list is in gtest's filter syntax as far as the lists use it: patterns separated by ':',
// with '*' and '?', JUCE's wildcards too.
bool listedAsThreaded (const juce::String& caseName)
{
    for (const auto& pattern : juce::StringArray::fromTokens (QUORVEX_TEST_THREADED_CASES, ":", {}))
        if (pattern.isNotEmpty() && caseName.matchesWildcard (pattern, false))
            return true;
    return false;
}

class UnlistedThreadCheck : public ::testing::EmptyTestEventListener
{
public:
    bool foundUnlisted = false;

private:
    void OnTestStart (const ::testing::TestInfo&) override { threadsAtStart = threadsStarted.load(); }

    void OnTestEnd (const ::testing::TestInfo& info) override
    {
        const auto caseName = juce::String (info.test_suite_name()) + "." + info.name();
        if (threadsStarted.load() != threadsAtStart && ! listedAsThreaded (caseName))
        {
            std::fprintf (stderr, "%s starts a thread: list it in THREADS of its program in Tests/CMakeLists.txt, "
                                  "so that the ThreadSanitizer build runs it\n", caseName.toRawUTF8());
            foundUnlisted = true;
        }
    }

    int threadsAtStart = 0;
};
#endif
} // namespace

#ifdef QUORVEX_TEST_THREADED_CASES
extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes,
                               void* (*start) (void*), void* argument)
{
    using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static const auto create = reinterpret_cast<Create> (dlsym (RTLD_NEXT, "pthread_create"));
    ++threadsStarted;
    return create (thread, attributes, start, argument);
}
#endif

// Every test program runs in a HOME of its own, made empty for this run and removed afterwards:
// the processor writes its presets and the editor its settings there, never into the user's
// folders. ctest starts most test cases as a process of its own, and each such case starts like a
// first start (Tests/CMakeLists.txt). JUCE is initialised on the main thread, as it is inside a host. Listing the tests (what
// ctest's test discovery does) needs neither JUCE nor a display.
int main (int argc, char** argv)
{
#ifdef QUORVEX_TEST_XVFB_RUN
    if (! listingOnly (argc, argv))
        restartOnVirtualDisplay (argc, argv);
#endif

    PrivateHome home ("quorvex-test-home");
    ::testing::InitGoogleTest (&argc, argv);

    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

#ifdef QUORVEX_TEST_XVFB_RUN
    makeWindowManagerAtoms();
#endif
    juce::ScopedJuceInitialiser_GUI juce;
#ifdef QUORVEX_TEST_THREADED_CASES
    auto* threadCheck = new UnlistedThreadCheck;   // owned by gtest's listener list
    ::testing::UnitTest::GetInstance()->listeners().Append (threadCheck);
    const int result = RUN_ALL_TESTS();
    return threadCheck->foundUnlisted ? 1 : result;
#else
    return RUN_ALL_TESTS();
#endif
}
