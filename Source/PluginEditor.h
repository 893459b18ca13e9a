#pragma once

#include "FadeingPopupSlider.h"
#include "MeterComponent.h"
#include "PluginProcessor.h"
#include "PresetBox.h"
#include "platform/windows/RepaintWithoutVBlank.h"
#include "ui/ValueEntryField.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// Filmstrip knobs. A knob is drawn as one frame of a vertical strip (frames stacked top to bottom,
// each as wide as the image), stretched to the slider's bounds. The five knob styles differ only in
// their strip and in the rule that picks a frame for the knob's position, so the drawing lives here
// once and each style supplies those two things.
class FilmStripKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // A whole strip to draw from instead of the embedded one (null: the embedded strip's frames,
    // decoded as they are shown; a missing resource draws nothing).
    juce::Image knobImage;

    int getNumFrames() const noexcept { return numFrames; }

    // The knob's position, linear in its value: (value - start) / (end - start). The skew of the range
    // is deliberately not applied. Not-a-number (or an empty range) counts as the range start.
    static double linearPositionOf (const juce::Slider& slider) noexcept;

    // Which frame of the strip shows a position between 0 and 1.
    virtual int frameIndexFor (double position) const noexcept = 0;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) final;

protected:
    // The embedded strip named by the resource compiler's name; nothing is decoded until drawn.
    FilmStripKnobLookAndFeel (const char* resourceName, int numFrames);

private:
    const char* const resourceName;
    const int numFrames;
};

// Input and output trims: a bipolar arc. Frames 0...64 light the arc from the centre towards the
// start (0 = nothing lit), frames 65...129 towards the end (65 = nothing lit).
class CustomLookAndFeelBI final : public FilmStripKnobLookAndFeel
{
public:
    CustomLookAndFeelBI();
    static int frameIndex (double position) noexcept;
    int frameIndexFor (double position) const noexcept override { return frameIndex (position); }
};

// Low-pass: an arc that shrinks as the value grows (frame 0 most lit). The strip's last frame is
// never reached.
class CustomLookAndFeelREV final : public FilmStripKnobLookAndFeel
{
public:
    CustomLookAndFeelREV();
    static int frameIndex (double position) noexcept;
    int frameIndexFor (double position) const noexcept override { return frameIndex (position); }
};

// High-pass and dry/wet: an arc that grows with the value. The strip's last frame is never reached.
class CustomLookAndFeelKn final : public FilmStripKnobLookAndFeel
{
public:
    CustomLookAndFeelKn();
    static int frameIndex (double position) noexcept;
    int frameIndexFor (double position) const noexcept override { return frameIndex (position); }
};

// Drive: one picture of the large knob per position.
class CustomLookAndFeelA final : public FilmStripKnobLookAndFeel
{
public:
    CustomLookAndFeelA();
    static int frameIndex (double position) noexcept;
    int frameIndexFor (double position) const noexcept override { return frameIndex (position); }
};

// Output: one picture of the medium knob per position.
class CustomLookAndFeelC final : public FilmStripKnobLookAndFeel
{
public:
    CustomLookAndFeelC();
    static int frameIndex (double position) noexcept;
    int frameIndexFor (double position) const noexcept override { return frameIndex (position); }
};

//==============================================================================
// Momentary image button of the preset bar. The image holds the "up" picture in its upper half and
// the "down" picture in its lower half; the chosen half is drawn into the upper half of the button
// (the editor makes these buttons twice as tall as wide), the lower half stays empty but clickable.
class VovavOvuveveSimpleButton : public juce::Button
{
public:
    explicit VovavOvuveveSimpleButton (const juce::String& buttonName);

    juce::Image buttonImage;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// On/off image switch. The image holds "off" in its upper half and "on" in its lower half; the half
// for the toggle state fills the whole button. Hover and press do not change the picture.
class Retrotogglebutton : public juce::ToggleButton
{
public:
    explicit Retrotogglebutton (const juce::String& buttonName);

