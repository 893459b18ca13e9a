#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>

// Shows a number between 0 and 1 as one frame of a vertical filmstrip (all frames stacked top to
// bottom, each as wide as the image), stretched to the component's bounds. The number is read
// straight from an atomic that another thread writes, and the component repaints itself on a timer,
// so no messages pass between the threads. Display only: it ignores the mouse and never writes.
class FilmStripComponent : public juce::Component,
                           private juce::Timer
{
public:
    // [message thread] valueSource must outlive the component.
    FilmStripComponent (std::atomic<float>& valueSource, float imageOpacity);

    // [message thread] Sets the strip and starts repainting every 50 ms. numFrames must be at least 1.
    void setFilmstrip (const juce::Image& image, std::uint64_t numFrames);

    // The frame shown for a value: values below 0 and values that are not finite numbers show
    // frame 0, values from (numFrames - 1) / numFrames upward the last frame (and never above 161).
    static int frameIndexFor (float value, std::uint64_t numFrames) noexcept;

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    static constexpr int repaintIntervalMs = 50;
    static constexpr std::uint64_t highestFrameIndex = 161;

    std::atomic<float>& valueSource;
    juce::Image filmStripImage;
    std::uint64_t numFrames = 0;
    float imageOpacity;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};
