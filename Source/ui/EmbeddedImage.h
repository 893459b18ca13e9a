#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// Decodes one of the PNGs compiled into the plug-in, named as the resource compiler names it
// ("knob_drive_png"). Decoded images are shared through juce::ImageCache under the same key that
// juce::ImageCache::getFromMemory uses (the data's address), so every widget using a resource, and
// an editor reopened within the cache's timeout, reuses one decoded copy. A missing or undecodable
// resource gives a null image, which every widget simply does not draw.
juce::Image loadEmbeddedImage (const char* resourceName);

// The PNG decoder behind loadEmbeddedImage: the same pixels as juce::PNGImageFormat, several times
// faster on the large knob strips, which otherwise dominate the time to open the window. Handles
// non-interlaced 8-bit RGB and RGBA itself (the strips and the background) and hands every other
// kind of PNG to the framework's decoder.
juce::Image decodePng (const void* data, size_t sizeInBytes);
