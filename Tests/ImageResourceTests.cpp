// The window's images as the plug-in embeds them: every PNG decodes, has the pixel size and frame
// count its drawing class cuts it by, and its frames come in the order the look-and-feels assume
// (the pointer of each knob strip sits where the value of that frame puts it, switches and keys
// differ between their two halves, the meter lights exactly its frame's rows).

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
struct ImageSpec
{
    const char* resource;
    int width, height, frames;
    bool opaque;     // decoded without an alpha channel
};

// Pixel sizes and frame counts as the editor, the look-and-feels and the meters cut them.
const ImageSpec imageSpecs[] = {
    { "background_png",      3840,  1600,   1, true  },
    { "knob_drive_png",       567, 33240,  60, false },
    { "knob_output_png",      382, 22500,  60, false },
    { "knob_trim_png",         64,  8320, 130, false },
    { "knob_lowpass_png",      64,  3840,  60, false },
    { "knob_small_png",        64,  3840,  60, false },
    { "switch_a_png",         172,   606,   2, false },
    { "switch_b_png",         172,   606,   2, false },
    { "switch_ultra_png",      99,   202,   2, false },
    { "button_save_png",       60,   120,   2, false },
    { "button_delete_png",     60,   120,   2, false },
    { "button_previous_png",   60,   120,   2, false },
    { "button_next_png",       60,   120,   2, false },
    { "meter_png",              4, 19740, 141, false },
};

juce::MemoryBlock resourceBytes (const char* name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

juce::Image decode (const char* name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

juce::Image frameOf (const juce::Image& strip, int index, int frames)
{
    const auto frameHeight = strip.getHeight() / frames;
    return strip.getClippedImage ({ 0, index * strip.getHeight() / frames, strip.getWidth(), frameHeight });
}

// Calls visit(x, y, colour) for every pixel of an image (colours unpremultiplied).
void forEachPixel (const juce::Image& image, const std::function<void (int, int, juce::Colour)>& visit)
{
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            visit (x, y, bitmap.getPixelColour (x, y));
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    bool same = a.getBounds() == b.getBounds();
    if (same)
    {
        const juce::Image::BitmapData other (b, juce::Image::BitmapData::readOnly);
        forEachPixel (a, [&] (int x, int y, juce::Colour c) { same = same && c == other.getPixelColour (x, y); });
    }
    return same;
}

// The knob pointers are the only near-white pixels of a knob frame; the angle of their centroid,
// clockwise from 12 o'clock, is where the knob points.
double pointerDegrees (const juce::Image& frame)
{
    double sumX = 0, sumY = 0, weight = 0;
    forEachPixel (frame, [&] (int x, int y, juce::Colour c) {
        if (c.getAlpha() > 200 && c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 180)
        {
            sumX += x + 0.5;
            sumY += y + 0.5;
            weight += 1.0;
        }
    });
    if (weight == 0)
        return std::nan ("");
    const auto dx = sumX / weight - frame.getWidth() / 2.0;
    const auto dy = sumY / weight - frame.getHeight() / 2.0;
    return juce::radiansToDegrees (std::atan2 (dx, -dy));
}

// The knobs travel 270 degrees, from 7:30 through 12 o'clock to 4:30.
double degreesForPosition (double p) { return -135.0 + 270.0 * p; }

// The value each frame stands for, inverting the look-and-feels' frame choice:
// big knobs ceil(p * 59); small and low-pass knobs ceil(p * 58) (the 60th frame repeats the end);
// the bipolar trim ceil(p * 128) above the middle, 64 - ceil(p * 128) at or below it.
double positionOfBigKnobFrame (int i)   { return i / 59.0; }
double positionOfSmallKnobFrame (int i) { return std::min (i / 58.0, 1.0); }
double positionOfTrimFrame (int i)      { return i <= 64 ? (64 - i) / 128.0 : std::min (i / 128.0, 1.0); }

// Counts the lit pixels of a value arc (the warm accent: strong red, little blue).
int litArcPixels (const juce::Image& frame)
{
    int count = 0;
    forEachPixel (frame, [&] (int, int, juce::Colour c) {
        if (c.getAlpha() > 128 && c.getRed() > 180 && c.getRed() - c.getBlue() > 120)
            ++count;
    });
    return count;
}
} // namespace

TEST (ImageResources, EveryImageDecodesWithItsSizeAndFrameCount)
{
    for (const auto& spec : imageSpecs)
    {
        SCOPED_TRACE (spec.resource);
        const auto bytes = resourceBytes (spec.resource);
        ASSERT_GT (bytes.getSize(), 0u);

        juce::PNGImageFormat png;
        juce::MemoryInputStream stream (bytes, false);
        EXPECT_TRUE (png.canUnderstand (stream));

        const auto image = decode (spec.resource);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), spec.width);
        EXPECT_EQ (image.getHeight(), spec.height);
        EXPECT_EQ (image.getHeight() % spec.frames, 0);
        EXPECT_EQ (image.hasAlphaChannel(), ! spec.opaque);
    }
}

