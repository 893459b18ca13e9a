#include "ValueEntryField.h"

#include <utility>

namespace
{
// In design pixels: 18 window pixels at the default size ratio of 0.3.
constexpr float fontHeight = 60.0f;
}

ValueEntryField::ValueEntryField()
{
    setMultiLine (false);
    setReturnKeyStartsNewLine (false);
    setJustification (juce::Justification::centred);
    setFont (juce::Font (fontHeight));
    setIndents (8, 0);
    setInputRestrictions (24);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff464646));
    setColour (juce::TextEditor::textColourId, juce::Colours::whitesmoke);
    setColour (juce::TextEditor::outlineColourId, juce::Colours::white);
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::white);
    setColour (juce::TextEditor::highlightColourId, juce::Colours::white.withAlpha (0.3f));
    setColour (juce::CaretComponent::caretColourId, juce::Colours::whitesmoke);
    setVisible (false);
}

ValueEntryField::~ValueEntryField()
{
    stopWatchingClicks();
}

void ValueEntryField::open (juce::RangedAudioParameter& parameterToEdit, juce::Component& controlToEdit,
                            juce::Rectangle<int> designArea)
{
    parameter = &parameterToEdit;
    control = &controlToEdit;

    if (watchedWindow == nullptr && (watchedWindow = getParentComponent()) != nullptr)
        watchedWindow->addMouseListener (&clickElsewhere, true);

    setBounds (designArea);
    setText (parameter->getCurrentValueAsText(), false);
    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
    selectAll();
}

void ValueEntryField::commit()
{
    if (parameter == nullptr)
        return;

    // A host's own text field takes the same texts: the leading number, units after it optional.
    const auto text = getText();

    if (text.containsAnyOf ("0123456789"))
    {
        const auto newValue = parameter->getValueForText (text);

        if (newValue != parameter->getValue())
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (newValue);
            parameter->endChangeGesture();
        }
    }

    close();
}

void ValueEntryField::close()
{
    if (parameter == nullptr)
        return;

    parameter = nullptr;
    control = nullptr;
    stopWatchingClicks();

    // Focus is let go of first: hidden while focused, the field would hand it to the window, which
    // would pass it on to a control that takes keys.
    giveAwayKeyboardFocus();
    setVisible (false);
}

void ValueEntryField::returnPressed() { commit(); }
void ValueEntryField::escapePressed() { close(); }

void ValueEntryField::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    close();
}

void ValueEntryField::stopWatchingClicks()
{
    if (auto* window = std::exchange (watchedWindow, nullptr))
        window->removeMouseListener (&clickElsewhere);
}

void ValueEntryField::ClickElsewhere::mouseDown (const juce::MouseEvent& e)
{
    auto* clicked = e.eventComponent;

    if (clicked == &field || field.isParentOf (clicked))
        return;

    // The right-click that opened the field (or moved it to another knob) reaches here after the
    // knob has handled it.
    if (clicked == field.control && e.mods.isPopupMenu())
        return;

    field.close();
}
