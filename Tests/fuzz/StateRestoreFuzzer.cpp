// Fuzz target: the host's state restore (setStateInformation) with arbitrary bytes, followed by
// audio, on one long-lived processor, as a host that loads a damaged project would.
//
// Checked for every input, beyond the sanitizers' own checks:
//  - bytes that do not start with one serialised tree (within the limits) change nothing: the
//    saved state is the same before and after;
//  - bytes that do are read by the framework as exactly that tree (valid, as many bytes used as
//    the check counted; any bytes after it are ignored), and the restored state has its type;
//  - the audio after the restore is finite, whatever values the tree held.

#include "FuzzSupport.h"
#include "PluginProcessor.h"
#include "engine/SerialisedTreeCheck.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace
{
constexpr double sampleRate = 48000.0;   // the oversampled path
constexpr int blockSize = 32;

struct Fixture
{
    Fixture()
    {
        processor.prepareToPlay (sampleRate, blockSize);
        processor.valueTreeState->copyState();
        processor.getStateInformation (defaultState);
    }

    juce::MemoryBlock savedState()
    {
        processor.valueTreeState->copyState();   // the values the parameters hold now
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    RizadidivAudioProcessor processor;
    juce::MemoryBlock defaultState;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    long long position = 0;
};

Fixture* fixture = nullptr;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "StateRestoreFuzzer: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quorvex_fuzz::useTemporaryHome();
    quorvex_fuzz::initialiseJuce();
    fixture = new Fixture();   // lives until exit, like a plug-in instance in a long session
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return -1;

    auto& f = *fixture;
    auto& processor = f.processor;

    // Every input starts from the same state, so that a finding replays alone.
    processor.setStateInformation (f.defaultState.getData(), (int) f.defaultState.getSize());
    const auto before = f.savedState();

    // What the host's setStateInformation runs, with its answer.
    const bool restored = processor.restoreState (data, size);

    if (! quorvex::isSerialisedTree (data, size))
    {
        if (restored || f.savedState() != before)
            fail ("bytes that are not a tree changed the state");
    }
    else
    {
        // Safe to hand to the framework's reader now: every count was checked against the size.
        juce::MemoryInputStream stream (data, size, false);
        const auto tree = juce::ValueTree::readFromStream (stream);

        if (! tree.isValid() || stream.getPosition() != (juce::int64) quorvex::serialisedTreeLength (data, size))
            fail ("the tree check and the framework's reader disagree");

        // A tree of ours is restored; a tree of any other type (another plug-in's state) is
        // refused and changes nothing.
        const bool ours = tree.getType() == juce::Identifier ("Quorvex");

        if (ours != restored)
            fail (ours ? "a valid tree was not restored" : "a tree of another type was restored");

        if (! restored && f.savedState() != before)
            fail ("a refused tree changed the state");
    }

    // Audio with whatever the state set: two blocks, so that switch changes are applied as well.
    for (int block = 0; block < 2; ++block)
    {
        for (int ch = 0; ch < f.buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                f.buffer.setSample (ch, i, 0.5f * (float) std::sin (0.05 * (double) (f.position + i) + ch));
        f.position += blockSize;

        processor.processBlock (f.buffer, f.midi);

        for (int ch = 0; ch < f.buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (f.buffer.getSample (ch, i)))
                    fail ("non-finite audio after a restore");
    }

    return 0;
}
