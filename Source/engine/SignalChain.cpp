#include "engine/SignalChain.h"
#include "engine/SwitchSequence.h"
#include "engine/Parameters.h"
#include "engine/SampleRateLimits.h"

#include <BinaryData.h>

#include <cmath>
#include <limits>

namespace
{
using quorvex::SwitchStep, quorvex::switchSequence, quorvex::switchSequenceLength, quorvex::swapStep;

//==============================================================================
/** The four amp models: where their texts live and the level offset that evens out their
    loudness. Indexed by modelIndex (overdrive, impedance). Each model has a network trained at
    each of the trainedRatesHz (the same circuit, sampled there). */
struct ModelEntry
{
    struct Text
    {
        const char* const* resource;
        int resourceSize;
    };

    Text texts[SignalChain::numTrainedRates];   // in the order of trainedRatesHz
    float levelOffsetDb;
};

constexpr double trainedRatesHz[SignalChain::numTrainedRates] { 96000.0, 88200.0 };   // highest first

// The offsets live in one file that the training tools read too.
#define MODEL_LEVEL(setting, offsetDb) constexpr float setting##LevelOffsetDb = (float) (offsetDb);
#include "../../Resources/models/model_levels.def"
#undef MODEL_LEVEL

const ModelEntry modelTable[SignalChain::numModels] {
    { { { &BinaryData::model_base_json,  BinaryData::model_base_jsonSize },
        { &BinaryData::model_base_88200_json,  BinaryData::model_base_88200_jsonSize } },  baseLevelOffsetDb },   // OVD off, Z off
    { { { &BinaryData::model_z_json,     BinaryData::model_z_jsonSize },
        { &BinaryData::model_z_88200_json,     BinaryData::model_z_88200_jsonSize } },     zLevelOffsetDb },      // OVD off, Z on
    { { { &BinaryData::model_ovd_json,   BinaryData::model_ovd_jsonSize },
        { &BinaryData::model_ovd_88200_json,   BinaryData::model_ovd_88200_jsonSize } },   ovdLevelOffsetDb },    // OVD on,  Z off
    { { { &BinaryData::model_ovd_z_json, BinaryData::model_ovd_z_jsonSize },
        { &BinaryData::model_ovd_z_88200_json, BinaryData::model_ovd_z_88200_jsonSize } }, ovd_zLevelOffsetDb },  // OVD on,  Z on
};

int modelIndex (bool overdrive, bool impedance)   { return (overdrive ? 2 : 0) + (impedance ? 1 : 0); }
int bankSlot (int rateIndex, int model)           { return rateIndex * SignalChain::numModels + model; }

//==============================================================================
constexpr double oversampledRateA = 44100.0, oversampledRateB = 48000.0;
constexpr double highRateHz = 88200.0;       // from here on the post low-pass stays at 20 kHz
constexpr float postHighPassHz = 20.0f;
constexpr float postLowPassUltraHz = 20000.0f, postLowPassNormalHz = 15000.0f;
constexpr double gainRampSeconds = 0.1, levelRampSeconds = 0.3;
constexpr double maxDryDelaySeconds = 0.1;

/** A change of the dry delay (at the swap step of an Ultra flip) crossfades the two delays this long. */
constexpr double dryDelayCrossfadeSeconds = 0.02;

/** The host's bypass fades between the processed and the bypassed sound over this time. */
constexpr double bypassRampSeconds = 0.05;

/** The framework's smoothed gain keeps one factor per sample of the block on the stack: gains are
    applied in pieces of at most this many samples, so the stack use stays the same at any block size. */
constexpr int maxGainPieceSamples = 1024;
constexpr int warmUpSamples = 5000;
constexpr float meterScale = 7.0f;
constexpr float meterRiseKeep = 0.95f, meterFallKeep = 0.93f;

/** Cut-offs at or above half the sample rate would make the filters unstable; keep them just below. */
constexpr double maxCutoffShareOfRate = 0.49;

/** Host samples beyond this magnitude (+24 dBFS), and non-finite ones, are not audio; they are
    replaced by silence before they can reach any filter or network state, where they would ring
    for a tenth of a second. No real signal path reaches +24 dBFS: an interface's converters end at
    0 dBFS, and a plug-in before us that drives that far is broken. */
constexpr float maxHostSampleMagnitude = 16.0f;

bool isOn (const std::atomic<float>* parameter)   { return parameter->load() != 0.0f; }   // NaN counts as on

bool runsOversampled (double sampleRate)   { return sampleRate == oversampledRateA || sampleRate == oversampledRateB; }

void applyGain (juce::dsp::Gain<float>& gain, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);

