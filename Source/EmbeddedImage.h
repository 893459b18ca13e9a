#pragma once

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

// Decodes one of the PNGs compiled into the plug-in, named as the resource compiler names it
// ("knob_drive_png"). Decoded images are shared through juce::ImageCache, so several widgets (and
// an editor reopened within the cache's timeout) reuse one decoded copy. A missing or undecodable
// resource gives a null image, which every widget simply does not draw.
inline juce::Image loadEmbeddedImage (const char* resourceName)
{
    int sizeInBytes = 0;

    if (const auto* data = BinaryData::getNamedResource (resourceName, sizeInBytes))
        return juce::ImageCache::getFromMemory (data, sizeInBytes);

    return {};
}
