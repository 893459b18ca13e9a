#include "PluginEditor.h"

#include "engine/Parameters.h"
#include "ui/DesignLayout.h"
#include "ui/EmbeddedImage.h"

#include <cmath>

namespace params = quorvex::parameters;

//==============================================================================
FilmStripKnobLookAndFeel::FilmStripKnobLookAndFeel (const char* resource, int frameCount)
    : resourceName (resource), numFrames (frameCount)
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
    const auto index = frameIndexFor (linearPositionOf (slider));

    // The frame always starts at the slider's top-left corner, whatever x and y say.
    if (knobImage.isValid())
    {
        const auto frameHeight = knobImage.getHeight() / numFrames;
        const auto sourceY = (index * knobImage.getHeight()) / numFrames;
        g.drawImage (knobImage, 0, 0, width, height, 0, sourceY, knobImage.getWidth(), frameHeight, false);
        return;
    }

    // Only the frames shown are decoded (the large strips hold over a hundred megabytes of pixels).
    const auto frame = loadEmbeddedFrame (resourceName, index, numFrames);

    if (frame.isValid())
        g.drawImage (frame, 0, 0, width, height, 0, 0, frame.getWidth(), frame.getHeight(), false);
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

//==============================================================================
namespace
{
const juce::Identifier sizeRatioKey { "sizeRatio" };

juce::File& settingsFolderOverride()
{
    static juce::File folder;
    return folder;
}

// Knob set-up: created, shown, styled, given its unit and its tooltip from the parameter table;
// everything else stays at the slider's defaults (a 250-pixel vertical drag, in design pixels,
// covers the whole range).
template <typename Pointer>
void setUpKnob (juce::Component& editor, Pointer& knob, juce::LookAndFeel& look, const params::Definition& parameter)
{
    knob.reset (new FadeinPopupSlider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox));
    editor.addAndMakeVisible (*knob);
    knob->setLookAndFeel (&look);

    // The bubble shows the parameter's own text and unit, as hosts do.
    if (*parameter.unit != 0)
        knob->setTextValueSuffix (juce::String (" ") + parameter.unit);

    knob->setTooltip (parameter.description);
}

void setUpPresetButton (juce::Component& editor, VovavOvuveveSimpleButton& button, const char* imageName,
                        std::function<void()> onClick)
{
    button.buttonImage = loadEmbeddedImage (imageName);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    button.setWantsKeyboardFocus (false);   // a click leaves no invisible focus that Return would press
    button.onClick = std::move (onClick);
    editor.addAndMakeVisible (button);
}

// Every switch starts "on" without telling anyone; its attachment then shows the parameter.
void setUpSwitch (juce::Component& editor, Retrotogglebutton& toggle, const char* imageName,
                  const params::Definition& parameter)
{
    toggle.buttonImage = loadEmbeddedImage (imageName);
    toggle.setTooltip (parameter.description);
    toggle.setToggleState (true, juce::dontSendNotification);
    toggle.setWantsKeyboardFocus (false);
    editor.addAndMakeVisible (toggle);
}
} // namespace

juce::PropertiesFile::Options RizadidivAudioProcessorEditor::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Quorvex";
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = {};
    options.commonToAllUsers = false;   // the user's own: the all-users folder is root's alone

    // An absolute folder name replaces the platform's folder for both files.
    if (settingsFolderOverride() != juce::File())
        options.folderName = settingsFolderOverride().getFullPathName();

    return options;
}

void RizadidivAudioProcessorEditor::redirectSettingsForTesting (const juce::File& folder)
{
    settingsFolderOverride() = folder;
}

