#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>
#include <vector>

#include "presets/PresetState.h"

//==============================================================================
/** Preset files on disk: the preset folder, the list the preset box found in it, and the two
    preset properties ("Current_Selected_Preset", "Preset_Has_Been_Modified") on the root of the
    parameter state tree. A preset file holds exactly the processor's saved state.

    Owned by the processor and created in its constructor, after the parameter tree exists; on
    creation it makes the preset folder and a "Default" preset if they are missing. From then on
    any change of the state other than a load (a control, host automation) marks it modified, window
    open or not. Everything here runs on the message thread.
*/
class ProcessorPresetManager : private juce::ValueTree::Listener
{
public:
    ProcessorPresetManager (quorvex::PresetState& processor, juce::AudioProcessorValueTreeState& valueTreeState);
    ~ProcessorPresetManager() override;

    /** [message thread] Writes the current values into targetFile as a preset. An empty targetFile
        (juce::File{}) asks the user for one with the save chooser; a chosen name without the
        preset extension gets it (the end of the name giving way when only the extension makes
        it longer than a file name can be), and replacing an existing file of that completed name
        is asked about (askUserToReplace). A name longer than 255 bytes as typed is refused.

        The file is written beside the target first and only then replaces it, so a failed write
        keeps the old file. The two preset properties are set (name = target's name, modified =
        false) for the write, with listenerToExclude (may be null) not notified of them; a cancelled
        chooser changes nothing, and a failed write puts them back as they were.

        Returns true when the file was written. When it was not because something failed (rather
        than the user cancelling), failure (if not null) receives a short message naming the file
        and the reason. */
    bool savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File targetFile,
                             juce::String* failure = nullptr);

    /** [message thread] Hands the bytes of presetFile to the processor's state restore. Returns
        true when the state was replaced; bytes that the restore refuses (damaged, too large, not a
        state) change nothing. On false, failure (if not null) receives a short message naming the
        file and the reason. */
    bool loadPresetFile (const juce::File& presetFile, juce::String* failure = nullptr);

    /** [message thread, or a host's thread that restores state] Loads preset `index` of the factory
        bank (quorvex::FactoryBank) as a preset file of it would load: every parameter takes its
        value, the name becomes its name, unmodified. Nothing is read from or written to disk.
        Returns false (changing nothing) for an index outside the bank. */
    bool loadFactoryPreset (int index);

    /** [message thread, or a host's thread that restores state] Every parameter at its default,
        named "Default", unmodified: the settings a new instance starts with. */
    void loadDefaultSettings();

    /** The name the save chooser proposes (in the preset folder): while a factory preset is
        current, its name (the copy becomes the user's own preset), else "New Preset". */
    juce::String proposedPresetName() const;

    /** [message thread] Puts back a state taken earlier with the processor's getCurrentStateBytes
        (the settings a load replaced), with the name and modified flag it had. False, changing
        nothing, when the bytes are not a state. */
    bool restoreEarlierState (const juce::MemoryBlock& state);

    /** [any non-audio thread] Runs replaceState, which puts a whole state in place (a load, or a
        host's restore), so that what the framework changes while taking it in does not count as an
        edit: a restored state keeps the modified flag it carries. */
    template <typename Function>
    void replaceStateUnmarked (Function&& replaceState)
    {
        const auto wasRestoring = isRestoringState.exchange (true);
        replaceState();
        isRestoringState = wasRestoring;
    }

    /** Moves a preset file to the desktop's trash (on Linux the freedesktop.org trash of the
        user's home, with the entry that lets the desktop put it back). */
    static juce::Result moveFileToTrash (const juce::File& file);

    /** The text in double quotes, as names appear in the preset messages. */
    static juce::String quoted (const juce::String& text);

    /** "<file name>" could not be <what>: <reason>. The text of every preset failure message. */
    static juce::String describeFailure (const juce::File& file, const juce::String& what, const juce::String& reason);

    /** What the file choosers are asked for. */
    struct FileRequest
    {
        juce::String title;
        juce::File initialFileOrDirectory;
        juce::String filePatterns;
        int browserFlags = 0;   // juce::FileBrowserComponent::FileChooserFlags
    };

    /** Asks the user for a file and returns it, or an empty juce::File when the user cancels.
        Empty until a window installs its chooser (the preset box does, ui/PresetDialogs.h); while
        empty, asking counts as cancelled. A test sets it to answer for the user. */
    std::function<juce::File (const FileRequest&)> askUserForFile;

    /** Asks whether an existing file may be replaced; true replaces it. Used when the save
        chooser's name had to be completed with the extension (the chooser itself asked about the
        name as typed). Empty until a window installs its question; while empty, the answer is no. */
    std::function<bool (const juce::File&)> askUserToReplace;

    /** One folder of the preset folder's listing: its sub-folders first, then its presets, each
        group by name ignoring case. */
    struct PresetFolder
    {
        juce::String name;                      // the folder's file name
        std::vector<PresetFolder> subFolders;
        juce::Array<juce::File> presets;
        int hiddenPresets = 0;                  // presets of this folder after the last one listed
        int hiddenFolders = 0;                  // sub-folders after the last one listed
    };

    /** What scanPresetFolder found. */
    struct PresetListing
    {
        PresetFolder root;
        bool isCut = false;   // more entries exist than the budget allowed
    };

    /** [message thread] Lists the preset folder with its sub-folders (followed through symbolic
        links, a folder already being listed higher up not entered again), depth first, a folder's
        sub-folders before its presets, each group sorted by name before anything is left out.
        At most maxEntries entries (presets and sub-folders, all levels together) are listed: when
        there are more, every folder lists the same number of its first presets (as many as fit)
        and counts the rest in hiddenPresets, so no folder vanishes for another's sake. The work
        is bounded whatever the folder holds: sub-folders deeper than maxFolderDepth levels below
        the preset folder are not entered (counted in hiddenFolders), and reading stops after
        maxExaminedEntries directory entries of any kind; either makes the listing cut. */
    PresetListing scanPresetFolder (int maxEntries = maxListedEntries) const;

    /** The listing's entry budget: the preset box's menu shows at most this many entries. */
    static constexpr int maxListedEntries = 2000;
    /** Sub-menus nest at most this deep. */
    static constexpr int maxFolderDepth = 16;
    /** How many directory entries one listing reads at most, presets or not, all folders together:
        a folder of hundreds of thousands of files must not hold up the window. */
    static constexpr int maxExaminedEntries = 10000;

    quorvex::PresetState& processor;   // the processor: what the files hold
    juce::AudioProcessorValueTreeState* valueTreeState;
    const juce::Identifier presetModifiedId { "Preset_Has_Been_Modified" };
    const juce::Identifier currentPresetId { "Current_Selected_Preset" };
    /** The preset files in the order of the preset box's menu: entry i is the box's i-th selectable
        item. Filled and cleared only by the box (refreshMenu). */
    juce::Array<juce::File> presetFiles;
    juce::File presetDirectory;
    const juce::String presetExtension { ".rcp" };

    /** The preset folder inside the user's documents folder. */
    static juce::File defaultPresetDirectory();

private:
    const juce::Identifier stateType;   // the root type of the parameter tree

    /** A state holding these values (ID, plain value), named and unmodified, restored. */
    bool restoreSettings (const juce::String& name, const std::vector<std::pair<juce::String, float>>& values);

    std::atomic<bool> isRestoringState { false };   // a state being put in place: its changes are no edits

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};
