// quorvex-render, run as a user runs it: good renders match the processor run in-process, bad
// input ends with status 2, a message naming the problem and no output file.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/wait.h>

#include <limits>

using namespace quorvex_test;

namespace
{
struct RunResult
{
    int exitCode = -1;
    juce::String out, err;
};

class Renderer : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorvex-render-test", "", false);
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    RunResult run (const juce::String& arguments)
    {
        const auto outFile = file ("stdout.txt"), errFile = file ("stderr.txt");
        const auto command = juce::String ("cd ") + folder.getFullPathName().quoted() + " && " + juce::String (QUORVEX_RENDER_EXE).quoted()
                           + " " + arguments + " >" + outFile.getFullPathName().quoted() + " 2>" + errFile.getFullPathName().quoted();
        const int status = std::system (command.toRawUTF8());
        RunResult result;
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        result.out = outFile.loadFileAsString();
        result.err = errFile.loadFileAsString();
        return result;
    }

    /** Writes a WAV of the given format; sample n of channel c comes from the signal. */
    juce::File writeWav (const juce::String& name, int numChannels, double rate, int numSamples, int bits, const Signal& signal)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, signal (ch, i));

        const auto target = file (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (target.createOutputStream().release(), rate,
                                                                              (unsigned) numChannels, bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
        return target;
    }

    struct Wav
    {
        double rate = 0;
        int bits = 0;
        bool isFloat = false;
        juce::AudioBuffer<float> audio;
    };

    static Wav readWav (const juce::File& f)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
        Wav result;
        if (reader == nullptr)
            return result;
        result.rate = reader->sampleRate;
        result.bits = (int) reader->bitsPerSample;
        result.isFloat = reader->usesFloatingPointData;
        result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        return result;
    }

    juce::File folder;
};

/** Runs a fresh processor over audio in host blocks, the way the renderer is meant to. */
juce::AudioBuffer<float> processInProcess (const juce::AudioBuffer<float>& input, double rate, int blockSize,
                                           std::initializer_list<std::pair<const char*, float>> settings)
{
    RizadidivAudioProcessor processor;
    if (input.getNumChannels() == 1)
        setMono (processor);
    for (const auto& [id, value] : settings)
        setParameter (processor, id, value);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> output;
    output.makeCopyOf (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }
    return output;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), (size_t) a.getNumSamples() * sizeof (float)) != 0)
            return false;
    return true;
}
} // namespace

//==============================================================================
TEST_F (Renderer, StereoRenderIsTheProcessorsOutputAsAFloatWavWithAJsonReport)
{
    const auto input = writeWav ("in.wav", 2, 44100.0, 30000, 16, sine (0.6f, 330.0, 44100.0));
    const auto result = run ("in.wav out.wav --block 100 --set ultraButton=on --set driveKnob=0.6 --set OVDButton=1");
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto rendered = readWav (file ("out.wav"));
    EXPECT_EQ (rendered.rate, 44100.0);
    EXPECT_EQ (rendered.bits, 32);
    EXPECT_TRUE (rendered.isFloat);
    ASSERT_EQ (rendered.audio.getNumChannels(), 2);
    ASSERT_EQ (rendered.audio.getNumSamples(), 30000);

    const auto expected = processInProcess (readWav (input).audio, 44100.0, 100,
                                            { { "ultraButton", 1.0f }, { "driveKnob", 0.6f }, { "OVDButton", 1.0f } });
    EXPECT_TRUE (identical (rendered.audio, expected));

    const auto lines = juce::StringArray::fromLines (result.out.trim());
    ASSERT_EQ (lines.size(), 1) << result.out;
    const auto report = juce::JSON::parse (lines[0]);
    ASSERT_TRUE (report.isObject()) << lines[0];
    for (auto key : { "sampleRate", "channels", "blockSize", "latencySamples", "levelLeft", "levelRight", "seconds", "cpuSeconds", "realtimeFactor" })
        EXPECT_TRUE (report.hasProperty (key)) << key;
    EXPECT_EQ ((double) report["sampleRate"], 44100.0);
    EXPECT_EQ ((int) report["channels"], 2);
    EXPECT_EQ ((int) report["blockSize"], 100);
    EXPECT_EQ ((int) report["latencySamples"], 38);   // the 4x oversampler's delay at 44.1 kHz
    EXPECT_NEAR ((double) report["seconds"], 30000.0 / 44100.0, 1e-9);
    EXPECT_GT ((double) report["levelLeft"], 0.0);
    EXPECT_GT ((double) report["cpuSeconds"], 0.0);
    EXPECT_GT ((double) report["realtimeFactor"], 0.0);
}

TEST_F (Renderer, AutomationAppliesAtTheFirstBlockBoundaryAtOrAfterItsTime)
{
    const auto input = writeWav ("in.wav", 1, 48000.0, 24000, 32, sine (0.5f, 200.0, 48000.0));
    // 0.25 s is sample 12000; blocks of 512 start at 11776 and 12288.
    const auto result = run ("in.wav out.wav --at 0.25:powerButton=off");
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto rendered = readWav (file ("out.wav")).audio;
    const auto original = readWav (input).audio;
    ASSERT_EQ (rendered.getNumChannels(), 1);
    ASSERT_EQ (rendered.getNumSamples(), 24000);
    EXPECT_EQ (std::memcmp (rendered.getReadPointer (0, 12288), original.getReadPointer (0, 12288), (24000 - 12288) * sizeof (float)), 0);
    EXPECT_NE (std::memcmp (rendered.getReadPointer (0, 11776), original.getReadPointer (0, 11776), 512 * sizeof (float)), 0);
    EXPECT_EQ ((double) juce::JSON::parse (result.out)["levelLeft"], 0.0);
}

