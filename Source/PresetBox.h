#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include "presets/PresetManager.h"
#include <functional>
#include <vector>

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
