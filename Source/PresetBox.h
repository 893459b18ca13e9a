#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include "presets/PresetManager.h"
#include "ui/PresetLookAndFeel.h"   // the editor gives the box this look
#include <functional>

//==============================================================================
/** The preset bar's drop-down: lists the preset folder (sub-folders as sub-menus, first), shows the
    current preset's name with a trailing "*" when the state was modified (as of the last refresh),
    loads the preset the user picks, and marks the state as modified when anything else in the state
    tree changes. Failures of save, load and delete are shown in a message window that does not
    block (the box and the state stay as they were). Message thread only, except that a state
    restored on another thread is followed from the message thread.
*/
class PresetBox : public juce::ComboBox,
                  public juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& presetManager);
    ~PresetBox() override;

    /** Rescans the preset folder, rebuilds the menu and shows the current preset's name. */
    void refreshMenu();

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

    /** The change handler (onChange): loads the file of the selected item. */
    void loadSelectedPreset();

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** The menu lists at most this many entries (presets and sub-folders, all levels together);
        a last, disabled item then says that more exist. */
    static constexpr int maxMenuEntries = ProcessorPresetManager::maxListedEntries;
    static const char* const moreEntriesText;

private:
    ProcessorPresetManager& presetManager;
    bool isLoadingPreset = false;
    int nextItemId = 1;
    juce::File presetDirectory;
    juce::String presetExtension;
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;

    juce::ValueTree& stateTree() const;
    void selectItemIndex (int index);
    void showCurrentName();
    void followReplacedState();
    void moveToTrashConfirmed (const juce::File& file);
    void showFailure (const juce::String& title, const juce::String& message);

    /** Shows a WindowMessage in the box's window (one at a time); it is deleted when answered,
        or with the box. */
    void showMessage (const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
                      std::function<void (int)> onAnswer);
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
