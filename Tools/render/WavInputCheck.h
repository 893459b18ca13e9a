#pragma once

// What the renderer reads: a WAV file whose samples the framework's reader really decodes, with
// its one data chunk inside the file, at a sample rate the plug-in runs at. Everything else is
// refused with the reason, before any work.
//
// Every chunk up to the RIFF size is walked, and a file with two format or two data chunks is
// refused: the framework's reader would play the last, other programs the first, and a check of
// one says nothing about the other. The reader itself then sees only a header written from the
// checked layout and the checked data chunk (CheckedDataStream), never the file's own header
// and metadata.
//
// Decoded: integer PCM of 8, 16, 24 or 32 bits and 32-bit IEEE float, as plain format tags
// (1, 3) or as WAVE_FORMAT_EXTENSIBLE with the PCM or float sub-format, in RIFF or RF64 files.
// The framework's reader accepts other sizes (4, 12, 20 bits) but leaves their samples unread.

#include "engine/SampleRateLimits.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstring>
#include <limits>
#include <memory>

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
    auto readU32 = [&in] { return (std::uint32_t) in.readInt(); };   // 0 when cut off, as for the framework's reader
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
    juce::int64 rf64DataBytes = 0;   // signed, as the framework's reader takes it

    if (isRF64)
    {
        if (readU32() != id ("ds64") || readU32() < 28)
            return "is an RF64 file without its ds64 chunk";

        const auto rf64RiffSize = (std::uint64_t) in.readInt64();
        rf64DataBytes = in.readInt64();
        riffEnd = rf64RiffSize > (std::uint64_t) fileSize ? fileSize : 8 + (juce::int64) rf64RiffSize;
    }

    // Chunks past the RIFF size are not part of the file, as the framework's reader sees it.
    const auto end = std::min (riffEnd, fileSize);
    bool haveFormat = false, haveData = false;
    juce::String formatProblem;

    for (auto position = (juce::int64) 12; position < end;)
    {
        in.setPosition (position);
        const auto chunk = readU32();
        const auto chunkSize = readU32();
        const auto body = in.getPosition();
        auto next = body + (juce::int64) chunkSize + (chunkSize & 1);

        // Every chunk must lie inside the file (a missing pad byte after the last one is
        // forgiven): one that runs past the end is a file cut short, or a size that other
        // programs would allocate. The data chunk's size is checked below, with the reason a
        // user can act on.
        if (body + (juce::int64) chunkSize > fileSize && chunk != id ("data"))
            return "is cut short or damaged: a chunk of " + juce::String (chunkSize) + " bytes runs past the end of the file";

        if (chunk == id ("fmt "))
        {
            if (haveFormat)
                return "has two format chunks (other programs may read it differently)";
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
                std::uint8_t guid[16] {};
                in.read (guid, sizeof (guid));

                // The sub-formats the framework decodes: KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT
                // (the format tag, then 0000-0010-8000-00aa00389b71), and the ambisonic PCM one.
                static const std::uint8_t standardTail[12] { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
                static const std::uint8_t ambisonicPcm[16] { 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                             0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };
                const auto subTag = (int) (guid[0] | guid[1] << 8);

                if (std::memcmp (guid, ambisonicPcm, 16) == 0)
                    tag = 1;
                else if (guid[2] == 0 && guid[3] == 0 && std::memcmp (guid + 4, standardTail, 12) == 0 && (subTag == 1 || subTag == 3))
                    tag = subTag;
                else
                    tag = -1;
            }

            layout.formatTag = tag;
            layout.bytesPerFrame = (int) ((juce::int64) layout.numChannels * layout.bitsPerSample / 8);   // both up to 65535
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
            if (haveData)
                return "has two data chunks (other programs may play a different one)";

            // An RF64 file's data length is the ds64 chunk's; the chunk's own size must agree or
            // be the usual placeholder, or other programs would read a different length.
            juce::int64 claimed = chunkSize;

            if (isRF64)
            {
                if (chunkSize != 0xffffffffu && (juce::int64) chunkSize != rf64DataBytes)
                    return "is an RF64 file whose data chunk size (" + juce::String (chunkSize)
                         + ") disagrees with its ds64 chunk (" + juce::String (rf64DataBytes) + ")";

                claimed = rf64DataBytes;

                if (claimed > 0)
                    next = body + claimed + (claimed & 1);
            }

            // The header's length is not trusted: a file cut short would be padded with silence,
            // and a claim of 4 GB in a tiny file would start a render of hours.
            if (claimed < 0 || claimed > fileSize - body)
                return "is cut short or damaged: its data chunk claims " + juce::String ((juce::uint64) claimed) + " bytes, but only "
                     + juce::String (std::max<juce::int64> (0, fileSize - body)) + " follow it";

            layout.dataStart = body;
            layout.dataBytes = claimed;
            haveData = true;
        }

        position = next;
    }

    if (! haveFormat)
        return "is not a WAV file this renderer can read (no format chunk)";
    if (formatProblem.isNotEmpty())
        return formatProblem;
    if (! haveData)
        return "has no data chunk";
    if (layout.numChannels < 1)
        return "has no channels";
    if (layout.numChannels > 2)
        return "has " + juce::String (layout.numChannels) + " channels; only mono and stereo are supported";
    if (! quorvex::SampleRateLimits::isSupported ((double) layout.sampleRate))
        return "has a sample rate of " + juce::String ((juce::int64) layout.sampleRate) + " Hz; supported are "
             + juce::String ((int) quorvex::SampleRateLimits::minimumHz) + " to "
             + juce::String ((int) quorvex::SampleRateLimits::maximumHz) + " Hz";
    if (layout.blockAlign != layout.bytesPerFrame)
        return "has a frame size (" + juce::String (layout.blockAlign) + " bytes) that does not match "
             + juce::String (layout.numChannels) + " channels of " + juce::String (layout.bitsPerSample) + " bits";

    return {};
}

