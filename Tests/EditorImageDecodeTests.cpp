// The window's PNG decoder must give exactly the framework decoder's pixels: checked on every image
// compiled into the plug-in, and on PNGs made here that use every row filter, several data chunks,
// both colour types it decodes itself, and files it must hand over or refuse.
#include "ui/EmbeddedImage.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
::testing::AssertionResult samePixels (const juce::Image& expected, const juce::Image& actual)
{
    // A difference in null-ness fails at once; from here on both images are compared by format and
    // bounds, and a pass needs the same pixel format and the same rectangle.
    if (expected.isNull() != actual.isNull())
        return ::testing::AssertionFailure() << "one image is null";
    // Format and bounds must match before any row is read, so both bitmaps share width, height and
    // pixel stride, and the single rowBytes length below fits both.
    if (expected.getFormat() != actual.getFormat() || expected.getBounds() != actual.getBounds())
        return ::testing::AssertionFailure() << "format or size differs: " << (int) expected.getFormat() << " "
                                             << expected.getWidth() << "x" << expected.getHeight() << " vs "
                                             << (int) actual.getFormat() << " " << actual.getWidth() << "x" << actual.getHeight();

    const juce::Image::BitmapData a (expected, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (actual, juce::Image::BitmapData::readOnly);
    // Only width times pixelStride bytes per row are compared, never the whole line stride, so
    // padding at the end of a line cannot cause a difference; a 37-pixel row with a pixel stride
    // of 4 compares 148 bytes.
    const auto rowBytes = (size_t) a.width * (size_t) a.pixelStride;

    for (int y = 0; y < a.height; ++y)
        if (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), rowBytes) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";

    return ::testing::AssertionSuccess();
}

// A PNG written here, row filter by row filter: filter of row y = filters[y % filters.size()].
std::vector<juce::uint8> makePng (int width, int height, int colourType, const std::vector<int>& filters,
                                  size_t chunkSize, juce::uint32 seed)
{
    // Colour type 6 is PNG's 8-bit RGBA with four bytes a pixel; any other type is written with
    // three bytes a pixel, as for RGB (colour type 2).
    const int bpp = colourType == 6 ? 4 : 3;
    const auto rowBytes = (size_t) width * (size_t) bpp;

    // Smooth gradients with noise, plus fully transparent and fully opaque runs for RGBA.
    std::mt19937 random (seed);
    std::vector<juce::uint8> pixels (rowBytes * (size_t) height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bpp; ++c)
            {
                // Each channel rises by 7 per column and 3 per row, with an offset of 50 per
                // channel. The sum wraps at 256 and gets noise from -4 to 4, and jlimit then
                // clamps it to 0..255. For example, x = 10, y = 2, c = 1 gives 126 plus noise.
                int v = (x * 7 + y * 3 + c * 50) % 256 + (int) (random() % 9) - 4;
                // Alpha replaces the gradient: 0 in the left quarter and 255 beyond three
                // quarters, random in between. With width 37, columns 0 to 8 are transparent and
                // columns 28 to 36 are opaque.
                if (c == 3)
                    v = x < width / 4 ? 0 : (x > width * 3 / 4 ? 255 : (int) (random() % 256));
                pixels[(size_t) y * rowBytes + (size_t) x * (size_t) bpp + (size_t) c] = (juce::uint8) juce::jlimit (0, 255, v);
            }

    std::vector<juce::uint8> filtered;
    for (int y = 0; y < height; ++y)
    {
        // Filters cycle through the list row by row, so { 0, 1, 2, 3, 4 } on 29 rows gives row 7
        // filter 2.
        const auto filter = filters[(size_t) y % filters.size()];
        // Each stored row begins with its filter byte, as the PNG format requires ahead of the
        // row's bytes.
        filtered.push_back ((juce::uint8) filter);
        const auto* row = pixels.data() + (size_t) y * rowBytes;
        // The first row has no row above it, so b and c read as zero. This is the implicit zero
        // row that the "up" case relies on.
        const auto* up = y > 0 ? row - rowBytes : nullptr;

        for (size_t i = 0; i < rowBytes; ++i)
        {
            // a, b and c are the same channel one pixel to the left, directly above, and
            // above-left, each found bpp bytes back; outside the image they are zero.
            const int a = i >= (size_t) bpp ? row[i - (size_t) bpp] : 0;
            const int b = up != nullptr ? up[i] : 0;
            const int c = (up != nullptr && i >= (size_t) bpp) ? up[i - (size_t) bpp] : 0;
            int predictor = 0;
            switch (filter)
            {
                case 1: predictor = a; break;
                case 2: predictor = b; break;
                // The average is halved as an integer, so a = 200 and b = 51 give 125.
                case 3: predictor = (a + b) / 2; break;
                case 4:
                {
                    // Paeth predicts with whichever of a, b and c lies nearest to a + b - c, with
                    // ties going to a and then b. With a = 10, b = 20 and c = 15, p is 15 and the
                    // distances are 5, 5 and 0, so c is chosen.
                    const int p = a + b - c, pa = std::abs (p - a), pb = std::abs (p - b), pc = std::abs (p - c);
                    predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                // Filter 0, and any number past 4 (such as the 5 in the damaged-file test), stores
                // the raw bytes; only the filter byte then marks the row.
                default: break;
            }
            // The byte cast wraps the difference modulo 256, so a byte of 3 with predictor 10 is
            // stored as 249.
            filtered.push_back ((juce::uint8) (row[i] - predictor));
        }
    }

    // The rows are zlib-compressed at level 6 into a buffer sized by libdeflate's bound. The
    // buffer is then shrunk to the bytes actually written.
    auto* compressor = libdeflate_alloc_compressor (6);
    std::vector<juce::uint8> compressed (libdeflate_zlib_compress_bound (compressor, filtered.size()));
    compressed.resize (libdeflate_zlib_compress (compressor, filtered.data(), filtered.size(),
                                                 compressed.data(), compressed.size()));
    libdeflate_free_compressor (compressor);

    std::vector<juce::uint8> png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    auto put32 = [&] (juce::uint32 v) { for (int s = 24; s >= 0; s -= 8) png.push_back ((juce::uint8) (v >> s)); };
    // A chunk is length, type, data and then a CRC-32. The CRC covers type and data only, so it
    // starts at the type's offset and spans size + 4 bytes.
    auto chunk = [&] (const char* type, const juce::uint8* data, size_t size)
    {
        put32 ((juce::uint32) size);
        const auto start = png.size();
        png.insert (png.end(), type, type + 4);
        png.insert (png.end(), data, data + size);
        put32 ((juce::uint32) libdeflate_crc32 (0, png.data() + start, size + 4));
    };

    // IHDR holds the width and height big-endian, a bit depth of 8 and the colour type, followed
    // by compression, filter and interlace methods of zero.
    const juce::uint8 header[] = { (juce::uint8) (width >> 24), (juce::uint8) (width >> 16), (juce::uint8) (width >> 8), (juce::uint8) width,
                                   (juce::uint8) (height >> 24), (juce::uint8) (height >> 16), (juce::uint8) (height >> 8), (juce::uint8) height,
                                   8, (juce::uint8) colourType, 0, 0, 0 };
    chunk ("IHDR", header, sizeof (header));
    // The stream is split into IDAT chunks of at most chunkSize bytes, and the decoder must join
    // them back together. With 100 bytes a chunk, the last one carries the remainder.
    for (size_t pos = 0; pos < compressed.size(); pos += chunkSize)
        chunk ("IDAT", compressed.data() + pos, std::min (chunkSize, compressed.size() - pos));
    chunk ("IEND", nullptr, 0);
    return png;
}

juce::Image frameworkDecode (const std::vector<juce::uint8>& png)
{
    return juce::ImageFileFormat::loadFrom (png.data(), png.size());
}
} // namespace

