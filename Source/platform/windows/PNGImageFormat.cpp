// juce::PNGImageFormat for the Windows build.
//
// Debian's JUCE has its bundled libpng removed (it links the system's on Linux), and Debian has no
// MinGW libpng, so the Windows build compiles this file in place of the framework's PNG loader
// (cmake/WindowsJuceGraphics.cmake makes the copy of juce_graphics that includes it). It is part
// of that module's source: juce_graphics.cpp includes it at file scope, after the module's own
// headers. It decodes every kind of PNG into the same pixels as the framework's libpng route:
// all colour types and bit depths, tRNS transparency, Adam7 interlacing; 16-bit samples keep their
// high byte, gamma and colour chunks are ignored (as there). It writes 8-bit RGB or RGBA.

#include "../../ui/PngCodec.h"

#include <vector>

namespace juce
{
namespace QuorvexPNG
{
using namespace quorvex::png;

// Values taken from the IHDR chunk. Width and height are big-endian 32-bit words in the file; the
// depth, colour type and interlace method are one byte each.
struct Header
{
    uint32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
};

// Samples per pixel for each PNG colour type. decode rejects unknown types through isValidDepth
// before it calls this, so the 0 result never reaches the size arithmetic.
int channelsOf (int colourType) noexcept
{
    switch (colourType)
    {
        case 0: return 1;   // grey
        case 2: return 3;   // RGB
        case 3: return 1;   // palette index
        case 4: return 2;   // grey + alpha
        case 6: return 4;   // RGBA
        default: return 0;
    }
}

// The bit depths the PNG standard permits for each colour type. Any other colour type fails here,
// so decode also rejects unknown types through this check.
bool isValidDepth (int colourType, int bitDepth) noexcept
{
    switch (colourType)
    {
        case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
        case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
        case 2: case 4: case 6: return bitDepth == 8 || bitDepth == 16;
        default: return false;
    }
}

// One interlace pass: its first column and row, then its column and row step. adam7 lists the
// seven standard passes in order. wholeImage is a single pass over every pixel, which lets
// non-interlaced images run through the same loops.
struct Pass { uint32 x0, y0, dx, dy; };
constexpr Pass adam7[] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 },
                           { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
constexpr Pass wholeImage[] = { { 0, 0, 1, 1 } };

// The number of pixels a pass covers along one side, rounded up. For example, width 10, start 4
// and step 8 give (10 - 4 + 7) / 8 = 1, which is column 4 alone. Width 3 with start 4 gives 0, and
// the pass is skipped.
size_t passLength (uint32 size, uint32 start, uint32 step) noexcept
{
    return size > start ? (size - start + step - 1) / step : 0;
}

// One sample of a row (of any bit depth), as stored.
uint32 sampleAt (const uint8* row, size_t index, int bitDepth) noexcept
{
    if (bitDepth == 8)  return row[index];
    if (bitDepth == 16) return ((uint32) row[2 * index] << 8) | row[2 * index + 1];

    // Sub-byte samples are packed from the most significant bit down. For example, at depth 2,
    // index 5 has bitPos 10, so it is in byte 1 with shift 8 - 2 - 2 = 4 and mask 3.
    const auto bitPos = index * (size_t) bitDepth;
    const auto shift = 8 - bitDepth - (int) (bitPos % 8);
    return ((uint32) row[bitPos / 8] >> shift) & ((1u << bitDepth) - 1u);
}

// A sample scaled to 8 bits: small depths are spread over 0..255, 16-bit ones keep the high byte.
uint8 to8Bits (uint32 sample, int bitDepth) noexcept
{
    if (bitDepth == 16) return (uint8) (sample >> 8);
    if (bitDepth == 8)  return (uint8) sample;
    // Depths 1, 2 and 4 are scaled to the full range. For example, depth 4 value 9 gives 9 * 255 /
    // 15 = 153, and depth 1 gives 0 or 255.
    return (uint8) (sample * 255u / ((1u << bitDepth) - 1u));
}

Image decode (const uint8* data, size_t size)
{
    // The data must hold the signature and a whole IHDR chunk: 4 length bytes, 4 type bytes, the
    // 13-byte body and a 4-byte CRC, which is 12 + 13. IHDR must be the first chunk and declare
    // exactly 13 bytes.
    if (size < signatureSize + 12 + 13 || std::memcmp (data, signature, signatureSize) != 0
         || std::memcmp (data + signatureSize + 4, "IHDR", 4) != 0 || readBigEndian32 (data + signatureSize) != 13)
        return {};

    const auto* ihdr = data + signatureSize + 8;
    Header h;
    h.width = readBigEndian32 (ihdr);
    h.height = readBigEndian32 (ihdr + 4);
    h.bitDepth = ihdr[8];
    h.colourType = ihdr[9];
    // ihdr[10] and ihdr[11] are the compression and filter methods, and the check below requires
    // both to be 0.
    h.interlace = ihdr[12];

    // The framework's libpng settings allow a million pixels a side; the image's int strides less.
    if (h.width == 0 || h.height == 0 || h.width > 1000000 || h.height > 1000000
         || (uint64) h.width * h.height > (uint64) 1 << 28
         || ! isValidDepth (h.colourType, h.bitDepth) || ihdr[10] != 0 || ihdr[11] != 0 || h.interlace > 1)
        return {};

    // All IDAT bodies are appended into one zlib stream. A later PLTE or tRNS chunk replaces an
    // earlier one.
    std::vector<uint8> stream, palette, transparency;

    // Each chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, which is why 12 is
    // added to the body length. CRCs are not checked, and chunk types other than these four are
    // stepped over.
    for (size_t pos = signatureSize + 12 + 13;;)
    {
        if (pos + 12 > size)
            return {};    // ended before IEND

        const auto length = (size_t) readBigEndian32 (data + pos);
        const auto* type = data + pos + 4;
        const auto* body = data + pos + 8;

        // The check subtracts from size rather than adding to pos, so a huge declared length
        // cannot wrap around. The earlier test already guarantees that pos + 12 <= size.
        if (length > size - pos - 12)
            return {};

        if (std::memcmp (type, "IDAT", 4) == 0)
            stream.insert (stream.end(), body, body + length);
        else if (std::memcmp (type, "PLTE", 4) == 0)
            palette.assign (body, body + length);
        else if (std::memcmp (type, "tRNS", 4) == 0)
            transparency.assign (body, body + length);
        else if (std::memcmp (type, "IEND", 4) == 0)
            break;

        pos += length + 12;
    }

    const auto paletteSize = palette.size() / 3;

    // A palette image needs a non-empty palette made of whole RGB triples, with at most 256
    // entries.
    if (stream.empty() || (h.colourType == 3 && (paletteSize == 0 || palette.size() % 3 != 0 || paletteSize > 256)))
        return {};

    const auto channels = channelsOf (h.colourType);
    const auto bitsPerPixel = (size_t) (channels * h.bitDepth);
    // The distance back to the matching byte of the previous pixel, used by the Sub, Average and
    // Paeth filters. It is never less than 1. For example, 16-bit RGBA gives 64 / 8 = 8, and 2-bit
    // grey gives 1.
    const auto filterStep = (int) std::max<size_t> (1, bitsPerPixel / 8);
    const bool interlaced = h.interlace == 1;
    const auto* passes = interlaced ? adam7 : wholeImage;
    const int numPasses = interlaced ? 7 : 1;

    // The inflated size is the sum over non-empty passes of rows × (1 filter-type byte + packed
    // row bytes). For example, a non-interlaced 10×3 8-bit RGB image needs 3 × (1 + 30) = 93
    // bytes.
    size_t filteredSize = 0;
    for (int p = 0; p < numPasses; ++p)
    {
        const auto w = passLength (h.width, passes[p].x0, passes[p].dx), rows = passLength (h.height, passes[p].y0, passes[p].dy);
        if (w > 0 && rows > 0)
            filteredSize += rows * (1 + (w * bitsPerPixel + 7) / 8);
    }

    std::vector<uint8> filtered (filteredSize);
    // If inflateExactly reports failure, the image is null.
    if (! inflateExactly (stream.data(), stream.size(), filtered.data(), filteredSize))
        return {};

    // tRNS: an alpha per palette entry, or one colour (grey or RGB, as stored) that is transparent.
    const bool hasTransparency = ! transparency.empty() && (h.colourType == 3
                                                            || (h.colourType == 0 && transparency.size() >= 2)
                                                            || (h.colourType == 2 && transparency.size() >= 6));
    // key(i) reads the i-th big-endian 16-bit value of tRNS. It is compared with the raw sample
    // before scaling, so the grey and RGB keys match at the stored bit depth.
    const auto key = [&] (int i) { return ((uint32) transparency[(size_t) (2 * i)] << 8) | transparency[(size_t) (2 * i + 1)]; };
    // Colour types 4 and 6 have bit value 4 set, which marks a stored alpha channel.
    const bool hasAlpha = (h.colourType & 4) != 0 || hasTransparency;

    // 8-bit RGBA, row after row, as the framework's libpng route produces it.
    std::vector<uint8> rgba ((size_t) h.width * h.height * 4);
    // passData walks the inflated buffer one pass after another, in the same order in which the
    // sizes were added up above.
    const auto* passData = filtered.data();

    for (int p = 0; p < numPasses; ++p)
    {
        const auto& pass = passes[p];
        const auto w = passLength (h.width, pass.x0, pass.dx), rows = passLength (h.height, pass.y0, pass.dy);
        if (w == 0 || rows == 0)
            continue;

        const auto rowBytes = (w * bitsPerPixel + 7) / 8;
        // Filters refer to the row above within the same pass, so the first row of each pass is
        // unfiltered against a row of zeros.
        std::vector<uint8> zeroRow (rowBytes, 0);
        const uint8* previous = zeroRow.data();

        for (size_t passRow = 0; passRow < rows; ++passRow, passData += rowBytes + 1)
        {
            // Rows are unfiltered in place in the filtered buffer. This leaves previous pointing
            // at the already-restored bytes of the row above, which the next row's filter needs.
            auto* row = const_cast<uint8*> (passData) + 1;
            if (! unfilterRow (passData[0], row, previous, rowBytes, filterStep))
                return {};
            previous = row;

            // Pass-local positions map back to image coordinates. For example, in the third Adam7
            // pass (x0 0, y0 4, dx 4, dy 8), passRow 1 and i 2 land on pixel (8, 12).
            const auto y = pass.y0 + passRow * pass.dy;
            for (size_t i = 0; i < w; ++i)
            {
                auto* out = rgba.data() + ((size_t) y * h.width + pass.x0 + i * pass.dx) * 4;
                // first is the index of this pixel's first sample within the row, counted in
                // samples rather than bytes.
                const auto first = i * (size_t) channels;

                switch (h.colourType)
                {
                    case 0:
                    {
                        const auto grey = sampleAt (row, first, h.bitDepth);
                        out[0] = out[1] = out[2] = to8Bits (grey, h.bitDepth);
                        out[3] = hasTransparency && grey == key (0) ? 0 : 255;
                        break;
                    }
                    case 2:
                    {
                        const auto r = sampleAt (row, first, h.bitDepth), g = sampleAt (row, first + 1, h.bitDepth),
                                   b = sampleAt (row, first + 2, h.bitDepth);
                        out[0] = to8Bits (r, h.bitDepth);
                        out[1] = to8Bits (g, h.bitDepth);
                        out[2] = to8Bits (b, h.bitDepth);
                        out[3] = hasTransparency && r == key (0) && g == key (1) && b == key (2) ? 0 : 255;
                        break;
                    }
                    case 3:
                    {
                        const auto index = sampleAt (row, first, h.bitDepth);
                        if (index >= paletteSize)
                            return {};    // an index past the palette: damaged
                        std::memcpy (out, palette.data() + 3 * index, 3);
                        // tRNS gives alphas for the leading palette entries only. Entries beyond
                        // its length stay opaque.
                        out[3] = index < transparency.size() ? transparency[index] : 255;
                        break;
                    }
                    case 4:
                        out[0] = out[1] = out[2] = to8Bits (sampleAt (row, first, h.bitDepth), h.bitDepth);
                        out[3] = to8Bits (sampleAt (row, first + 1, h.bitDepth), h.bitDepth);
                        break;
                    // Only colour type 6 (RGBA) reaches this branch, because isValidDepth rejected
                    // every other type.
                    default:
                        for (int c = 0; c < 4; ++c)
                            out[c] = to8Bits (sampleAt (row, first + (size_t) c, h.bitDepth), h.bitDepth);
                        break;
                }
            }
        }
    }

    // As the framework's PNG loader fills its image.
    Image image (hasAlpha ? Image::ARGB : Image::RGB, (int) h.width, (int) h.height, hasAlpha);
    // The property is taken from the created image, so it follows the format that was actually
    // chosen.
    image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());
    const bool imageHasAlpha = image.hasAlphaChannel();
    const Image::BitmapData pixels (image, Image::BitmapData::writeOnly);

    for (int y = 0; y < (int) h.height; ++y)
    {
        const auto* src = rgba.data() + (size_t) y * h.width * 4;
        auto* dest = pixels.getLinePointer (y);

        for (uint32 x = 0; x < h.width; ++x, src += 4, dest += pixels.pixelStride)
        {
            if (imageHasAlpha)
            {
                // ARGB images hold premultiplied pixels, so the straight values are stored first
                // and then multiplied by alpha.
                reinterpret_cast<PixelARGB*> (dest)->setARGB (src[3], src[0], src[1], src[2]);
                reinterpret_cast<PixelARGB*> (dest)->premultiply();
            }
            else
            {
                reinterpret_cast<PixelRGB*> (dest)->setARGB (0, src[0], src[1], src[2]);
            }
        }
    }

    return image;
}

void writeChunk (OutputStream& out, const char* type, const uint8* body, size_t length)
{
    // A chunk is its length as a big-endian word, its type, its body, and then a CRC computed over
    // the type and body.
    out.writeIntBigEndian ((int) length);
    out.write (type, 4);
    if (length > 0)
        out.write (body, length);

    auto crc = crc32 (0, reinterpret_cast<const Bytef*> (type), 4);
    crc = crc32 (crc, body, (uInt) length);
    out.writeIntBigEndian ((int) crc);
}

// 8-bit RGBA when the image has alpha (unpremultiplied), else RGB; every row unfiltered.
bool encode (const Image& image, OutputStream& out)
{
    const auto width = image.getWidth(), height = image.getHeight();
    if (width <= 0 || height <= 0)
        return false;

    const bool withAlpha = image.hasAlphaChannel();
    const auto bytesPerPixel = withAlpha ? 4 : 3;
    const auto rowBytes = (size_t) width * (size_t) bytesPerPixel;
    // Each row is preceded by filter type 0 (None), so the raw data takes height × (rowBytes + 1)
    // bytes.
    std::vector<uint8> raw ((rowBytes + 1) * (size_t) height);
    const Image::BitmapData pixels (image, Image::BitmapData::readOnly);

    for (int y = 0; y < height; ++y)
    {
        auto* row = raw.data() + (size_t) y * (rowBytes + 1);
        *row++ = 0;

        for (int x = 0; x < width; ++x)
        {
            // getPixelColour undoes the premultiplication, which gives PNG the straight alpha it
            // stores.
            auto colour = pixels.getPixelColour (x, y);    // unpremultiplied
            *row++ = colour.getRed();
            *row++ = colour.getGreen();
            *row++ = colour.getBlue();
            if (withAlpha)
                *row++ = colour.getAlpha();
        }
    }

    // compressBound gives zlib's worst-case output size. compress2 then replaces compressedSize
    // with the number of bytes actually written.
    auto compressedSize = compressBound ((uLong) raw.size());
    std::vector<uint8> compressed (compressedSize);
    if (compress2 (compressed.data(), &compressedSize, raw.data(), (uLong) raw.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;

    uint8 header[13];
    for (int i = 0; i < 4; ++i)
    {
        // Width and height are written big-endian into IHDR bytes 0–3 and 4–7.
        header[i] = (uint8) ((uint32) width >> (24 - 8 * i));
        header[4 + i] = (uint8) ((uint32) height >> (24 - 8 * i));
    }
    // Bit depth 8 with colour type 6 (RGBA) or 2 (RGB). Compression, filter and interlace methods
    // are all 0.
    header[8] = 8;
    header[9] = withAlpha ? 6 : 2;
    header[10] = header[11] = header[12] = 0;

    out.write (signature, signatureSize);
    writeChunk (out, "IHDR", header, sizeof (header));
    writeChunk (out, "IDAT", compressed.data(), compressedSize);
    writeChunk (out, "IEND", nullptr, 0);
    return true;
}
} // namespace QuorvexPNG

//==============================================================================
PNGImageFormat::PNGImageFormat()    {}
PNGImageFormat::~PNGImageFormat()   {}

String PNGImageFormat::getFormatName()                   { return "PNG"; }
bool PNGImageFormat::usesFileExtension (const File& f)   { return f.hasFileExtension ("png"); }

bool PNGImageFormat::canUnderstand (InputStream& in)
{
    char header[4];
    // Only bytes 1–3, "PNG", are compared; the first signature byte is not checked.
    return in.read (header, 4) == 4 && header[1] == 'P' && header[2] == 'N' && header[3] == 'G';
}

Image PNGImageFormat::decodeImage (InputStream& in)
{
    MemoryBlock data;
    in.readIntoMemoryBlock (data);
    // The rest of the stream is read into memory first. Any malformed data gives a null Image
    // rather than an error.
    return QuorvexPNG::decode (static_cast<const uint8*> (data.getData()), data.getSize());
}

bool PNGImageFormat::writeImageToStream (const Image& image, OutputStream& out)
{
    return QuorvexPNG::encode (image, out);
}

} // namespace juce