double RizadidivAudioProcessorEditor::sizeRatioToOpenWith (double storedRatio) noexcept
{
    // The limits in ratio terms; the slack lets a ratio stored in single precision at the smallest
    // or largest size count as inside.
    constexpr double slack = 1.0e-6;
    constexpr double smallest = (double) DesignLayout::minWidth / DesignLayout::designWidth - slack;
    constexpr double largest = (double) DesignLayout::maxWidth / DesignLayout::designWidth + slack;

    if (std::isfinite (storedRatio) && storedRatio >= smallest && storedRatio <= largest)
        return storedRatio;

    return DesignLayout::defaultSizeRatio;
}

RizadidivAudioProcessorEditor::RizadidivAudioProcessorEditor (RizadidivAudioProcessor& p)
    : juce::AudioProcessorEditor (&p),
      backgroundImage (loadEmbeddedImage ("background_png")),
      audioProcessor (p),
      presetBox (*p.presetManager),
      saveButton ("Save Button"),
      deleteButton ("Delete Button"),
      previousButton ("Previous Preset Button"),
      nextButton ("Next Preset Button"),
      powerSwitch (params::power.id),
      ultraSwitch (params::ultra.id),
      zSwitch (params::impedance.id),
      phaseSwitch (params::phase.id),
      ovdSwitch (params::overdrive.id),
      agSwitch (params::autoGain.id),
      leftMeter (p.levelLeft),
      rightMeter (p.levelRight)
{
    setUpKnob (*this, driveSlider, driveKnobLook, params::drive);
    setUpKnob (*this, outPSlider, outputKnobLook, params::outP);
    setUpKnob (*this, intrimSlider, trimKnobLook, params::intrim);
    setUpKnob (*this, outtrimSlider, trimKnobLook, params::outtrim);
    setUpKnob (*this, drymixSlider, smallKnobLook, params::drymix);
    setUpKnob (*this, lpSlider, lowPassKnobLook, params::lowPass);
    setUpKnob (*this, hpSlider, smallKnobLook, params::highPass);

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetLook);
    addAndMakeVisible (leftMeter);
    addAndMakeVisible (rightMeter);

    setUpPresetButton (*this, saveButton, "button_save_png", [this] { presetBox.savePreset(); });
    setUpPresetButton (*this, deleteButton, "button_delete_png", [this] { presetBox.deletePreset(); });
    setUpPresetButton (*this, previousButton, "button_previous_png", [this] { presetBox.previousPreset(); });
    setUpPresetButton (*this, nextButton, "button_next_png", [this] { presetBox.nextPreset(); });

    setUpSwitch (*this, ultraSwitch, "switch_ultra_png", params::ultra);
    // Runs on every change of the ultra switch that carries a notification: a click, the parameter
    // following automation or a loaded state, and the attachment's first update when Ultra is off.
    ultraSwitch.onClick = [this] { audioProcessor.startSwitchSequence(); };
    setUpSwitch (*this, powerSwitch, "switch_a_png", params::power);
    setUpSwitch (*this, zSwitch, "switch_a_png", params::impedance);
    setUpSwitch (*this, phaseSwitch, "switch_a_png", params::phase);
    setUpSwitch (*this, ovdSwitch, "switch_b_png", params::overdrive);
    setUpSwitch (*this, agSwitch, "switch_b_png", params::autoGain);

    // Above the controls: the field for typed values (hidden until a knob is right-clicked) and
    // the tooltips, both inside the window (a plug-in's window has no desktop windows of its own).
    addChildComponent (valueEntry);
    addChildComponent (tooltipWindow);

    const std::pair<FadeinPopupSlider*, const char*> typedKnobs[] = {
        { static_cast<FadeinPopupSlider*> (driveSlider.get()), params::drive.id },
        { static_cast<FadeinPopupSlider*> (outPSlider.get()), params::outP.id },
        { intrimSlider.get(), params::intrim.id },
        { outtrimSlider.get(), params::outtrim.id },
        { drymixSlider.get(), params::drymix.id },
        { lpSlider.get(), params::lowPass.id },
        { hpSlider.get(), params::highPass.id },
    };
    for (auto [knob, id] : typedKnobs)
        knob->onValueEntryRequested = [this, knob = knob, id = id] { openValueEntry (*knob, id); };

    auto& state = *audioProcessor.valueTreeState;
    powerAttachment = std::make_unique<ButtonAttachment> (state, params::power.id, powerSwitch);
    ultraAttachment = std::make_unique<ButtonAttachment> (state, params::ultra.id, ultraSwitch);
    zAttachment = std::make_unique<ButtonAttachment> (state, params::impedance.id, zSwitch);
    phaseAttachment = std::make_unique<ButtonAttachment> (state, params::phase.id, phaseSwitch);
    ovdAttachment = std::make_unique<ButtonAttachment> (state, params::overdrive.id, ovdSwitch);
    agAttachment = std::make_unique<ButtonAttachment> (state, params::autoGain.id, agSwitch);

    driveAttachment = std::make_unique<SliderAttachment> (state, params::drive.id, *driveSlider);
    outPAttachment = std::make_unique<SliderAttachment> (state, params::outP.id, *outPSlider);
    intrimAttachment = std::make_unique<SliderAttachment> (state, params::intrim.id, *intrimSlider);
    outtrimAttachment = std::make_unique<SliderAttachment> (state, params::outtrim.id, *outtrimSlider);
    drymixAttachment = std::make_unique<SliderAttachment> (state, params::drymix.id, *drymixSlider);
    lpAttachment = std::make_unique<SliderAttachment> (state, params::lowPass.id, *lpSlider);
    hpAttachment = std::make_unique<SliderAttachment> (state, params::highPass.id, *hpSlider);

    settings.setStorageParameters (settingsOptions());

    getConstrainer()->setFixedAspectRatio (DesignLayout::aspectRatio);
    getConstrainer()->setSizeLimits (DesignLayout::minWidth, DesignLayout::minHeight,
                                     DesignLayout::maxWidth, DesignLayout::maxHeight);

    auto storedRatio = DesignLayout::defaultSizeRatio;
    if (auto* file = settings.getUserSettings())
    {
        file->setFallbackPropertySet (nullptr);   // nothing is read from the all-users file either
        storedRatio = file->getDoubleValue (sizeRatioKey, DesignLayout::defaultSizeRatio);
    }
    const auto ratio = sizeRatioToOpenWith (storedRatio);

    setResizable (true, true);
    setSize ((int) (DesignLayout::designWidth * ratio), (int) (DesignLayout::designHeight * ratio));

    addMouseListener (&boxFocusReturner, true);
}

