#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <vector>

class RizadidivAudioProcessor;

//==============================================================================
/** Preset files on disk: the preset folder, the list the preset box found in it, and the two
    preset properties ("Current_Selected_Preset", "Preset_Has_Been_Modified") on the root of the
    parameter state tree. A preset file holds exactly the processor's saved state.

    Owned by the processor and created in its constructor, after the parameter tree exists; on
    creation it makes the preset folder and a "Default" preset if they are missing.
    Everything here runs on the message thread.
*/
class ProcessorPresetManager
{
public:
    ProcessorPresetManager (RizadidivAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState);

    /** [message thread] Writes the current values into targetFile as a preset. An empty targetFile
        (juce::File{}) asks the user for one with the save chooser; a chosen name without the
        preset extension gets it, and replacing an existing file of that completed name is asked
        about (askUserToReplace).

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
        Defaults to a modal juce::FileChooser (showDialog); a test replaces it to answer for the user. */
    std::function<juce::File (const FileRequest&)> askUserForFile;

    /** The modal chooser behind askUserForFile's default. */
    static juce::File showModalFileChooser (const FileRequest& request);

    /** Asks whether an existing file may be replaced; true replaces it. Used when the save
        chooser's name had to be completed with the extension (the chooser itself asked about the
        name as typed). Defaults to a modal question (askModalReplaceQuestion); a test replaces it. */
    std::function<bool (const juce::File&)> askUserToReplace;

    static bool askModalReplaceQuestion (const juce::File& file);

    RizadidivAudioProcessor& processor;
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
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};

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

    /** Adds the presets and sub-folders of folder to menu (sub-folders as sub-menus, first, each
        group sorted by name ignoring case), within what is left of the menu's entry budget. */
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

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
    static constexpr int maxMenuEntries = 2000;
    static const char* const moreEntriesText;

private:
    ProcessorPresetManager& presetManager;
    bool isLoadingPreset = false;
    int nextItemId = 1;
    juce::File presetDirectory;
    juce::String presetExtension;
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;

    // Real paths of the folders being listed by populateMenu, outermost first: a folder already on
    // this path (reached again through a symbolic link) is not entered again.
    std::vector<juce::String> foldersBeingListed;
    int menuEntriesLeft = maxMenuEntries;
    bool menuIsCut = false;

    juce::ValueTree& stateTree() const;
    void selectItemIndex (int index);
    void showCurrentName();
    void followReplacedState();
    void moveToTrashConfirmed (const juce::File& file);
    void showFailure (const juce::String& title, const juce::String& message);

    /** A question or message inside the plug-in's window: a child component, modal within it, not
        a window of its own (which some hosts and window systems handle badly). buttons[0] answers
        1 when there are two buttons (the other, Escape and closing answer 0); a lone button
        answers 0. Deleted when answered, or with the box. */
    class Message;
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

//==============================================================================
/** The preset box's look: transparent box, dark opaque menu, white items, and the embedded
    semi-bold wide face for the box text and the menu items. */
class PresetLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                            bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;

    /** The box's text: one line, cut with an ellipsis at the end when too long. */
    void drawLabel (juce::Graphics& g, juce::Label& label) override;

    /** The embedded face (the preset box's font). */
    static juce::Typeface::Ptr getPresetTypeface();

    /** The embedded face at height, or, when it lacks a glyph of text, an installed face that has
        them all (names in scripts the embedded face does not cover). */
    juce::Font fontFor (const juce::String& text, float height) const;

    float cornerSize = 0.0f;

private:
    juce::Typeface::Ptr presetTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLookAndFeel)
};