    for (size_t start = 0; start < block.getNumSamples(); start += (size_t) maxGainPieceSamples)
    {
        auto piece = block.getSubBlock (start, juce::jmin ((size_t) maxGainPieceSamples, block.getNumSamples() - start));
        gain.process (juce::dsp::ProcessContextReplacing<float> (piece));
    }
}
} // namespace

//==============================================================================
SignalChain::SignalChain (juce::AudioProcessor& processorToUse, juce::AudioProcessorValueTreeState& parameterTree,
                          quorvex::LevelRecord& left, quorvex::LevelRecord& right, std::atomic<int>& countdown)
    : processor (processorToUse), levelLeft (left), levelRight (right), switchCountdown (countdown)
{
    // Each text is parsed once, into the left bank; the right bank gets copies with states of
    // their own (parsing is most of the construction time).
    for (int rate = 0; rate < numTrainedRates; ++rate)
        for (int m = 0; m < numModels; ++m)
        {
            const auto& text = modelTable[m].texts[rate];
            const auto slot = (size_t) bankSlot (rate, m);
            lstmLeft[slot].load_json (juce::MemoryBlock (*text.resource, (size_t) text.resourceSize));
            lstmRight[slot] = lstmLeft[slot];
        }

    namespace params = quorvex::parameters;
    auto& state = parameterTree;
    outtrimKnob = state.getRawParameterValue (params::outtrim.id);
    intrimKnob  = state.getRawParameterValue (params::intrim.id);
    drymixKnob  = state.getRawParameterValue (params::drymix.id);
    driveKnob   = state.getRawParameterValue (params::drive.id);
    outPKnob    = state.getRawParameterValue (params::outP.id);
    lpKnob      = state.getRawParameterValue (params::lowPass.id);
    hpKnob      = state.getRawParameterValue (params::highPass.id);
    powerButton = state.getRawParameterValue (params::power.id);
    ultraButton = state.getRawParameterValue (params::ultra.id);
    OVDButton   = state.getRawParameterValue (params::overdrive.id);
    ZButton     = state.getRawParameterValue (params::impedance.id);
    AGButton    = state.getRawParameterValue (params::autoGain.id);
    PhaseButton = state.getRawParameterValue (params::phase.id);
}
//==============================================================================
void SignalChain::prepare (double sampleRate, int samplesPerBlock)
{
    // Every coefficient, ramp and delay length comes from the rate: one that is not a positive
    // number gives NaN (or, negative, gains of 1e19), and an absurdly high one buffers of
    // gigabytes. Such a call leaves the processor unprepared, so that the audio passes untouched
    // (and undelayed) until the host prepares it properly.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0 && sampleRate <= quorvex::SampleRateLimits::maximumHz))
    {
        isPrepared = false;
        reportLatency (0);
        return;
    }

    preparedSampleRate = sampleRate;
    preparedBlockSize = samplesPerBlock;
    preparedChannels = juce::jmax (1, processor.getTotalNumOutputChannels());   // a bus-less host still gets sized objects

    postHighPass.prepare (sampleRate, postHighPassHz);
    postLowPass.coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, limitCutoffHz (postLowPassUltraHz));
    postLowPass.reset();

    chooseModelPair (isOn (OVDButton), isOn (ZButton), isOn (ultraButton), activeModelLeft, activeModelRight,
                     pendingRateRatio);
    pendingModelLeft = activeModelLeft;
    pendingModelRight = activeModelRight;
    activeModelLeft->setRateRatio (pendingRateRatio);
    activeModelRight->setRateRatio (pendingRateRatio);
    conditioned = activeModelLeft->input_size >= 2;
    activeModelOffsetDb = pendingModelOffsetDb = modelTable[modelIndex (isOn (OVDButton), isOn (ZButton))].levelOffsetDb;
    activeUltra = pendingUltra = isOn (ultraButton);

    // The engine is settled on the switches as they are: a switch sequence runs only for a change
    // made from here on (a fresh instance's first blocks, or a host's blocks after it changed its
    // rate, would otherwise fade out, fall silent for four blocks and fade in).
    lastOverdrive = isOn (OVDButton);
    lastImpedance = isOn (ZButton);
    lastUltra = activeUltra;
    switchesDirty = false;
    switchCountdown = 0;

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (0, samplesPerBlock),
                                        (juce::uint32) preparedChannels };

    for (auto* onePole : { &lowPassFilter, &highPassFilter })
    {
        onePole->setSampleRate (sampleRate);
        onePole->prepare (preparedChannels);
    }

    activeModelLeft->reset();
    activeModelRight->reset();

    oversampler4x.prepare (HalfBandOversampler::Design::equirippleFIR, 2, preparedChannels, samplesPerBlock);
    oversampler2x.prepare (HalfBandOversampler::Design::polyphaseIIR, 1, preparedChannels, samplesPerBlock);

    // The output lags by what the oversampler that runs delays the signal (rounded: the host's
    // latency is whole samples); without oversampling nothing is delayed.
    normalLatencySamples = runsOversampled (sampleRate) ? juce::roundToInt (oversampler2x.getLatencyInSamples()) : 0;
    ultraLatencySamples  = runsOversampled (sampleRate) ? juce::roundToInt (oversampler4x.getLatencyInSamples()) : 0;
    dryDelaySamples = latencyOfMode (activeUltra);

    dryDelay.prepare (preparedChannels, (int) (maxDryDelaySeconds * sampleRate),
                      juce::roundToInt (dryDelayCrossfadeSeconds * sampleRate));
    dryDelay.setDelay (dryDelaySamples);
    dryDelay.reset();
    bypassStepPerSample = 1.0f / (float) juce::jmax (1.0, bypassRampSeconds * sampleRate);

    // Preparing a gain jumps it to its target: the current settings, with no ramp from old ones.
    setGainTargets (readBlockSettings());

    for (auto* gain : { &inputGain, &driveGain, &outputGain, &dryGain, &wetGain, &autoGain })
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (gainRampSeconds);
    }
    levelGain.prepare (spec);
    levelGain.setRampDurationSeconds (levelRampSeconds);

    dryBuffer.setSize (preparedChannels, juce::jmax (0, samplesPerBlock));
    delayedInput.setSize (preparedChannels, juce::jmax (0, samplesPerBlock));

    lowPassFilter.reset();
    highPassFilter.reset();

    isPrepared = true;

    // The latency always matches the rate and mode just prepared, also when a host moves an
    // ultra-mode instance from 44.1 kHz to 96 kHz (no switch changes then, so nothing else would
    // update it).
    reportLatency (dryDelaySamples);

    // Warm-up: run the whole chain on silence so that the networks and filters have settled
    // before the host's first block, also while bypassed (they are ready when the chain returns).
    // A host that bypassed us still does after preparing, and Power off stays off: the first
    // block is the delayed input, not a fade out of the chain.
    const float bypassBeforeWarmUp = bypassMix;

    if (samplesPerBlock >= 1)
    {
        juce::AudioBuffer<float> silence (juce::jmin (processor.getTotalNumInputChannels(), 2), samplesPerBlock);
        juce::MidiBuffer noMidi;
        warmingUp = true;
        bypassMix = 0.0f;

        for (int samplesRun = 0; samplesRun < warmUpSamples; samplesRun += samplesPerBlock)
        {
            silence.clear();
            processor.processBlock (silence, noMidi);
        }

        warmingUp = false;
    }

    bypassMix = isOn (powerButton) ? bypassBeforeWarmUp : 1.0f;
}

