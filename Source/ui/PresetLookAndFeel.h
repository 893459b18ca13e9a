#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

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
