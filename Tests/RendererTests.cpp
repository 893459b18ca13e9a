// quorvex-render, run as a user runs it: good renders match the processor run in-process, bad
// input ends with status 2, a message naming the problem and no output file.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

using namespace quorvex_test;

namespace
{
struct RunResult
{
    int exitCode = -1;
    int signal = 0;   // the signal that ended the renderer, if one did
    juce::String out, err;
};

class Renderer : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp: cases that ctest starts at the same moment never share a folder.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorvex-render-test.XXXXXX")
                           .getFullPathName().toStdString();
        ASSERT_NE (mkdtemp (pattern.data()), nullptr);
        folder = juce::File (pattern);
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    /** Runs the renderer in the folder; shellPrefix runs before it in the same shell (limits, traps). */
    RunResult run (const juce::String& arguments, const juce::String& shellPrefix = {})
    {
        const auto outFile = file ("stdout.txt"), errFile = file ("stderr.txt");
        const auto command = juce::String ("cd ") + folder.getFullPathName().quoted() + " && " + shellPrefix + juce::String (QUORVEX_RENDER_EXE).quoted()
                           + " " + arguments + " >" + outFile.getFullPathName().quoted() + " 2>" + errFile.getFullPathName().quoted();
        const int status = std::system (command.toRawUTF8());
        RunResult result;
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        result.signal = WIFSIGNALED (status) ? WTERMSIG (status) : result.exitCode > 128 ? result.exitCode - 128 : 0;   // the shell's 128 + n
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

    /** A run refused as bad input: exit 2, the reason on stderr, nothing on stdout, and the folder
        exactly as it was before (the snapshot given). */
    void expectRefusedLeaving (const std::map<juce::String, juce::String>& before, const juce::String& arguments,
                               const char* reason, const juce::String& shellPrefix = {})
    {
        const auto result = run (arguments, shellPrefix);
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_TRUE (result.err.contains (reason)) << result.err;
        EXPECT_TRUE (result.out.isEmpty()) << result.out;
        EXPECT_EQ (snapshot(), before);
    }

    /** Every entry of the folder (hidden ones included, sub-folders followed) with its size and
        content hash, so that a test can tell that a run changed nothing. */
    std::map<juce::String, juce::String> snapshot() const
    {
        std::map<juce::String, juce::String> entries;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::no))
        {
            const auto& f = entry.getFile();
            const auto name = f.getRelativePathFrom (folder);
            if (name == "stdout.txt" || name == "stderr.txt")
                continue;
            struct stat info {};
            lstat (f.getFullPathName().toRawUTF8(), &info);
            juce::String description = juce::String ((int) (info.st_mode & S_IFMT)) + ":" + juce::String ((juce::int64) info.st_ino);
            if (S_ISREG (info.st_mode))
            {
                juce::MemoryBlock bytes;
                f.loadFileAsData (bytes);
                description << ":" << (juce::int64) bytes.getSize() << ":" << bytes.toBase64Encoding().hashCode64();
            }
            entries[name] = description;
        }
        return entries;
    }

    /** Raw WAV bytes: a RIFF header, a format chunk as given, and a data chunk that claims
        claimedDataBytes (-1: its real size) followed by dataBytes zero bytes. */
    static juce::MemoryBlock rawWav (int formatTag, int channels, juce::uint32 rate, int bits, int blockAlign,
                                     juce::uint32 dataBytes, juce::int64 claimedDataBytes = -1, bool withData = true,
                                     bool patterned = false)
    {
        juce::MemoryOutputStream out;
        const auto dataSize = claimedDataBytes < 0 ? dataBytes : (juce::uint32) claimedDataBytes;
        out.write ("RIFF", 4);
        out.writeInt ((int) (4 + 8 + 16 + (withData ? 8 + dataBytes : 0)));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort ((short) formatTag);
        out.writeShort ((short) (juce::uint16) channels);
        out.writeInt ((int) rate);
        out.writeInt ((int) (rate * (juce::uint32) blockAlign));
        out.writeShort ((short) blockAlign);
        out.writeShort ((short) bits);
        if (withData)
        {
            out.write ("data", 4);
            out.writeInt ((int) dataSize);
            for (juce::uint32 i = 0; i < dataBytes; ++i)
                out.writeByte (patterned ? (char) ((i * 37 + 11) & 0xff) : 0);
        }
        return out.getMemoryBlock();
    }

    /** WAV bytes with one more chunk at the end (the RIFF size grown to include it). */
    static juce::MemoryBlock withChunk (const juce::MemoryBlock& wavBytes, const char* name, const juce::MemoryBlock& body)
    {
        juce::MemoryOutputStream out;
        out.write (wavBytes.getData(), wavBytes.getSize());
        out.write (name, 4);
        out.writeInt ((int) body.getSize());
        out.write (body.getData(), body.getSize());
        if (body.getSize() % 2 != 0)
            out.writeByte (0);
        return withRiffSizeOfWholeFile (out.getMemoryBlock());
    }

    /** WAV bytes whose RIFF size covers all of them. */
    static juce::MemoryBlock withRiffSizeOfWholeFile (juce::MemoryBlock bytes)
    {
        const auto riffSize = (juce::uint32) (bytes.getSize() - 8);
        bytes.copyFrom (&riffSize, 4, 4);
        return bytes;
    }

    /** A folder anyone may write into but only owners may remove from, like /tmp. */
    juce::File sharedStickyFolder (const juce::String& name)
    {
        const auto shared = file (name);
        EXPECT_TRUE (shared.createDirectory());
        EXPECT_EQ (chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
        return shared;
    }

    /** A symbolic link that belongs to another user (nobody). */
    static void foreignLink (const char* target, const juce::File& link)
    {
        ASSERT_EQ (symlink (target, link.getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (lchown (link.getFullPathName().toRawUTF8(), nobody, nobody), 0) << "the tests run as root";
    }

    static constexpr uid_t nobody = 65534;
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

TEST_F (Renderer, AutomationAppliesAtTheFirstBlockThatStartsAtOrAfterItsTime)
{
    // Power off at the time: up to the block before, the render is the one without automation;
    // from that block on it differs (the fade into the bypass starts), and once faded it is the
    // input delayed by the reported latency.
    struct Case
    {
        const char* why;
        int numSamples;
        const char* blockOption;
        const char* automation;
        int firstBlockAfter;   // the block that must sound the change; the one before must not
        int blockSize;
    };

    const Case cases[] {
        // 0.25 s is sample 12000; blocks of 512 start at 11776 and 12288.
        { "between two blocks", 24000, "", "--at 0.25:powerButton=off", 12288, 512 },
        // 0.07 s x 48 kHz is sample 3360 exactly, a boundary of 32-sample blocks; in binary floating
        // point the product comes out just above 3360.
        { "on a block boundary", 6000, "--block 32", "--at 0.07:powerButton=off", 3360, 32 },
    };
    constexpr int fadeSamples = 2400;   // 50 ms at 48 kHz

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        const juce::String in = juce::String (c.numSamples) + ".wav", out = "out-" + in, plainOut = "plain-" + in;
        const auto input = writeWav (in, 1, 48000.0, c.numSamples, 32, sine (0.5f, 200.0, 48000.0));
        const auto result = run (in + " " + out + " " + c.blockOption + " " + c.automation);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        const auto plainResult = run (in + " " + plainOut + " " + c.blockOption);
        ASSERT_EQ (plainResult.exitCode, 0) << plainResult.err;

        const auto rendered = readWav (file (out)).audio;
        const auto plain = readWav (file (plainOut)).audio;
        const auto original = readWav (input).audio;
        ASSERT_EQ (rendered.getNumChannels(), 1);
        ASSERT_EQ (rendered.getNumSamples(), c.numSamples);
        EXPECT_EQ (std::memcmp (rendered.getReadPointer (0), plain.getReadPointer (0), (size_t) c.firstBlockAfter * sizeof (float)), 0);
        EXPECT_NE (std::memcmp (rendered.getReadPointer (0, c.firstBlockAfter), plain.getReadPointer (0, c.firstBlockAfter),
                                (size_t) c.blockSize * sizeof (float)), 0);

        const int latency = (int) juce::JSON::parse (result.out)["latencySamples"];
        const int fadedFrom = c.firstBlockAfter + (fadeSamples / c.blockSize + 2) * c.blockSize;   // whole blocks, one spare
        for (int n = fadedFrom; n < c.numSamples; ++n)
            ASSERT_EQ (rendered.getSample (0, n), original.getSample (0, n - latency)) << "sample " << n;
    }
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

TEST_F (Renderer, EveryParameterTakesItsMinimumMaximumAndDefaultAsTyped)
{
    writeWav ("in.wav", 1, 48000.0, 600, 16, sine (0.5f, 200.0, 48000.0));
    const struct { const char* id; const char* min; const char* max; const char* defaultValue; } table[] {
        { "intrimKnob", "-12", "12", "0" },  { "outtrimKnob", "-12", "12", "0" }, { "drymixKnob", "0", "100", "100" },
        { "driveKnob", "0.1", "1", "0.1" },  { "outPKnob", "-12", "12", "0" },    { "lpKnob", "8000", "20000", "20000" },
        { "hpKnob", "20", "110", "20" },
    };

    for (int column = 0; column < 3; ++column)
    {
        juce::String arguments ("in.wav out.wav --save-state s.rcp");
        for (const auto& row : table)
            arguments << " --set " << row.id << "=" << (column == 0 ? row.min : column == 1 ? row.max : row.defaultValue);

        SCOPED_TRACE (arguments);
        const auto result = run (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.err;

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file ("s.rcp").loadFileAsData (bytes));
        const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
        for (const auto& row : table)
        {
            const auto typed = juce::String (column == 0 ? row.min : column == 1 ? row.max : row.defaultValue).getFloatValue();
            EXPECT_EQ ((float) tree.getChildWithProperty ("id", row.id)["value"], typed) << row.id;
        }
    }
}


TEST_F (Renderer, PathsThatMustNotBeWrittenAreRefusedBeforeAnyWork)
{
    writeWav ("in.wav", 2, 44100.0, 2000, 16, sine (0.5f, 200.0, 44100.0));
    ASSERT_TRUE (file ("sub").createDirectory());
    ASSERT_TRUE (file ("emptydir.wav").createDirectory());
    ASSERT_EQ (link (file ("in.wav").getFullPathName().toRawUTF8(), file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("in.wav", file ("link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("nothing-here.wav", file ("dangling.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (mkfifo (file ("pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);
    file ("in.wav.partial").replaceWithText ("an innocent file that happens to have this name");
    file ("precious.txt").replaceWithText ("someone's file that a planted link points at");
    const juce::String tooLong = juce::String::repeatedString ("x", 252) + ".wav";   // one byte over the limit

    // A shared sticky folder (like /tmp) in which another user (nobody) planted links, and a file
    // of root's that nobody may not replace there.
    const auto shared = sharedStickyFolder ("shared");
    foreignLink ("../precious.txt", shared.getChildFile ("out.wav"));
    foreignLink ("../precious.txt", shared.getChildFile ("s.rcp"));
    foreignLink ("../sub", shared.getChildFile ("dir"));
    shared.getChildFile ("roots.wav").replaceWithText ("root's render");
    ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);   // nobody may look in
    const juce::String asNobody = "TMPDIR=shared setpriv --reuid=65534 --regid=65534 --clear-groups ";

    const struct { juce::String arguments; const char* messagePart; juce::String shellPrefix {}; } cases[] {
        { "in.wav in.wav",                               "is the input" },
        { "in.wav sub/../in.wav",                        "is the input" },
        { "in.wav hard.wav",                             "is the input" },
        { "in.wav link.wav",                             "is the input" },
        { "in.wav emptydir.wav",                         "is a directory" },
        { "in.wav pipe.wav",                             "named pipe" },
        { "in.wav dangling.wav",                         "symbolic link to nothing" },
        { "in.wav missing/out.wav",                      "does not exist" },
        { "in.wav in.wav/out.wav",                       "is not a folder" },
        { "in.wav out.wav --save-state in.wav",          "is the input" },
        { "in.wav out.wav --save-state hard.wav",        "is the input" },
        { "in.wav out.wav --save-state out.wav",         "is the output" },
        { "in.wav out.wav --save-state sub/../out.wav",  "is the output" },
        { "in.wav out.wav --save-state emptydir.wav",    "is a directory" },
        { "in.wav out.wav --save-state pipe.wav",        "named pipe" },
        { "in.wav out.wav --save-state missing/s.rcp",   "does not exist" },
        // Names that the framework's path handling would turn into another file.
        { "in.wav out.wav/",                             "names a folder" },
        { "in.wav sub/.",                                "names a folder" },
        { "in.wav sub/..",                               "names a folder" },
        { "in.wav out.wav --save-state s.rcp/",          "names a folder" },
        // Refused before the render, not by the final rename after it.
        { "in.wav " + tooLong,                           "allows at most 255" },
        { "in.wav out.wav --save-state " + tooLong,      "allows at most 255" },
        { "in.wav shared/roots.wav",                     "belongs to another user in a shared sticky folder", asNobody },
        // Links another user planted in a shared sticky folder are not followed, as the kernel's
        // protected-symlinks guard would not follow them (root's realpath and rename would).
        { "in.wav shared/out.wav",                       "symbolic link owned by another user" },
        { "in.wav shared/dir/out.wav",                   "symbolic link owned by another user" },
        { "in.wav out.wav --save-state shared/s.rcp",    "symbolic link owned by another user" },
        // Nowhere to put the private HOME the processor writes into.
        { "in.wav out.wav",                              "TMPDIR must name a writable folder", "TMPDIR=in.wav " },
        { "in.wav out.wav",                              "TMPDIR must name a writable folder", "TMPDIR=/proc " },
    };

    const auto before = snapshot();

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.shellPrefix + c.arguments).toStdString());
        expectRefusedLeaving (before, c.arguments, c.messagePart, c.shellPrefix);
    }

    // A link of our own is followed there as anywhere.
    file ("mine.wav").replaceWithText ("an old render");
    ASSERT_EQ (symlink ("../mine.wav", shared.getChildFile ("mine-link.wav").getFullPathName().toRawUTF8()), 0);
    const auto result = run ("in.wav shared/mine-link.wav");
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (readWav (file ("mine.wav")).audio.getNumSamples(), 2000);
    EXPECT_EQ (file ("precious.txt").loadFileAsString(), "someone's file that a planted link points at");
}

TEST_F (Renderer, ReplacesRegularFilesOnlyAtTheEndAndLeavesNoScratchFile)
{
    const auto input = writeWav ("in.wav", 1, 44100.0, 3000, 16, sine (0.5f, 200.0, 44100.0));
    file ("out.wav").replaceWithText ("an old render");
    file ("out.wav.partial").replaceWithText ("not ours: must stay");
    file ("state.rcp").replaceWithText ("an old state");
    file ("target.wav").replaceWithText ("reached through a link");
    ASSERT_EQ (symlink ("target.wav", file ("through-link.wav").getFullPathName().toRawUTF8()), 0);
    const juce::String longName = juce::String::repeatedString ("x", 251) + ".wav";   // the longest name allowed

    const auto expected = processInProcess (readWav (input).audio, 44100.0, 512, {});

    for (const auto* outputName : { "out.wav", "through-link.wav", longName.toRawUTF8() })
    {
        SCOPED_TRACE (outputName);
        const auto result = run (juce::String ("in.wav ") + outputName + " --save-state state.rcp");
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_TRUE (identical (readWav (file (outputName)).audio, expected));

        juce::MemoryBlock state;
        ASSERT_TRUE (file ("state.rcp").loadFileAsData (state));
        EXPECT_EQ (juce::ValueTree::readFromData (state.getData(), state.getSize()).getType().toString(), "Quorvex");
    }

    EXPECT_TRUE (file ("through-link.wav").isSymbolicLink());   // the link stays, its target was replaced
    EXPECT_TRUE (identical (readWav (file ("target.wav")).audio, expected));

    std::vector<juce::String> names;
    for (const auto& [name, description] : snapshot())
        names.push_back (name);
    const std::vector<juce::String> expectedNames { "in.wav", "out.wav", "out.wav.partial", "state.rcp",
                                                    "target.wav", "through-link.wav", longName };
    EXPECT_EQ (names.size(), expectedNames.size());
    for (const auto& name : expectedNames)
        EXPECT_NE (std::find (names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ (file ("out.wav.partial").loadFileAsString(), "not ours: must stay");
}

TEST_F (Renderer, AFailedWriteKeepsTheOldOutputAndRemovesTheScratchFile)
{
    writeWav ("in.wav", 2, 48000.0, 48000, 16, sine (0.5f, 200.0, 48000.0));
    file ("out.wav").replaceWithText ("an old render");
    const auto before = snapshot();

    // A file size limit of 64 KB: the 384 KB render cannot be written (EFBIG instead of the signal).
    const auto result = run ("in.wav out.wav", "trap '' XFSZ; ulimit -f 128; ");
    EXPECT_EQ (result.exitCode, 1) << result.err;
    EXPECT_TRUE (result.err.contains ("out.wav")) << result.err;
    EXPECT_EQ (snapshot(), before);
}

TEST_F (Renderer, AnInterruptedRenderLeavesNothingBehind)
{
    // Long enough (block size 1 in ultra mode) that the signal always arrives mid-render.
    writeWav ("in.wav", 1, 48000.0, 48000 * 20, 8, sine (0.5f, 200.0, 48000.0));
    file ("out.wav").replaceWithText ("an old render");
    const auto privateTmp = file ("tmp");   // where the renderer makes its private HOME
    ASSERT_TRUE (privateTmp.createDirectory());
    const auto before = snapshot();

    auto numEntries = [this]
    {
        int count = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            count += entry.getFile().getFileName().startsWith ("std") ? 0 : 1;
        return count;
    };
    const int entriesBefore = numEntries();

    // Nothing may allocate after the fork: the child's folder, environment and arguments are ready.
    const std::string folderPath = folder.getFullPathName().toStdString();
    std::vector<std::string> environment { "TMPDIR=" + privateTmp.getFullPathName().toStdString() };
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "TMPDIR=", 7) != 0)
            environment.emplace_back (*e);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    // The signals a user, a shell, a job scheduler or a resource limit sends.
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ })
    {
        SCOPED_TRACE (strsignal (signalNumber));
        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            const rlimit noCoreFile { 0, 0 };   // SIGQUIT's default action would write one here
            setrlimit (RLIMIT_CORE, &noCoreFile);
            if (chdir (folderPath.c_str()) != 0)
                _exit (126);
            const int devNull = open ("/dev/null", O_WRONLY);
            dup2 (devNull, 1);
            execle (QUORVEX_RENDER_EXE, "quorvex-render", "in.wav", "out.wav", "--block", "1", "--set", "ultraButton=on",
                    (char*) nullptr, envp.data());
            _exit (127);
        }

        // Wait for the scratch file (the render has started), then interrupt.
        bool started = false;
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
             ! started && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for (std::chrono::milliseconds (2)))
            started = numEntries() > entriesBefore;

        kill (child, signalNumber);
        int status = 0;
        waitpid (child, &status, 0);
        ASSERT_TRUE (started);
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << status;
        EXPECT_EQ (snapshot(), before);   // no scratch file, no private HOME, the old output as it was
    }

    // A file size limit of 64 KB: the 960 KB render gets SIGXFSZ from the kernel mid-write.
    const auto result = run ("in.wav out.wav", "export TMPDIR=tmp; ulimit -f 128; ");
    EXPECT_EQ (result.signal, SIGXFSZ) << result.exitCode << result.err;
    EXPECT_EQ (snapshot(), before);
}

TEST_F (Renderer, WavFilesWhoseSamplesAreNotReallyDecodedAreRefused)
{
    auto put = [this] (const char* name, const juce::MemoryBlock& bytes) { ASSERT_TRUE (file (name).replaceWithData (bytes.getData(), bytes.getSize())); };
    put ("pcm4.wav",      rawWav (1, 2, 48000, 4, 1, 1000));
    put ("pcm12.wav",     rawWav (1, 2, 48000, 12, 3, 1200));
    put ("pcm20.wav",     rawWav (1, 1, 48000, 20, 3, 1200));
    put ("float64.wav",   rawWav (3, 2, 48000, 64, 16, 1600));
    put ("float16.wav",   rawWav (3, 1, 48000, 16, 2, 1600));
    put ("alaw.wav",      rawWav (6, 1, 8000, 8, 1, 1000));
    put ("65535ch.wav",   rawWav (1, 65535, 48000, 16, (int) (65535u * 2u & 0xffffu), 1000));
    put ("nochannel.wav", rawWav (1, 0, 48000, 16, 0, 1000));
    put ("norate.wav",    rawWav (1, 1, 0, 16, 2, 1000));
    put ("badframe.wav",  rawWav (1, 2, 48000, 16, 2, 1000));
    put ("nodata.wav",    rawWav (1, 2, 48000, 16, 4, 0, -1, false));
    put ("hugeclaim.wav", rawWav (1, 2, 48000, 16, 4, 0, 0xFFFFFFF0));
    const auto good = writeWav ("good.wav", 2, 48000.0, 4000, 16, sine (0.5f, 200.0, 48000.0));
    juce::MemoryBlock goodBytes;
    ASSERT_TRUE (good.loadFileAsData (goodBytes));
    put ("halved.wav", juce::MemoryBlock (goodBytes.getData(), goodBytes.getSize() / 2));
    ASSERT_TRUE (file ("folder.wav").createDirectory());

    // The check must see what the reader plays: the framework's reader takes the last format and
    // data chunk, other programs the first. The second data chunk here claims 1 MB in a 452-byte file.
    const auto pcm = rawWav (1, 2, 48000, 16, 4, 400, -1, true, true);
    juce::MemoryOutputStream secondData;
    secondData.write ("data", 4);
    secondData.writeInt (1 << 20);
    juce::MemoryBlock twoData (pcm);
    twoData.append (secondData.getData(), secondData.getDataSize());
    put ("twodata.wav", withRiffSizeOfWholeFile (twoData));
    put ("twofmt.wav", withChunk (pcm, "fmt ", juce::MemoryBlock (pcm.begin() + 20, 16)));
    juce::MemoryBlock metadataPastEnd (pcm);
    metadataPastEnd.append ("bext\xf0\xff\xff\xff", 8);   // the reader would allocate 4 GB for it
    put ("bextpastend.wav", withRiffSizeOfWholeFile (metadataPastEnd));

    // A 76-byte file claiming 2^31 - 1 Hz once cost a minute and 2 GB before the first sample.
    put ("hugerate.wav",  rawWav (1, 1, 2147483647u, 16, 2, 32));
    put ("rate7999.wav",  rawWav (1, 1, 7999, 16, 2, 32));
    put ("rate768001.wav", rawWav (1, 1, 768001, 16, 2, 32));

    const struct { const char* name; const char* messagePart; } cases[] {
        { "pcm4.wav",      "has 4-bit PCM samples, which are not supported" },
        { "pcm12.wav",     "has 12-bit PCM samples, which are not supported" },
        { "pcm20.wav",     "has 20-bit PCM samples, which are not supported" },
        { "float64.wav",   "has 64-bit float samples, which are not supported" },
        { "float16.wav",   "has 16-bit float samples, which are not supported" },
        { "alaw.wav",      "sample format 0x0006" },
        { "65535ch.wav",   "65535 channels" },
        { "nochannel.wav", "no channels" },
        { "norate.wav",    "sample rate of 0 Hz; supported are 8000 to 768000 Hz" },
        { "hugerate.wav",  "sample rate of 2147483647 Hz; supported are 8000 to 768000 Hz" },
        { "rate7999.wav",  "sample rate of 7999 Hz" },
        { "rate768001.wav", "sample rate of 768001 Hz" },
        { "twodata.wav",   "has two data chunks" },
        { "twofmt.wav",    "has two format chunks" },
        { "bextpastend.wav", "a chunk of 4294967280 bytes runs past the end" },
        { "badframe.wav",  "frame size" },
        { "nodata.wav",    "no data chunk" },
        { "hugeclaim.wav", "claims 4294967280 bytes, but only 0" },
        { "halved.wav",    "cut short" },
        { "folder.wav",    "is a directory" },
    };

    const auto before = snapshot();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectRefusedLeaving (before, juce::String (c.name) + " out.wav", c.messagePart);
    }

    // The formats that are decoded: the render is the processor's output for the decoded samples.
    const struct { int tag, bits; } decoded[] { { 1, 8 }, { 1, 16 }, { 1, 24 }, { 1, 32 }, { 3, 32 } };
    for (const auto& format : decoded)
    {
        SCOPED_TRACE (format.bits);
        put ("decoded.wav", rawWav (format.tag, 2, 44100, format.bits, format.bits / 4, (juce::uint32) (format.bits / 4 * 3000),
                                    -1, true, format.tag == 1));
        const auto result = run ("decoded.wav decoded-out.wav --block 256");
        ASSERT_EQ (result.exitCode, 0) << result.err;
        const auto in = readWav (file ("decoded.wav")).audio;
        ASSERT_EQ (in.getNumSamples(), 3000);
        EXPECT_TRUE (identical (readWav (file ("decoded-out.wav")).audio, processInProcess (in, 44100.0, 256, {})));
    }

    // The lowest and highest rates the plug-in runs at, with metadata chunks after the data:
    // an empty one, an odd-sized one, and an iXML chunk that once overran a heap buffer in the
    // framework's XML reader when its WAV reader parsed the file's own metadata.
    const juce::MemoryBlock badXml ("<BW\xc1\xa7\xb2\xb3\xfb\xc1", 9);
    for (const juce::uint32 rate : { 8000u, 768000u })
    {
        SCOPED_TRACE (rate);
        const auto plain = rawWav (1, 1, rate, 16, 2, 2 * 3000, -1, true, true);
        put ("rate.wav", withChunk (withChunk (withChunk (plain, "LIST", {}), "JUNK", juce::MemoryBlock (5, true)), "iXML", badXml));
        const auto result = run ("rate.wav rate-out.wav");
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ ((double) juce::JSON::parse (result.out)["sampleRate"], (double) rate);
        put ("rate-plain.wav", plain);   // the framework's reader alone would parse the iXML chunk
        EXPECT_TRUE (identical (readWav (file ("rate-out.wav")).audio, processInProcess (readWav (file ("rate-plain.wav")).audio, rate, 512, {})));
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