RizadidivAudioProcessorEditor::~RizadidivAudioProcessorEditor()
{
    removeMouseListener (&boxFocusReturner);

    if (undoKeyWindow != nullptr)
        undoKeyWindow->removeKeyListener (&undoKey);

    presetBox.setLookAndFeel (nullptr);
    driveSlider->setLookAndFeel (nullptr);
    outPSlider->setLookAndFeel (nullptr);
    intrimSlider->setLookAndFeel (nullptr);
    outtrimSlider->setLookAndFeel (nullptr);
    drymixSlider->setLookAndFeel (nullptr);
    lpSlider->setLookAndFeel (nullptr);
    hpSlider->setLookAndFeel (nullptr);
}

void RizadidivAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour());
    g.setColour (juce::Colours::darkgrey);
    g.drawImage (backgroundImage,
                 0, 0, getWidth(), getHeight(),
                 0, 0, DesignLayout::designWidth, DesignLayout::designHeight,
                 false);
}

// The Standalone app's window is named after the product alone; its title also gives the version
// ("Quorvex 1.4.0"). In a host the window belongs to the host, which names it.
void RizadidivAudioProcessorEditor::resized()
{
    const auto ratio = (float) getWidth() / (float) DesignLayout::designWidth;

    // Saved by the framework 3 s after the last change and when the editor closes.
    if (auto* file = settings.getUserSettings())
        file->setValue (sizeRatioKey, (double) ratio);

    // Children live in design pixels; one transform maps them all to the window.
    const std::pair<juce::Component*, DesignLayout::Rect> layout[] = {
        { driveSlider.get(), DesignLayout::driveSlider },
        { outPSlider.get(), DesignLayout::outPSlider },
        { intrimSlider.get(), DesignLayout::intrimSlider },
        { outtrimSlider.get(), DesignLayout::outtrimSlider },
        { drymixSlider.get(), DesignLayout::drymixSlider },
        { lpSlider.get(), DesignLayout::lpSlider },
        { hpSlider.get(), DesignLayout::hpSlider },
        { &ultraSwitch, DesignLayout::ultraSwitch },
        { &phaseSwitch, DesignLayout::phaseSwitch },
        { &zSwitch, DesignLayout::zSwitch },
        { &ovdSwitch, DesignLayout::ovdSwitch },
        { &agSwitch, DesignLayout::agSwitch },
        { &powerSwitch, DesignLayout::powerSwitch },
        { &presetBox, DesignLayout::presetBox },
        { &saveButton, DesignLayout::saveButton },
        { &deleteButton, DesignLayout::deleteButton },
        { &previousButton, DesignLayout::previousButton },
        { &nextButton, DesignLayout::nextButton },
        { &leftMeter, DesignLayout::leftMeter },
        { &rightMeter, DesignLayout::rightMeter },
    };

    const auto scale = juce::AffineTransform::scale (ratio);

    for (const auto& [child, rect] : layout)
    {
        child->setBounds (rect.x, rect.y, rect.w, rect.h);
        child->setTransform (scale);
    }

    // Placed over its knob when it opens.
    valueEntry.setTransform (scale);
}

