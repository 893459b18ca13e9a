#include "PresetBox.h"
#include "BinaryData.h"
#include "ui/DesignLayout.h"
#include "ui/GlyphFallback.h"

#include <algorithm>
#include <filesystem>

//==============================================================================
const char* const PresetBox::moreEntriesText = "More presets than the menu can show";

PresetBox::PresetBox (ProcessorPresetManager& manager)
    : juce::ComboBox (juce::String()),
      presetManager (manager),
      presetDirectory (manager.presetDirectory),
      presetExtension (manager.presetExtension)
{
    setTextWhenNothingSelected ("No Preset Selected");
    setTextWhenNoChoicesAvailable ("No Presets In Directory");
    onChange = [this] { loadSelectedPreset(); };
    updateValueRefs();
    stateTree().addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    delete openMessage.getComponent();   // its answer, if it comes, finds the box gone
    stateTree().removeListener (this);
    stateFollower.cancelPendingUpdate();
}

juce::ValueTree& PresetBox::stateTree() const
{
    // The member itself, not a copy: listeners on it follow the tree when a load replaces it.
    return presetManager.valueTreeState->state;
}

void PresetBox::updateValueRefs()
{
    currentPresetValue.referTo (stateTree().getPropertyAsValue (presetManager.currentPresetId, nullptr));
    presetModifiedValue.referTo (stateTree().getPropertyAsValue (presetManager.presetModifiedId, nullptr));
}

void PresetBox::showCurrentName()
{
    // A name that is not a string (a damaged or hand-made state) counts as no name.
    const auto& name = stateTree().getProperty (presetManager.currentPresetId);
    setText (name.isString() ? name.toString() : juce::String(), juce::dontSendNotification);

    if ((bool) presetModifiedValue.getValue())
        setText (getItemText (getSelectedItemIndex()) + "*", juce::dontSendNotification);
}

void PresetBox::refreshMenu()
{
    presetManager.presetFiles.clear();
    clear (juce::sendNotificationAsync);
    menuEntriesLeft = maxMenuEntries;
    menuIsCut = false;
    populateMenu (*getRootMenu(), presetDirectory);
    nextItemId = 1;

    if (menuIsCut)
        getRootMenu()->addSectionHeader (moreEntriesText);   // no id: never selected, not stepped onto

    showCurrentName();
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    std::error_code error;
    const auto realPath = juce::String (std::filesystem::canonical (folder.getFullPathName().toStdString(), error).string());

    if (error || std::find (foldersBeingListed.begin(), foldersBeingListed.end(), realPath) != foldersBeingListed.end())
        return;

    foldersBeingListed.push_back (realPath);

    // Folders first (a folder named like a preset is a folder), each group by name ignoring case.
    juce::Array<juce::File> subFolders, presets;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::yes))
    {
        if (subFolders.size() + presets.size() > menuEntriesLeft)
        {
            menuIsCut = true;   // a folder of thousands of entries: no need to look at them all
            break;
        }

        if (entry.isDirectory())
            subFolders.add (entry.getFile());
        else if (entry.getFile().hasFileExtension (presetExtension))
            presets.add (entry.getFile());
    }

    struct ByNameIgnoringCase
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
        }
    } byName;

    subFolders.sort (byName, true);
    presets.sort (byName, true);

    for (const auto& subFolder : subFolders)
    {
        if (menuEntriesLeft <= 0)
        {
            menuIsCut = true;
            break;
        }

        --menuEntriesLeft;
        juce::PopupMenu subMenu;
        populateMenu (subMenu, subFolder);
        menu.addSubMenu (subFolder.getFileName(), subMenu, true);
    }

    for (const auto& preset : presets)
    {
        if (menuEntriesLeft <= 0)
        {
            menuIsCut = true;
            break;
        }

        --menuEntriesLeft;
        menu.addItem (nextItemId++, preset.getFileNameWithoutExtension(), true, false);
        presetManager.presetFiles.add (preset);
    }

    foldersBeingListed.pop_back();
}

void PresetBox::loadSelectedPreset()
{
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);

    const auto index = getSelectedItemIndex();

    if (index == -1)
        return;

    auto file = presetManager.presetFiles[index];   // past the end: an empty file

    if (file.getFullPathName().isEmpty() || ! file.exists())
    {
        // The file was removed behind our back: let the user find it.
        const int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        auto chosen = presetManager.askUserForFile ({ "Choose preset...", presetDirectory, "*" + presetExtension, openFlags });

        if (chosen == juce::File())
        {
            showCurrentName();   // nothing was loaded: the box goes back to what is loaded
            return;
        }

        file = chosen;
    }

    juce::String failure;

    if (presetManager.loadPresetFile (file, &failure))
    {
        updateValueRefs();
    }
    else
    {
        showCurrentName();
        showFailure ("Preset not loaded", failure);
    }
}

