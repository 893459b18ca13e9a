#include "PresetBox.h"
#include "PluginProcessor.h"
#include "BinaryData.h"

#include <algorithm>
#include <filesystem>

//==============================================================================
juce::File ProcessorPresetManager::defaultPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
               .getChildFile ("Kestrovane/Presets/Quorvex/");
}

ProcessorPresetManager::ProcessorPresetManager (RizadidivAudioProcessor& processorToUse,
                                                juce::AudioProcessorValueTreeState& treeState)
    : askUserForFile (&ProcessorPresetManager::showModalFileChooser),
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

bool ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File targetFile)
{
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
    }

    valueTreeState->copyState();   // latest values in first: their flush marks the state modified, the flags below undo that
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

    // Written beside the target under a name that is never a preset, then moved over it, so that
    // a failed write leaves the old preset in place.
    bool written = false;

    if (! targetFile.isDirectory())
    {
        auto scratch = targetFile.getParentDirectory()
                           .getNonexistentChildFile ("." + targetFile.getFileNameWithoutExtension() + "_saving", ".tmp", false);
        juce::TemporaryFile temporary (targetFile, scratch);

        {
            juce::FileOutputStream stream (temporary.getFile(), 16384);

            if (stream.openedOk())
            {
                const bool wroteAll = stateData.isEmpty() || stream.write (stateData.getData(), stateData.getSize());
                stream.flush();
                written = wroteAll && stream.getStatus().wasOk();
            }
        }

        // A short write (disk full, size limit) does not always show in the stream's status.
        written = written && temporary.getFile().getSize() == (juce::int64) stateData.getSize()
                          && temporary.overwriteTargetFileWithTemporary();
    }

    if (! written)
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
    }

    return written;
}

bool ProcessorPresetManager::loadPresetFile (const juce::File& presetFile)
{
    juce::FileInputStream stream (presetFile);

    if (! stream.openedOk())
        return false;

    juce::MemoryBlock data;

    while (stream.getPosition() < stream.getTotalLength())
        if (stream.readIntoMemoryBlock (data) <= 0)
            break;

    // The state restore refuses bytes that are not exactly one tree (empty, cut off, damaged).
    processor.setStateInformation (data.getData(), (int) data.getSize());

    return true;
}

//==============================================================================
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
    stateTree().removeListener (this);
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

void PresetBox::refreshMenu()
{
    presetManager.presetFiles.clear();
    clear (juce::sendNotificationAsync);
    populateMenu (*getRootMenu(), presetDirectory);
    nextItemId = 1;

    setText (currentPresetValue.toString(), juce::dontSendNotification);

    if ((bool) presetModifiedValue.getValue())
        setText (getItemText (getSelectedItemIndex()) + "*", juce::dontSendNotification);
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    std::error_code error;
    const auto realPath = juce::String (std::filesystem::canonical (folder.getFullPathName().toStdString(), error).string());

    if (error || std::find (foldersBeingListed.begin(), foldersBeingListed.end(), realPath) != foldersBeingListed.end())
        return;

    foldersBeingListed.push_back (realPath);

    juce::Array<juce::File> presets;
    struct ByPathIgnoringCase
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
        }
    } byPath;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::yes))
    {
        const auto& file = entry.getFile();

        if (file.hasFileExtension (presetExtension))
        {
            presets.addSorted (byPath, file);
        }
        else if (file.isDirectory())
        {
            juce::PopupMenu subMenu;
            populateMenu (subMenu, file);
            menu.addSubMenu (file.getFileNameWithoutExtension(), subMenu, true);
        }
    }

    for (const auto& preset : presets)
    {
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

        if (chosen != juce::File())
            file = chosen;
    }

    if (presetManager.loadPresetFile (file))
        updateValueRefs();
}

void PresetBox::deletePreset()
{
    const auto index = getSelectedItemIndex();
    const auto file = index >= 0 ? presetManager.presetFiles[index] : juce::File();

    if (file.getFullPathName().isEmpty() || ! file.exists() || file.isDirectory())
        return;

    file.deleteFile();

    presetModifiedValue = false;
    currentPresetValue = juce::String();
    refreshMenu();
    setSelectedItemIndex (-1, juce::sendNotificationSync);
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
    juce::Font font (presetTypeface);

    if (font.getHeight() > maxItemFontHeight)
        font.setHeight (maxItemFontHeight);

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

juce::PopupMenu::Options PresetLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    const auto boxArea = box.getScreenBounds();

    return juce::PopupMenu::Options()
        .withMinimumWidth (800)
        .withTargetScreenArea ({ boxArea.getX() + 50, boxArea.getY(), 500, boxArea.getHeight() });
}
