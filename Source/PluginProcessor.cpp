#include "PluginProcessor.h"
#include "engine/Parameters.h"
#include "engine/SerialisedTreeCheck.h"
#include "engine/SignalChain.h"
#include "presets/PresetManager.h"

#include <cmath>
#include <limits>

//==============================================================================
RizadidivAudioProcessor::RizadidivAudioProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    valueTreeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, juce::Identifier ("Quorvex"),
                                                                           generateLayout());
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *valueTreeState);
    chain = std::make_unique<SignalChain> (*this, *valueTreeState, levelLeft, levelRight, switchCountdown);
}

RizadidivAudioProcessor::~RizadidivAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout RizadidivAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto* p : quorvex::parameters::hostOrder)
    {
        // Hosts show the ID as the unit label.
        if (p->isSwitch)
            layout.add (std::make_unique<juce::AudioParameterBool> (
                juce::ParameterID { p->id }, p->name, p->defaultValue != 0.0f,
                juce::AudioParameterBoolAttributes().withLabel (p->id)));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { p->id }, p->name, juce::NormalisableRange<float> (p->minimum, p->maximum, p->interval),
                p->defaultValue,
                juce::AudioParameterFloatAttributes().withLabel (p->id)
                                                     .withCategory (juce::AudioProcessorParameter::genericParameter)));
    }

    return layout;
}

//==============================================================================
void RizadidivAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    chain->prepare (sampleRate, samplesPerBlock);
}

void RizadidivAudioProcessor::releaseResources()
{
    chain->release();
}

void RizadidivAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    chain->process (buffer, false);
}

void RizadidivAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    chain->process (buffer, true);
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
// The one program needs a name: a VST3 program list entry without one is invalid.
const juce::String RizadidivAudioProcessor::getProgramName (int) { return "Default"; }
void RizadidivAudioProcessor::changeProgramName (int, const juce::String&) {}
void RizadidivAudioProcessor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}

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
    destData = getCurrentStateBytes();
}

juce::MemoryBlock RizadidivAudioProcessor::getCurrentStateBytes()
{
    // copyState() first copies every parameter's latest value into the tree; the framework
    // otherwise does that only on its timer, and a save right after a change would miss it.
    juce::MemoryOutputStream stream;
    valueTreeState->copyState().writeToStream (stream);
    return stream.getMemoryBlock();
}

void RizadidivAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, (size_t) juce::jmax (0, sizeInBytes));
}

bool RizadidivAudioProcessor::restoreState (const void* data, size_t sizeInBytes)
{
    // Refused before the framework's reader sees them: bytes that do not start with one complete
    // tree, and trees or data far larger than a state of ours. Bytes after the tree are ignored.
    const auto treeLength = quorvex::serialisedTreeLength (static_cast<const juce::uint8*> (data), sizeInBytes);

    if (treeLength == 0)
        return false;

    auto tree = juce::ValueTree::readFromData (data, treeLength);

    if (! tree.isValid())
        return false;

    replaceUnusableValues (tree);

    // Parameters the tree lacks take their defaults as it goes in: that is no edit of the preset.
    presetManager->replaceStateUnmarked ([&] { valueTreeState->state = tree; });
    return true;
}

void RizadidivAudioProcessor::replaceUnusableValues (juce::ValueTree& tree) const
{
    // The preset name is shown as text; any other type reads as no name at all (a number that is
    // not finite would even reach the framework's number formatting, which cannot take it).
    if (tree.hasProperty (presetManager->currentPresetId) && ! tree[presetManager->currentPresetId].isString())
        tree.removeProperty (presetManager->currentPresetId, nullptr);

    const juce::Identifier idKey ("id"), valueKey ("value");

    for (auto child : tree)
    {
        // The framework turns every child's ID into text to find its parameter.
        if (child.hasProperty (idKey) && ! child[idKey].isString())
        {
            child.removeProperty (idKey, nullptr);
            continue;
        }

        auto* parameter = valueTreeState->getParameter (child[idKey].toString());

        if (parameter == nullptr || ! child.hasProperty (valueKey))
            continue;

        // A value that is not a finite float (NaN, infinities, text that reads as one, numbers
        // beyond a float's range) would reach the engine as it is and silence it, or be clamped
        // to a range end nobody chose: the parameter's default is taken instead.
        const auto value = (double) child[valueKey];

        if (! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
            child.setProperty (valueKey, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RizadidivAudioProcessor();
}
