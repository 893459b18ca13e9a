#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "SerialisedTreeCheck.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
//==============================================================================
/** The four amp models: where their text lives and the level offset that evens out their
    loudness. Indexed by modelIndex (overdrive, impedance). */
struct ModelEntry
{
    const char* const* resource;
    int resourceSize;
    float levelOffsetDb;
};

const ModelEntry modelTable[RizadidivAudioProcessor::numModels] {
    { &BinaryData::model_base_json,  BinaryData::model_base_jsonSize,  -4.20041f  },   // OVD off, Z off
    { &BinaryData::model_z_json,     BinaryData::model_z_jsonSize,     -0.742045f },   // OVD off, Z on
    { &BinaryData::model_ovd_json,   BinaryData::model_ovd_jsonSize,   -22.4951f  },   // OVD on,  Z off
    { &BinaryData::model_ovd_z_json, BinaryData::model_ovd_z_jsonSize, -17.7065f  },   // OVD on,  Z on
};

int modelIndex (bool overdrive, bool impedance)   { return (overdrive ? 2 : 0) + (impedance ? 1 : 0); }

//==============================================================================
/** One block of the model-switch sequence, indexed by the countdown value (15 … 1). The processed
    signal is faded out, swapped while silent, then faded back in. */
struct SwitchStep
{
    enum class Action { none, ramp, clear };
    Action action;
    float startGain, endGain;
};

constexpr int switchSequenceLength = 15;
constexpr int swapStep = 8;

constexpr SwitchStep switchSequence[switchSequenceLength + 1] {
    { SwitchStep::Action::none,  1.0f,  1.0f  },   // 0: idle
    { SwitchStep::Action::ramp,  0.75f, 1.0f  },   // 1
    { SwitchStep::Action::ramp,  0.5f,  0.75f },   // 2
    { SwitchStep::Action::ramp,  0.25f, 0.5f  },   // 3
    { SwitchStep::Action::ramp,  0.0f,  0.25f },   // 4
    { SwitchStep::Action::clear, 0.0f,  0.0f  },   // 5
    { SwitchStep::Action::clear, 0.0f,  0.0f  },   // 6
    { SwitchStep::Action::clear, 0.0f,  0.0f  },   // 7
    { SwitchStep::Action::clear, 0.0f,  0.0f  },   // 8: the swap happens first
    { SwitchStep::Action::ramp,  0.25f, 0.0f  },   // 9
    { SwitchStep::Action::ramp,  0.5f,  0.25f },   // 10
    { SwitchStep::Action::ramp,  0.75f, 0.5f  },   // 11
    { SwitchStep::Action::ramp,  1.0f,  0.75f },   // 12
    { SwitchStep::Action::none,  1.0f,  1.0f  },   // 13
    { SwitchStep::Action::none,  1.0f,  1.0f  },   // 14
    { SwitchStep::Action::none,  1.0f,  1.0f  },   // 15
};

//==============================================================================
constexpr double oversampledRateA = 44100.0, oversampledRateB = 48000.0;
constexpr double highRateHz = 88200.0;       // from here on: no dry delay, no reported latency
constexpr int ultraLatencySamples = 39;
constexpr int normalDryDelaySamples = 4;
constexpr float postHighPassHz = 20.0f;
constexpr float postLowPassUltraHz = 20000.0f, postLowPassNormalHz = 15000.0f;
constexpr double gainRampSeconds = 0.1, levelRampSeconds = 0.3;
constexpr double maxDryDelaySeconds = 0.1;
constexpr int warmUpSamples = 5000;
constexpr float meterScale = 7.0f;
constexpr float meterRiseKeep = 0.95f, meterFallKeep = 0.93f;

/** Cut-offs at or above half the sample rate would make the filters unstable; keep them just below. */
constexpr double maxCutoffShareOfRate = 0.49;

/** Host samples beyond this magnitude (about +60 dBFS), and non-finite ones, are not audio; they
    are replaced by silence before they can reach any filter or network state. */
constexpr float maxHostSampleMagnitude = 1000.0f;

bool isOn (const std::atomic<float>* parameter)   { return parameter->load() != 0.0f; }   // NaN counts as on

