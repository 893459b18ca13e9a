#include "PresetBox.h"
#include "ui/PresetDialogs.h"
#include "ui/WindowMessage.h"

//==============================================================================
const char* const PresetBox::moreEntriesText = "More presets than the menu can show";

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

void PresetBox::refreshMenu()
{
    presetManager.presetFiles.clear();
    clear (juce::sendNotificationAsync);
    const auto listing = presetManager.scanPresetFolder (maxMenuEntries);
    populateMenu (*getRootMenu(), listing.root);
    nextItemId = 1;

    if (listing.isCut)
        getRootMenu()->addSectionHeader (moreEntriesText);   // no id: never selected, not stepped onto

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
        const ProcessorPresetManager::FileRequest request { "Choose preset...", presetDirectory, "*" + presetExtension, openFlags };
        auto chosen = presetManager.askUserForFile != nullptr ? presetManager.askUserForFile (request) : juce::File();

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

void PresetBox::showMessage (const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
                             std::function<void (int)> onAnswer)
{
    // One at a time: a new one replaces one still open (which then answers 0: nothing is done).
    delete openMessage.getComponent();

    auto& window = *getTopLevelComponent();
    auto* message = new WindowMessage (title, text, buttons);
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
