#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's rotary knob: a slider that, while the mouse hovers over it, shows its value text in a
// small speech bubble to its left. The bubble fades in over 200 ms on entry, fades out over 200 ms on
// exit, and its text follows the value while the knob is dragged. The knob's face is drawn by the
// look-and-feel the editor assigns; the knob itself has no text box.
class FadeinPopupSlider : public juce::Slider
{
public:
    // The value bubble. While shown it is a child of the knob's top-level component, not of the knob,
    // so it can reach beyond the knob's bounds.
    class NumberPopup : public juce::BubbleComponent,
                        public juce::Slider::Listener
    {
    public:
        static constexpr int contentWidth = 69;
        static constexpr int contentHeight = 25;
        static constexpr int fadeMs = 200;

        explicit NumberPopup (juce::Slider& owner);
        ~NumberPopup() override;

        // [message thread] Mouse entered the knob: place the bubble and fade it in (unless fully shown).
        void show();
        // [message thread] Mouse left the knob: a snapshot fades out, the bubble itself goes at once.
        void hide();

        void getContentSize (int& width, int& height) override;
        void paintContent (juce::Graphics& g, int width, int height) override;
        void sliderValueChanged (juce::Slider*) override;

    private:

        juce::ComponentAnimator animator;
        juce::Slider& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NumberPopup)
    };

    FadeinPopupSlider (juce::Slider::SliderStyle style, juce::Slider::TextEntryBoxPosition textBoxPosition);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    // For tests and tools: the bubble this knob shows.
    NumberPopup& getPopup() noexcept { return popup; }

private:
    NumberPopup popup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadeinPopupSlider)
};
