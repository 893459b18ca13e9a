#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// The field in which a knob's exact value is typed. The editor opens it over the knob (on a
// right-click) showing the current value, all selected; Return sets the parameter to what was
// typed, as one gesture, so that the host records a single change; Escape, or a click anywhere
// else, closes it and changes nothing. Text without a number changes nothing either; a number
// outside the range sets the nearest end. Like every child of the editor it lives in design
// pixels. Message thread only.
class ValueEntryField : public juce::TextEditor
{
public:
    ValueEntryField();
    ~ValueEntryField() override;

    // Shows the field over `designArea` (the parent's design pixels) for `parameter` of `control`,
    // focused. A right-click on that control leaves it open; any other click in the window closes it.
    void open (juce::RangedAudioParameter& parameter, juce::Component& control, juce::Rectangle<int> designArea);

    // Sets the parameter from the text (when it holds a number) and closes.
    void commit();

    // Closes without changing anything.
    void close();

    bool isOpen() const noexcept { return parameter != nullptr; }
    juce::RangedAudioParameter* getParameter() const noexcept { return parameter; }

    void returnPressed() override;
    void escapePressed() override;
    void focusLost (FocusChangeType) override;

private:
    // Sees every mouse-down in the window while the field is open. Clicks on knobs and the
    // background do not take the keyboard focus, so the field would not hear of them otherwise.
    struct ClickElsewhere : juce::MouseListener
    {
        explicit ClickElsewhere (ValueEntryField& f) : field (f) {}
        void mouseDown (const juce::MouseEvent&) override;
        ValueEntryField& field;
    };

    void stopWatchingClicks();

    juce::RangedAudioParameter* parameter = nullptr;
    juce::Component* control = nullptr;
    juce::Component* watchedWindow = nullptr;
    ClickElsewhere clickElsewhere { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueEntryField)
};
