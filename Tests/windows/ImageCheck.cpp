// quorvex-image-check: the Windows build's image decoding, which is the project's own there
// (Source/platform/windows/PNGImageFormat.cpp, and EmbeddedImage.cpp inflating with zlib). image_check.sh
// compares what it decodes with ImageMagick's decoding of the same files on Linux.
//
//   quorvex-image-check OUTDIR [PNG...]
//
// Decodes every PNG compiled into the plug-in as the window does (loadEmbeddedImage) and every
// PNG file given through the framework's image formats, and writes each as OUTDIR/<file name>.argb:
// width and height (two little-endian int32) and the premultiplied pixels, 8-bit B, G, R, A.
// Also writes an opaque and a translucent image with the PNG format and reads them back.

#include "ui/EmbeddedImage.h"

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
int failures = 0;

void check (bool ok, const juce::String& what)
{
    std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what.toRawUTF8());
    failures += ok ? 0 : 1;
}

bool dump (const juce::Image& decoded, const juce::File& file)
{
    const auto image = decoded.convertedToFormat (juce::Image::ARGB);
    juce::MemoryOutputStream out;
    out.writeInt (image.getWidth());
    out.writeInt (image.getHeight());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    std::vector<juce::uint8> row ((size_t) image.getWidth() * 4);
    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto* p = reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            auto* bgra = row.data() + 4 * (size_t) x;
            bgra[0] = p->getBlue(); bgra[1] = p->getGreen(); bgra[2] = p->getRed(); bgra[3] = p->getAlpha();
        }
        out.write (row.data(), row.size());
    }
    return file.replaceWithData (out.getData(), out.getDataSize());
}

// Same size, format and stored (premultiplied) pixels.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.isNull() || b.isNull() || a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    const auto rowBytes = (size_t) (pa.pixelStride * a.getWidth());
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), rowBytes) != 0)
            return false;
    return true;
}

juce::Image writtenAndRead (const juce::Image& image)
{
    juce::PNGImageFormat png;
    juce::MemoryOutputStream written;
    if (! png.writeImageToStream (image, written))
        return {};
    juce::MemoryInputStream in (written.getData(), written.getDataSize(), false);
    return png.decodeImage (in);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: quorvex-image-check OUTDIR [PNG...]\n");
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto outDir = cwd.getChildFile (argv[1]);
    outDir.createDirectory();

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String fileName (BinaryData::originalFilenames[i]);
        if (! fileName.endsWithIgnoreCase (".png"))
            continue;
        const auto image = loadEmbeddedImage (BinaryData::namedResourceList[i]);
        check (image.isValid() && dump (image, outDir.getChildFile (fileName + ".argb")),
               "embedded " + fileName + " decodes (" + juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()) + ")");

        // The window's fast route (8-bit RGB and RGBA) and the framework's PNG format agree.
        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        check (samePixels (image, juce::ImageFileFormat::loadFrom (data, (size_t) size)),
               "embedded " + fileName + ": the framework's PNG format decodes the same pixels");
    }

    for (int i = 2; i < argc; ++i)
    {
        const auto file = cwd.getChildFile (argv[i]);
        const auto image = juce::ImageFileFormat::loadFrom (file);
        check (image.isValid() && dump (image, outDir.getChildFile (file.getFileName() + ".argb")),
               file.getFileName() + " decodes through the framework's image formats");
    }

    // Writing: an opaque image comes back exactly; a translucent one keeps its alpha exactly (its
    // colours pass through unpremultiplied 8-bit values, so they may move by a step).
    const auto opaque = loadEmbeddedImage ("background_png");
    check (opaque.isValid() && samePixels (opaque, writtenAndRead (opaque)), "an opaque image written as PNG reads back the same");

    const auto translucent = loadEmbeddedImage ("switch_a_png");
    const auto back = writtenAndRead (translucent);
    bool sameAlpha = translucent.isValid() && back.isValid() && back.getBounds() == translucent.getBounds();
    for (int y = 0; sameAlpha && y < translucent.getHeight(); ++y)
        for (int x = 0; sameAlpha && x < translucent.getWidth(); ++x)
            sameAlpha = back.getPixelAt (x, y).getAlpha() == translucent.getPixelAt (x, y).getAlpha();
    check (sameAlpha, "a translucent image written as PNG keeps its alpha");

    check (juce::ImageFileFormat::loadFrom ("not an image", 12).isNull(), "bytes that are no image give a null image");

    std::printf ("%d image check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
