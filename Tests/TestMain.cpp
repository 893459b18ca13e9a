#include "PrivateHome.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstring>
#include <vector>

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
#endif
} // namespace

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

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
