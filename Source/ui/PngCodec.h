#pragma once
// PNG building blocks shared by the window's image decoder (EmbeddedImage.cpp) and, in the Windows
// build, by the framework's PNG format (Source/platform/windows/PNGImageFormat.cpp): the chunk layout, the
// row filters and the zlib stream. Free of JUCE, so that the Windows PNG format, which is compiled
// inside the framework's graphics module, can include it too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#if defined (_WIN32)
 // Windows: Debian has no MinGW build of libdeflate; zlib, linked statically, inflates there.
 #include <zlib.h>
#else
 #include <libdeflate.h>
#endif

namespace quorvex::png
{
inline constexpr std::uint8_t signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
inline constexpr std::size_t signatureSize = sizeof (signature);

inline std::uint32_t readBigEndian32 (const std::uint8_t* p) noexcept
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
}

inline int paethPredictor (int a, int b, int c) noexcept
{
    const auto p = a + b - c;
    const auto pa = std::abs (p - a), pb = std::abs (p - b), pc = std::abs (p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

/** Undoes one row's filter in place; previous is the unfiltered row above (all zeros for the
    first), bpp the bytes per complete pixel (1 for pixels smaller than a byte). */
inline bool unfilterRow (int filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes, int bpp) noexcept
{
    const auto step = (std::size_t) bpp;

    switch (filter)
    {
        case 0:
            return true;
        case 1:
            for (std::size_t i = step; i < rowBytes; ++i)
                row[i] = (std::uint8_t) (row[i] + row[i - step]);
            return true;
        case 2:
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] = (std::uint8_t) (row[i] + previous[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < rowBytes; ++i)
            {
                const int left = i >= step ? row[i - step] : 0;
                row[i] = (std::uint8_t) (row[i] + ((left + previous[i]) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < rowBytes; ++i)
            {
                const int left = i >= step ? row[i - step] : 0;
                const int upLeft = i >= step ? previous[i - step] : 0;
                row[i] = (std::uint8_t) (row[i] + paethPredictor (left, previous[i], upLeft));
            }
            return true;
        default:
            return false;
    }
}

/** Inflates a whole zlib stream that must give exactly outSize bytes (no more, no fewer). */
inline bool inflateExactly (const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) noexcept
{
#if defined (_WIN32)
    // zlib's one-call interface counts in uLong, 32 bits on Windows.
    if (inSize > std::numeric_limits<uLong>::max() || outSize > std::numeric_limits<uLong>::max())
        return false;

    auto produced = (uLongf) outSize;
    return uncompress (out, &produced, in, (uLong) inSize) == Z_OK && produced == outSize;
#else
    auto* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr)
        return false;

    const auto result = libdeflate_zlib_decompress (decompressor, in, inSize, out, outSize, nullptr);
    libdeflate_free_decompressor (decompressor);
    return result == LIBDEFLATE_SUCCESS;
#endif
}
/** Inflates one part of a zlib stream that lies between two full-flush points (raw deflate blocks
    that start on a byte boundary with an empty dictionary; the last part may end with the stream's
    final block) and must give exactly outSize bytes. */
inline bool inflateBetweenFlushPoints (const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) noexcept
{
#if defined (_WIN32)
    if (inSize > std::numeric_limits<uInt>::max() || outSize > std::numeric_limits<uInt>::max())
        return false;

    z_stream stream {};
    if (inflateInit2 (&stream, -MAX_WBITS) != Z_OK)
        return false;

    stream.next_in = const_cast<Bytef*> (in);
    stream.avail_in = (uInt) inSize;
    stream.next_out = out;
    stream.avail_out = (uInt) outSize;
    const auto result = inflate (&stream, Z_SYNC_FLUSH);
    const bool filled = stream.avail_out == 0 && (result == Z_OK || result == Z_STREAM_END);
    inflateEnd (&stream);
    return filled;
#else
    // libdeflate inflates whole streams only: the part, closed with an empty final stored block, is one.
    std::vector<std::uint8_t> closed (in, in + inSize);
    closed.insert (closed.end(), { 0x01, 0x00, 0x00, 0xff, 0xff });

    auto* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr)
        return false;

    std::size_t consumed = 0, produced = 0;
    const auto result = libdeflate_deflate_decompress_ex (decompressor, closed.data(), closed.size(), out, outSize,
                                                          &consumed, &produced);
    libdeflate_free_decompressor (decompressor);
    return result == LIBDEFLATE_SUCCESS && produced == outSize;
#endif
}

} // namespace quorvex::png
