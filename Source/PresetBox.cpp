#include "PresetBox.h"
#include "presets/FactoryBank.h"
#include "ui/PresetDialogs.h"
#include "ui/WindowMessage.h"

//==============================================================================
const char* const PresetBox::moreEntriesText = "More presets than the menu can show";
const char* const PresetBox::factorySectionText = "Factory";
const char* const PresetBox::undoItemText = "Undo: back to edited settings";

juce::String PresetBox::hiddenEntriesText (const ProcessorPresetManager::PresetFolder& folder)
{
    auto count = [] (int n, const char* what) { return juce::String (n) + " more " + what + (n == 1 ? "" : "s"); };

    juce::StringArray hidden;
    if (folder.hiddenFolders > 0) hidden.add (count (folder.hiddenFolders, "folder"));
    if (folder.hiddenPresets > 0) hidden.add (count (folder.hiddenPresets, "preset"));

    return hidden.joinIntoString (" and ") + " in " + ProcessorPresetManager::quoted (folder.name)
         + " not listed (the menu shows " + juce::String (maxMenuEntries) + ")";
}

PresetBox::PresetBox (ProcessorPresetManager& manager)
    : juce::ComboBox (juce::String()),
      presetManager (manager),
      presetDirectory (manager.presetDirectory),
      presetExtension (manager.presetExtension)
{
    PresetDialogs::installIntoEmptyHooks (presetManager);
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

void PresetBox::rebuildMenu (juce::NotificationType notification)
{
    presetManager.presetFiles.clear();
    clear (notification);
    const auto listing = presetManager.scanPresetFolder (maxMenuEntries);
    populateMenu (*getRootMenu(), listing.root);
    nextItemId = 1;

    if (listing.isCut)
        getRootMenu()->addSectionHeader (moreEntriesText);   // no id: never selected, not stepped onto

    addFactorySection();
}

void PresetBox::refreshMenu()
{
    rebuildMenu (juce::sendNotificationAsync);
    showCurrentName();
}

void PresetBox::rescanKeepingSelection()
{
    const auto index = getSelectedItemIndex();
    const auto selected = index >= 0 ? presetManager.presetFiles[index] : juce::File();

    rebuildMenu (juce::dontSendNotification);

    if (const auto newIndex = presetManager.presetFiles.indexOf (selected); selected != juce::File() && newIndex >= 0)
        setSelectedItemIndex (newIndex, juce::dontSendNotification);
    else
        showCurrentName();
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const ProcessorPresetManager::PresetFolder& folder)
{
    for (const auto& subFolder : folder.subFolders)
    {
        juce::PopupMenu subMenu;
        populateMenu (subMenu, subFolder);
        menu.addSubMenu (subFolder.name, subMenu, true);
    }

    for (const auto& preset : folder.presets)
    {
        menu.addItem (nextItemId++, preset.getFileNameWithoutExtension(), true, false);
        presetManager.presetFiles.add (preset);
    }

    if (folder.hiddenPresets > 0 || folder.hiddenFolders > 0)
        menu.addSectionHeader (hiddenEntriesText (folder));   // where they are, and why
}

void PresetBox::loadSelectedPreset()
{
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);

    const auto index = getSelectedItemIndex();

    if (index == -1)
        return;

    const auto factoryIndex = factoryIndexOfItem (index);
    auto file = factoryIndex >= 0 ? juce::File() : presetManager.presetFiles[index];   // past the end: an empty file

    // Next and Previous go on from the picked preset, whatever comes of its load: a damaged one
    // is stepped past, not tried again. A factory preset's position is its item.
    const auto originBefore = stepOrigin;
    stepOrigin = file;

    if (factoryIndex < 0 && (file.getFullPathName().isEmpty() || ! file.exists()))
    {
        // The file was removed behind our back: let the user find it.
        const int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        const ProcessorPresetManager::FileRequest request { "Choose preset...", presetDirectory, "*" + presetExtension, openFlags };
        auto chosen = presetManager.askUserForFile != nullptr ? presetManager.askUserForFile (request) : juce::File();

        if (chosen == juce::File())
        {
            showCurrentName();   // nothing was loaded: the box goes back to what is loaded
            return;
        }

        file = chosen;
    }

    // Edited settings are kept, so that the load can be undone. Values still on their way to the
    // tree are written in first (and mark it).
    presetManager.valueTreeState->copyState();
    const bool leavingEdits = (bool) stateTree().getProperty (presetManager.presetModifiedId);
    auto edited = leavingEdits ? presetManager.processor.getCurrentStateBytes() : juce::MemoryBlock();

    juce::String failure;
    const bool loaded = factoryIndex >= 0 ? presetManager.loadFactoryPreset (factoryIndex)
                                          : presetManager.loadPresetFile (file, &failure);

    if (loaded)
    {
        updateValueRefs();

        if (leavingEdits)
        {
            settingsBeforeLoad = std::move (edited);
            stepOriginBeforeLoad = originBefore;
        }
    }
    else
    {
        showCurrentName();

        if (failure.isNotEmpty())
            showFailure ("Preset not loaded", failure + " Next and Previous go on from it.");
    }
}