void PresetBox::savePreset()
{
    juce::String failure;

    if (presetManager.savePresetInternal (this, juce::File(), &failure))
        refreshMenu();
    else if (failure.isNotEmpty())
        showFailure ("Preset not saved", failure);
}

void PresetBox::deletePreset()
{
    const auto index = getSelectedItemIndex();
    const auto file = index >= 0 ? presetManager.presetFiles[index] : juce::File();

    if (file.getFullPathName().isEmpty() || ! file.exists() || file.isDirectory())
        return;

    // Asked without blocking; the answer comes back later, when the box may be gone.
    juce::Component::SafePointer<PresetBox> box (this);
    showMessage ("Delete preset?", "Move the preset " + ProcessorPresetManager::quoted (file.getFileNameWithoutExtension()) + " to the trash?",
                 { "Delete", "Cancel" },
                 [box, file] (int answer)
                 {
                     if (answer == 1 && box != nullptr)   // Delete; Cancel and Escape give 0
                         box->moveToTrashConfirmed (file);
                 });
}

void PresetBox::moveToTrashConfirmed (const juce::File& file)
{
    if (! file.existsAsFile())
        return;   // gone meanwhile: nothing to do

    if (const auto moved = ProcessorPresetManager::moveFileToTrash (file); moved.failed())
    {
        showFailure ("Preset not deleted", ProcessorPresetManager::describeFailure (file, "deleted", moved.getErrorMessage()));
        return;
    }

    presetModifiedValue = false;
    currentPresetValue = juce::String();
    refreshMenu();
    setSelectedItemIndex (-1, juce::sendNotificationSync);
}

void PresetBox::showFailure (const juce::String& title, const juce::String& message)
{
    showMessage (title, message, { "OK" }, nullptr);
}

//==============================================================================
class PresetBox::Message : public juce::Component
{
public:
    Message (const juce::String& titleToShow, const juce::String& textToShow, const juce::StringArray& buttonTexts)
        : title (titleToShow), text (textToShow)
    {
        setDescription (title + ". " + text);
        setWantsKeyboardFocus (true);
        setLookAndFeel (&look);

        for (int i = 0; i < buttonTexts.size(); ++i)
        {
            auto* button = buttons.add (new juce::TextButton (buttonTexts[i]));
            const int answer = buttonTexts.size() == 2 && i == 0 ? 1 : 0;
            button->onClick = [this, answer] { exitModalState (answer); };
            addAndMakeVisible (button);
        }

        setSize (width, height);
    }

    ~Message() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override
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

    void resized() override
    {
        auto row = getLocalBounds().reduced (60, 44).removeFromBottom (buttonHeight);

        for (int i = buttons.size(); --i >= 0;)
        {
            buttons[i]->setBounds (row.removeFromRight (buttonWidth));
            row.removeFromRight (30);
        }
    }

    // Scaled with the window, as its other children are.
    void parentSizeChanged() override
    {
        if (auto* parent = getParentComponent())
        {
            setTransform (juce::AffineTransform::scale ((float) parent->getWidth() / (float) DesignLayout::designWidth));
            setTopLeftPosition ((DesignLayout::designWidth - width) / 2, (DesignLayout::designHeight - height) / 2);
        }
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::escapeKey)
            exitModalState (0);
        else if (key == juce::KeyPress::returnKey && ! buttons.isEmpty())
            buttons[0]->triggerClick();
        else
            return false;

        return true;
    }

    // A click outside it (inside the plug-in) does nothing; the window stays usable for the host.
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
};

void PresetBox::showMessage (const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
                             std::function<void (int)> onAnswer)
{
    // One at a time: a new one replaces one still open (which then answers 0: nothing is done).
    delete openMessage.getComponent();

    auto& window = *getTopLevelComponent();
    auto* message = new Message (title, text, buttons);
    window.addAndMakeVisible (message);
    message->parentSizeChanged();
    openMessage = message;

    // Modal within the plug-in: the preset bar and the controls wait for the answer.
    message->enterModalState (true, onAnswer != nullptr ? juce::ModalCallbackFunction::create (std::move (onAnswer)) : nullptr, true);
}