void SignalChain::release()
{
    postHighPass.reset();
    postLowPass.reset();
    lowPassFilter.reset();
    highPassFilter.reset();
    dryDelay.reset();
    isPrepared = false;

    // No audio comes until the next prepare: the meters say so at once.
    meterLeft = meterRight = 0.0f;
    levelLeft.value = 0.0f;
    levelRight.value = 0.0f;
}

//==============================================================================
void SignalChain::process (juce::AudioBuffer<float>& buffer, bool bypassedByHost)
{
    if (! isPrepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    for (int ch = processor.getTotalNumInputChannels(); ch < juce::jmin (processor.getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numSamples <= preparedBlockSize && buffer.getNumChannels() <= preparedChannels)
    {
        processPreparedBlock (buffer, bypassedByHost);
        return;
    }

    // The host broke its promise (a longer block, or more channels, than prepareToPlay was told):
    // run the prepared channels in pieces of the prepared size and leave any extra channel as it is.
    if (preparedBlockSize < 1)
        return;

    const int numChannels = juce::jmin (buffer.getNumChannels(), preparedChannels);

    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start,
                                        juce::jmin (preparedBlockSize, numSamples - start));
        processPreparedBlock (piece, bypassedByHost);
    }
}

/** [audio thread] One block that fits what prepareToPlay sized: the chain, the bypass, or a fade
    from one to the other. The host's bypass and the Power switch are one bypass: the input delayed
    by the reported latency, so that the track stays in time with the others and the fade is clean.
    The meters show what goes out, bypassed or not. */