void applyGain (juce::dsp::Gain<float>& gain, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    gain.process (juce::dsp::ProcessContextReplacing<float> (block));
}

template <typename Processor>
void applyFilter (Processor& filter, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    filter.process (juce::dsp::ProcessContextReplacing<float> (block));
}
} // namespace

//==============================================================================
RizadidivAudioProcessor::RizadidivAudioProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    {
        std::array<juce::MemoryBlock, numModels> modelTexts;

        for (int m = 0; m < numModels; ++m)
            modelTexts[(size_t) m] = juce::MemoryBlock (*modelTable[m].resource, (size_t) modelTable[m].resourceSize);

        for (int m = 0; m < numModels; ++m)
        {
            lstmLeft[(size_t) m].load_json (modelTexts[(size_t) m]);
            lstmRight[(size_t) m].load_json (modelTexts[(size_t) m]);
        }
    }

    valueTreeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, juce::Identifier ("Quorvex"),
                                                                           generateLayout());
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *valueTreeState);

    outtrimKnob = valueTreeState->getRawParameterValue ("outtrimKnob");
    intrimKnob  = valueTreeState->getRawParameterValue ("intrimKnob");
    drymixKnob  = valueTreeState->getRawParameterValue ("drymixKnob");
    driveKnob   = valueTreeState->getRawParameterValue ("driveKnob");
    outPKnob    = valueTreeState->getRawParameterValue ("outPKnob");
    lpKnob      = valueTreeState->getRawParameterValue ("lpKnob");
    hpKnob      = valueTreeState->getRawParameterValue ("hpKnob");
    powerButton = valueTreeState->getRawParameterValue ("powerButton");
    ultraButton = valueTreeState->getRawParameterValue ("ultraButton");
    OVDButton   = valueTreeState->getRawParameterValue ("OVDButton");
    ZButton     = valueTreeState->getRawParameterValue ("ZButton");
    AGButton    = valueTreeState->getRawParameterValue ("AGButton");
    PhaseButton = valueTreeState->getRawParameterValue ("PhaseButton");
}

RizadidivAudioProcessor::~RizadidivAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout RizadidivAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addFloat = [&layout] (const char* id, const char* name, float min, float max, float interval, float defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id }, name, juce::NormalisableRange<float> (min, max, interval), defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (id)
                                                 .withCategory (juce::AudioProcessorParameter::genericParameter)));
    };

    auto addSwitch = [&layout] (const char* id, const char* name, bool defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (
            juce::ParameterID { id }, name, defaultValue, juce::AudioParameterBoolAttributes().withLabel (id)));
    };

    addFloat  ("intrimKnob",  "Input Adj",        -12.0f,   12.0f,    0.1f,  0.0f);
    addFloat  ("outtrimKnob", "Output Adj",       -12.0f,   12.0f,    0.1f,  0.0f);
    addFloat  ("drymixKnob",  "Dry Mix",            0.0f,  100.0f,    0.01f, 100.0f);
    addFloat  ("driveKnob",   "Bias",               0.1f,    1.0f,    0.01f, 0.1f);
    addFloat  ("outPKnob",    "Output",           -12.0f,   12.0f,    0.01f, 0.0f);
    addFloat  ("lpKnob",      "Low Pass Filter",  8000.0f, 20000.0f,  1.0f,  20000.0f);
    addFloat  ("hpKnob",      "High Pass Filter",  20.0f,   110.0f,   1.0f,  20.0f);
    addSwitch ("ultraButton", "Ultra Mode",   false);
    addSwitch ("powerButton", "Power Switch", true);
    addSwitch ("OVDButton",   "Overdrive",    false);
    addSwitch ("ZButton",     "Impedance",    false);
    addSwitch ("AGButton",    "AutoGain",     true);
    addSwitch ("PhaseButton", "Phase Switch", false);

    return layout;
}