TEST (EmbeddedImageDecoding, EveryCompiledInImageDecodesToTheFrameworksPixels)
{
    // Every resource whose name ends in _png is compared with the framework's decoding. The lower
    // bound on the count keeps an empty or renamed resource list from passing.
    int checked = 0;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name (BinaryData::namedResourceList[i]);
        if (! name.endsWith ("_png"))
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
        const auto expected = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        ASSERT_TRUE (expected.isValid()) << name;
        EXPECT_TRUE (samePixels (expected, decodePng (data, (size_t) size))) << name;
        ++checked;
    }
    EXPECT_GE (checked, 14);
}

TEST (EmbeddedImageDecoding, EveryRowFilterAndChunkingGivesTheFrameworksPixels)
{
    struct Case { int width, height, colourType; std::vector<int> filters; size_t chunkSize; };
    const Case cases[] = {
        { 37, 29, 6, { 0, 1, 2, 3, 4 }, 1 << 20 },     // every filter, RGBA, one data chunk
        { 37, 29, 2, { 4, 3, 2, 1, 0 }, 1 << 20 },     // RGB
        { 64, 40, 6, { 4 }, 100 },                      // Paeth everywhere, many small chunks
        { 1, 5, 6, { 3, 1, 4 }, 7 },                    // one pixel wide
        { 200, 3, 2, { 2, 2, 2 }, 1 << 20 },            // "up" from the first row's implicit zero row
    };

    // Each case gets its own seed, so the cases' noise differs while every run stays reproducible.
    juce::uint32 seed = 1;
    for (const auto& c : cases)
    {
        const auto png = makePng (c.width, c.height, c.colourType, c.filters, c.chunkSize, seed++);
        const auto expected = frameworkDecode (png);
        ASSERT_TRUE (expected.isValid());
        EXPECT_TRUE (samePixels (expected, decodePng (png.data(), png.size())))
            << c.width << "x" << c.height << " colour type " << c.colourType;
    }
}