void SignalChain::processPreparedBlock (juce::AudioBuffer<float>& buffer, bool bypassedByHost)
{
    const int numSamples = buffer.getNumSamples();
    const bool bypassed = ! warmingUp && (bypassedByHost || ! isOn (powerButton));
    const float bypassStart = bypassMix;
    const float bypassEnd = bypassed ? juce::jmin (1.0f, bypassStart + (float) numSamples * bypassStepPerSample)
                                     : juce::jmax (0.0f, bypassStart - (float) numSamples * bypassStepPerSample);
    bypassMix = bypassEnd;

    if (bypassStart == 1.0f && bypassEnd == 1.0f)
    {
        // The chain rests (no switch change is noticed until it runs again); the dry delay keeps
        // running, so that it holds the recent input when the chain returns.
        takeDelayedInput (buffer);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, delayedInput, ch, 0, numSamples);
        levelLeft.base = 0.0f;
        levelRight.base = 0.0f;
        updateMeters (buffer);
        return;
    }

    processChain (buffer);   // fills delayedInput too

    if (bypassStart != 0.0f || bypassEnd != 0.0f)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            buffer.applyGainRamp (ch, 0, numSamples, 1.0f - bypassStart, 1.0f - bypassEnd);
            buffer.addFromWithRamp (ch, 0, delayedInput.getReadPointer (ch), numSamples, bypassStart, bypassEnd);
        }
    }

    updateMeters (buffer);
}

/** [audio thread] One block through the whole chain; the buffer fits what prepareToPlay sized. */
void SignalChain::processChain (juce::AudioBuffer<float>& buffer)
{
    auto settings = readBlockSettings();

    applySwitchChanges (settings);

    // One reading of the sequence's position for the whole block (the editor may store 15 meanwhile).
    const int switchStep = switchCountdown.load();
    if (switchStep == swapStep)
        engagePendingSwitches (settings);

    settings.ultra = activeUltra;   // the chain runs in the mode engaged at the last swap step
    updateRateDependentSettings();

    screenHostInput (buffer);
    takeDelayedInput (buffer);   // the dry copy: before any gain, filter or phase change

    const float drive = settings.driveFactor * 0.5f;
    setGainTargets (settings);

    // The processed path: trim and drive, phase and one-poles, the network, the fixed filters.
    applyGain (inputGain, buffer);
    applyGain (driveGain, buffer);

    applyPhaseAndOnePoles (buffer, settings);
    runNetworks (buffer, settings, drive);

    postHighPass.process (buffer);
    postLowPass.process (buffer);

    applySwitchSequenceStep (buffer, switchStep);   // model-switch fades touch the processed signal only

    // The mix: wet with auto gain and model level, plus the latency-matched dry copy; then the trim.
    dryBuffer.makeCopyOf (delayedInput, true);

    applyGain (wetGain, buffer);
    if (settings.autoGainOn)
        applyGain (autoGain, buffer);
    applyGain (levelGain, buffer);
    applyGain (dryGain, dryBuffer);

    const int numMixSamples = juce::jmin (buffer.getNumSamples(), dryBuffer.getNumSamples());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.addFrom (ch, 0, dryBuffer, ch, 0, numMixSamples);

    applyGain (outputGain, buffer);
}

