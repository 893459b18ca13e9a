#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps a window painting on Windows systems whose display never signals a vertical blank.

    JUCE 7.0.5's Windows windows collect repaint requests and hand them to the system only on the
    display's vertical blank, which a thread per monitor waits for (IDXGIOutput::WaitForVBlank).
    Wine gives no such signal, so under Wine a window showed its first frame and then nothing new
    until it was minimised and restored: a switch that was clicked, or a question that was asked,
    stayed invisible. This timer notices when no vertical blank has reached the component's window
    for a while and then paints the pending areas itself (ComponentPeer::performAnyPendingRepaintsNow).
    Where vertical blanks arrive it does nothing. Elsewhere than on Windows it is empty.

    Message thread only; give it the top component of what should keep painting (the editor). */
class RepaintWithoutVBlank
#if JUCE_WINDOWS
    : private juce::Timer
    , private juce::ComponentPeer::VBlankListener
{
public:
    explicit RepaintWithoutVBlank (juce::Component& componentToKeepPainting) : component (componentToKeepPainting)
    {
        startTimerHz (paintsPerSecond);
    }

    ~RepaintWithoutVBlank() override
    {
        stopTimer();
        listenTo (nullptr);
    }

private:
    static constexpr int paintsPerSecond = 60;
    static constexpr juce::uint32 silentVBlankMs = 100;   // several frames at any refresh rate

    void timerCallback() override
    {
        auto* peer = component.getPeer();
        listenTo (peer);

        if (peer == nullptr)
            return;

        if (juce::Time::getMillisecondCounter() - lastVBlankMs > silentVBlankMs)
            peer->performAnyPendingRepaintsNow();
    }

    void onVBlank() override { lastVBlankMs = juce::Time::getMillisecondCounter(); }

    /** Follows the window the component is on; a window may be replaced (the editor moved to
        another host window) or deleted, which the peer list tells. */
    void listenTo (juce::ComponentPeer* peer)
    {
        if (peer == listenedPeer)
            return;

        if (listenedPeer != nullptr && juce::ComponentPeer::isValidPeer (listenedPeer))
            listenedPeer->removeVBlankListener (this);

        listenedPeer = peer;
        lastVBlankMs = juce::Time::getMillisecondCounter();   // a new window gets its grace time

        if (listenedPeer != nullptr)
            listenedPeer->addVBlankListener (this);
    }

    juce::Component& component;
    juce::ComponentPeer* listenedPeer = nullptr;
    juce::uint32 lastVBlankMs = 0;
};
#else
{
public:
    explicit RepaintWithoutVBlank (juce::Component&) {}
};
#endif
