#pragma once
// What every test program shares: waiting on the message loop for something to happen. (Its
// private HOME is made in TestMain.cpp, with PrivateHome.h.)
//
// Waits never assert how long something took on the wall clock: a loaded machine (or a sanitizer)
// may run the message thread seconds late. They poll for the condition and give up only after
// hangDeadlineMilliseconds, which is there to end a hang, not to time anything.

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// Set by cmake/Sanitizers.cmake: how many times slower than a plain build the tests run there.
#ifndef QUORVEX_TEST_SLOWDOWN
 #define QUORVEX_TEST_SLOWDOWN 1
#endif

namespace quorvex_test
{
constexpr int hangDeadlineMilliseconds = 60000 * QUORVEX_TEST_SLOWDOWN;

/** Runs the message loop for about ms milliseconds, and on until every message posted before the
    call has been delivered: a loaded machine may let the time pass before a single message ran. */
inline void runMessageLoopFor (int ms)
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });

    const auto start = juce::Time::getMillisecondCounter();
    auto* messageManager = juce::MessageManager::getInstance();
    messageManager->runDispatchLoopUntil (ms);

    while (! *delivered && juce::Time::getMillisecondCounter() - start < (juce::uint32) hangDeadlineMilliseconds)
        messageManager->runDispatchLoopUntil (5);
}

/** Runs the message loop in small steps until done() holds, calling eachStep() after every step.
    Returns false only if done() still does not hold after hangDeadlineMilliseconds. */
template <typename Condition>
bool runMessageLoopUntil (Condition&& done, const std::function<void()>& eachStep = {})
{
    const auto start = juce::Time::getMillisecondCounter();

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) hangDeadlineMilliseconds)
            return done();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        if (eachStep)
            eachStep();
    }

    return true;
}
} // namespace quorvex_test
