#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

#include "engine/CrossfadingDelay.h"
#include "engine/OnePoleTPT.h"
#include "engine/HalfBandOversampler.h"
#include "engine/PrecisionHighPass.h"
#include "RTNeuralLSTM.h"
#include "engine/StereoBiquad.h"

class ProcessorPresetManager;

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
    };

    static constexpr int numModels = 4;          // the Overdrive x Impedance settings
    static constexpr int numTrainedRates = 2;    // a network of each model per trained rate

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

private:
    OnePoleTPT lowPassFilter, highPassFilter;
    std::array<RT_LSTM, numModels * numTrainedRates> lstmLeft, lstmRight;
    bool conditioned = false;

public:
    /** Position in the model-switch sequence, 15 down to 1; 0 when idle. The editor stores 15 to
        start a sequence. */
    std::atomic<int> switchCountdown { 0 };

    std::unique_ptr<juce::AudioProcessorValueTreeState> valueTreeState;
    std::unique_ptr<ProcessorPresetManager> presetManager;

private:
    float meterLeft = 0.0f, meterRight = 0.0f;
    RT_LSTM* activeModelLeft = nullptr;
    RT_LSTM* activeModelRight = nullptr;
    RT_LSTM* pendingModelLeft = nullptr;
    RT_LSTM* pendingModelRight = nullptr;
    double pendingRateRatio = 1.0;   // network rate / trained rate of the pending pair
    StereoLSTM stereoNetworks;
    PrecisionHighPass postHighPass;
    StereoBiquad<float, true> postLowPass;
    juce::dsp::Gain<float> driveGain, inputGain, outputGain, dryGain, wetGain, levelGain, autoGain;
    bool switchesDirty = true;
    bool lastUltra = false, lastOverdrive = false, lastImpedance = false;
    HalfBandOversampler oversampler2x, oversampler4x;
    bool isPrepared = false;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> delayedInput;   // the screened input delayed by the latency: dry copy and bypass
    CrossfadingDelay dryDelay;

    // What the switch sequence changes at its swap step, while the processed signal is silent:
    // besides the model pair, the oversampling mode (with the dry delay and the latency that follow
    // it) and the model's level offset.
    bool activeUltra = false, pendingUltra = false;
    float activeModelOffsetDb = 0.0f, pendingModelOffsetDb = 0.0f;

    // What the output lags in normal and in ultra mode, read from the oversampler that runs at prepare.
    int normalLatencySamples = 0, ultraLatencySamples = 0;

    // The host's bypass: 0 processed … 1 bypassed, moved by bypassStepPerSample towards its target.
    float hostBypassMix = 0.0f;
    float bypassStepPerSample = 1.0f;

    std::atomic<float>* outtrimKnob = nullptr;
    std::atomic<float>* intrimKnob = nullptr;
    std::atomic<float>* drymixKnob = nullptr;
    std::atomic<float>* driveKnob = nullptr;
    std::atomic<float>* outPKnob = nullptr;
    std::atomic<float>* lpKnob = nullptr;
    std::atomic<float>* hpKnob = nullptr;
    std::atomic<float>* powerButton = nullptr;
    std::atomic<float>* ultraButton = nullptr;
    std::atomic<float>* OVDButton = nullptr;
    std::atomic<float>* ZButton = nullptr;
    std::atomic<float>* AGButton = nullptr;
    std::atomic<float>* PhaseButton = nullptr;

    int dryDelaySamples = 0;

    // What prepareToPlay sized; a host block beyond these is run in pieces that fit.
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    int preparedChannels = 0;

    //==============================================================================
    /** The parameter values of one block, read once at its start. */
    struct BlockSettings
    {
        float outtrimDb, intrimDb, drymixPercent, driveFactor, outPDb, lowPassHz, highPassHz;
        bool overdrive, impedance, autoGainOn, phaseInvert, powerOn, ultra;
        float modelOffsetDb;
    };

    BlockSettings readBlockSettings() const;
    void processHostBlock (juce::AudioBuffer<float>& buffer, bool bypassedByHost);
    void processPreparedBlock (juce::AudioBuffer<float>& buffer, bool bypassedByHost);
    void processChain (juce::AudioBuffer<float>& buffer);
    void updateRateDependentSettings();
    void applySwitchChanges (const BlockSettings&);
    void engagePendingSwitches (const BlockSettings&);
    void screenHostInput (juce::AudioBuffer<float>& buffer);
    void takeDelayedInput (const juce::AudioBuffer<float>& buffer);
    void applyPhaseAndOnePoles (juce::AudioBuffer<float>& buffer, const BlockSettings&);
    void runNetworks (juce::AudioBuffer<float>& buffer, const BlockSettings&, float drive);
    void runNetworksAtHostRate (juce::dsp::AudioBlock<float> block, float drive);
    void applySwitchSequenceStep (juce::AudioBuffer<float>& buffer, int step);
    void updateMeters (juce::AudioBuffer<float>& buffer);
    void recoverFromNonFiniteOutput (juce::AudioBuffer<float>& buffer);
    void storeMeterValues (float left, float right);

    void replaceUnusableValues (juce::ValueTree& restoredTree) const;

    void chooseModelPair (bool overdrive, bool impedance, bool ultra, RT_LSTM*& left, RT_LSTM*& right,
                          double& rateRatio);
    void reportLatency (int samples);
    int latencyOfMode (bool ultra) const;
    HalfBandOversampler& oversamplerOfMode (bool ultra);
    int numNetworkChannels (const juce::AudioBuffer<float>& buffer) const;
    float limitCutoffHz (float cutoffHz) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RizadidivAudioProcessor)
};
