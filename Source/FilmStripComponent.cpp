#include "FilmStripComponent.h"

#include <cmath>

FilmStripComponent::FilmStripComponent (std::atomic<float>& source, float opacity)
    : valueSource (source), imageOpacity (opacity)
{
    setInterceptsMouseClicks (false, false);
}

void FilmStripComponent::setFilmstrip (const juce::Image& image, std::uint64_t frameCount)
{
    jassert (frameCount >= 1);
    filmStripImage = image;
    numFrames = frameCount;
    startTimer (repaintIntervalMs);
}

int FilmStripComponent::frameIndexFor (float value, std::uint64_t frameCount) noexcept
{
    if (frameCount == 0 || ! std::isfinite (value) || value <= 0.0f)
        return 0;

    // Single precision, as the value itself; compared before converting, so huge values cannot
    // overflow the integer.
    const auto scaled = value * (float) frameCount;
    const auto lastFrame = std::min (frameCount - 1, highestFrameIndex);

    if (scaled >= (float) lastFrame)
        return (int) lastFrame;

    return (int) std::trunc (scaled);
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    if (filmStripImage.isNull() || numFrames == 0)
        return;

    const auto index = frameIndexFor (valueSource.load(), numFrames);
    const auto frameHeight = (int) ((std::uint64_t) filmStripImage.getHeight() / numFrames);

    // The graphics context would limit the opacity to 0...1 itself; doing it here keeps debug
    // builds from asserting on the meters' deliberate 2.0.
    g.setOpacity (juce::jlimit (0.0f, 1.0f, imageOpacity));
    g.drawImage (filmStripImage,
                 0, 0, getWidth(), getHeight(),
                 0, index * frameHeight, filmStripImage.getWidth(), frameHeight,
                 false);
}

void FilmStripComponent::timerCallback()
{
    repaint();
}
