#include "PluginEditor.h"

#include "EmbeddedImage.h"

#include <cmath>

//==============================================================================
FilmStripKnobLookAndFeel::FilmStripKnobLookAndFeel (const char* resourceName, int frameCount)
    : knobImage (loadEmbeddedImage (resourceName)), numFrames (frameCount)
{
}

double FilmStripKnobLookAndFeel::linearPositionOf (const juce::Slider& slider) noexcept
{
    const auto start = slider.getMinimum();
    const auto position = (slider.getValue() - start) / (slider.getMaximum() - start);
    return std::isfinite (position) ? juce::jlimit (0.0, 1.0, position) : 0.0;
}

void FilmStripKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int /*x*/, int /*y*/, int width, int height,
                                                 float /*sliderPosProportional*/, float /*rotaryStartAngle*/,
                                                 float /*rotaryEndAngle*/, juce::Slider& slider)
{
    if (knobImage.isNull())
        return;

    const auto index = frameIndexFor (linearPositionOf (slider));
    const auto frameHeight = knobImage.getHeight() / numFrames;
    const auto sourceY = (index * knobImage.getHeight()) / numFrames;

    // The frame always starts at the slider's top-left corner, whatever x and y say.
    g.drawImage (knobImage, 0, 0, width, height, 0, sourceY, knobImage.getWidth(), frameHeight, false);
}

static int ceilToInt (double x) noexcept { return (int) std::ceil (x); }

CustomLookAndFeelBI::CustomLookAndFeelBI() : FilmStripKnobLookAndFeel ("knob_trim_png", 130) {}

int CustomLookAndFeelBI::frameIndex (double position) noexcept
{
    // 128 steps over the range: the upper half counts 65...128 outwards, the lower half 0...64 from
    // the middle down. Frame 129 is never shown.
    const auto step = ceilToInt (position * 128.0);
    return step >= 65 ? step : 64 - step;
}

CustomLookAndFeelREV::CustomLookAndFeelREV() : FilmStripKnobLookAndFeel ("knob_lowpass_png", 60) {}
int CustomLookAndFeelREV::frameIndex (double position) noexcept { return ceilToInt (position * 58.0); }

CustomLookAndFeelKn::CustomLookAndFeelKn() : FilmStripKnobLookAndFeel ("knob_small_png", 60) {}
int CustomLookAndFeelKn::frameIndex (double position) noexcept { return ceilToInt (position * 58.0); }

CustomLookAndFeelA::CustomLookAndFeelA() : FilmStripKnobLookAndFeel ("knob_drive_png", 60) {}
int CustomLookAndFeelA::frameIndex (double position) noexcept { return ceilToInt (position * 59.0); }

CustomLookAndFeelC::CustomLookAndFeelC() : FilmStripKnobLookAndFeel ("knob_output_png", 60) {}
int CustomLookAndFeelC::frameIndex (double position) noexcept { return ceilToInt (position * 59.0); }

//==============================================================================
VovavOvuveveSimpleButton::VovavOvuveveSimpleButton (const juce::String& buttonName)
    : juce::Button (buttonName)
{
}

void VovavOvuveveSimpleButton::paintButton (juce::Graphics& g, bool /*highlighted*/, bool shouldDrawButtonAsDown)
{
    if (buttonImage.isNull())
        return;

    const auto halfHeight = buttonImage.getHeight() / 2;
    g.drawImage (buttonImage,
                 0, 0, getWidth(), getHeight() / 2,
                 0, shouldDrawButtonAsDown ? halfHeight : 0, buttonImage.getWidth(), halfHeight,
                 false);
}

Retrotogglebutton::Retrotogglebutton (const juce::String& buttonName)
    : juce::ToggleButton (buttonName)
{
}

void Retrotogglebutton::paintButton (juce::Graphics& g, bool /*highlighted*/, bool /*down*/)
{
    if (buttonImage.isNull())
        return;

    const auto halfHeight = buttonImage.getHeight() / 2;
    g.drawImage (buttonImage,
                 0, 0, getWidth(), getHeight(),
                 0, getToggleState() ? halfHeight : 0, buttonImage.getWidth(), halfHeight,
                 false);
}