//==============================================================================
void RizadidivAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    preparedSampleRate = sampleRate;
    preparedBlockSize = samplesPerBlock;
    preparedChannels = juce::jmax (1, getTotalNumOutputChannels());   // a bus-less host still gets sized objects

    postHighPass.state = juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, postHighPassHz);
    postLowPass.state = juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, limitCutoffHz (postLowPassUltraHz));

    chooseModelPair (isOn (OVDButton), isOn (ZButton), activeModelLeft, activeModelRight);
    pendingModelLeft = activeModelLeft;
    pendingModelRight = activeModelRight;
    conditioned = activeModelLeft->input_size >= 2;
    switchCountdown = 0;

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (0, samplesPerBlock),
                                        (juce::uint32) preparedChannels };

    dryDelay.prepare (spec);
    dryDelay.reset();
    dryDelay.setMaximumDelayInSamples ((int) (maxDryDelaySeconds * sampleRate));

    postHighPass.prepare (spec);
    postLowPass.prepare (spec);

    for (auto* onePole : { &lowPassFilter, &highPassFilter })
    {
        onePole->setSampleRate (sampleRate);
        onePole->prepare (preparedChannels);
    }

    activeModelLeft->reset();
    activeModelRight->reset();

    oversampler4x = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) preparedChannels, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, false, true);
    oversampler4x->initProcessing ((size_t) juce::jmax (0, samplesPerBlock));
    oversampler2x = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) preparedChannels, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false, true);
    oversampler2x->initProcessing ((size_t) juce::jmax (0, samplesPerBlock));

    for (auto* gain : { &inputGain, &driveGain, &outputGain, &dryGain, &wetGain, &autoGain })
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (gainRampSeconds);
    }
    levelGain.prepare (spec);
    levelGain.setRampDurationSeconds (levelRampSeconds);

    dryBuffer.setSize (preparedChannels, juce::jmax (0, samplesPerBlock));

    lowPassFilter.reset();
    highPassFilter.reset();

    isPrepared = true;
    switchCountdown = 3;

    // The latency always matches the rate just prepared, also when a host moves an ultra-mode
    // instance from 44.1 kHz to 96 kHz (no switch changes then, so nothing else would update it).
    reportLatency (sampleRate < highRateHz && isOn (ultraButton) ? ultraLatencySamples : 0);

    // Warm-up: run the whole chain on silence so that the networks and filters have settled
    // before the host's first block.
    if (samplesPerBlock >= 1)
    {
        juce::AudioBuffer<float> silence (juce::jmin (getTotalNumInputChannels(), 2), samplesPerBlock);
        juce::MidiBuffer noMidi;

        for (int samplesRun = 0; samplesRun < warmUpSamples; samplesRun += samplesPerBlock)
        {
            silence.clear();
            processBlock (silence, noMidi);
        }
    }
}

void RizadidivAudioProcessor::releaseResources()
{
    postHighPass.reset();
    postLowPass.reset();
    lowPassFilter.reset();
    highPassFilter.reset();
    dryDelay.reset();
    isPrepared = false;
}

//==============================================================================
void RizadidivAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! isPrepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    for (int ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numSamples <= preparedBlockSize && buffer.getNumChannels() <= preparedChannels)
    {
        processChain (buffer);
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
        processChain (piece);
    }
}

