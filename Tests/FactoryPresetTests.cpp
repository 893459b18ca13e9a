// The factory bank as a musician meets it: the Factory section of the preset menu (read-only,
// loads like any preset, saving makes a user copy), and the host programs (Default, then the bank).
//
// Real processor, real preset box, real files in the private HOME's documents folder.

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "PluginProcessor.h"
#include "PresetBox.h"
#include "TestSupport.h"
#include "engine/Parameters.h"
#include "presets/FactoryBank.h"

#include <BinaryData.h>

namespace
{
using quorvex::FactoryBank;
using quorvex_test::plainValue;

juce::File presetFolder() { return ProcessorPresetManager::defaultPresetDirectory(); }

void pumpMessages (int ms = 50) { quorvex_test::runMessageLoopFor (ms); }

juce::ValueTree& stateOf (RizadidivAudioProcessor& p) { return p.valueTreeState->state; }
juce::String presetName (RizadidivAudioProcessor& p)   { return stateOf (p)["Current_Selected_Preset"].toString(); }
bool isModified (RizadidivAudioProcessor& p)            { return (bool) stateOf (p)["Preset_Has_Been_Modified"]; }

const FactoryBank& bank() { return FactoryBank::get(); }

// Sets a parameter as the window's attachments do, through its child of the state tree (at once,
// not on the framework's timer).
void setInTree (RizadidivAudioProcessor& p, const char* id, float plain)
{
    stateOf (p).getChildWithProperty ("id", id).setProperty ("value", plain, nullptr);
    ASSERT_EQ (plainValue (p, id), plain) << id;
}

// Every parameter of p holds the values of factory preset `index`.
::testing::AssertionResult holdsFactoryPreset (RizadidivAudioProcessor& p, int index)
{
    for (const auto& [parameter, value] : bank()[index].values)
        if (std::abs (plainValue (p, parameter->id) - value) > 1.0e-4f)
            return ::testing::AssertionFailure() << bank()[index].name << ": " << parameter->id << " is "
                                                 << plainValue (p, parameter->id) << ", not " << value;

    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holdsDefaults (RizadidivAudioProcessor& p)
{
    for (const auto* parameter : quorvex::parameters::hostOrder)
        if (plainValue (p, parameter->id) != parameter->defaultValue)
            return ::testing::AssertionFailure() << parameter->id << " is " << plainValue (p, parameter->id);

    return ::testing::AssertionSuccess();
}

// The box's top-level menu entries as texts: section headers as "== name ==", separators as "--".
juce::StringArray menuTexts (PresetBox& box)
{
    juce::StringArray out;

    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu(), false); it.next();)
    {
        const auto& item = it.getItem();
        out.add (item.isSectionHeader ? "== " + item.text + " ==" : item.isSeparator ? juce::String ("--") : item.text);
    }

    return out;
}

// The message window the box has open (modal while shown), "Title. Message", or empty.
juce::String openMessageText()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    return modal.getNumModalComponents() > 0 ? modal.getModalComponent (0)->getDescription() : juce::String();
}

void closeOpenMessages()
{
    while (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
    {
        juce::ModalComponentManager::getInstance()->getModalComponent (0)->exitModalState (0);
        pumpMessages (20);
    }
}

class FactoryPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Documents/Kestrovane inside the private HOME: a first start with an empty preset folder.
        presetFolder().getParentDirectory().getParentDirectory().deleteRecursively();
        p = quorvex_test::makeProcessor();
        p->presetManager->askUserForFile = [this] (const ProcessorPresetManager::FileRequest& request)
        {
            requests.push_back (request);
            return answer;
        };
    }

    void TearDown() override
    {
        closeOpenMessages();
        box.reset();
    }

    void openBox()
    {
        box = std::make_unique<PresetBox> (*p->presetManager);
        pumpMessages();
    }

    // Picks the box's item with that text, as a click in the menu does, and waits for the load.
    void pick (const juce::String& text)
    {
        for (int i = 0; i < box->getNumItems(); ++i)
            if (box->getItemText (i) == text)
            {
                box->setSelectedItemIndex (i, juce::sendNotificationSync);
                pumpMessages (200);   // and the parameter tree's own writes into the state after it
                return;
            }

        FAIL() << "no item " << text;
    }

    std::unique_ptr<RizadidivAudioProcessor> p;
    std::unique_ptr<PresetBox> box;
    std::vector<ProcessorPresetManager::FileRequest> requests;
    juce::File answer;   // what the save chooser answers
};

//==============================================================================
TEST (FactoryBankTable, TheCompiledInTableIsCompleteAndEveryValueFitsItsParameter)
{
    juce::String error;
    const auto parsed = FactoryBank::parse (juce::String::fromUTF8 (BinaryData::factory_json, BinaryData::factory_jsonSize), error);
    ASSERT_EQ (error, "") << "Resources/presets/factory.json";
    EXPECT_GE (parsed.size(), 8);
    EXPECT_LE (parsed.size(), 12);
    EXPECT_EQ (parsed.size(), bank().size());

    for (int i = 0; i < parsed.size(); ++i)
    {
        EXPECT_NE (parsed[i].name, "Default") << "program 0 has that name";
        EXPECT_EQ (parsed[i].values.size(), quorvex::parameters::hostOrder.size()) << parsed[i].name;
    }
}

