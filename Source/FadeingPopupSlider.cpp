#include "FadeingPopupSlider.h"

#include <utility>

FadeinPopupSlider::NumberPopup::NumberPopup (juce::Slider& ownerSlider)
    : owner (ownerSlider)
{
}

FadeinPopupSlider::NumberPopup::~NumberPopup()
{
    owner.removeListener (this);
}

void FadeinPopupSlider::NumberPopup::show()
{
    auto* topLevel = owner.getTopLevelComponent();

    if (topLevel == nullptr || topLevel == &owner)
        return;

    topLevel->addChildComponent (this);
    setPosition (&owner);    // the framework's default distance (15) and arrow length (10)

    // A bubble that is already fully shown is left alone.
    if (isVisible() && juce::approximatelyEqual (getAlpha(), 1.0f))
        return;

    setAlpha (0.0f);
    setVisible (true);
    animator.animateComponent (this, getBounds(), 1.0f, fadeMs, false, 1.0, 1.0);
}

void FadeinPopupSlider::NumberPopup::hide()
{
    if (isVisible() && getParentComponent() != nullptr)
        animator.animateComponent (this, getBounds(), 0.0f, fadeMs, true, 1.0, 1.0);

    // The proxy snapshot keeps fading on screen; the bubble itself goes at once.
    setVisible (false);

    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
}

void FadeinPopupSlider::NumberPopup::getContentSize (int& width, int& height)
{
    width = contentWidth;
    height = contentHeight;
}

void FadeinPopupSlider::NumberPopup::paintContent (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colours::whitesmoke);
    g.drawFittedText (owner.getTextFromValue (owner.getValue()),
                      0, 0, width, height,
                      juce::Justification::centred, 1, 0.0f);
}

void FadeinPopupSlider::NumberPopup::sliderValueChanged (juce::Slider*)
{
    repaint();
}

//==============================================================================
FadeinPopupSlider::FadeinPopupSlider (juce::Slider::SliderStyle style,
                                      juce::Slider::TextEntryBoxPosition textBoxPosition)
    : juce::Slider (style, textBoxPosition),
      popup (*this)
{
    popup.setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xff464646));
    popup.setColour (juce::BubbleComponent::outlineColourId, juce::Colours::white);
    popup.setAllowedPlacement (juce::BubbleComponent::left);
    addListener (&popup);

    // The framework would switch to its velocity mode while Ctrl or Alt is held; here Ctrl means
    // fine adjustment, which keeps the drag proportional.
    setVelocityModeParameters (1.0, 1, 0.0, false);
}

// The base class's hover handling is deliberately not called: the bubble is the hover feedback.
void FadeinPopupSlider::mouseEnter (const juce::MouseEvent&)
{
    popup.show();
}

void FadeinPopupSlider::mouseExit (const juce::MouseEvent&)
{
    popup.hide();
}

bool FadeinPopupSlider::isFineAdjustment (const juce::ModifierKeys& mods) noexcept
{
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isCommandDown();
}

void FadeinPopupSlider::mouseDown (const juce::MouseEvent& e)
{
    rightClickInProgress = e.mods.isPopupMenu();

    if (rightClickInProgress)
    {
        if (onValueEntryRequested != nullptr)
            onValueEntryRequested();
        return;
    }

    lastMousePosition = dragPosition = e.position;
    juce::Slider::mouseDown (e);
}

void FadeinPopupSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (rightClickInProgress)
        return;

    // The slider measures a drag from where it started, so it is handed a position that moved
    // only a tenth as far as the mouse while fine adjustment was held.
    const auto moved = e.position - lastMousePosition;
    lastMousePosition = e.position;
    dragPosition += isFineAdjustment (e.mods) ? moved * fineDragFactor : moved;
    juce::Slider::mouseDrag (e.withNewPosition (dragPosition));
}

void FadeinPopupSlider::mouseUp (const juce::MouseEvent& e)
{
    if (std::exchange (rightClickInProgress, false))
        return;

    juce::Slider::mouseUp (e);
}
