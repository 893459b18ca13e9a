#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A question or message inside the plug-in's window: a child component, modal within it, not a
    window of its own (which some hosts and window systems handle badly). Laid out in design pixels
    and scaled with the window, as its other children are. buttons[0] answers 1 when there are two
    buttons (the other, Escape and closing answer 0); a lone button answers 0. A click outside it
    (inside the plug-in) does nothing; the window stays usable for the host. [message thread]
*/
class WindowMessage : public juce::Component
{
public:
    WindowMessage (const juce::String& title, const juce::String& text, const juce::StringArray& buttonTexts,
                   int defaultButtonIndex = 0);
    ~WindowMessage() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentSizeChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void inputAttemptWhenModal() override {}

private:
    static constexpr int width = 1500, height = 480, buttonWidth = 300, buttonHeight = 100;

    // Laid out in design pixels like the rest of the window, so the button text is sized to match.
    struct Look : juce::LookAndFeel_V4
    {
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeightPixels) override
        {
            return juce::Font ((float) buttonHeightPixels * 0.46f, juce::Font::bold);
        }
    } look;

    juce::String title, text;
    juce::OwnedArray<juce::TextButton> buttons;
    int defaultButton = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowMessage)
};
