#include "EmbeddedImage.h"
#include "PngCodec.h"

#include <BinaryData.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if JUCE_LINUX
 #include <sys/mman.h>
#elif JUCE_WINDOWS
 #include <malloc.h>
#endif

namespace
{
using quorvex::png::readBigEndian32;

struct PngLayout
{
    juce::uint32 width = 0, height = 0;
    int bytesPerPixel = 0;                  // 3 (RGB) or 4 (RGBA)
    std::vector<const juce::uint8*> idatChunks;
    std::vector<size_t> idatSizes;

    // A strip written with its frame index (chunk "frIx", Tools/artwork/pngwrite.py): where each
    // frame's part of the zlib stream starts, each a full-flush point; empty for any other PNG.
    std::vector<size_t> frameOffsets;
    juce::uint32 rowsPerFrame = 0;
};

// Reads a frame index chunk; one that does not describe this image is ignored (the strip is then
// decoded whole, as any PNG).
void readFrameIndex (const juce::uint8* body, size_t length, PngLayout& layout)
{
    if (length < 12)
        return;

    const auto count = readBigEndian32 (body), rows = readBigEndian32 (body + 4);

    if (count == 0 || length != 8 + 4 * (size_t) count || rows == 0 || (juce::uint64) count * rows != layout.height)
        return;

    std::vector<size_t> offsets;

    for (juce::uint32 i = 0; i < count; ++i)
    {
        const auto offset = (size_t) readBigEndian32 (body + 8 + 4 * (size_t) i);

        if (offset < 2 || (! offsets.empty() && offset <= offsets.back()))
            return;

        offsets.push_back (offset);
    }

    layout.frameOffsets = std::move (offsets);
    layout.rowsPerFrame = rows;
}

enum class LayoutResult
{
    decodable,      // 8-bit RGB or RGBA, not interlaced, no transparency chunk: decoded here
    otherKind,      // any other PNG (or not a PNG): left to the framework's decoder
    damaged         // a kind decoded here, but broken: a null image
};

// Reads the chunk structure (chunk checksums are not checked; the zlib stream's own one is).
LayoutResult readLayout (const juce::uint8* data, size_t size, PngLayout& layout)
{
    using quorvex::png::signature, quorvex::png::signatureSize;

    if (size < signatureSize + 12 + 13 || std::memcmp (data, signature, signatureSize) != 0
         || std::memcmp (data + signatureSize + 4, "IHDR", 4) != 0 || readBigEndian32 (data + signatureSize) != 13)
        return LayoutResult::otherKind;

    const auto* header = data + signatureSize + 8;
    layout.width = readBigEndian32 (header);
    layout.height = readBigEndian32 (header + 4);
    const auto bitDepth = header[8], colourType = header[9], interlace = header[12];

    if (bitDepth != 8 || interlace != 0 || (colourType != 2 && colourType != 6))
        return LayoutResult::otherKind;

    if (layout.width == 0 || layout.height == 0 || layout.width > 65535 || layout.height > 65535)
        return LayoutResult::damaged;

    layout.bytesPerPixel = colourType == 6 ? 4 : 3;

    for (size_t pos = signatureSize + 12 + 13;;)
    {
        if (pos + 12 > size)
            return LayoutResult::damaged;    // ended before IEND

        const auto length = (size_t) readBigEndian32 (data + pos);
        const auto* type = data + pos + 4;
        const auto* body = data + pos + 8;

        if (length > size - pos - 12)
            return LayoutResult::damaged;

        if (std::memcmp (type, "tRNS", 4) == 0)
            return LayoutResult::otherKind;    // the framework turns it into an alpha channel

        if (std::memcmp (type, "frIx", 4) == 0)
            readFrameIndex (body, length, layout);

        if (std::memcmp (type, "IDAT", 4) == 0)
        {
            layout.idatChunks.push_back (body);
            layout.idatSizes.push_back (length);
        }
        else if (std::memcmp (type, "IEND", 4) == 0)
        {
            return layout.idatChunks.empty() ? LayoutResult::damaged : LayoutResult::decodable;
        }

        pos += length + 12;
    }
}

// The strips decode into tens of megabytes of fresh memory, and on virtual machines every first
// touch of a 4 KiB page is costly; asking for 2 MiB pages where the kernel offers them on request
// takes most of that cost away. Only a hint: without it everything works the same, just slower.
void adviseHugePages ([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes) noexcept
{
   #if JUCE_LINUX && defined (MADV_HUGEPAGE)
    constexpr auto hugePage = (uintptr_t) 2 * 1024 * 1024;
    const auto first = ((uintptr_t) start + hugePage - 1) & ~(hugePage - 1);
    const auto last = ((uintptr_t) start + bytes) & ~(hugePage - 1);

    if (last > first)
        madvise ((void*) first, last - first, MADV_HUGEPAGE);
   #endif
}

struct FreeDeleter
{
   #if JUCE_WINDOWS
    void operator() (void* p) const noexcept { _aligned_free (p); }
   #else
    void operator() (void* p) const noexcept { std::free (p); }
   #endif
};

// Uninitialised bytes, aligned so that huge pages can back all of them.
std::unique_ptr<juce::uint8[], FreeDeleter> allocateLarge (size_t bytes)
{
    constexpr size_t alignment = 2 * 1024 * 1024;
    const auto rounded = (bytes + alignment - 1) / alignment * alignment;
   #if JUCE_WINDOWS
    // The Windows C runtime has no aligned_alloc; its aligned blocks need _aligned_free.
    auto* p = static_cast<juce::uint8*> (_aligned_malloc (rounded, alignment));
   #else
    auto* p = static_cast<juce::uint8*> (std::aligned_alloc (alignment, rounded));
   #endif
    if (p != nullptr)
        adviseHugePages (p, rounded);
    return std::unique_ptr<juce::uint8[], FreeDeleter> (p);
}

// The whole zlib stream in one piece (usually it already is: one IDAT chunk).
std::pair<const juce::uint8*, size_t> zlibStream (const PngLayout& layout, std::vector<juce::uint8>& joined)
{
    if (layout.idatChunks.size() == 1)
        return { layout.idatChunks.front(), layout.idatSizes.front() };

    for (size_t i = 0; i < layout.idatChunks.size(); ++i)
        joined.insert (joined.end(), layout.idatChunks[i], layout.idatChunks[i] + layout.idatSizes[i]);

    return { joined.data(), joined.size() };
}

// An image of numRows rows from filtered rows (each its filter byte and rowBytes bytes), the first
// of which is unfiltered against a row of zeros.
juce::Image unfilteredImage (const PngLayout& layout, juce::uint8* filtered, juce::uint32 numRows)
{
    const auto bpp = layout.bytesPerPixel;
    const auto rowBytes = (size_t) layout.width * (size_t) bpp;
    const auto hasAlpha = bpp == 4;
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) layout.width, (int) numRows, false);
    image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    adviseHugePages (pixels.data, (size_t) pixels.lineStride * (size_t) pixels.height);

