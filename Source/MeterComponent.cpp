#include "MeterComponent.h"

#include "ui/EmbeddedImage.h"

MeterComponent::MeterComponent (RizadidivAudioProcessor::Level& levelToShow)
    : level (levelToShow),
      backStrip (level.base, 2.0f),
      frontStrip (level.value, 1.0f)
{
    const auto meterImage = loadEmbeddedImage ("meter_png");
    backStrip.setFilmstrip (meterImage, numMeterFrames);
    frontStrip.setFilmstrip (meterImage, numMeterFrames);

    addAndMakeVisible (backStrip);
    addAndMakeVisible (frontStrip);
}

void MeterComponent::resized()
{
    backStrip.setBounds (getLocalBounds());
    frontStrip.setBounds (getLocalBounds());
}