    juce::Image buttonImage;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

//==============================================================================
// The plug-in window. One fixed design drawn for a 3840 x 1600 canvas: every child sits at its design
// rectangle (DesignLayout.h) and the whole is scaled by one factor, the size ratio = width / 3840.
// The window keeps the aspect ratio 2.4 and remembers its last size ratio in a small settings file.
// Every knob and switch is a view of one parameter, bound by the framework's attachments; the editor
// holds no control state of its own. Every knob and switch explains itself in a tooltip, and a
// right-click on a knob opens a field to type its value. Message thread only.
class RizadidivAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit RizadidivAudioProcessorEditor (RizadidivAudioProcessor&);
    ~RizadidivAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // The settings file that remembers "sizeRatio": Quorvex.settings in the user's own settings
    // folder (on Linux the framework puts it at ~/.Quorvex/Quorvex.settings). Not the folder for
    // all users: only root may write there, and a file every user shares is one user's to spoil.
    static juce::PropertiesFile::Options settingsOptions();

    // Tests and tools point both settings files into a folder of their own, so that they never read
    // or write the real ones (an empty folder restores the normal locations).
    static void redirectSettingsForTesting (const juce::File& folder);

    // A stored ratio outside these bounds (or not a number) opens the window at the default size.
    static double sizeRatioToOpenWith (double storedRatio) noexcept;

private:
    friend struct EditorTestAccess;

    // [message thread] Opens the value field over a knob, for the knob's parameter.
    void openValueEntry (juce::Slider& knob, const char* parameterId);

    juce::Image backgroundImage;
    RizadidivAudioProcessor& audioProcessor;
    PresetBox presetBox;

    // Look-and-feels before the components that use them.
    CustomLookAndFeelBI trimKnobLook;
    CustomLookAndFeelREV lowPassKnobLook;
    CustomLookAndFeelKn smallKnobLook;
    CustomLookAndFeelA driveKnobLook;
    CustomLookAndFeelC outputKnobLook;
    PresetLookAndFeel presetLook;

    VovavOvuveveSimpleButton saveButton, deleteButton, previousButton, nextButton;
    Retrotogglebutton powerSwitch, ultraSwitch, zSwitch, phaseSwitch, ovdSwitch, agSwitch;

    std::unique_ptr<juce::Slider> driveSlider, outPSlider;
    std::unique_ptr<FadeinPopupSlider> lpSlider, hpSlider, intrimSlider, outtrimSlider, drymixSlider;

    // Attachments after the controls they bind, so they are destroyed first.
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<ButtonAttachment> powerAttachment, ultraAttachment, zAttachment,
                                      phaseAttachment, ovdAttachment, agAttachment;
    std::unique_ptr<SliderAttachment> driveAttachment, outPAttachment, lpAttachment, hpAttachment,
                                      intrimAttachment, outtrimAttachment, drymixAttachment;

    MeterComponent leftMeter, rightMeter;
    juce::ApplicationProperties settings;

    ValueEntryField valueEntry;
    juce::TooltipWindow tooltipWindow { nullptr };

    // Keys: the preset box takes the arrow keys only while it shows that it has the focus, and a
    // click anywhere else in the window takes the focus from it (knobs and switches take none, so
    // the focus would otherwise stay with the box). Every other key is left to the host, except
    // Ctrl+Z (Cmd+Z) while the box has edited settings to bring back.
    struct BoxFocusReturner : juce::MouseListener
    {
        explicit BoxFocusReturner (PresetBox& b) : box (b) {}
        void mouseDown (const juce::MouseEvent& e) override;
        PresetBox& box;
    } boxFocusReturner { presetBox };

    struct UndoKey : juce::KeyListener
    {
        explicit UndoKey (PresetBox& b) : box (b) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
        PresetBox& box;
    } undoKey { presetBox };

    juce::Component::SafePointer<juce::Component> undoKeyWindow;   // the window undoKey listens to

    // Last, so that it stops before anything it paints goes away. Empty except on Windows.
    RepaintWithoutVBlank repaintWithoutVBlank { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RizadidivAudioProcessorEditor)
};
