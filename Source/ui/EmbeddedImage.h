#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// Decodes one of the PNGs compiled into the plug-in, named as the resource compiler names it
// ("knob_drive_png"). Decoded images are shared through juce::ImageCache under the same key that
// juce::ImageCache::getFromMemory uses (the data's address), so every widget using a resource, and
// an editor reopened within the cache's timeout, reuses one decoded copy. A missing or undecodable
// resource gives a null image, which every widget simply does not draw.
juce::Image loadEmbeddedImage (const char* resourceName);

// One frame of a vertical strip compiled into the plug-in (numFrames frames of equal height, frame 0
// at the top): an image of the strip's width and one frame's height, with the frame's pixels. A
// strip written with its frame index (Tools/artwork/pngwrite.py) has only that frame's part of its
// zlib stream inflated, so that a window that shows one frame of a long strip never holds the rest;
// any other strip is decoded whole (loadEmbeddedImage) and the frame is a view of it. Frames are
// shared through juce::ImageCache like whole images. Null for a missing resource or a bad index.
juce::Image loadEmbeddedFrame (const char* resourceName, int index, int numFrames);

// The PNG decoder behind loadEmbeddedImage: the same pixels as juce::PNGImageFormat, several times
// faster on the large knob strips, which otherwise dominate the time to open the window. Handles
// non-interlaced 8-bit RGB and RGBA itself (the strips and the background) and hands every other
// kind of PNG to the framework's decoder.
juce::Image decodePng (const void* data, size_t sizeInBytes);
