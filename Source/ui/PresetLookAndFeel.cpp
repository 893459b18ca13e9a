/*
 * Styles the preset box and its popup menu with the embedded face, swapping in an installed face
 * for text that face cannot draw. fontFor is where that choice is made: menu items and the box's
 * label go through it, so each string gets its own face. getComboBoxFont gives the embedded face
 * at 64 whatever the text. cornerSize rounds the menu background, the highlight and the separator
 * alike.
 */
#include "ui/PresetLookAndFeel.h"
#include "BinaryData.h"
#include "ui/GlyphFallback.h"

juce::Typeface::Ptr PresetLookAndFeel::getPresetTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::ManropeSemiBold_ttf,
                                                    (size_t) BinaryData::ManropeSemiBold_ttfSize);
}

PresetLookAndFeel::PresetLookAndFeel()
    : presetTypeface (getPresetTypeface())
{
    // With a transparent outline and background, only the label's text of the box shows.
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff3e4042));
}

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (0xff464646));
    // Fills the whole menu area; with cornerSize at zero the corners stay square.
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
        // Moves down to the vertical middle: for a 21-pixel item, 10 pixels are removed, so the
        // 1-pixel line sits at y 10.
        line.removeFromTop (juce::roundToInt ((float) line.getHeight() * 0.5f - 0.5f));

        // The menu's text colour at 0x4c of 0xff opacity, about 30%.
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4c));
        g.fillRoundedRectangle (line.removeFromTop (1).toFloat(), cornerSize);
        return;
    }

    auto r = area.reduced (1);

    // Only an active item gets the highlight fill; a highlighted inactive item draws like an
    // ordinary one.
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

    // The side margin shrinks on narrow items: 5 pixels from 100 wide up, otherwise width / 20 (60
    // wide gives 3).
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    constexpr float maxItemFontHeight = 46.0f;
    // The embedded face's own height, capped at 46, with fontFor substituting an installed face
    // when the text needs one.
    auto font = fontFor (text, juce::jmin (juce::Font (presetTypeface).getHeight(), maxItemFontHeight));

    g.setFont (font);

    constexpr int iconWidth = 23;
    // The left column is taken whether or not there is an icon or tick, so all item texts line up;
    // a row narrower than 23 gives up all its width.
    auto iconArea = r.removeFromLeft (juce::jmin (iconWidth, r.getWidth())).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (9);
    }
    else if (isTicked)
    {
        auto tick = getTickShape (1.0f);
        // The tick fits the column minus a fifth of its width on each side, proportions kept.
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        // The arrow's size follows getPopupMenuFont, not the item's font.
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
        // For example, a 46-pixel item font gives a 34.5-pixel shortcut.
        shortcutFont.setHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, r, juce::Justification::centredLeft, true);
    }
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    // drawLabel below picks the face for the box's label per text, at the label's own height.
    return juce::Font (presetTypeface).withHeight (64.0f);
}

juce::Font PresetLookAndFeel::fontFor (const juce::String& text, float height) const
{
    // The look-up caches and is message-thread only, which painting satisfies.
    const auto fallback = quorvex::installedTypefaceCovering (text, BinaryData::ManropeSemiBold_ttf,
                                                              (size_t) BinaryData::ManropeSemiBold_ttfSize);

    // Null means the embedded face covers text or no installed face does; either way the embedded
    // face is used.
    return juce::Font (fallback != nullptr ? fallback : presetTypeface).withHeight (height);
}

void PresetLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Labels outside a combo box, and the box's label while being typed in, keep the default
    // drawing.
    if (dynamic_cast<juce::ComboBox*> (label.getParentComponent()) == nullptr || label.isBeingEdited())
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    // Unlike the default, never more than one line and never squeezed: a long name ends in "...".
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    // Keeps the label's height but lets the text choose the face.
    g.setFont (fontFor (label.getText(), label.getFont().getHeight()));
    g.drawText (label.getText(), getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()),
                label.getJustificationType(), true);
}

juce::PopupMenu::Options PresetLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    const auto boxArea = box.getScreenBounds();

    // The menu is at least 800 wide and opens from a 500-wide area 50 pixels right of the box's
    // left edge: a box at screen x 200 targets x 250.
    return juce::PopupMenu::Options()
        .withMinimumWidth (800)
        .withTargetScreenArea ({ boxArea.getX() + 50, boxArea.getY(), 500, boxArea.getHeight() });
}