    std::vector<juce::uint8> zeroRow (rowBytes, 0);
    const juce::uint8* previous = zeroRow.data();

    for (int y = 0; y < (int) numRows; ++y)
    {
        auto* row = filtered + (size_t) y * (rowBytes + 1);

        if (! quorvex::png::unfilterRow (row[0], row + 1, previous, rowBytes, bpp))
            return {};

        const auto* src = row + 1;
        auto* dest = pixels.getLinePointer (y);

        if (hasAlpha && image.hasAlphaChannel())
        {
            for (juce::uint32 x = 0; x < layout.width; ++x, src += 4, dest += pixels.pixelStride)
            {
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (dest);
                pixel->setARGB (src[3], src[0], src[1], src[2]);
                pixel->premultiply();
            }
        }
        else
        {
            for (juce::uint32 x = 0; x < layout.width; ++x, src += bpp, dest += pixels.pixelStride)
                reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (0, src[0], src[1], src[2]);
        }

        previous = row + 1;
    }

    return image;
}

juce::Image decodeRgbOrRgba (const PngLayout& layout)
{
    std::vector<juce::uint8> joined;
    const auto [stream, streamSize] = zlibStream (layout, joined);

    const auto rowBytes = (size_t) layout.width * (size_t) layout.bytesPerPixel;
    const auto filteredSize = (rowBytes + 1) * layout.height;
    const auto filtered = allocateLarge (filteredSize);

    if (filtered == nullptr || ! quorvex::png::inflateExactly (stream, streamSize, filtered.get(), filteredSize))
        return {};

    return unfilteredImage (layout, filtered.get(), layout.height);
}