TEST (FactoryBankTable, ATableWithAMistakeIsRefusedWithTheReason)
{
    struct Case { const char* table; const char* reason; };
    const Case cases[] = {
        { R"({ "presets": [ { "name": "A", "purpose": "x", "values": { "driveknob": 0.5 } } ] })", "driveknob, which is not a parameter" },
        { R"({ "presets": [ { "name": "A", "purpose": "x", "values": { "hpKnob": 200 } } ] })", "hpKnob = 200 is outside" },
        { R"({ "presets": [ { "name": "A", "purpose": "x", "values": { "hpKnob": 33.5 } } ] })", "not on the step" },
        { R"({ "presets": [ { "name": "A", "purpose": "x", "values": { "OVDButton": 0.5 } } ] })", "a switch is 0 or 1" },
        { R"({ "presets": [ { "name": "A", "purpose": "x", "values": { "OVDButton": "on" } } ] })", "is not a number" },
        { R"({ "presets": [ { "name": "A/B", "purpose": "x", "values": {} } ] })", "cannot be a file name" },
        { R"({ "presets": [ { "name": "A", "purpose": "x", "values": {} }, { "name": "A", "purpose": "y", "values": {} } ] })", "named twice" },
        { R"({ "presets": [ { "name": "A", "values": {} } ] })", "does not say what it is for" },
        { R"({ "presets": [] })", "no \"presets\" list" },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        const auto parsed = FactoryBank::parse (c.table, error);
        EXPECT_EQ (parsed.size(), 0) << c.table;
        EXPECT_TRUE (error.contains (c.reason)) << c.table << " gave: " << error;
    }

    juce::String error;
    const auto parsed = FactoryBank::parse (R"({ "presets": [ { "name": "A", "purpose": "x", "values": { "hpKnob": 80, "OVDButton": 1 } } ] })", error);
    ASSERT_EQ (parsed.size(), 1) << error;
    EXPECT_EQ (juce::String (parsed[0].values[6].first->id), "hpKnob");
    EXPECT_EQ (parsed[0].values[6].second, 80.0f);
    EXPECT_EQ (parsed[0].values[3].second, quorvex::parameters::drive.defaultValue) << "left out: the default";
}

//==============================================================================
TEST_F (FactoryPresets, TheMenuEndsWithAReadOnlyFactorySection)
{
    openBox();
    const auto texts = menuTexts (*box);

    juce::StringArray expected { "Default", "--", "== Factory ==" };
    for (int i = 0; i < bank().size(); ++i)
        expected.add (bank()[i].name);

    EXPECT_EQ (texts, expected) << texts.joinIntoString (" | ");
    EXPECT_EQ (box->getNumItems(), 1 + bank().size());
    EXPECT_EQ (box->factoryIndexOfItem (0), -1) << "the user's Default";
    EXPECT_EQ (box->factoryIndexOfItem (1), 0);
    EXPECT_EQ (box->factoryIndexOfItem (bank().size()), bank().size() - 1);
    EXPECT_EQ (box->factoryIndexOfItem (bank().size() + 1), -1);

    // Nothing of the bank is on disk, before or after loading from it.
    pick (bank()[0].name);
    EXPECT_EQ (presetFolder().findChildFiles (juce::File::findFilesAndDirectories, true, "*").size(), 1) << "only Default.rcp";
}

TEST_F (FactoryPresets, PickingAFactoryPresetLoadsItsValuesAndNameUnmodified)
{
    openBox();

    for (int i = 0; i < bank().size(); ++i)
    {
        // Edited settings before the pick: the preset replaces them all.
        setInTree (*p, "intrimKnob", -7.0f);
        setInTree (*p, "powerButton", 0.0f);
        pumpMessages();
        ASSERT_TRUE (isModified (*p));

        pick (bank()[i].name);
        EXPECT_TRUE (holdsFactoryPreset (*p, i));
        EXPECT_EQ (presetName (*p), bank()[i].name);
        EXPECT_FALSE (isModified (*p)) << bank()[i].name;
        EXPECT_EQ (box->getText(), bank()[i].name);
        EXPECT_EQ (p->getCurrentProgram(), i + 1) << "hosts see the program of the pick";
    }

    // Next from the last factory preset wraps to the first entry, the user's Default.
    box->nextPreset();
    pumpMessages();
    EXPECT_EQ (box->getText(), "Default");
}

