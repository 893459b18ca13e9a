// Fuzz target: loading a preset file with arbitrary content, the way the user does it: the file
// lies in the preset folder, the preset box lists it and the user picks it.
//
// Checked for every input, beyond the sanitizers' own checks: a file that does not start with one
// serialised tree (within the limits) changes nothing (the state is the same before and after), and the preset box
// can show whatever the loaded state holds as its name and modified flag.

#include "FuzzSupport.h"
#include "PluginProcessor.h"
#include "PresetBox.h"
#include "engine/SerialisedTreeCheck.h"
#include "TestSupport.h"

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
    PresetBox box { *processor.presetManager };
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
    f.box.updateValueRefs();
    const auto before = f.savedState();

    const bool written = size == 0 ? f.presetFile.deleteFile() && f.presetFile.create().wasOk()   // replaceWithData would delete it
                                   : f.presetFile.replaceWithData (data, size);
    if (! written)
        fail ("could not write the preset file");

    // The user opens the menu (a rescan) and picks the file.
    f.box.refreshMenu();
    const auto index = f.processor.presetManager->presetFiles.indexOf (f.presetFile);

    if (index < 0)
        fail ("the preset box does not list the file");

    f.box.setSelectedItemIndex (index, juce::sendNotificationSync);

    if (! quorvex::isSerialisedTree (data, size) && f.savedState() != before)
        fail ("a file that is not a tree changed the state");

    // What the box shows after the load (the name and the modified marker, of any type).
    f.box.refreshMenu();

    // The user closes the message a refused file brings up. An input then leaves nothing allocated
    // behind, and libFuzzer's leak check after each input stays on for the whole run (left open, the
    // message made libFuzzer check for a leak after every other input, then give the checks up).
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    quorvex_test::runMessageLoopFor (0);   // where the dismissed message is deleted
    return 0;
}