// One frame of an indexed strip: only its part of the stream is inflated. Null when the index does
// not hold what it says (the caller then decodes the strip whole).
juce::Image decodeIndexedFrame (const PngLayout& layout, int index)
{
    std::vector<juce::uint8> joined;
    const auto [stream, streamSize] = zlibStream (layout, joined);

    const auto frame = (size_t) index;
    const auto start = layout.frameOffsets[frame];
    const auto end = frame + 1 < layout.frameOffsets.size() ? layout.frameOffsets[frame + 1]
                                                             : streamSize - juce::jmin ((size_t) 4, streamSize);   // the checksum

    if (start >= end || end > streamSize)
        return {};

    const auto rowBytes = (size_t) layout.width * (size_t) layout.bytesPerPixel;
    std::vector<juce::uint8> filtered ((rowBytes + 1) * layout.rowsPerFrame);

    if (! quorvex::png::inflateBetweenFlushPoints (stream + start, end - start, filtered.data(), filtered.size()))
        return {};

    // The frame's first row must not depend on the previous frame's last one.
    if (filtered[0] > 1)
        return {};

    return unfilteredImage (layout, filtered.data(), layout.rowsPerFrame);
}
} // namespace

juce::Image decodePng (const void* data, size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes == 0)
        return {};

    PngLayout layout;

    switch (readLayout (static_cast<const juce::uint8*> (data), sizeInBytes, layout))
    {
        case LayoutResult::decodable:  return decodeRgbOrRgba (layout);
        case LayoutResult::damaged:    return {};
        case LayoutResult::otherKind:  break;
    }

    return juce::ImageFileFormat::loadFrom (data, sizeInBytes);
}

juce::Image loadEmbeddedImage (const char* resourceName)
{
    int sizeInBytes = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, sizeInBytes);

    if (data == nullptr)
        return {};

    // The key juce::ImageCache::getFromMemory would use, so both routes share one decoded copy.
    const auto cacheKey = (juce::int64) (juce::pointer_sized_int) data;
    auto image = juce::ImageCache::getFromHashCode (cacheKey);

    if (image.isNull())
    {
        image = decodePng (data, (size_t) sizeInBytes);
        juce::ImageCache::addImageToCache (image, cacheKey);
    }

    return image;
}

juce::Image loadEmbeddedFrame (const char* resourceName, int index, int numFrames)
{
    int sizeInBytes = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, sizeInBytes);

    if (data == nullptr || numFrames < 1 || index < 0 || index >= numFrames)
        return {};

    // Keyed inside the resource's own bytes, so no other resource's key can be the same.
    const auto cacheKey = (juce::int64) (juce::pointer_sized_int) data + 1 + index;
    auto frame = juce::ImageCache::getFromHashCode (cacheKey);

    if (frame.isValid())
        return frame;

    PngLayout layout;

    if (readLayout (reinterpret_cast<const juce::uint8*> (data), (size_t) sizeInBytes, layout) == LayoutResult::decodable
         && layout.frameOffsets.size() == (size_t) numFrames)
    {
        frame = decodeIndexedFrame (layout, index);
    }

    if (frame.isNull())
    {
        // Any other strip: decoded whole once, and the frame is a view of it.
        const auto strip = loadEmbeddedImage (resourceName);

        if (strip.isNull())
            return {};

        const auto frameHeight = strip.getHeight() / numFrames;
        frame = strip.getClippedImage ({ 0, (index * strip.getHeight()) / numFrames, strip.getWidth(), frameHeight });
    }

    juce::ImageCache::addImageToCache (frame, cacheKey);
    return frame;
}