void RizadidivAudioProcessorEditor::openValueEntry (juce::Slider& knob, const char* parameterId)
{
    auto* parameter = audioProcessor.valueTreeState->getParameter (parameterId);
    jassert (parameter != nullptr);

    const auto area = juce::Rectangle<int> (DesignLayout::valueEntryWidth, DesignLayout::valueEntryHeight)
                          .withCentre (knob.getBounds().getCentre());
    valueEntry.open (*parameter, knob, area);
}

void RizadidivAudioProcessorEditor::parentHierarchyChanged()
{
    // The Standalone's window title shows the version.
    if (audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        if (auto* documentWindow = findParentComponentOfClass<juce::DocumentWindow>())
            documentWindow->setName (juce::String (JucePlugin_Name) + " " + JucePlugin_VersionString);

    // Ctrl+Z is heard by the window the editor sits in, wherever the focus is.
    auto* window = getTopLevelComponent();

    if (window == undoKeyWindow.getComponent())
        return;

    if (undoKeyWindow != nullptr)
        undoKeyWindow->removeKeyListener (&undoKey);

    undoKeyWindow = window;
    window->addKeyListener (&undoKey);
}

std::unique_ptr<juce::ComponentTraverser> RizadidivAudioProcessorEditor::createKeyboardFocusTraverser()
{
    // When the window gains the focus, the framework gives it to the default component, which
    // would be the preset box: no default, so the window's keys stay with the host.
    struct NoDefault : juce::KeyboardFocusTraverser
    {
        juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
    };

    return std::make_unique<NoDefault>();
}

void RizadidivAudioProcessorEditor::BoxFocusReturner::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent != &box && ! box.isParentOf (e.eventComponent))
        box.giveAwayKeyboardFocus();
}

bool RizadidivAudioProcessorEditor::UndoKey::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return key == juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0) && box.undoLoad();
}

//==============================================================================
// The processor's window lives with the window's code, so that the engine compiles none of it.
juce::AudioProcessorEditor* RizadidivAudioProcessor::createEditor()
{
    return new RizadidivAudioProcessorEditor (*this);
}