//==============================================================================
SignalChain::BlockSettings SignalChain::readBlockSettings() const
{
    BlockSettings s;
    s.outtrimDb     = outtrimKnob->load();
    s.intrimDb      = intrimKnob->load();
    s.drymixPercent = drymixKnob->load();
    s.driveFactor   = driveKnob->load();
    s.outPDb        = outPKnob->load();
    s.lowPassHz     = lpKnob->load();
    s.highPassHz    = hpKnob->load();
    s.overdrive     = isOn (OVDButton);
    s.impedance     = isOn (ZButton);
    s.autoGainOn    = isOn (AGButton);
    s.phaseInvert   = isOn (PhaseButton);
    s.ultra         = isOn (ultraButton);
    s.modelOffsetDb = modelTable[modelIndex (s.overdrive, s.impedance)].levelOffsetDb;
    return s;
}

/** The targets the smoothed gains ramp to: the block's settings, and the model level engaged at the
    last swap step. */
void SignalChain::setGainTargets (const BlockSettings& s)
{
    const float drive = s.driveFactor * 0.5f;
    const float mix = s.drymixPercent / 100.0f;

    inputGain.setGainLinear (juce::Decibels::decibelsToGain (s.intrimDb));
    driveGain.setGainLinear (drive);
    autoGain.setGainLinear (0.5f / std::pow (juce::jmax (drive, 0.05f), 0.7f));
    levelGain.setGainLinear (juce::Decibels::decibelsToGain (activeModelOffsetDb + s.outPDb));
    wetGain.setGainLinear (mix);
    dryGain.setGainLinear (1.0f - mix);
    outputGain.setGainLinear (juce::Decibels::decibelsToGain (s.outtrimDb));
}

void SignalChain::updateRateDependentSettings()
{
    const bool belowHighRate = preparedSampleRate < highRateHz;
    const float postLowPassHz = (belowHighRate && ! activeUltra) ? postLowPassNormalHz : postLowPassUltraHz;
    *postLowPass.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (preparedSampleRate,
                                                                                limitCutoffHz (postLowPassHz));
}

void SignalChain::applySwitchChanges (const BlockSettings& s)
{
    auto notice = [this] (bool& last, bool now)
    {
        if (last != now)
        {
            last = now;
            switchesDirty = true;
        }
    };

    notice (lastUltra, s.ultra);
    notice (lastOverdrive, s.overdrive);
    notice (lastImpedance, s.impedance);

    if (! switchesDirty)
        return;

    chooseModelPair (s.overdrive, s.impedance, s.ultra, pendingModelLeft, pendingModelRight, pendingRateRatio);
    pendingModelOffsetDb = s.modelOffsetDb;
    pendingUltra = s.ultra;
    startSwitchSequence (switchCountdown);
    switchesDirty = false;
}

void SignalChain::startSwitchSequence (std::atomic<int>& countdown)
{
    auto step = countdown.load();
    while (! countdown.compare_exchange_weak (step, countdownForSwitchChange (step))) {}
}

/** Where a switch change enters the sequence: at its start when idle; a change
    during one continues from the gain the processed signal has now (automation flipping a switch
    back within a few blocks): before the swap the sequence goes on and the swap takes the new
    choice; while silent the swap comes next; while fading back in it fades out again from there. */
int SignalChain::countdownForSwitchChange (int step)
{
    if (step <= 0 || step > switchSequenceLength)
        return switchSequenceLength;

    if (step > swapStep)
        return step;

    const auto& now = switchSequence[step];
    const float gainNow = now.action == SwitchStep::Action::ramp ? now.startGain : 0.0f;

    for (int fadeOut = swapStep + 1; fadeOut <= switchSequenceLength; ++fadeOut)
        if (switchSequence[fadeOut].action == SwitchStep::Action::ramp && switchSequence[fadeOut].startGain == gainNow)
            return fadeOut;

    return swapStep;
}

/** [audio thread] The swap step, at the start of the first silent block of the sequence: whatever
    belongs to the model or to the oversampling mode changes here, while the processed signal is
    silent, and the newly chosen networks and oversampler have the silent blocks to settle. */