TEST (ImageResources, KnobPointersMatchTheValueOfEachFrame)
{
    struct Strip
    {
        const char* resource;
        int frames;
        double (*positionOfFrame) (int);
        double toleranceDegrees;
    };
    const Strip strips[] = {
        { "knob_drive_png",   60, positionOfBigKnobFrame,   2.0 },
        { "knob_output_png",  60, positionOfBigKnobFrame,   2.0 },
        { "knob_trim_png",   130, positionOfTrimFrame,      5.0 },
        { "knob_small_png",   60, positionOfSmallKnobFrame, 5.0 },
        { "knob_lowpass_png", 60, positionOfSmallKnobFrame, 5.0 },
    };

    for (const auto& strip : strips)
    {
        const auto image = decode (strip.resource);
        ASSERT_TRUE (image.isValid()) << strip.resource;
        for (int i = 0; i < strip.frames; ++i)
        {
            const auto drawn = pointerDegrees (frameOf (image, i, strip.frames));
            EXPECT_NEAR (drawn, degreesForPosition (strip.positionOfFrame (i)), strip.toleranceDegrees)
                << strip.resource << " frame " << i;
        }
    }
}

TEST (ImageResources, ValueArcsLightInTheOrderOfTheirLookAndFeel)
{
    const auto lit = [] (const char* resource, int frames) {
        const auto image = decode (resource);
        std::vector<int> counts;
        for (int i = 0; i < frames; ++i)
            counts.push_back (litArcPixels (frameOf (image, i, frames)));
        return counts;
    };

    // High-pass and dry/wet: nothing lit at the start of the range, the arc grows with the value.
    const auto small = lit ("knob_small_png", 60);
    EXPECT_EQ (small.front(), 0);
    for (int i = 1; i <= 58; ++i)
        EXPECT_GT (small[(size_t) i], small[(size_t) i - 1]) << "knob_small frame " << i;

    // Low-pass: the same arc in the opposite order, fully lit at the start, dark at the end.
    const auto lowPass = lit ("knob_lowpass_png", 60);
    EXPECT_EQ (lowPass[58], 0);
    for (int i = 1; i <= 58; ++i)
        EXPECT_LT (lowPass[(size_t) i], lowPass[(size_t) i - 1]) << "knob_lowpass frame " << i;

    // Trim: frame 0 (the middle) dark; 1..64 light towards one end, 65..129 towards the other.
    const auto trim = lit ("knob_trim_png", 130);
    EXPECT_EQ (trim[0], 0);
    for (int i = 1; i <= 64; ++i)
        EXPECT_GT (trim[(size_t) i], trim[(size_t) i - 1]) << "knob_trim frame " << i;
    for (int i = 66; i <= 128; ++i)
        EXPECT_GT (trim[(size_t) i], trim[(size_t) i - 1]) << "knob_trim frame " << i;
    EXPECT_NEAR (trim[64], trim[128], trim[64] / 10);   // both ends fully lit, mirror images
}

TEST (ImageResources, TwoStateImagesDifferBetweenTheirHalves)
{
    for (const auto* resource : { "switch_a_png", "switch_b_png", "switch_ultra_png", "button_save_png",
                                  "button_delete_png", "button_previous_png", "button_next_png" })
    {
        const auto image = decode (resource);
        ASSERT_TRUE (image.isValid()) << resource;
        EXPECT_FALSE (samePixels (frameOf (image, 0, 2), frameOf (image, 1, 2))) << resource;
    }
}

TEST (ImageResources, MeterFrameLightsItsLowestRowsInRed)
{
    const auto strip = decode ("meter_png");
    ASSERT_TRUE (strip.isValid());
    const juce::Image::BitmapData bitmap (strip, juce::Image::BitmapData::readOnly);

    for (int f = 0; f < 141; ++f)
    {
        // frame f lights the lowest f - 1 rows above the frame's bottom row, nothing else
        const auto litRows = std::max (f - 1, 0);
        for (int row = 0; row < 140; ++row)
        {
            const bool shouldBeLit = row < 139 && row >= 139 - litRows;
            for (int x = 0; x < 4; ++x)
            {
                const auto c = bitmap.getPixelColour (x, f * 140 + row);
                if (shouldBeLit)
                {
                    ASSERT_EQ (c.getAlpha(), 255) << "frame " << f << " row " << row;
                    ASSERT_GE (c.getRed(), 0xB0);
                    ASSERT_EQ (c.getGreen(), 0);
                    ASSERT_LT (c.getBlue(), 0x50);
                }
                else
                {
                    ASSERT_EQ (c.getAlpha(), 0) << "frame " << f << " row " << row;
                }
            }
        }
    }
}
