#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's rotary knob: a slider that, while the mouse hovers over it, shows its value text in a
// small speech bubble to its left. The bubble fades in over 200 ms on entry, fades out over 200 ms on
// exit, and its text follows the value while the knob is dragged. The knob's face is drawn by the
// look-and-feel the editor assigns; the knob itself has no text box.
//
// Fine adjustment: a drag with Shift or Ctrl (Cmd on a Mac) held moves the knob at a tenth of the
// normal speed, and the modifier may be pressed or let go in the middle of a drag without a jump.
// A right-click does not drag: it asks the owner (onValueEntryRequested) to let the value be typed.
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

    // The share of the normal drag speed while Shift or Ctrl is held.
    static constexpr float fineDragFactor = 0.1f;

    // [message thread] Called on a right-click (or whatever the platform's pop-up menu click is).
    std::function<void()> onValueEntryRequested;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // For tests and tools: the bubble this knob shows.
    NumberPopup& getPopup() noexcept { return popup; }

private:
    static bool isFineAdjustment (const juce::ModifierKeys& mods) noexcept;

    NumberPopup popup;

    // The drag as the slider sees it: the mouse's movement, scaled down while fine adjustment is
    // held, added up from the mouse-down position.
    juce::Point<float> lastMousePosition, dragPosition;
    bool rightClickInProgress = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadeinPopupSlider)
};