/** [audio thread] One block through the whole chain; the buffer fits what prepareToPlay sized. */
void RizadidivAudioProcessor::processChain (juce::AudioBuffer<float>& buffer)
{
    const auto settings = readBlockSettings();
    updateRateDependentSettings (settings);

    if (! settings.powerOn)
    {
        storeMeterValues (0.0f, 0.0f);   // bypass: the block passes untouched
        return;
    }

    applySwitchChanges (settings);
    screenHostInput (buffer);

    dryBuffer.makeCopyOf (buffer, true);   // the dry copy: before any gain, filter or phase change

    const float drive = settings.driveFactor * 0.5f;
    dryDelay.setDelay ((float) juce::jlimit (0, dryDelay.getMaximumDelayInSamples(), dryDelaySamples));

    // The processed path: trim and drive, phase and one-poles, the network, the fixed filters.
    driveGain.setGainLinear (drive);
    inputGain.setGainLinear (juce::Decibels::decibelsToGain (settings.intrimDb));
    applyGain (inputGain, buffer);
    applyGain (driveGain, buffer);

    applyPhaseAndOnePoles (buffer, settings);
    runNetworks (buffer, settings, drive);

    applyFilter (postHighPass, buffer);
    applyFilter (postLowPass, buffer);

    applySwitchSequenceStep (buffer);   // model-switch fades touch the processed signal only

    // The mix: wet with auto gain and model level, plus the latency-matched dry copy; then the trim.
    const float mix = settings.drymixPercent / 100.0f;
    autoGain.setGainLinear (0.5f / std::pow (juce::jmax (drive, 0.05f), 0.7f));
    levelGain.setGainLinear (juce::Decibels::decibelsToGain (settings.modelOffsetDb + settings.outPDb));
    wetGain.setGainLinear (mix);
    dryGain.setGainLinear (1.0f - mix);
    outputGain.setGainLinear (juce::Decibels::decibelsToGain (settings.outtrimDb));

    applyFilter (dryDelay, dryBuffer);

    applyGain (wetGain, buffer);
    if (settings.autoGainOn)
        applyGain (autoGain, buffer);
    applyGain (levelGain, buffer);
    applyGain (dryGain, dryBuffer);

    const int numMixSamples = juce::jmin (buffer.getNumSamples(), dryBuffer.getNumSamples());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.addFrom (ch, 0, dryBuffer, ch, 0, numMixSamples);

    applyGain (outputGain, buffer);

    updateMeters (buffer);
}

//==============================================================================
RizadidivAudioProcessor::BlockSettings RizadidivAudioProcessor::readBlockSettings() const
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
    s.powerOn       = isOn (powerButton);
    s.ultra         = isOn (ultraButton);
    s.modelOffsetDb = modelTable[modelIndex (s.overdrive, s.impedance)].levelOffsetDb;
    return s;
}

void RizadidivAudioProcessor::updateRateDependentSettings (const BlockSettings& s)
{
    const bool belowHighRate = preparedSampleRate < highRateHz;
    dryDelaySamples = belowHighRate ? (s.ultra ? ultraLatencySamples : normalDryDelaySamples) : 0;

    const float postLowPassHz = (belowHighRate && ! s.ultra) ? postLowPassNormalHz : postLowPassUltraHz;
    *postLowPass.state = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (preparedSampleRate,
                                                                                limitCutoffHz (postLowPassHz));
}

void RizadidivAudioProcessor::applySwitchChanges (const BlockSettings& s)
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

    chooseModelPair (s.overdrive, s.impedance, pendingModelLeft, pendingModelRight);
    switchCountdown = switchSequenceLength;
    reportLatency (preparedSampleRate < highRateHz && s.ultra ? ultraLatencySamples : 0);
    switchesDirty = false;
}

void RizadidivAudioProcessor::screenHostInput (juce::AudioBuffer<float>& buffer)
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

void RizadidivAudioProcessor::applyPhaseAndOnePoles (juce::AudioBuffer<float>& buffer, const BlockSettings& s)
{
    highPassFilter.setCutoff (limitCutoffHz (s.highPassHz));
    lowPassFilter.setCutoff (limitCutoffHz (s.lowPassHz));

    const int numChannels = numNetworkChannels (buffer);
    const float polarity = s.phaseInvert ? -1.0f : 1.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = lowPassFilter.processLowPass (highPassFilter.processHighPass (polarity * samples[i], ch), ch);
    }
}

void RizadidivAudioProcessor::runNetworks (juce::AudioBuffer<float>& buffer, const BlockSettings& s, float drive)
{
    juce::dsp::AudioBlock<float> block (buffer);

    if (preparedSampleRate != oversampledRateA && preparedSampleRate != oversampledRateB)
    {
        runNetworksAtHostRate (block, drive);
        return;
    }

    auto& oversampler = s.ultra ? *oversampler4x : *oversampler2x;
    auto upsampled = oversampler.processSamplesUp (block);
    runNetworksAtHostRate (upsampled.getSubsetChannelBlock (0, (size_t) numNetworkChannels (buffer)), drive);
    oversampler.processSamplesDown (block);
}

