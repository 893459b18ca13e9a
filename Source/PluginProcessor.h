#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/LevelRecord.h"
#include "engine/SwitchSequence.h"
#include "presets/PresetState.h"

class ProcessorPresetManager;
class SignalChain;

//==============================================================================
/** The audio engine of Quorvex: thirteen parameters, two banks of neural amp models (four
    settings, each trained at two rates), the signal chain around them, the model-switch fades,
    the level meters and the saved state.

    Threads: construction, prepareToPlay and releaseResources run on host threads that never
    overlap processBlock; processBlock runs on the audio thread and allocates nothing; state save
    and restore touch only the parameter tree and may run on the message thread while audio runs.

    Latency: what the oversampler that runs delays the signal (none where nothing is oversampled).
    prepareToPlay tells the host at once. A switch sequence that changes the oversampling mode
    changes it on the audio thread, at its swap step, where the chain only records it: telling the
    host (setLatencySamples) calls into the host's wrapper, which may allocate, lock and post a
    message (JUCE's VST3 wrapper does all three). publishLatency tells the host on the message
    thread: the processor's own timer calls it every latencyCheckMilliseconds, and a host that runs
    no message loop (the offline renderer, tests) calls it itself after processing. State restore
    never changes the latency.
*/
class RizadidivAudioProcessor : public juce::AudioProcessor,
                                public juce::ValueTree::Listener,
                                public quorvex::PresetState
{
public:
    /** One meter's published value; written by the audio thread, read by the editor's meters. */
    using Level = quorvex::LevelRecord;

    /** The model-switch sequence runs this many blocks: fade out, swap while silent, fade in. */
    static constexpr int switchSequenceLength = quorvex::switchSequenceLength;

    /** How often the message thread looks for a latency change made on the audio thread. */
    static constexpr int latencyCheckMilliseconds = 20;

    RizadidivAudioProcessor();
    ~RizadidivAudioProcessor() override;

    const juce::String getName() const override;

    /** [host thread, never during processBlock] Sizes and resets the chain, then runs it on
        silence until more than 4999 samples have passed. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    /** [host thread, never during processBlock] Clears filter and delay states; processBlock does
        nothing until the next prepareToPlay. */
    void releaseResources() override;
    /** [audio thread] The signal chain, in place on the host's buffer. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    /** [audio thread] The host's bypass: the input delayed by the reported latency, so that the
        host's delay compensation keeps the track in time; a short ramp leads into and out of it. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    /** Programs: 0 is "Default" (every parameter at its default), 1 and up the factory bank. */
    int getNumPrograms() override;
    /** The program named like the current preset; 0 when the current preset is none of them. */
    int getCurrentProgram() override;
    /** [any non-audio thread] Loads the program as the preset box loads a preset. */
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    /** [any non-audio thread] getCurrentStateBytes(), nothing else. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** [any non-audio thread] restoreState(). */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** [any non-audio thread] The state as it is now, in the framework's binary tree form: every
        parameter's latest value is copied into the tree first, so a value set just before the
        save is in it. The host state and preset files are these bytes. */
    juce::MemoryBlock getCurrentStateBytes() override;

    /** [any non-audio thread] Replaces the parameter tree with the tree at the start of the bytes
        (bytes after it are ignored). Values that are not finite numbers take their parameter's
        default; a preset name that is not text is dropped. Returns false, changing nothing, when
        the bytes are not a complete tree, exceed quorvex::SerialisedTreeLimits (a state of ours
        never does) or hold a tree whose root is not of our state's type: not a state of ours. */
    bool restoreState (const void* data, size_t sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** [message thread, or the thread that prepares] Tells the host of the latency the signal chain
        last settled on (setLatencySamples), if it differs from what the host was told. Never from
        the audio thread. */
    void publishLatency();

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** The thirteen parameters, in host order. Called once, by the constructor. */
    juce::AudioProcessorValueTreeState::ParameterLayout generateLayout();

    //==============================================================================
    // Members, in the order in which they are built and (reversed) destroyed.
    Level levelLeft, levelRight;

public:
    /** Position in the model-switch sequence, switchSequenceLength down to 1; 0 when idle. The
        editor's ultra switch starts a sequence through startSwitchSequence. */
    std::atomic<int> switchCountdown { 0 };

    /** [any thread] Starts a model-switch sequence; one that runs continues from the gain the
        processed signal has now, so that a switch flipped back soon after never clicks. */
    void startSwitchSequence();

    std::unique_ptr<juce::AudioProcessorValueTreeState> valueTreeState;
    std::unique_ptr<ProcessorPresetManager> presetManager;

private:
    /** The signal chain and everything it keeps between blocks: the model banks, filters,
        oversamplers, gains, delays and the switch sequence's state. */
    std::unique_ptr<SignalChain> chain;

    void replaceUnusableValues (juce::ValueTree& restoredTree) const;

    /** Calls publishLatency on the message thread. Last member: stopped before anything else goes. */
    struct LatencyTimer final : juce::Timer
    {
        explicit LatencyTimer (RizadidivAudioProcessor& p) : processor (p) {}
        void timerCallback() override { processor.publishLatency(); }
        RizadidivAudioProcessor& processor;
    };
    LatencyTimer latencyTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RizadidivAudioProcessor)
};
