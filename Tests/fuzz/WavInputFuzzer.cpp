// Fuzz target: the renderer's reading of a WAV file from a stranger, through the same check and
// the same framework reader quorvex-render uses (render_wav::openCheckedWav), then every sample
// read in host-sized blocks as a render reads them.
//
// Checked for every input, beyond the sanitizers' own checks: a file the check accepts is read
// only inside its one data chunk, never past the file's end (the stream aborts on such a read),
// the reader's length fits in the file, and every sample read is the one at its place in the
// checked data chunk (decoded here by hand).

#include "FuzzSupport.h"
#include "render/WavInputCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "WavInputFuzzer: %s\n", what);
    std::abort();
}

/** The file's bytes as a file stream shows them (a position past the end is kept, reads there
    give nothing), that records where the samples are read from once armed, and aborts on a read
    that asks for bytes past the end. */
class WatchedFileBytes : public juce::InputStream
{
public:
    WatchedFileBytes (const std::uint8_t* d, size_t n) : data (d), size ((juce::int64) n) {}

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override           { return position >= size; }
    juce::int64 getPosition() override    { return position; }
    bool setPosition (juce::int64 p) override { position = std::max<juce::int64> (0, p); return true; }

    int read (void* dest, int numBytes) override
    {
        if (numBytes <= 0)
            return 0;

        if (armed)
        {
            if (position + numBytes > size)
                fail ("an accepted file was read past its end");

            lowest = std::min (lowest, position);
            highest = std::max (highest, position + numBytes);
        }

        const auto available = (int) std::clamp<juce::int64> (size - position, 0, numBytes);
        if (available > 0)
            std::memcpy (dest, data + position, (size_t) available);
        position += available;
        return available;
    }

    bool armed = false;
    juce::int64 lowest = std::numeric_limits<juce::int64>::max(), highest = 0;

private:
    const std::uint8_t* data;
    juce::int64 size, position = 0;
};
/** One little-endian sample as the decoded formats define it, independently of the framework. */
float decodedByHand (const std::uint8_t* bytes, int bits, bool isFloat)
{
    if (isFloat)
    {
        float value;
        std::memcpy (&value, bytes, 4);
        return value;
    }

    if (bits == 8)
        return (float) ((int) bytes[0] - 128) / 128.0f;

    std::int64_t value = 0;
    for (int b = bits / 8 - 1; b >= 0; --b)
        value = (value << 8) | bytes[b];
    if (value >= (std::int64_t) 1 << (bits - 1))
        value -= (std::int64_t) 1 << bits;
    return (float) ((double) value / (double) ((std::int64_t) 1 << (bits - 1)));
}

bool sameSample (float a, float b)
{
    return a == b || (std::isnan (a) && std::isnan (b)) || std::abs (a - b) <= 1.0e-6f * std::max (1.0f, std::abs (b));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quorvex_fuzz::useTemporaryHome();
    quorvex_fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    WatchedFileBytes* readerStream = nullptr;
    auto open = [&]() -> std::unique_ptr<juce::InputStream>
    {
        auto stream = std::make_unique<WatchedFileBytes> (data, size);
        readerStream = stream.get();   // the last one made is the reader's
        return stream;
    };

    render_wav::WavLayout layout;
    juce::String problem;
    auto reader = render_wav::openCheckedWav (open, (juce::int64) size, layout, problem);

    if (reader == nullptr)
    {
        if (problem.isEmpty())
            fail ("a refused file without a reason");
        return 0;
    }

    if (layout.dataStart + reader->lengthInSamples * layout.bytesPerFrame > (juce::int64) size)
        fail ("the reader's length runs past the end of the file");

    // Every sample, in blocks as the renderer reads them (a short last block included).
    readerStream->armed = true;
    const int numChannels = (int) reader->numChannels;
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);

    for (juce::int64 position = 0; position < reader->lengthInSamples; position += blockSize)
    {
        const int numSamples = (int) std::min<juce::int64> (blockSize, reader->lengthInSamples - position);
        buffer.setSize (numChannels, numSamples, false, false, true);
        if (! reader->read (&buffer, 0, numSamples, position, true, numChannels > 1))
            fail ("an accepted file could not be read");

        // The samples are the checked data chunk's, frame by frame.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto read = buffer.getSample (ch, i);
                const auto expected = decodedByHand (data + layout.dataStart + (position + i) * layout.bytesPerFrame
                                                         + ch * layout.bitsPerSample / 8,
                                                     layout.bitsPerSample, layout.formatTag == 3);
                if (! sameSample (read, expected))
                {
                    std::fprintf (stderr, "frame %lld, channel %d: read %.9g, the chunk holds %.9g\n",
                                  (long long) (position + i), ch, (double) read, (double) expected);
                    fail ("a sample differs from the checked data chunk's");
                }
            }
        }
    }

    if (reader->lengthInSamples > 0
         && (readerStream->lowest < layout.dataStart || readerStream->highest > layout.dataStart + layout.dataBytes))
        fail ("the samples were read from outside the checked data chunk");

    return 0;
}
