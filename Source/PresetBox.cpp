#include "PresetBox.h"
#include "PluginProcessor.h"
#include "BinaryData.h"
#include "DesignLayout.h"
#include "GlyphFallback.h"
#include "SerialisedTreeCheck.h"

#include <algorithm>
#include <filesystem>

namespace
{
// The longest file name most file systems take (ext4, APFS; NTFS counts UTF-16 units, of which
// a name has at most as many as it has UTF-8 bytes).
constexpr int maxFileNameBytes = 255;

juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

juce::String lowerCaseStart (juce::String reason)
{
    return reason.substring (0, 1).toLowerCase() + reason.substring (1);
}

// The freedesktop.org trash of the user's home (where Linux desktops keep it): the file goes to
// Trash/files and a Trash/info entry records where it came from, so the desktop can put it back.
// The framework's own moveToTrash on Linux uses the folder only if it already exists and writes
// no info entry.
juce::Result moveToDesktopTrash (const juce::File& file)
{
   #if JUCE_LINUX || JUCE_BSD
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto trash = (juce::File::isAbsolutePath (dataHome) ? juce::File (dataHome)
                                                              : juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                                                    .getChildFile (".local/share"))
                           .getChildFile ("Trash");
    const auto files = trash.getChildFile ("files"), info = trash.getChildFile ("info");

    if (! files.createDirectory() || ! info.createDirectory())
        return juce::Result::fail ("there is no trash folder at " + trash.getFullPathName());

    // The info entry is written first, under a name free in both folders; without its extension
    // that is the file's name in the trash.
    auto entry = info.getNonexistentChildFile (file.getFileName(), ".trashinfo", false);
    const auto trashedName = entry.getFileNameWithoutExtension();
    auto escapedPath = juce::StringArray::fromTokens (file.getFullPathName(), "/", {});
    for (auto& part : escapedPath)
        part = juce::URL::addEscapeChars (part, false);

    const auto infoText = "[Trash Info]\nPath=" + escapedPath.joinIntoString ("/")
                        + "\nDeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") + "\n";

    if (files.getChildFile (trashedName).exists() || ! entry.replaceWithText (infoText, false, false, "\n"))
        return juce::Result::fail ("the trash at " + trash.getFullPathName() + " cannot be written to");

    if (! file.moveFileTo (files.getChildFile (trashedName)))
    {
        entry.deleteFile();
        return juce::Result::fail ("it could not be moved to the trash");
    }

    return juce::Result::ok();
   #else
    return file.moveToTrash() ? juce::Result::ok() : juce::Result::fail ("it could not be moved to the trash");
   #endif
}
} // namespace

//==============================================================================
juce::File ProcessorPresetManager::defaultPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
               .getChildFile ("Kestrovane/Presets/Quorvex/");
}

ProcessorPresetManager::ProcessorPresetManager (RizadidivAudioProcessor& processorToUse,
                                                juce::AudioProcessorValueTreeState& treeState)
    : askUserForFile (&ProcessorPresetManager::showModalFileChooser),
      askUserToReplace (&ProcessorPresetManager::askModalReplaceQuestion),
      processor (processorToUse),
      valueTreeState (&treeState),
      presetDirectory (defaultPresetDirectory())
{
    if (presetDirectory.getFullPathName().isEmpty() || ! presetDirectory.exists())
        presetDirectory.createDirectory();   // a failure shows later as an empty preset menu

    // The state starts as the (unmodified) default preset; no preset file is read at start.
    valueTreeState->state.setProperty (currentPresetId, "Default", nullptr);
    valueTreeState->state.setProperty (presetModifiedId, false, nullptr);

    // Write the default preset once; a Default file the user overwrote later is left alone.
    auto defaultPreset = presetDirectory.getChildFile ("Default" + presetExtension);

    if (! defaultPreset.existsAsFile())
        savePresetInternal (nullptr, defaultPreset);
}

juce::File ProcessorPresetManager::showModalFileChooser (const FileRequest& request)
{
    juce::FileChooser chooser (request.title, request.initialFileOrDirectory, request.filePatterns);

    if (chooser.showDialog (request.browserFlags, nullptr))
        return chooser.getResult();

    return {};
}

bool ProcessorPresetManager::askModalReplaceQuestion (const juce::File& file)
{
    return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Replace preset?",
                                               quoted (file.getFileName()) + " already exists. Do you want to replace it?",
                                               "Replace", "Cancel");
}

juce::String ProcessorPresetManager::describeFailure (const juce::File& file, const juce::String& what, const juce::String& reason)
{
    return quoted (file.getFileName()) + " could not be " + what + ": " + reason + ".";
}

