#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

class RizadidivAudioProcessor;

// Interface pinned for the processor; the preset work fills it in.
class ProcessorPresetManager
{
public:
    ProcessorPresetManager (RizadidivAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState);
};
