#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

#include "RTNeuralLSTM.h"
#include "engine/CrossfadingDelay.h"
#include "engine/HalfBandOversampler.h"
#include "engine/LevelRecord.h"
#include "engine/OnePoleTPT.h"
#include "engine/PrecisionHighPass.h"
#include "engine/StereoBiquad.h"

//==============================================================================
/** The processor's signal chain: trims and drive, phase and one-poles, oversampling, the neural
    amp models, the post filters, the model-switch fades, the gains, the latency-matched dry path,
    the bypass (the host's, or the power switch) and the meters' values. processChain reads as the chain.

    Owned by the processor for its whole life; it reads the processor's parameters, writes its
    level records and switch countdown, and keeps the latency for the processor to report. The
    warm-up at prepare runs the processor's own processBlock, as a host would.

    Threads: prepare and release run on host threads that never overlap process; process runs on
    the audio thread and allocates, locks and calls the system for nothing.
*/
class SignalChain
{
public:
    static constexpr int numModels = 4;          // the Overdrive x Impedance settings
    static constexpr int numTrainedRates = 2;    // a network of each model per trained rate

    /** [construction] Loads the eight model instances and looks up the parameters. */
    SignalChain (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters,
                 quorvex::LevelRecord& levelLeft, quorvex::LevelRecord& levelRight, std::atomic<int>& switchCountdown);

    /** [host thread] Sizes and resets the chain, then runs it on silence until more than 4999
        samples have passed. */
    void prepare (double sampleRate, int samplesPerBlock);
    /** [host thread] Clears filter and delay states and the meters; process does nothing until the next prepare. */
    void release();
    /** [audio thread] One host block, in place; bypassedByHost for the host's bypass. */
    void process (juce::AudioBuffer<float>& buffer, bool bypassedByHost);

    /** [any thread] What the output lags the input by, as of the last prepare or swap step: for the
        processor to tell the host, never from the audio thread (the host's wrapper may allocate,
        lock and post a message when told). */
    int latencySamples() const noexcept   { return latencyToReport.load(); }

    /** [any thread] Where a switch change enters the switch sequence now at `step` (0 idle). */
    static int countdownForSwitchChange (int step);

    /** [any thread] Starts a switch sequence on the countdown, or moves a running one to where the
        change enters it (countdownForSwitchChange). */
    static void startSwitchSequence (std::atomic<int>& countdown);

private:
    juce::AudioProcessor& processor;
    quorvex::LevelRecord& levelLeft;
    quorvex::LevelRecord& levelRight;
    std::atomic<int>& switchCountdown;   // the model-switch sequence's position, shared with the editor

    OnePoleTPT lowPassFilter, highPassFilter;
    std::array<RT_LSTM, numModels * numTrainedRates> lstmLeft, lstmRight;
    bool conditioned = false;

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

    // The bypass (the host's, or Power off): 0 processed … 1 bypassed, moved by bypassStepPerSample
    // towards its target. The warm-up runs the chain whatever the bypass says.
    float bypassMix = 0.0f;
    float bypassStepPerSample = 1.0f;
    bool warmingUp = false;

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

    // What prepare sized; a host block beyond these is run in pieces that fit.
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    int preparedChannels = 0;

    //==============================================================================
    /** The parameter values of one block, read once at its start. */
    struct BlockSettings
    {
        float outtrimDb, intrimDb, drymixPercent, driveFactor, outPDb, lowPassHz, highPassHz;
        bool overdrive, impedance, autoGainOn, phaseInvert, ultra;
        float modelOffsetDb;
    };

    BlockSettings readBlockSettings() const;
    void processPreparedBlock (juce::AudioBuffer<float>& buffer, bool bypassedByHost);
    void processChain (juce::AudioBuffer<float>& buffer);
    void setGainTargets (const BlockSettings&);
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

    void chooseModelPair (bool overdrive, bool impedance, bool ultra, RT_LSTM*& left, RT_LSTM*& right,
                          double& rateRatio);
    /** [audio thread, or prepare] Records the latency for the processor to tell the host of. */
    void reportLatency (int samples);
    std::atomic<int> latencyToReport { 0 };
    int latencyOfMode (bool ultra) const;
    HalfBandOversampler& oversamplerOfMode (bool ultra);
    int numNetworkChannels (const juce::AudioBuffer<float>& buffer) const;
    float limitCutoffHz (float cutoffHz) const;

    JUCE_DECLARE_NON_COPYABLE (SignalChain)
};
