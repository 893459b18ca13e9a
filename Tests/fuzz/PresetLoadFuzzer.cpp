// Fuzz target: loading a preset file with arbitrary content, the way the user does it: the file
// lies in the preset folder, the folder's listing (what the preset box shows) has it and it is
// loaded from there. Only the preset file model runs; no window code.
//
// Checked for every input, beyond the sanitizers' own checks: a file that does not start with one
// serialised tree (within the limits) changes nothing (the state is the same before and after), and
// whatever the loaded state holds as its name and modified flag can be read the way the preset box
// reads them.

#include "FuzzSupport.h"
#include "PluginProcessor.h"
#include "presets/PresetManager.h"
#include "engine/SerialisedTreeCheck.h"

#include <cstdint>
#include <cstdio>

namespace
{
struct Fixture
{
    Fixture()
    {
        processor.valueTreeState->copyState();
        processor.getStateInformation (defaultState);
        presetFile = processor.presetManager->presetDirectory.getChildFile ("Fuzzed" + processor.presetManager->presetExtension);
    }

    juce::MemoryBlock savedState()
    {
        processor.valueTreeState->copyState();
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    RizadidivAudioProcessor processor;
    juce::MemoryBlock defaultState;
    juce::File presetFile;
};

Fixture* fixture = nullptr;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "PresetLoadFuzzer: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quorvex_fuzz::useTemporaryHome();
    quorvex_fuzz::initialiseJuce();
    fixture = new Fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& f = *fixture;

    // Every input starts from the same state, so that a finding replays alone.
    f.processor.setStateInformation (f.defaultState.getData(), (int) f.defaultState.getSize());
    const auto before = f.savedState();

    const bool written = size == 0 ? f.presetFile.deleteFile() && f.presetFile.create().wasOk()   // replaceWithData would delete it
                                   : f.presetFile.replaceWithData (data, size);
    if (! written)
        fail ("could not write the preset file");

    // The user opens the menu (a rescan) and picks the file.
    auto& manager = *f.processor.presetManager;

    if (! manager.scanPresetFolder().root.presets.contains (f.presetFile))
        fail ("the preset folder's listing does not have the file");

    manager.loadPresetFile (f.presetFile);

    if (! quorvex::isSerialisedTree (data, size) && f.savedState() != before)
        fail ("a file that is not a tree changed the state");

    // What the box shows after the load: the name (a name that is not a string counts as none)
    // and the modified marker, whatever their type.
    const auto& state = manager.valueTreeState->state;
    const auto& name = state.getProperty (manager.currentPresetId);
    const auto shownName = name.isString() ? name.toString() : juce::String();
    const auto modified = (bool) state.getProperty (manager.presetModifiedId);
    juce::ignoreUnused (shownName, modified);
    return 0;
}
