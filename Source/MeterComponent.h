#pragma once

#include "FilmStripComponent.h"
#include "PluginProcessor.h"

// The vertical level meter: the two values of one of the processor's Level records drawn as two bar
// filmstrips on top of each other in the same rectangle. All level maths happens on the audio side;
// the meter only maps the current values to frames. It paints nothing itself, so everything outside
// the bars is transparent.
class MeterComponent : public juce::Component
{
public:
    // Frames in the embedded bar strip (4 x 19740 pixels, frames of 4 x 140).
    static constexpr std::uint64_t numMeterFrames = 141;

    // [message thread] The Level belongs to the processor, which outlives the editor and its meters.
    explicit MeterComponent (RizadidivAudioProcessor::Level& level);

    void resized() override;

private:
    RizadidivAudioProcessor::Level& level;
    FilmStripComponent backStrip;    // the Level's base; 2.0 is limited to fully opaque by the context
    FilmStripComponent frontStrip;   // the Level's value, drawn on top

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