void PresetBox::valueTreeRedirected (juce::ValueTree&)
{
    // A host restore replaces the tree, maybe on another thread: the box follows on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        followReplacedState();
    else
        stateFollower.triggerAsyncUpdate();
}

void PresetBox::followReplacedState()
{
    updateValueRefs();

    // A load shows the picked item until the next refresh; any other restore shows its own name.
    if (! isLoadingPreset)
        showCurrentName();
}

void PresetBox::selectItemIndex (int index)
{
    setSelectedId (getNumItems() == 0 ? 0 : index + 1, juce::sendNotificationAsync);
}

void PresetBox::nextPreset()
{
    const auto count = getNumItems();
    const auto index = getSelectedItemIndex();
    selectItemIndex (index < 0 || index >= count - 1 ? 0 : index + 1);
}

void PresetBox::previousPreset()
{
    const auto count = getNumItems();
    const auto index = getSelectedItemIndex();
    selectItemIndex (index <= 0 ? count - 1 : index - 1);
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (isLoadingPreset)
        return;

    if (property == presetManager.currentPresetId || property == presetManager.presetModifiedId)
        return;

    if (! (bool) stateTree().getProperty (presetManager.presetModifiedId))
        stateTree().getPropertyAsValue (presetManager.presetModifiedId, nullptr, true) = true;
}

//==============================================================================
juce::Typeface::Ptr PresetLookAndFeel::getPresetTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::ManropeSemiBold_ttf,
                                                    (size_t) BinaryData::ManropeSemiBold_ttfSize);
}

PresetLookAndFeel::PresetLookAndFeel()
    : presetTypeface (getPresetTypeface())
{
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff3e4042));
}

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (0xff464646));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, cornerSize);
}

void PresetLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                           bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                           bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon, const juce::Colour*)
{
    if (isSeparator)
    {
        auto line = area.reduced (5, 0);
        line.removeFromTop (juce::roundToInt ((float) line.getHeight() * 0.5f - 0.5f));

        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4c));
        g.fillRoundedRectangle (line.removeFromTop (1).toFloat(), cornerSize);
        return;
    }

    auto r = area.reduced (1);

    if (isHighlighted && isActive)
    {
        g.setColour (juce::Colour (0xff312e33));
        g.fillRoundedRectangle (r.toFloat(), cornerSize);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (juce::Colours::white);   // inactive items are not dimmed
    }

    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    constexpr float maxItemFontHeight = 46.0f;
    auto font = fontFor (text, juce::jmin (juce::Font (presetTypeface).getHeight(), maxItemFontHeight));

    g.setFont (font);

    constexpr int iconWidth = 23;
    auto iconArea = r.removeFromLeft (juce::jmin (iconWidth, r.getWidth())).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (9);
    }
    else if (isTicked)
    {
        auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        auto arrowHeight = 0.6f * getPopupMenuFont().getAscent();
        auto x = (float) r.removeFromRight ((int) arrowHeight).getX();
        auto centreY = (float) r.getCentreY();

        juce::Path arrow;
        arrow.startNewSubPath (x, centreY - arrowHeight * 0.5f);
        arrow.lineTo (x + arrowHeight * 0.6f, centreY);
        arrow.lineTo (x, centreY + arrowHeight * 0.5f);
        g.strokePath (arrow, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        shortcutFont.setHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, r, juce::Justification::centredLeft, true);
    }
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (presetTypeface).withHeight (64.0f);
}

juce::Font PresetLookAndFeel::fontFor (const juce::String& text, float height) const
{
    const auto family = quorvex::installedFaceCovering (text, BinaryData::ManropeSemiBold_ttf,
                                                        (size_t) BinaryData::ManropeSemiBold_ttfSize);

    return family.isEmpty() ? juce::Font (presetTypeface).withHeight (height)
                            : juce::Font (family, height, juce::Font::plain);
}

void PresetLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (dynamic_cast<juce::ComboBox*> (label.getParentComponent()) == nullptr || label.isBeingEdited())
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    // Unlike the default, never more than one line and never squeezed: a long name ends in "...".
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    g.setFont (fontFor (label.getText(), label.getFont().getHeight()));
    g.drawText (label.getText(), getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()),
                label.getJustificationType(), true);
}

juce::PopupMenu::Options PresetLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    const auto boxArea = box.getScreenBounds();

    return juce::PopupMenu::Options()
        .withMinimumWidth (800)
        .withTargetScreenArea ({ boxArea.getX() + 50, boxArea.getY(), 500, boxArea.getHeight() });
}
