#pragma once

#include <juce_core/juce_core.h>

namespace quorvex
{
/** What a preset file holds: the plug-in's whole state as bytes, the same bytes a host stores.
    The processor provides it; the preset file model reads and restores it through this alone. */
class PresetState
{
public:
    virtual ~PresetState() = default;

    /** [any non-audio thread] The state as it is now. */
    virtual juce::MemoryBlock getCurrentStateBytes() = 0;

    /** [any non-audio thread] Replaces the state with the one in the bytes; false, changing
        nothing, when they are not an acceptable state. */
    virtual bool restoreState (const void* data, size_t sizeInBytes) = 0;
};
} // namespace quorvex