bool PresetBox::undoLoad()
{
    if (settingsBeforeLoad.isEmpty())
        return false;

    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);

    // What plays now is kept in turn if it was edited: the undo never loses edits either.
    presetManager.valueTreeState->copyState();
    const bool leavingEdits = (bool) stateTree().getProperty (presetManager.presetModifiedId);
    auto current = leavingEdits ? presetManager.processor.getCurrentStateBytes() : juce::MemoryBlock();
    const auto currentOrigin = stepOrigin;

    const auto restored = presetManager.restoreEarlierState (settingsBeforeLoad);
    settingsBeforeLoad.reset();

    if (! restored)
        return false;

    stepOrigin = stepOriginBeforeLoad;
    settingsBeforeLoad = std::move (current);
    stepOriginBeforeLoad = currentOrigin;
    updateValueRefs();
    showCurrentName();
    return true;
}

juce::PopupMenu PresetBox::menuToShow()
{
    auto presets = *getRootMenu();
    const auto selectedId = getSelectedId();

    for (juce::PopupMenu::MenuItemIterator it (presets, true); it.next();)
        if (it.getItem().itemID != 0)
            it.getItem().isTicked = it.getItem().itemID == selectedId;

    if (! canUndoLoad())
        return presets;

    juce::PopupMenu menu;
    menu.addItem (undoItemId, undoItemText);
    menu.addSeparator();

    for (juce::PopupMenu::MenuItemIterator it (presets, false); it.next();)
        menu.addItem (juce::PopupMenu::Item (it.getItem()));

    return menu;
}

void PresetBox::menuItemChosen (int itemId)
{
    if (itemId == undoItemId)
        undoLoad();
    else if (itemId != 0)
        setSelectedId (itemId);   // loads it (asynchronously), as a pick in the framework's menu does
}

void PresetBox::showPopup()
{
    // Files added or removed meanwhile show now.
    rescanKeepingSelection();

    juce::Label* textLabel = nullptr;
    for (auto* child : getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            textLabel = l;

    if (! canUndoLoad() || textLabel == nullptr)
    {
        juce::ComboBox::showPopup();
        return;
    }

    auto menu = menuToShow();
    menu.setLookAndFeel (&getLookAndFeel());
    juce::Component::SafePointer<PresetBox> box (this);
    menu.showMenuAsync (getLookAndFeel().getOptionsForComboBoxPopupMenu (*this, *textLabel),
                        [box] (int result)
                        {
                            if (box != nullptr)
                            {
                                box->hidePopup();
                                box->menuItemChosen (result);
                            }
                        });
}

bool PresetBox::keyPressed (const juce::KeyPress& key)
{
    // Only while the box has the keyboard focus, which it shows (paintOverChildren).
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::leftKey)
    {
        previousPreset();
        return true;
    }

    if (key == juce::KeyPress::downKey || key == juce::KeyPress::rightKey)
    {
        nextPreset();
        return true;
    }

    return juce::ComboBox::keyPressed (key);   // Return opens the menu
}