void RizadidivAudioProcessor::runNetworksAtHostRate (juce::dsp::AudioBlock<float> block, float drive)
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

void RizadidivAudioProcessor::applySwitchSequenceStep (juce::AudioBuffer<float>& buffer)
{
    int step = switchCountdown.load();

    if (step <= 0 || step > switchSequenceLength)
        return;

    if (step == swapStep)
    {
        activeModelLeft = pendingModelLeft;
        activeModelRight = pendingModelRight;
        postHighPass.reset();
        conditioned = activeModelLeft->input_size >= 2;
    }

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

void RizadidivAudioProcessor::updateMeters (juce::AudioBuffer<float>& buffer)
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
}

void RizadidivAudioProcessor::recoverFromNonFiniteOutput (juce::AudioBuffer<float>& buffer)
{
    for (int m = 0; m < numModels; ++m)
    {
        lstmLeft[(size_t) m].reset();
        lstmRight[(size_t) m].reset();
    }

    lowPassFilter.reset();
    highPassFilter.reset();
    oversampler2x->reset();
    oversampler4x->reset();
    postHighPass.reset();
    postLowPass.reset();
    dryDelay.reset();

    for (auto* gain : { &inputGain, &driveGain, &outputGain, &dryGain, &wetGain, &autoGain, &levelGain })
        gain->reset();

    buffer.clear();
}

void RizadidivAudioProcessor::storeMeterValues (float left, float right)
{
    levelLeft.base = 0.0f;
    levelLeft.value = left;
    levelRight.base = 0.0f;
    levelRight.value = right;
}

//==============================================================================
void RizadidivAudioProcessor::chooseModelPair (bool overdrive, bool impedance, RT_LSTM*& left, RT_LSTM*& right)
{
    const auto index = (size_t) modelIndex (overdrive, impedance);
    left = &lstmLeft[index];
    right = &lstmRight[index];
}

void RizadidivAudioProcessor::reportLatency (int samples)
{
    if (getLatencySamples() != samples)
        setLatencySamples (samples);
}

int RizadidivAudioProcessor::numNetworkChannels (const juce::AudioBuffer<float>& buffer) const
{
    return juce::jmin (buffer.getNumChannels(), preparedChannels < 2 ? 1 : 2);
}

float RizadidivAudioProcessor::limitCutoffHz (float cutoffHz) const
{
    return juce::jmin (cutoffHz, (float) (maxCutoffShareOfRate * preparedSampleRate));
}

//==============================================================================
const juce::String RizadidivAudioProcessor::getName() const   { return "Quorvex"; }
double RizadidivAudioProcessor::getTailLengthSeconds() const  { return 0.0; }
bool RizadidivAudioProcessor::acceptsMidi() const             { return false; }
bool RizadidivAudioProcessor::producesMidi() const            { return false; }
bool RizadidivAudioProcessor::isMidiEffect() const            { return false; }
bool RizadidivAudioProcessor::hasEditor() const               { return true; }
int RizadidivAudioProcessor::getNumPrograms()                 { return 1; }
int RizadidivAudioProcessor::getCurrentProgram()              { return 0; }
void RizadidivAudioProcessor::setCurrentProgram (int)         {}
const juce::String RizadidivAudioProcessor::getProgramName (int) { return {}; }
void RizadidivAudioProcessor::changeProgramName (int, const juce::String&) {}
void RizadidivAudioProcessor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}

juce::AudioProcessorEditor* RizadidivAudioProcessor::createEditor()
{
    return new RizadidivAudioProcessorEditor (*this);
}

bool RizadidivAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void RizadidivAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream stream (destData, false);
    valueTreeState->state.writeToStream (stream);
}

void RizadidivAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || ! quorvex::isSerialisedTree (static_cast<const juce::uint8*> (data), (size_t) sizeInBytes))
        return;

    juce::MemoryInputStream stream (data, (size_t) sizeInBytes, false);
    auto tree = juce::ValueTree::readFromStream (stream);

    if (tree.isValid())
        valueTreeState->state = tree;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RizadidivAudioProcessor();
}