// (The framework's own decoder aborts the process on some damaged files, so a damaged file of a kind
// decoded here must never be handed over to it.)
TEST (EmbeddedImageDecoding, DamagedFilesGiveNullImagesAndOtherKindsAreHandedOver)
{
    const auto png = makePng (16, 16, 6, { 0, 1, 2, 3, 4 }, 1 << 20, 7);
    // The undamaged file must decode first, so every null result below comes from the damage
    // alone.
    ASSERT_TRUE (decodePng (png.data(), png.size()).isValid());

    // Dropping 12 bytes removes the whole IEND chunk (length, type and CRC with no data). Half the
    // file cuts into the data. After the 8-byte signature and the 25-byte IHDR chunk, 40 bytes end
    // inside the first IDAT chunk's header.
    for (const auto keptBytes : { png.size() - 12, png.size() / 2, (size_t) 40 })
    {
        auto truncated = png;
        truncated.resize (keptBytes);
        EXPECT_TRUE (decodePng (truncated.data(), truncated.size()).isNull()) << keptBytes << " bytes";
    }

    auto flipped = png;
    flipped[png.size() / 2] ^= 0x5A;    // inside the compressed data: fails the stream's checksum
    EXPECT_TRUE (decodePng (flipped.data(), flipped.size()).isNull());

    // Row 2 uses filter 5, which lies outside the format's 0 to 4, so the decode must fail as a
    // whole rather than give a partial image.
    const auto unknownFilter = makePng (16, 16, 2, { 0, 0, 5 }, 1 << 20, 8);
    EXPECT_TRUE (decodePng (unknownFilter.data(), unknownFilter.size()).isNull());

    EXPECT_TRUE (decodePng (nullptr, 0).isNull());
    const char notAPng[] = "definitely not an image";
    EXPECT_TRUE (decodePng (notAPng, sizeof (notAPng)).isNull());

    // A kind this decoder leaves alone (the framework writes opaque images as palette or RGB with
    // transparency depending on content; here a grey 8 x 8 RGB) still decodes, through the framework.
    juce::Image grey (juce::Image::RGB, 8, 8, true);
    grey.clear (grey.getBounds(), juce::Colours::grey);
    juce::MemoryOutputStream written;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (grey, written));
    const auto expected = juce::ImageFileFormat::loadFrom (written.getData(), written.getDataSize());
    EXPECT_TRUE (samePixels (expected, decodePng (written.getData(), written.getDataSize())));
}

TEST (EmbeddedImageDecoding, LoadedResourcesAreSharedThroughTheImageCache)
{
    // The second load must return the very same pixel data, and so must getFromMemory for this
    // resource. One decoded copy is therefore shared through the image cache.
    const auto first = loadEmbeddedImage ("switch_a_png");
    const auto second = loadEmbeddedImage ("switch_a_png");
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getPixelData(), second.getPixelData()) << "one decoded copy";
    EXPECT_EQ (juce::ImageCache::getFromMemory (BinaryData::switch_a_png, BinaryData::switch_a_pngSize).getPixelData(),
               first.getPixelData()) << "the same entry that getFromMemory finds";
    EXPECT_TRUE (loadEmbeddedImage ("no_such_png").isNull());
}

TEST (EmbeddedImageDecoding, EachFrameOfAStripHasTheWholeStripsPixels)
{
    // The two large strips carry a frame index (only the frame drawn is inflated); the others are
    // decoded whole and viewed frame by frame. Either way a frame is those rows of the strip.
    const struct { const char* name; int frames; bool indexed; } strips[] {
        { "knob_drive_png", 60, true }, { "knob_output_png", 60, true }, { "knob_trim_png", 130, false },
    };

    for (const auto& s : strips)
    {
        SCOPED_TRACE (s.name);
        int size = 0;
        const auto* data = BinaryData::getNamedResource (s.name, size);
        const auto whole = decodePng (data, (size_t) size);
        ASSERT_TRUE (whole.isValid());
        // Frames are stacked vertically with equal heights: the strip's height divided by the
        // frame count, using integer division.
        const auto frameHeight = whole.getHeight() / s.frames;

        // Unused cache entries are released first, so the cache check after the loop sees only
        // what the frame loads left there.
        juce::ImageCache::releaseUnusedImages();
        // The first, second, middle and last frames are checked (0, 1, 30 and 59 for 60 frames).
        // Each must equal the strip's rows from index times frameHeight.
        for (const int index : { 0, 1, s.frames / 2, s.frames - 1 })
        {
            const auto frame = loadEmbeddedFrame (s.name, index, s.frames);
            ASSERT_TRUE (frame.isValid()) << index;
            EXPECT_TRUE (samePixels (whole.getClippedImage ({ 0, index * frameHeight, whole.getWidth(), frameHeight }), frame))
                << "frame " << index;
        }

        // The cache is looked up under the resource's address. Indexed strips must be absent, and
        // whole-decoded strips present.
        const auto cachedStrip = juce::ImageCache::getFromHashCode ((juce::int64) (juce::pointer_sized_int) data);
        EXPECT_EQ (cachedStrip.isNull(), s.indexed) << "an indexed strip is never decoded whole";
    }

    // Index 60 of 60 is one past the last frame and must give a null image, as must an unknown
    // name.
    EXPECT_TRUE (loadEmbeddedFrame ("knob_drive_png", 60, 60).isNull()) << "past the last frame";
    EXPECT_TRUE (loadEmbeddedFrame ("no_such_png", 0, 60).isNull());
}
