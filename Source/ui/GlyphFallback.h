#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quorvex
{
/** The family name of an installed face that has every character of text that the TrueType face
    in fontData lacks. Empty when that face has them all, when no installed face has them, or on
    systems where the framework's own drawing finds such faces. Message thread only (it caches). */
juce::String installedFaceCovering (const juce::String& text, const void* fontData, size_t fontDataSize);
} // namespace quorvex
