#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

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
    It is reported by prepareToPlay, and by processBlock only at the swap step of a switch sequence
    that changes the oversampling mode; never by state restore.
*/
class RizadidivAudioProcessor : public juce::AudioProcessor,
                                public juce::ValueTree::Listener
{
public:
    /** One meter's published value; written by the audio thread, read by the editor's meters. */
    struct Level
    {
        std::atomic<float> base { 0.0f };    // drawn under the live strip; the engine only ever sets 0
        std::atomic<float> value { 0.0f };   // smoothed RMS of the channel times 7
        std::atomic<std::uint32_t> blocksMetered { 0 };   // counts up while audio runs: a still count means stale values
    };

    /** The model-switch sequence runs this many blocks: fade out, swap while silent, fade in. */
    static constexpr int switchSequenceLength = 15;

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
    int getNumPrograms() override;
    int getCurrentProgram() override;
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
    juce::MemoryBlock getCurrentStateBytes();

    /** [any non-audio thread] Replaces the parameter tree with the tree at the start of the bytes
        (bytes after it are ignored). Values that are not finite numbers take their parameter's
        default; a preset name that is not text is dropped. Returns false, changing nothing, when
        the bytes are not a complete tree or exceed quorvex::SerialisedTreeLimits (a state of ours
        never does): corrupt data. */
    bool restoreState (const void* data, size_t sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RizadidivAudioProcessor)
};