void SignalChain::engagePendingSwitches (const BlockSettings& s)
{
    activeModelLeft = pendingModelLeft;
    activeModelRight = pendingModelRight;
    activeModelLeft->setRateRatio (pendingRateRatio);
    activeModelRight->setRateRatio (pendingRateRatio);
    conditioned = activeModelLeft->input_size >= 2;
    postHighPass.reset();

    // The level offset jumps with the model (no ramp that would let the new model in at the old level).
    activeModelOffsetDb = pendingModelOffsetDb;
    levelGain.setGainLinear (juce::Decibels::decibelsToGain (activeModelOffsetDb + s.outPDb));
    levelGain.reset();

    if (activeUltra != pendingUltra)
    {
        activeUltra = pendingUltra;
        oversamplerOfMode (activeUltra).reset();   // it last ran before the previous flip
    }

    // The dry copy follows the processed signal's new delay by a crossfade. The host hears of the
    // new latency from the message thread (telling it from here would lock and post a message).
    dryDelaySamples = latencyOfMode (activeUltra);
    dryDelay.setDelay (dryDelaySamples);
    reportLatency (dryDelaySamples);
}

void SignalChain::screenHostInput (juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);
        bool allSane = true;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            allSane &= std::abs (samples[i]) <= maxHostSampleMagnitude;   // false for NaN

        if (! allSane)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! (std::abs (samples[i]) <= maxHostSampleMagnitude))
                    samples[i] = 0.0f;
    }
}

/** [audio thread] delayedInput: the screened input of this block, delayed by the latency. */
void SignalChain::takeDelayedInput (const juce::AudioBuffer<float>& buffer)
{
    delayedInput.makeCopyOf (buffer, true);
    screenHostInput (delayedInput);
    dryDelay.process (delayedInput);
}

void SignalChain::applyPhaseAndOnePoles (juce::AudioBuffer<float>& buffer, const BlockSettings& s)
{
    highPassFilter.setCutoff (limitCutoffHz (s.highPassHz));
    lowPassFilter.setCutoff (limitCutoffHz (s.lowPassHz));

    const int numChannels = numNetworkChannels (buffer);
    const float polarity = s.phaseInvert ? -1.0f : 1.0f;

    highThenLowPass (highPassFilter, lowPassFilter, buffer.getArrayOfWritePointers(), numChannels,
                     buffer.getNumSamples(), polarity);
}

void SignalChain::runNetworks (juce::AudioBuffer<float>& buffer, const BlockSettings& s, float drive)
{
    juce::dsp::AudioBlock<float> block (buffer);

    if (preparedSampleRate != oversampledRateA && preparedSampleRate != oversampledRateB)
    {
        runNetworksAtHostRate (block, drive);
        return;
    }

    auto& oversampler = oversamplerOfMode (s.ultra);
    auto upsampled = oversampler.processSamplesUp (block);
    runNetworksAtHostRate (upsampled.getSubsetChannelBlock (0, (size_t) numNetworkChannels (buffer)), drive);
    oversampler.processSamplesDown (block);
}

void SignalChain::runNetworksAtHostRate (juce::dsp::AudioBlock<float> block, float drive)
{
    RT_LSTM* const models[2] { activeModelLeft, activeModelRight };
    const auto numChannels = juce::jmin (block.getNumChannels(), (size_t) 2);
    const int numSamples = (int) block.getNumSamples();

    if (numChannels == 2)
    {
        // Both channels in one go: the same result as running each model on its own channel.
        auto* left = block.getChannelPointer (0);
        auto* right = block.getChannelPointer (1);

        if (conditioned)
            stereoNetworks.process (*activeModelLeft, *activeModelRight, left, right, drive, numSamples);
        else
            stereoNetworks.process (*activeModelLeft, *activeModelRight, left, right, numSamples);
        return;
    }

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        auto* samples = block.getChannelPointer (ch);

        if (conditioned)
            models[ch]->process (samples, drive, samples, numSamples);
        else
            models[ch]->process (samples, samples, numSamples);
    }
}