TEST_F (Renderer, StateFilesRoundTripAndSetOverridesTheRestoredState)
{
    writeWav ("in.wav", 2, 48000.0, 4800, 24, sine (0.5f, 200.0, 48000.0));
    auto first = run ("in.wav a.wav --set hpKnob=77 --set ZButton=on --at 0.05:lpKnob=9000 --save-state first.rcp");
    ASSERT_EQ (first.exitCode, 0) << first.err;

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("first.rcp").loadFileAsData (bytes));
    const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    ASSERT_EQ (tree.getType().toString(), "Quorvex");
    EXPECT_EQ ((float) tree.getChildWithProperty ("id", "hpKnob")["value"], 77.0f);
    EXPECT_EQ ((float) tree.getChildWithProperty ("id", "ZButton")["value"], 1.0f);
    EXPECT_EQ ((float) tree.getChildWithProperty ("id", "lpKnob")["value"], 9000.0f);

    auto second = run ("in.wav b.wav --state first.rcp --set hpKnob=30 --save-state second.rcp");
    ASSERT_EQ (second.exitCode, 0) << second.err;
    juce::MemoryBlock secondBytes;
    ASSERT_TRUE (file ("second.rcp").loadFileAsData (secondBytes));
    const auto secondTree = juce::ValueTree::readFromData (secondBytes.getData(), secondBytes.getSize());
    EXPECT_EQ ((float) secondTree.getChildWithProperty ("id", "hpKnob")["value"], 30.0f);
    EXPECT_EQ ((float) secondTree.getChildWithProperty ("id", "ZButton")["value"], 1.0f);
    EXPECT_EQ ((float) secondTree.getChildWithProperty ("id", "lpKnob")["value"], 9000.0f);
}

TEST_F (Renderer, BadInputExitsWith2NamesTheProblemAndWritesNothing)
{
    writeWav ("stereo.wav", 2, 44100.0, 2000, 16, sine (0.5f, 200.0, 44100.0));
    writeWav ("three.wav", 3, 44100.0, 2000, 16, sine (0.5f, 200.0, 44100.0));
    file ("text.wav").replaceWithText ("this is not audio");
    file ("empty.rcp").create();
    file ("unreadable.wav").createDirectory();

    const struct { const char* arguments; const char* messagePart; } cases[] {
        { "missing.wav out.wav", "does not exist" },
        { "unreadable.wav out.wav", "unreadable.wav" },
        { "text.wav out.wav", "not a WAV" },
        { "three.wav out.wav", "3 channels" },
        { "stereo.wav out.wav --set volume=3", "unknown parameter ID \"volume\"" },
        { "stereo.wav out.wav --at 0.1:volume=3", "unknown parameter ID \"volume\"" },
        { "stereo.wav out.wav --set driveKnob=loud", "is not a number" },
        { "stereo.wav out.wav --set OVDButton=maybe", "not on/off" },
        { "stereo.wav out.wav --set hpKnob=500", "outside" },
        { "stereo.wav out.wav --block 0", "at least 1" },
        { "stereo.wav out.wav --block -5", "at least 1" },
        { "stereo.wav out.wav --block 2.5", "whole number" },
        { "stereo.wav out.wav --at soon:driveKnob=0.5", "SECONDS" },
        { "stereo.wav out.wav --state missing.rcp", "missing.rcp" },
        { "stereo.wav out.wav --state empty.rcp", "not a saved state" },
        { "stereo.wav out.wav --state stereo.wav", "not a saved state" },
        { "stereo.wav out.wav --frobnicate", "unknown option" },
        { "stereo.wav", "expected an input and an output" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto result = run (c.arguments);
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_TRUE (result.err.contains (c.messagePart)) << result.err;
        EXPECT_TRUE (result.out.isEmpty()) << result.out;
        EXPECT_FALSE (file ("out.wav").exists());
        EXPECT_FALSE (file ("out.wav.partial").exists());
    }
}

TEST_F (Renderer, NonFiniteInputSamplesGiveFiniteOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    writeWav ("bad.wav", 2, 48000.0, 9600, 32, [&] (int ch, long long n)
    {
        if (n >= 3000 && n < 3512)
            return ch == 0 ? nan : inf;
        if (n == 6000)
            return -1e30f;
        return 0.5f * (float) std::sin (0.05 * (double) n);
    });

    const auto result = run ("bad.wav out.wav --set ultraButton=on");
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto rendered = readWav (file ("out.wav")).audio;
    ASSERT_EQ (rendered.getNumSamples(), 9600);
    EXPECT_TRUE (allFinite (rendered));
    EXPECT_GT (rendered.getRMSLevel (0, 8000, 1600), 0.01f);   // and the sound is back
    const auto report = juce::JSON::parse (result.out);
    EXPECT_TRUE (std::isfinite ((double) report["levelLeft"]));
}
