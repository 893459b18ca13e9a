/*
 * Mirrors a processor Level into two stacked filmstrips: every 50 ms lookAtLevel copies base and
 * value into the atomics the strips read, and once blocksMetered has stood still for
 * looksUntilStale looks it decays them instead.
 */
#include "MeterComponent.h"

#include "ui/EmbeddedImage.h"

namespace
{
constexpr int lookIntervalMs = 50;
constexpr float silentValue = 1.0e-3f;   // below the first frame of the strip
} // namespace

MeterComponent::MeterComponent (RizadidivAudioProcessor::Level& levelToShow)
    : level (levelToShow),
      lastBlocksMetered (levelToShow.blocksMetered.load()),
      backStrip (shownBase, 2.0f),
      frontStrip (shownValue, 1.0f)
{
    // Both strips draw the same image, which the cache decodes once.
    const auto meterImage = loadEmbeddedImage ("meter_png");
    backStrip.setFilmstrip (meterImage, numMeterFrames);
    frontStrip.setFilmstrip (meterImage, numMeterFrames);

    addAndMakeVisible (backStrip);
    addAndMakeVisible (frontStrip);

    shownBase = level.base.load();
    shownValue = level.value.load();
    startTimer (lookIntervalMs);
}

void MeterComponent::resized()
{
    backStrip.setBounds (getLocalBounds());
    frontStrip.setBounds (getLocalBounds());
}

void MeterComponent::lookAtLevel()
{
    const auto blocksMetered = level.blocksMetered.load();

    if (blocksMetered != lastBlocksMetered)
    {
        lastBlocksMetered = blocksMetered;
        looksWithoutBlocks = 0;
    }
    else if (looksWithoutBlocks < looksUntilStale)
    {
        // The count stops at looksUntilStale, so a long silence cannot overflow it.
        ++looksWithoutBlocks;
    }

    if (looksWithoutBlocks < looksUntilStale)
    {
        shownBase = level.base.load();
        shownValue = level.value.load();
        return;
    }

    auto fall = [] (std::atomic<float>& shown)
    {
        const float next = shown.load() * staleKeepPerLook;
        // Snapping to 0 ends the fall: from 1.0 it takes 20 looks (0.7^20 ≈ 0.0008), about one
        // second.
        shown = next < silentValue ? 0.0f : next;
    };
    fall (shownBase);
    fall (shownValue);
}
