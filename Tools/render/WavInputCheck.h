#pragma once

// What the renderer reads: a WAV file whose samples the framework's reader really decodes, with
// its data chunk inside the file. Everything else is refused with the reason, before any work.
//
// Decoded: integer PCM of 8, 16, 24 or 32 bits and 32-bit IEEE float, as plain format tags
// (1, 3) or as WAVE_FORMAT_EXTENSIBLE with the PCM or float sub-format, in RIFF or RF64 files.
// The framework's reader accepts other sizes (4, 12, 20 bits) but leaves their samples unread.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace render_wav
{
struct WavLayout
{
    int formatTag = 0;            // 1 PCM, 3 float (an extensible file's sub-format)
    int numChannels = 0;
    std::uint32_t sampleRate = 0;
    int bitsPerSample = 0;
    int bytesPerFrame = 0;
    int blockAlign = 0;           // the frame size the header states
    juce::int64 dataStart = 0, dataBytes = 0;

    juce::int64 numFrames() const { return bytesPerFrame > 0 ? dataBytes / bytesPerFrame : 0; }
};

/** Reads the chunk layout of a WAV file; returns an error message (naming the reason) or fills
    layout. The file must be a regular file of fileSize bytes. */
inline juce::String checkWav (juce::InputStream& in, juce::int64 fileSize, WavLayout& layout)
{
    auto readU32 = [&in] { return (std::uint32_t) in.readInt(); };
    auto readU16 = [&in] { return (std::uint16_t) in.readShort(); };
    auto id = [] (const char* fourChars)
    {
        return (std::uint32_t) (std::uint8_t) fourChars[0] | (std::uint32_t) (std::uint8_t) fourChars[1] << 8
             | (std::uint32_t) (std::uint8_t) fourChars[2] << 16 | (std::uint32_t) (std::uint8_t) fourChars[3] << 24;
    };

    if (fileSize < 12)
        return "is not a WAV file (too short for a RIFF header)";

    const auto riff = readU32();
    const auto riffSize = readU32();
    const bool isRF64 = riff == id ("RF64");

    if ((riff != id ("RIFF") && ! isRF64) || readU32() != id ("WAVE"))
        return "is not a WAV file (no RIFF/WAVE header)";

    juce::int64 riffEnd = 8 + (juce::int64) riffSize;
    std::uint64_t rf64DataBytes = 0;

    if (isRF64)
    {
        if (readU32() != id ("ds64") || readU32() < 28)
            return "is an RF64 file without its ds64 chunk";

        const auto rf64RiffSize = (std::uint64_t) in.readInt64();
        rf64DataBytes = (std::uint64_t) in.readInt64();
        in.skipNextBytes (8);   // sample count
        riffEnd = rf64RiffSize > (std::uint64_t) fileSize ? fileSize : 8 + (juce::int64) rf64RiffSize;
        in.setPosition (12);    // the chunk walk below steps over ds64 by its own size
    }

    // Chunks past the RIFF size are not part of the file, as the framework's reader sees it.
    const auto end = std::min (riffEnd, fileSize);
    bool haveFormat = false;
    juce::String formatProblem;

    for (auto position = (juce::int64) 12; position + 8 <= end;)
    {
        in.setPosition (position);
        const auto chunk = readU32();
        const auto chunkSize = readU32();
        const auto body = position + 8;

        if (chunk == id ("fmt "))
        {
            if (chunkSize < 16 || body + chunkSize > fileSize)
                return "has a damaged format chunk";

            auto tag = (int) readU16();
            layout.numChannels = (int) readU16();
            layout.sampleRate = readU32();
            in.skipNextBytes (4);                      // bytes per second
            const auto blockAlign = (int) readU16();
            layout.bitsPerSample = (int) readU16();

            if (tag == 0xfffe)
            {
                if (chunkSize < 40)
                    return "has a damaged extensible format chunk";

                in.skipNextBytes (8);                  // extension size, valid bits, channel mask
                tag = (int) readU16();                 // the sub-format GUID starts with the format tag
                const auto rest = (std::uint16_t) readU16();
                if (rest != 0)
                    tag = -1;
            }

            layout.formatTag = tag;
            layout.bytesPerFrame = layout.numChannels * layout.bitsPerSample / 8;
            haveFormat = true;

            const juce::String supported (" (supported: 8, 16, 24 and 32-bit PCM, 32-bit float)");

            if (tag == 3 && layout.bitsPerSample != 32)
                formatProblem = "has " + juce::String (layout.bitsPerSample) + "-bit float samples, which are not supported" + supported;
            else if (tag == 1 && layout.bitsPerSample != 8 && layout.bitsPerSample != 16
                              && layout.bitsPerSample != 24 && layout.bitsPerSample != 32)
                formatProblem = "has " + juce::String (layout.bitsPerSample) + "-bit PCM samples, which are not supported" + supported;
            else if (tag != 1 && tag != 3)
                formatProblem = "uses sample format " + (tag < 0 ? juce::String ("(unknown extensible)")
                                                                 : "0x" + juce::String::toHexString (tag).paddedLeft ('0', 4))
                              + ", which is not supported" + supported;

            layout.blockAlign = blockAlign;
        }
        else if (chunk == id ("data"))
        {
            if (! haveFormat)
                return "has its data chunk before the format chunk";

            // The header's length is not trusted: a file cut short would be padded with silence,
            // and a claim of 4 GB in a tiny file would start a render of hours.
            const std::uint64_t claimed = (isRF64 && chunkSize == 0xffffffffu) ? rf64DataBytes : chunkSize;

            if (body > fileSize || claimed > (std::uint64_t) (fileSize - body))
                return "is cut short or damaged: its data chunk claims " + juce::String (claimed) + " bytes, but only "
                     + juce::String (std::max<juce::int64> (0, fileSize - body)) + " follow it";

            layout.dataStart = body;
            layout.dataBytes = (juce::int64) claimed;

            break;
        }

        position = body + (juce::int64) chunkSize + (chunkSize & 1);
    }

    if (! haveFormat)
        return "is not a WAV file this renderer can read (no format chunk)";
    if (formatProblem.isNotEmpty())
        return formatProblem;
    if (layout.dataStart == 0)
        return "has no data chunk";
    if (layout.numChannels < 1)
        return "has no channels";
    if (layout.numChannels > 2)
        return "has " + juce::String (layout.numChannels) + " channels; only mono and stereo are supported";
    if (layout.sampleRate < 1 || layout.sampleRate > (std::uint32_t) std::numeric_limits<int>::max())
        return "has no usable sample rate (" + juce::String ((juce::int64) layout.sampleRate) + ")";
    if (layout.blockAlign != layout.bytesPerFrame)
        return "has a frame size (" + juce::String (layout.blockAlign) + " bytes) that does not match "
             + juce::String (layout.numChannels) + " channels of " + juce::String (layout.bitsPerSample) + " bits";

    return {};
}
} // namespace render_wav