bool ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File targetFile,
                                                 juce::String* failure)
{
    auto fail = [&] (const juce::String& reason)
    {
        if (failure != nullptr)
            *failure = describeFailure (targetFile, "saved", reason);

        return false;
    };

    if (targetFile == juce::File())
    {
        const int saveFlags = juce::FileBrowserComponent::saveMode
                            | juce::FileBrowserComponent::canSelectFiles
                            | juce::FileBrowserComponent::warnAboutOverwriting;

        targetFile = askUserForFile ({ "Choose output file location...",
                                       presetDirectory.getNonexistentChildFile ("New Preset", presetExtension, true),
                                       "*" + presetExtension,
                                       saveFlags });

        if (targetFile == juce::File())
            return false;   // cancelled: the unsaved changes must not look saved

        // A name typed without the extension would never be listed. The chooser asked about
        // replacing the name as typed, so the completed name is asked about here.
        if (! targetFile.hasFileExtension (presetExtension))
        {
            targetFile = targetFile.getSiblingFile (targetFile.getFileName() + presetExtension);

            if (targetFile.existsAsFile() && ! askUserToReplace (targetFile))
                return false;
        }
    }

    if (targetFile.getFileName().getNumBytesAsUTF8() > (size_t) maxFileNameBytes)
        return fail ("the name is too long (at most " + juce::String (maxFileNameBytes) + " bytes)");

    if (targetFile.isDirectory())
        return fail ("a folder has that name");

    if (! targetFile.getParentDirectory().isDirectory())
        return fail ("the folder " + quoted (targetFile.getParentDirectory().getFullPathName()) + " does not exist");

    // Parameter changes reach the tree on the framework's timer; copying the state writes the
    // pending ones in now, so that a value set just before the save is in the file. This comes
    // first: the tree changes it makes mark the state modified, which the save then clears.
    valueTreeState->copyState();

    auto& state = valueTreeState->state;
    const auto hadName = state.hasProperty (currentPresetId);
    const auto hadFlag = state.hasProperty (presetModifiedId);
    const auto oldName = state.getProperty (currentPresetId);
    const auto oldFlag = state.getProperty (presetModifiedId);

    // The file carries its own name and an unmodified flag, so both are set before the state is taken.
    state.setPropertyExcludingListener (listenerToExclude, currentPresetId, targetFile.getFileNameWithoutExtension(), nullptr);
    state.setPropertyExcludingListener (listenerToExclude, presetModifiedId, false, nullptr);

    juce::MemoryBlock stateData;
    processor.getStateInformation (stateData);

    // Written beside the target under a short name that is never a preset (so it fits wherever
    // the target's name fits), then moved over it, so that a failed write leaves the old preset.
    juce::String reason;
    {
        auto scratch = targetFile.getParentDirectory()
                           .getNonexistentChildFile (".Quorvex_saving_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
                                                     ".tmp", false);
        juce::TemporaryFile temporary (targetFile, scratch);

        {
            juce::FileOutputStream stream (temporary.getFile(), 16384);

            if (stream.openedOk())
            {
                const bool wroteAll = stateData.isEmpty() || stream.write (stateData.getData(), stateData.getSize());
                stream.flush();

                if (! (wroteAll && stream.getStatus().wasOk()))
                    reason = stream.getStatus().failed() ? lowerCaseStart (stream.getStatus().getErrorMessage())
                                                         : "not all of it could be written (is the disk full?)";
            }
            else
            {
                reason = lowerCaseStart (stream.getStatus().getErrorMessage());
            }
        }

        // A short write (disk full, size limit) does not always show in the stream's status.
        if (reason.isEmpty() && temporary.getFile().getSize() != (juce::int64) stateData.getSize())
            reason = "not all of it could be written (is the disk full?)";

        if (reason.isEmpty() && ! temporary.overwriteTargetFileWithTemporary())
            reason = "the file in place could not be replaced";
    }

    if (reason.isNotEmpty())
    {
        auto restore = [&] (const juce::Identifier& id, bool had, const juce::var& value)
        {
            if (had)
                state.setPropertyExcludingListener (listenerToExclude, id, value, nullptr);
            else
                state.removeProperty (id, nullptr);
        };

        restore (currentPresetId, hadName, oldName);
        restore (presetModifiedId, hadFlag, oldFlag);
        return fail (reason);
    }

    return true;
}

bool ProcessorPresetManager::loadPresetFile (const juce::File& presetFile, juce::String* failure)
{
    auto fail = [&] (const juce::String& reason)
    {
        if (failure != nullptr)
            *failure = describeFailure (presetFile, "loaded", reason);

        return false;
    };

    if (presetFile.isDirectory())
        return fail ("it is a folder");

    juce::FileInputStream stream (presetFile);

    if (! stream.openedOk())
        return fail (lowerCaseStart (stream.getStatus().getErrorMessage()));

    // No real preset comes near the state size limit: a larger file is refused unread.
    if (stream.getTotalLength() > (juce::int64) quorvex::SerialisedTreeLimits::maxBytes)
        return fail ("it is too large to be a preset");

    juce::MemoryBlock data;

    while (stream.getPosition() < stream.getTotalLength())
        if (stream.readIntoMemoryBlock (data) <= 0)
            break;

    // The state restore refuses bytes that are not exactly one acceptable tree (empty, cut off,
    // damaged, too large) and then leaves the tree it has in place.
    if (! processor.restoreState (data.getData(), data.getSize()))
        return fail ("it is damaged, too large or not a preset");

    return true;
}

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
    showMessage ("Delete preset?", "Move the preset " + quoted (file.getFileNameWithoutExtension()) + " to the trash?",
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

    if (const auto moved = moveToDesktopTrash (file); moved.failed())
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
