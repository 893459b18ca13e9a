/*
 * Draws a rounded dark panel with a title, up to five lines of text and a row of buttons at its
 * bottom right, and turns a click or key into the modal state's exit code. The constructor fixes
 * each button's answer and the default button, and keyPressed reuses that button's click for
 * Return. parentSizeChanged keeps the panel centred in design pixels and scaled to the parent's
 * width.
 */
#include "ui/WindowMessage.h"
#include "ui/DesignLayout.h"

WindowMessage::WindowMessage (const juce::String& titleToShow, const juce::String& textToShow, const juce::StringArray& buttonTexts,
                              int defaultButtonIndex)
    : title (titleToShow), text (textToShow), defaultButton (juce::jlimit (0, juce::jmax (0, buttonTexts.size() - 1), defaultButtonIndex))
{
    setDescription (title + ". " + text);
    setWantsKeyboardFocus (true);
    setLookAndFeel (&look);

    for (int i = 0; i < buttonTexts.size(); ++i)
    {
        auto* button = buttons.add (new juce::TextButton (buttonTexts[i]));
        // Answer 1 only for the first of exactly two buttons: "Replace", "Cancel" answer 1 and 0,
        // while three buttons all answer 0.
        const int answer = buttonTexts.size() == 2 && i == 0 ? 1 : 0;
        button->onClick = [this, answer] { exitModalState (answer); };
        addAndMakeVisible (button);
    }

    if (auto* button = buttons[defaultButton])
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3a6ea5));

    setSize (width, height);
}

WindowMessage::~WindowMessage()
{
    // Detached before the member look is destroyed, so the component holds no pointer to it.
    setLookAndFeel (nullptr);
}

void WindowMessage::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff202124));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 24.0f);
    g.setColour (juce::Colour (0xff5a5e63));
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (2.0f), 24.0f, 4.0f);

    auto area = getLocalBounds().reduced (60, 44);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (56.0f, juce::Font::bold));
    g.drawText (title, area.removeFromTop (70), juce::Justification::centredLeft, true);
    g.setFont (juce::Font (46.0f));
    g.drawFittedText (text, area.withTrimmedBottom (buttonHeight + 20), juce::Justification::topLeft, 5, 1.0f);
}

void WindowMessage::resized()
{
    auto row = getLocalBounds().reduced (60, 44).removeFromBottom (buttonHeight);

    // Laid out from the right: the last button sits at the right edge and earlier ones to its
    // left, 30 apart.
    for (int i = buttons.size(); --i >= 0;)
    {
        buttons[i]->setBounds (row.removeFromRight (buttonWidth));
        row.removeFromRight (30);
    }
}

// Scaled with the window, as its other children are.
void WindowMessage::parentSizeChanged()
{
    if (auto* parent = getParentComponent())
    {
        // The scale is the parent's width over the design width; the position stays in design
        // pixels, centring the 1500 x 480 panel.
        setTransform (juce::AffineTransform::scale ((float) parent->getWidth() / (float) DesignLayout::designWidth));
        setTopLeftPosition ((DesignLayout::designWidth - width) / 2, (DesignLayout::designHeight - height) / 2);
    }
}

bool WindowMessage::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
        exitModalState (0);
    else if (key == juce::KeyPress::returnKey && ! buttons.isEmpty())
        buttons[defaultButton]->triggerClick();
    else
        return false;

    return true;
}
