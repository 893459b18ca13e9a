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
};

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

juce::Image decodeRgbOrRgba (const PngLayout& layout)
{
    // The whole zlib stream in one piece (usually it already is: one IDAT chunk).
    std::vector<juce::uint8> joined;
    const juce::uint8* stream = layout.idatChunks.front();
    size_t streamSize = layout.idatSizes.front();

    if (layout.idatChunks.size() > 1)
    {
        for (size_t i = 0; i < layout.idatChunks.size(); ++i)
            joined.insert (joined.end(), layout.idatChunks[i], layout.idatChunks[i] + layout.idatSizes[i]);
        stream = joined.data();
        streamSize = joined.size();
    }

    const auto bpp = layout.bytesPerPixel;
    const auto rowBytes = (size_t) layout.width * (size_t) bpp;
    const auto filteredSize = (rowBytes + 1) * layout.height;
    const auto filtered = allocateLarge (filteredSize);

    if (filtered == nullptr || ! quorvex::png::inflateExactly (stream, streamSize, filtered.get(), filteredSize))
        return {};

    const auto hasAlpha = bpp == 4;
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) layout.width, (int) layout.height, false);
    image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    adviseHugePages (pixels.data, (size_t) pixels.lineStride * (size_t) pixels.height);

    std::vector<juce::uint8> zeroRow (rowBytes, 0);
    const juce::uint8* previous = zeroRow.data();

    for (int y = 0; y < (int) layout.height; ++y)
    {
        auto* row = filtered.get() + (size_t) y * (rowBytes + 1);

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
