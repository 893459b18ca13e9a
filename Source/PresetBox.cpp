#include "PresetBox.h"
#include "PluginProcessor.h"

ProcessorPresetManager::ProcessorPresetManager (RizadidivAudioProcessor&, juce::AudioProcessorValueTreeState&) {}
