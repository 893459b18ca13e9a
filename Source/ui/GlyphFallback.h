#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quorvex
{
/** A typeface of an installed font that has every character of text that the TrueType face in
    fontData lacks, to draw the text with. Faces inside font collections (.ttc, .otc: how Debian
    ships its Chinese, Japanese and Korean fonts) count as well. Null when the face in fontData has
    them all, when no installed face has them, or on systems where the framework's own drawing
    finds such faces. Message thread only (it caches). */
juce::Typeface::Ptr installedTypefaceCovering (const juce::String& text, const void* fontData, size_t fontDataSize);

/** One face of a font file as a typeface to draw with. A face of a collection is copied out into
    a font of its own first, since the framework opens only the first face of the data it is given.
    Null when the file has no such face or is not a font. */
juce::Typeface::Ptr typefaceFromFontFile (const juce::File& file, int faceIndex);

/** Forgets the installed faces found so far: the next look-up reads the font folders again
    (fonts installed meanwhile). Message thread only. */
void forgetInstalledFaces();
} // namespace quorvex
