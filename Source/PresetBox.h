#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include "presets/PresetManager.h"
#include "ui/PresetLookAndFeel.h"   // the editor gives the box this look
#include <functional>
#include <limits>

//==============================================================================
/** The preset bar's drop-down: lists the preset folder (sub-folders as sub-menus, first; read
    again each time the menu opens), shows the current preset's name with a trailing "*" as soon as
    the state is modified, and loads the preset the user picks. Settings that were edited and then
    left by a load are kept: "Undo: back to edited settings" at the top of the menu (or Ctrl+Z in
    the window, undoLoad) brings them back. Next and Previous step on from the preset the settings
    came from, also when it was edited or could not be loaded. The box takes the arrow keys only
    while it has keyboard focus, which it then shows with an outline. Failures of save, load and
    delete are shown in a message inside the window (the box and the state stay as they were).
    Message thread only, except that a state restored on another thread is followed from the
    message thread.
*/
class PresetBox : public juce::ComboBox,
                  public juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& presetManager);
    ~PresetBox() override;

    /** Rescans the preset folder, rebuilds the menu and shows the current preset's name. */
    void refreshMenu();

    /** Rescans the preset folder and rebuilds the menu, keeping the selected preset selected (by
        its file) and loading nothing. Done each time the menu opens. */
    void rescanKeepingSelection();

    /** Adds the sub-folders (as sub-menus, first) and presets of a folder of the preset folder's
        listing to menu, giving the presets the next item ids and appending their files to the
        manager's presetFiles. */
    void populateMenu (juce::PopupMenu& menu, const ProcessorPresetManager::PresetFolder& folder);

    /** Re-binds the two juce::Value members to the current state tree (a load replaces the tree). */
    void updateValueRefs();

    /** The preset bar's buttons. */
    void savePreset();          // asks for a file, saves, refreshes; a failure is shown
    void deletePreset();        // asks, then moves the selected preset's file to the trash
    void nextPreset();          // selects (and so loads) the next item, wrapping to the first
    void previousPreset();      // selects (and so loads) the previous item, wrapping to the last

    /** The change handler (onChange): loads the file of the selected item. Edited settings that
        the load replaces are kept for undoLoad. */
    void loadSelectedPreset();

    /** Whether there are edited settings that a load replaced, and puts them back (with their
        name and "*"). The settings they replace are kept in turn if they were edited themselves.
        False when there was nothing to put back. */
    bool canUndoLoad() const noexcept { return ! settingsBeforeLoad.isEmpty(); }
    bool undoLoad();

    /** The menu as it opens: the undo entry (when there is something to undo) above the presets,
        the selected one ticked. */
    juce::PopupMenu menuToShow();

    /** What the open menu's choice does: the undo entry undoes, a preset is selected and loaded,
        0 (dismissed) does nothing. */
    void menuItemChosen (int itemId);

    static constexpr int undoItemId = std::numeric_limits<int>::max();   // never a preset's id
    static const char* const undoItemText;

    void showPopup() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void paintOverChildren (juce::Graphics& g) override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** The menu lists at most this many entries (presets and sub-folders, all levels together);
        a folder whose last presets (or sub-folders) are left out says so in a disabled last line,
        and when the folder could not even be read whole, a last disabled item says so. */
    static constexpr int maxMenuEntries = ProcessorPresetManager::maxListedEntries;
    static const char* const moreEntriesText;
    static juce::String hiddenEntriesText (const ProcessorPresetManager::PresetFolder& folder);

    /** The heading of the menu's last section: the factory bank, read-only. */
    static const char* const factorySectionText;

    /** The factory bank's index of the box's item at itemIndex, or -1 for any other item. */
    int factoryIndexOfItem (int itemIndex) const;

private:
    ProcessorPresetManager& presetManager;
    bool isLoadingPreset = false;
    int nextItemId = 1;
    juce::File presetDirectory;
    juce::String presetExtension;
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;

    // Where Next and Previous step on from: the preset the settings came from, or the one whose
    // load failed last; empty when the box's selection (or the name) says it.
    juce::File stepOrigin;

    // Edited settings a load replaced, and where they had come from.
    juce::MemoryBlock settingsBeforeLoad;
    juce::File stepOriginBeforeLoad;

    juce::ValueTree& stateTree() const;
    int stepPosition() const;
    void rebuildMenu (juce::NotificationType);
    void selectItemIndex (int index);
    void showCurrentName();
    void followReplacedState();
    void moveToTrashConfirmed (const juce::File& file);
    void showFailure (const juce::String& title, const juce::String& message);

    // The factory bank: the menu's last section, after the preset folder's entries; its item ids
    // follow theirs, so stepping with Next and Previous walks into it and on.
    void addFactorySection();
    void refuseFactoryDelete (int factoryIndex);

    /** Shows a WindowMessage in the box's window (one at a time); it is deleted when answered,
        or with the box. */
    void showMessage (const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
                      int defaultButton, std::function<void (int)> onAnswer);
    juce::Component::SafePointer<juce::Component> openMessage;

    // Brings a restore made on another thread to the message thread.
    struct StateFollower : juce::AsyncUpdater
    {
        explicit StateFollower (PresetBox& b) : box (b) {}
        void handleAsyncUpdate() override { box.followReplacedState(); }
        PresetBox& box;
    } stateFollower { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