void PresetBox::paintOverChildren (juce::Graphics& g)
{
    if (! hasKeyboardFocus (false))
        return;

    // In design pixels, like the box itself.
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (4.0f), 16.0f, 5.0f);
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

    if (const auto factoryIndex = factoryIndexOfItem (index); factoryIndex >= 0)
        return refuseFactoryDelete (factoryIndex);

    const auto file = index >= 0 ? presetManager.presetFiles[index] : juce::File();

    if (file.getFullPathName().isEmpty() || ! file.exists() || file.isDirectory())
        return;

    // Asked without blocking; the answer comes back later, when the box may be gone.
    juce::Component::SafePointer<PresetBox> box (this);
    showMessage ("Delete preset?", "Move the preset " + ProcessorPresetManager::quoted (file.getFileNameWithoutExtension()) + " to the trash?",
                 { "Delete", "Cancel" }, 1,   // Return cancels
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
    stepOrigin = juce::File();
    refreshMenu();
    setSelectedItemIndex (-1, juce::sendNotificationSync);
}

void PresetBox::showFailure (const juce::String& title, const juce::String& message)
{
    showMessage (title, message, { "OK" }, 0, nullptr);
}

void PresetBox::showMessage (const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
                             int defaultButton, std::function<void (int)> onAnswer)
{
    // One at a time: a new one replaces one still open (which then answers 0: nothing is done).
    delete openMessage.getComponent();

    auto& window = *getTopLevelComponent();
    auto* message = new WindowMessage (title, text, buttons, defaultButton);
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

    // A load shows the picked item until the next refresh; any other restore shows its own name,
    // and Next and Previous go on from that.
    if (! isLoadingPreset)
    {
        stepOrigin = juce::File();
        showCurrentName();
    }
}

void PresetBox::selectItemIndex (int index)
{
    setSelectedId (getNumItems() == 0 ? 0 : index + 1, juce::sendNotificationAsync);
}

int PresetBox::stepPosition() const
{
    if (stepOrigin != juce::File())
        if (const auto index = presetManager.presetFiles.indexOf (stepOrigin); index >= 0)
            return index;

    if (const auto selected = getSelectedItemIndex(); selected >= 0)
        return selected;

    // Edited settings show "name*" with nothing selected: the item of that name.
    const auto& name = stateTree().getProperty (presetManager.currentPresetId);

    if (name.isString() && name.toString().isNotEmpty())
        for (int i = 0; i < getNumItems(); ++i)
            if (getItemText (i) == name.toString())
                return i;

    return -1;
}

void PresetBox::nextPreset()
{
    const auto count = getNumItems();
    const auto index = stepPosition();
    selectItemIndex (index < 0 || index >= count - 1 ? 0 : index + 1);
}

void PresetBox::previousPreset()
{
    const auto count = getNumItems();
    const auto index = stepPosition();
    selectItemIndex (index <= 0 ? count - 1 : index - 1);
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The preset manager marks the state modified; the box shows it at once.
    if (isLoadingPreset || property != presetManager.presetModifiedId || tree != stateTree())
        return;

    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        stateFollower.triggerAsyncUpdate();
        return;
    }

    // The item on show (a file renamed outside still carries its old name) gains the marker.
    if (const auto selected = getSelectedItemIndex(); selected >= 0 && (bool) presetModifiedValue.getValue())
        setText (getItemText (selected) + "*", juce::dontSendNotification);
    else
        showCurrentName();
}

//==============================================================================
int PresetBox::factoryIndexOfItem (int itemIndex) const
{
    const auto factoryIndex = itemIndex - presetManager.presetFiles.size();
    return itemIndex >= 0 && juce::isPositiveAndBelow (factoryIndex, quorvex::FactoryBank::get().size()) ? factoryIndex : -1;
}

void PresetBox::addFactorySection()
{
    const auto& bank = quorvex::FactoryBank::get();

    if (bank.size() == 0)
        return;

    auto& menu = *getRootMenu();

    if (menu.getNumItems() > 0)
        menu.addSeparator();

    menu.addSectionHeader (factorySectionText);

    for (int i = 0; i < bank.size(); ++i)
        menu.addItem (presetManager.presetFiles.size() + 1 + i, bank[i].name, true, false);
}

void PresetBox::refuseFactoryDelete (int factoryIndex)
{
    showFailure ("Preset not deleted",
                 ProcessorPresetManager::quoted (quorvex::FactoryBank::get()[factoryIndex].name)
                     + " is a factory preset: it is part of Quorvex and cannot be deleted. "
                       "Presets you save go to your preset folder, where they can be deleted.");
}
