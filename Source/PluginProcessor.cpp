#include "PluginProcessor.h"
#include "engine/Parameters.h"
#include "engine/SerialisedTreeCheck.h"
#include "engine/SignalChain.h"
#include "presets/FactoryBank.h"
#include "presets/PresetManager.h"

#include <cmath>
#include <limits>

namespace
{
/** The type of the parameter tree's root: what a state of ours starts with. */
const juce::Identifier stateType { "Quorvex" };
} // namespace

//==============================================================================
RizadidivAudioProcessor::RizadidivAudioProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    valueTreeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, stateType,
                                                                           generateLayout());
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *valueTreeState);
    chain = std::make_unique<SignalChain> (*this, *valueTreeState, levelLeft, levelRight, switchCountdown);
    latencyTimer.startTimer (latencyCheckMilliseconds);
}

RizadidivAudioProcessor::~RizadidivAudioProcessor() = default;

namespace
{
using quorvex::parameters::Definition;

// A continuous parameter's value as hosts and the window show it: the table's decimals, the unit
// left to the label that hosts put behind it. Rounded first, so that no "-0.0" appears.
juce::String valueText (const Definition& p, float value, int maximumLength)
{
    const auto scale = std::pow (10.0, p.decimals);
    auto rounded = std::round ((double) value * scale) / scale;
    if (rounded == 0.0)
        rounded = 0.0;

    const auto text = juce::String (rounded, p.decimals);
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

// What a host's or the window's text field gives: the leading number, with a decimal comma taken
// as a point and, for frequencies, "k" or "kHz" after it read as kilohertz ("8k", "12.5 kHz").
// The unit may follow; the parameter limits the result to its range.
float valueFromText (const Definition& p, const juce::String& typed)
{
    auto text = typed.trim();
    if (! text.containsChar ('.'))
        text = text.replaceCharacter (',', '.');

    const auto number = text.initialSectionContainingOnly ("+-0123456789.");
    auto value = number.getFloatValue();

    if (juce::String (p.unit) == "Hz" && text.substring (number.length()).trimStart().startsWithIgnoreCase ("k"))
        value *= 1000.0f;

    return value;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout RizadidivAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto* p : quorvex::parameters::hostOrder)
    {
        // Switches keep the framework's "On" / "Off" and have no unit.
        if (p->isSwitch)
            layout.add (std::make_unique<juce::AudioParameterBool> (
                juce::ParameterID { p->id }, p->name, p->defaultValue != 0.0f));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { p->id }, p->name, juce::NormalisableRange<float> (p->minimum, p->maximum, p->interval),
                p->defaultValue,
                juce::AudioParameterFloatAttributes().withLabel (p->unit)
                                                     .withCategory (juce::AudioProcessorParameter::genericParameter)
                                                     .withStringFromValueFunction ([p] (float v, int length) { return valueText (*p, v, length); })
                                                     .withValueFromStringFunction ([p] (const juce::String& t) { return valueFromText (*p, t); })));
    }

    return layout;
}

//==============================================================================
void RizadidivAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    chain->prepare (sampleRate, samplesPerBlock);
    publishLatency();   // preparing is no audio thread: the host learns the latency at once
}

void RizadidivAudioProcessor::publishLatency()
{
    const int latency = chain->latencySamples();

    if (getLatencySamples() != latency)
        setLatencySamples (latency);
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

void RizadidivAudioProcessor::startSwitchSequence()
{
    SignalChain::startSwitchSequence (switchCountdown);
}

//==============================================================================
const juce::String RizadidivAudioProcessor::getName() const   { return "Quorvex"; }
double RizadidivAudioProcessor::getTailLengthSeconds() const  { return 0.0; }
bool RizadidivAudioProcessor::acceptsMidi() const             { return false; }
bool RizadidivAudioProcessor::producesMidi() const            { return false; }
bool RizadidivAudioProcessor::isMidiEffect() const            { return false; }
bool RizadidivAudioProcessor::hasEditor() const               { return true; }
void RizadidivAudioProcessor::changeProgramName (int, const juce::String&) {}
void RizadidivAudioProcessor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}

//==============================================================================
// Programs: 0 is "Default" (every parameter at its default, as a new instance starts), then the
// factory bank in its order.
int RizadidivAudioProcessor::getNumPrograms()
{
    return 1 + quorvex::FactoryBank::get().size();
}

const juce::String RizadidivAudioProcessor::getProgramName (int index)
{
    const auto& bank = quorvex::FactoryBank::get();

    if (index == 0)
        return "Default";

    return juce::isPositiveAndNotGreaterThan (index, bank.size()) ? bank[index - 1].name : juce::String();
}

int RizadidivAudioProcessor::getCurrentProgram()
{
    // Told by the state's preset name, so that a restored session (whose name came back with it)
    // reports the program it was made from and a host that sets it again changes nothing.
    const auto& name = valueTreeState->state.getProperty (presetManager->currentPresetId);
    return name.isString() ? quorvex::FactoryBank::get().indexOf (name.toString()) + 1 : 0;
}

void RizadidivAudioProcessor::setCurrentProgram (int index)
{
    // The same restore as picking the preset in the preset box: values, name, modified flag cleared.
    if (index == 0)
        presetManager->loadDefaultSettings();
    else if (! presetManager->loadFactoryPreset (index - 1))
        return;

    // The notice makes a VST3 host read every parameter again. Only from the message thread: from
    // another thread JUCE's VST3 host defers it, and the deferred call can outlive the instance.
    if (juce::MessageManager::existsAndIsCurrentThread())
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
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

    // Another plug-in's state, or any other tree, would reset every parameter it does not name
    // and be saved back with its foreign type: not a state of ours.
    if (! tree.isValid() || tree.getType() != stateType)
        return false;

    replaceUnusableValues (tree);

    // Parameters the tree lacks take their defaults as it goes in: that is no edit of the preset.
    presetManager->replaceStateUnmarked ([&] { valueTreeState->state = tree; });

    // A switch that a host set between its two values (0.887 reads as on) keeps that value when the
    // restored one reads the same: the framework passes over a value equal to the one it holds.
    // The switch takes the restored value exactly, so that the host reads back what it stored.
    for (auto* parameter : getParameters())
        if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (parameter))
            if (const auto restored = toggle->get() ? 1.0f : 0.0f; parameter->getValue() != restored)
                parameter->setValue (restored);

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

        // A value that is not a finite float (NaN, infinities, numbers beyond a float's range)
        // would reach the engine as it is and silence it, and one that is no number at all (text,
        // void, binary data, an array) would read as 0 and be clamped to the range's lower end:
        // nobody chose either, so the parameter's default is taken instead.
        const auto& stored = child[valueKey];
        const bool isNumber = stored.isDouble() || stored.isInt() || stored.isInt64() || stored.isBool();
        const auto value = (double) stored;

        if (! isNumber || ! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
            child.setProperty (valueKey, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RizadidivAudioProcessor();
}