TEST_F (FactoryPresets, SavingFromAFactoryPresetMakesAUserCopyAndLeavesTheBankAsItWas)
{
    openBox();
    const int lead = bank().size() - 1;
    pick (bank()[lead].name);
    setInTree (*p, "hpKnob", 55.0f);   // the player's own touch
    pumpMessages();

    answer = presetFolder().getChildFile ("My " + bank()[lead].name + ".rcp");
    box->savePreset();
    pumpMessages();

    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].initialFileOrDirectory, presetFolder().getChildFile (bank()[lead].name + ".rcp"))
        << "a copy under the preset's name is offered, in the user's folder";
    ASSERT_TRUE (answer.existsAsFile());
    EXPECT_EQ (presetName (*p), "My " + bank()[lead].name);
    EXPECT_EQ (box->getText(), "My " + bank()[lead].name);
    EXPECT_EQ (box->factoryIndexOfItem (box->getSelectedItemIndex()), -1) << "the copy is a user preset";

    // The copy holds the edit; the bank still holds its own values.
    pick (bank()[lead].name);
    EXPECT_TRUE (holdsFactoryPreset (*p, lead));
    pick ("My " + bank()[lead].name);
    EXPECT_EQ (plainValue (*p, "hpKnob"), 55.0f);
    EXPECT_NEAR (plainValue (*p, "driveKnob"), bank()[lead].values[3].second, 1.0e-4f);
}

TEST_F (FactoryPresets, DeletingAFactoryPresetIsRefusedWithAClearMessage)
{
    openBox();
    pick (bank()[2].name);
    const auto itemsBefore = box->getNumItems();

    box->deletePreset();
    const auto message = openMessageText();
    EXPECT_TRUE (message.contains ("\"" + bank()[2].name + "\" is a factory preset")) << message;
    EXPECT_TRUE (message.contains ("cannot be deleted")) << message;
    closeOpenMessages();

    EXPECT_EQ (box->getNumItems(), itemsBefore);
    EXPECT_EQ (presetName (*p), bank()[2].name);
    EXPECT_TRUE (holdsFactoryPreset (*p, 2));
    EXPECT_FALSE (juce::File ("~/.local/share/Trash/files").exists() && juce::File ("~/.local/share/Trash/files").getNumberOfChildFiles (juce::File::findFiles) > 0);
}

//==============================================================================
TEST_F (FactoryPresets, HostProgramsAreDefaultThenTheBankAndSwitchingBehavesLikeThePresetBox)
{
    ASSERT_EQ (p->getNumPrograms(), 1 + bank().size());
    EXPECT_EQ (p->getProgramName (0), "Default");
    for (int i = 0; i < bank().size(); ++i)
        EXPECT_EQ (p->getProgramName (i + 1), bank()[i].name);
    EXPECT_EQ (p->getProgramName (bank().size() + 1), "");
    EXPECT_EQ (p->getCurrentProgram(), 0) << "a new instance is Default";

    openBox();   // the box follows a program change the host makes

    for (int program : { 3, 1, bank().size() })
    {
        setInTree (*p, "outtrimKnob", 5.5f);
        pumpMessages();
        p->setCurrentProgram (program);
        pumpMessages (200);   // and the parameter tree's own writes into the state after it
        EXPECT_TRUE (holdsFactoryPreset (*p, program - 1));
        EXPECT_EQ (p->getCurrentProgram(), program);
        EXPECT_FALSE (isModified (*p));
        EXPECT_EQ (box->getText(), bank()[program - 1].name);
    }

    // Program 0: every parameter back at its default, named Default.
    p->setCurrentProgram (0);
    pumpMessages();
    EXPECT_TRUE (holdsDefaults (*p));
    EXPECT_EQ (presetName (*p), "Default");
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (box->getText(), "Default");

    // A program that does not exist changes nothing.
    p->setCurrentProgram (2);
    p->setCurrentProgram (bank().size() + 1);
    p->setCurrentProgram (-1);
    EXPECT_TRUE (holdsFactoryPreset (*p, 1));
    EXPECT_EQ (p->getCurrentProgram(), 2);
}

TEST_F (FactoryPresets, ASessionSavedFromAnEditedProgramComesBackAsSavedAndKeepsItsProgram)
{
    p->setCurrentProgram (4);
    setInTree (*p, "lpKnob", 9100.0f);
    stateOf (*p).setProperty ("Preset_Has_Been_Modified", true, nullptr);

    juce::MemoryBlock session;
    p->getStateInformation (session);

    auto restored = quorvex_test::makeProcessor();
    restored->setStateInformation (session.getData(), (int) session.getSize());
    EXPECT_EQ (restored->getCurrentProgram(), 4) << "a host that sets the program again changes nothing";
    EXPECT_EQ (plainValue (*restored, "lpKnob"), 9100.0f) << "the edit survives";
    EXPECT_TRUE (isModified (*restored));

    // A state from before the bank existed (named Default or a user preset) is program 0.
    auto older = quorvex_test::makeProcessor();
    stateOf (*older).setProperty ("Current_Selected_Preset", "My Tone", nullptr);
    EXPECT_EQ (older->getCurrentProgram(), 0);
}
} // namespace