void SignalChain::applySwitchSequenceStep (juce::AudioBuffer<float>& buffer, int step)
{
    if (step <= 0 || step > switchSequenceLength)
        return;

    const auto& action = switchSequence[step];

    if (! buffer.hasBeenCleared() && buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0)
    {
        if (action.action == SwitchStep::Action::ramp)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.applyGainRamp (ch, 0, buffer.getNumSamples(), action.startGain, action.endGain);
        else if (action.action == SwitchStep::Action::clear)
            buffer.clear();
    }

    // If the editor restarted the sequence meanwhile, its 15 stands.
    switchCountdown.compare_exchange_strong (step, step - 1);
}

void SignalChain::updateMeters (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    float rmsLeft = buffer.getNumChannels() > 0 ? buffer.getRMSLevel (0, 0, numSamples) : 0.0f;
    float rmsRight = buffer.getNumChannels() > 1 ? buffer.getRMSLevel (1, 0, numSamples) : rmsLeft;

    // Screened input cannot get here non-finite; anything else that does (a non-finite parameter
    // value, say) must not stay in the states for good.
    if (! std::isfinite (rmsLeft) || ! std::isfinite (rmsRight))
    {
        recoverFromNonFiniteOutput (buffer);
        rmsLeft = rmsRight = 0.0f;
    }

    auto smooth = [] (float& meter, float rms)
    {
        meter = rms > meter ? meterRiseKeep * meter + (1.0f - meterRiseKeep) * rms
                            : meterFallKeep * meter + (1.0f - meterFallKeep) * rms;
    };

    smooth (meterLeft, rmsLeft);
    smooth (meterRight, rmsRight);

    levelLeft.value = meterLeft * meterScale;
    levelRight.value = meterRight * meterScale;
    levelLeft.blocksMetered.fetch_add (1, std::memory_order_relaxed);
    levelRight.blocksMetered.fetch_add (1, std::memory_order_relaxed);
}

void SignalChain::recoverFromNonFiniteOutput (juce::AudioBuffer<float>& buffer)
{
    for (size_t slot = 0; slot < lstmLeft.size(); ++slot)
    {
        lstmLeft[slot].reset();
        lstmRight[slot].reset();
    }

    lowPassFilter.reset();
    highPassFilter.reset();
    oversampler2x.reset();
    oversampler4x.reset();
    postHighPass.reset();
    postLowPass.reset();
    dryDelay.reset();

    for (auto* gain : { &inputGain, &driveGain, &outputGain, &dryGain, &wetGain, &autoGain, &levelGain })
        gain->reset();

    buffer.clear();
}

//==============================================================================
void SignalChain::chooseModelPair (bool overdrive, bool impedance, bool ultra,
                                               RT_LSTM*& left, RT_LSTM*& right, double& rateRatio)
{
    // The network runs at the host rate, times the oversampling at 44.1 and 48 kHz. It gets the
    // highest trained rate not above that (the lowest below them all) and makes up the rest with
    // its rate ratio.
    const bool oversampled = preparedSampleRate == oversampledRateA || preparedSampleRate == oversampledRateB;
    const double networkRateHz = preparedSampleRate * (oversampled ? (ultra ? 4.0 : 2.0) : 1.0);

    int rate = numTrainedRates - 1;
    for (int r = 0; r < numTrainedRates; ++r)
        if (trainedRatesHz[r] <= networkRateHz)
        {
            rate = r;
            break;
        }

    const auto slot = (size_t) bankSlot (rate, modelIndex (overdrive, impedance));
    left = &lstmLeft[slot];
    right = &lstmRight[slot];
    rateRatio = networkRateHz / trainedRatesHz[rate];
}

void SignalChain::reportLatency (int samples)
{
    latencyToReport.store (samples);
}

int SignalChain::latencyOfMode (bool ultra) const
{
    return ultra ? ultraLatencySamples : normalLatencySamples;
}

HalfBandOversampler& SignalChain::oversamplerOfMode (bool ultra)
{
    return ultra ? oversampler4x : oversampler2x;
}

int SignalChain::numNetworkChannels (const juce::AudioBuffer<float>& buffer) const
{
    return juce::jmin (buffer.getNumChannels(), preparedChannels < 2 ? 1 : 2);
}

float SignalChain::limitCutoffHz (float cutoffHz) const
{
    return juce::jmin (cutoffHz, (float) (maxCutoffShareOfRate * preparedSampleRate));
}
