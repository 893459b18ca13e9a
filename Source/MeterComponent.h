#pragma once

#include "FilmStripComponent.h"
#include "PluginProcessor.h"

// The vertical level meter: the two values of one of the processor's Level records drawn as two bar
// filmstrips on top of each other in the same rectangle. All level maths happens on the audio side;
// the meter maps the values to frames, and lets them fall when the audio stops (a host that stops
// calling the plug-in, a device unplugged) instead of freezing at the last level. It paints
// nothing itself, so everything outside the bars is transparent.
class MeterComponent : public juce::Component,
                       private juce::Timer
{
public:
    // Frames in the embedded bar strip (4 x 19740 pixels, frames of 4 x 140).
    static constexpr std::uint64_t numMeterFrames = 141;

    // The audio counts as stopped when no block has been metered for this many looks (50 ms apart).
    static constexpr int looksUntilStale = 4;
    // What a stale level keeps per look: silence after 512-sample blocks falls about as fast.
    static constexpr float staleKeepPerLook = 0.7f;

    // [message thread] The Level belongs to the processor, which outlives the editor and its meters.
    explicit MeterComponent (RizadidivAudioProcessor::Level& level);

    void resized() override;

    // [message thread] Takes the Level's values for the bars, or lets them fall while no block has
    // been metered for looksUntilStale looks. Called every 50 ms by the meter's timer.
    void lookAtLevel();

private:
    void timerCallback() override   { lookAtLevel(); }

    RizadidivAudioProcessor::Level& level;
    std::atomic<float> shownBase { 0.0f }, shownValue { 0.0f };
    std::uint32_t lastBlocksMetered = 0;
    int looksWithoutBlocks = 0;
    FilmStripComponent backStrip;    // the base; 2.0 is limited to fully opaque by the context
    FilmStripComponent frontStrip;   // the value, drawn on top

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