/** What the framework's reader is given in place of the file: a plain header written here from
    the checked layout, then the bytes of the checked data chunk and nothing else. The reader so
    never parses a stranger's header or metadata chunks (its parsers of those are not made for
    hostile input: a crafted iXML chunk overran a heap buffer in the framework's XML reader), and
    it cannot play anything but the checked samples. The header is RF64, so any length fits. */
class CheckedDataStream : public juce::InputStream
{
public:
    CheckedDataStream (std::unique_ptr<juce::InputStream> fileToRead, const WavLayout& checked)
        : file (std::move (fileToRead)), dataStart (checked.dataStart), dataBytes (checked.dataBytes)
    {
        juce::MemoryOutputStream out (header, false);
        const auto totalLength = (juce::int64) (4 * 3 + 8 + 28 + 8 + 16 + 8) + dataBytes;
        out.write ("RF64", 4);
        out.writeInt (-1);
        out.write ("WAVE", 4);
        out.write ("ds64", 4);
        out.writeInt (28);
        out.writeInt64 (totalLength - 8);           // RIFF size
        out.writeInt64 (dataBytes);
        out.writeInt64 (checked.numFrames());
        out.writeInt (0);                           // no table of other chunk sizes
        out.write ("fmt ", 4);
        out.writeInt (16);
        out.writeShort ((short) checked.formatTag);
        out.writeShort ((short) checked.numChannels);
        out.writeInt ((int) checked.sampleRate);
        out.writeInt ((int) checked.sampleRate * checked.bytesPerFrame);
        out.writeShort ((short) checked.bytesPerFrame);
        out.writeShort ((short) checked.bitsPerSample);
        out.write ("data", 4);
        out.writeInt (-1);                          // the length is the ds64 chunk's
        out.flush();
        jassert ((juce::int64) header.getSize() + dataBytes == totalLength);
    }

    juce::int64 getTotalLength() override { return (juce::int64) header.getSize() + dataBytes; }
    bool isExhausted() override           { return position >= getTotalLength(); }
    juce::int64 getPosition() override    { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, getTotalLength(), newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        auto* bytes = static_cast<char*> (destination);
        int numRead = 0;
        const auto headerSize = (juce::int64) header.getSize();

        while (maxBytes > 0 && position < getTotalLength())
        {
            int n = 0;

            if (position < headerSize)
            {
                n = (int) std::min<juce::int64> (maxBytes, headerSize - position);
                std::memcpy (bytes, static_cast<const char*> (header.getData()) + position, (size_t) n);
            }
            else
            {
                const auto offset = position - headerSize;
                const auto wanted = (int) std::min<juce::int64> (maxBytes, dataBytes - offset);
                if (! file->setPosition (dataStart + offset) || (n = file->read (bytes, wanted)) <= 0)
                    break;
            }

            bytes += n;
            numRead += n;
            maxBytes -= n;
            position += n;
        }

        return numRead;
    }

private:
    std::unique_ptr<juce::InputStream> file;
    juce::int64 dataStart, dataBytes, position = 0;
    juce::MemoryBlock header;
};

/** The framework's WAV reader over the checked data chunk of a file that passed checkWav (see
    CheckedDataStream), made only when it sees exactly the checked layout; otherwise null and the
    reason in problem. openStream gives a new stream over the file's fileSize bytes each time it
    is called (one for the check, one for the reader). */
inline std::unique_ptr<juce::AudioFormatReader> openCheckedWav (const std::function<std::unique_ptr<juce::InputStream>()>& openStream,
                                                                juce::int64 fileSize, WavLayout& layout, juce::String& problem)
{
    {
        auto headerStream = openStream();
        if (headerStream == nullptr)
        {
            problem = "cannot be read";
            return nullptr;
        }

        problem = checkWav (*headerStream, fileSize, layout);
        if (problem.isNotEmpty())
            return nullptr;
    }

    auto fileStream = openStream();
    if (fileStream == nullptr)
    {
        problem = "cannot be read";
        return nullptr;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new CheckedDataStream (std::move (fileStream), layout), true));

    if (reader == nullptr || (int) reader->numChannels != layout.numChannels || reader->sampleRate != (double) layout.sampleRate
         || (int) reader->bitsPerSample != layout.bitsPerSample || reader->usesFloatingPointData != (layout.formatTag == 3)
         || reader->lengthInSamples != layout.numFrames())
    {
        problem = "is a WAV file with a layout this renderer cannot read reliably";
        return nullptr;
    }

    return reader;
}
} // namespace render_wav
