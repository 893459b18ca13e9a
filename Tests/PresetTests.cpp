// Preset files, the preset manager and the preset box, on the real processor.
//
// Every test starts from a first start: the documents folder lies inside the private HOME that the
// test program makes (checked before any test runs), and the fixture empties it. Runs under a
// virtual X display: the box asks and reports in message windows.

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "PluginProcessor.h"
#include "BinaryData.h"
#include "PresetBox.h"
#include "ui/GlyphFallback.h"
#include "PrivateHome.h"
#include "TestSupport.h"
#include "presets/FactoryBank.h"

#include <cmath>
#include <csignal>
#include <deque>
#include <future>
#include <thread>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using FileRequest = ProcessorPresetManager::FileRequest;

// The folder is worked out afresh on every call through the manager's static default, so it
// follows HOME; the root test relies on this when it points HOME at another folder and expects the
// preset folder to lie inside it.
juce::File presetFolder() { return ProcessorPresetManager::defaultPresetDirectory(); }

//==============================================================================
// Refuses to run anything unless the documents folder is inside a HOME that is not the user's own
// (the test program's main makes a private one).
class IsolatedHomeCheck : public ::testing::Environment
{
public:
    // Runs once, before the first test of the program, because it is registered as a global
    // environment; every fixture's SetUp deletes a folder tree two levels above the preset folder,
    // so the check has to come first.
    void SetUp() override
    {
        // The check is made on the preset folder itself, so it covers the place where the manager
        // would actually create and delete files.
        if (! PrivateHome::homeIsPrivate (presetFolder()))
        {
            std::fprintf (stderr, "PresetTests: HOME must be a temporary folder; refusing to touch %s\n",
                          presetFolder().getFullPathName().toRawUTF8());
            // Ends the whole program at once instead of failing one test, so that no fixture's
            // SetUp gets the chance to delete anything in a HOME that is not private.
            std::exit (1);
        }
    }
};

// Registered during static initialisation, so gtest takes ownership of the environment and runs
// its SetUp before any test, whichever main started the run; the variable exists only so that the
// call can be made at namespace scope.
const auto* const isolatedHome = ::testing::AddGlobalTestEnvironment (new IsolatedHomeCheck);

//==============================================================================
void pumpMessages (int milliseconds = 20) { quorvex_test::runMessageLoopFor (milliseconds); }

// Polls until condition() holds; false only after the hang deadline.
template <typename Condition>
bool pumpUntil (Condition condition) { return quorvex_test::runMessageLoopUntil (condition); }

// The processor's complete host state as bytes. Tests compare two of these blocks to prove that a
// refused save or load left every parameter and property untouched, and FirstStart compares one
// with a preset file byte for byte.
juce::MemoryBlock stateBytes (RizadidivAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The live state tree of the processor; tests write properties on it directly to play the part of
// a restore, an edit or a preset load.
juce::ValueTree& stateOf (RizadidivAudioProcessor& processor) { return processor.valueTreeState->state; }
// A missing property gives an empty name; ANameThatIsNotAString checks how the box treats a name
// property that holds a number, NaN or an array.
juce::String presetName (RizadidivAudioProcessor& p)        { return stateOf (p)["Current_Selected_Preset"].toString(); }
juce::var modifiedFlag (RizadidivAudioProcessor& p)         { return stateOf (p)["Preset_Has_Been_Modified"]; }
// Reads the parameter's atomic plain value, which the framework updates as soon as the parameter
// changes, unlike the tree's value property, which only follows on a timer.
float parameter (RizadidivAudioProcessor& p, const char* id)  { return p.valueTreeState->getRawParameterValue (id)->load(); }

// Sets a parameter the way a restored state or an attachment's tree write does: through its child tree.
void setParameter (RizadidivAudioProcessor& p, const char* id, float plainValue)
{
    // Every parameter is a child of the state tree carrying an id property. A missing child makes
    // the ASSERT return from this helper only, so the calling test goes on with the failure
    // recorded.
    auto child = stateOf (p).getChildWithProperty ("id", id);
    ASSERT_TRUE (child.isValid()) << id;
    // Writing the child's value property makes the framework push the plain value to the parameter
    // straight away; the next line checks that at once, with no message loop running.
    child.setProperty ("value", plainValue, nullptr);
    ASSERT_FLOAT_EQ (parameter (p, id), plainValue) << id;
}

// The result of loadFileAsData is not checked; tests use these bytes only to compare a file before
// and after an operation that must leave it alone.
juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Parses a saved preset as a binary ValueTree so that tests can inspect its type, its two preset
// properties and its parameter children directly.
juce::ValueTree readTree (const juce::File& file)
{
    auto bytes = fileBytes (file);
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

// The parent folder is created first, so tests can write into sub-folders that do not exist yet,
// such as the user font folder of the private HOME.
void writeBytes (const juce::File& file, const void* data, size_t size)
{
    file.getParentDirectory().createDirectory();

    // For zero bytes the file is deleted and then created empty; deleteFile also reports success
    // when no file existed, so the same path works for a new file and for replacing an old one.
    if (size == 0)   // replaceWithData would delete the file
        ASSERT_TRUE (file.deleteFile() && file.create().wasOk() && file.existsAsFile());
    else
        ASSERT_TRUE (file.replaceWithData (data, size)) << file.getFullPathName();
}

// A recursive search for *.tmp files below the folder: the save tests expect none to remain
// anywhere after a save, whether it succeeded, was refused, or ran out of disk.
juce::StringArray leftoverScratchFiles (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.tmp", juce::File::findFiles))
        names.add (entry.getFile().getFileName());

    return names;
}

// Whether the menu's Factory section (FactoryPresetTests checks it) starts at this item: the helpers
// below list the preset folder's part of the menu only, and pass over separators.
bool startsFactorySection (const juce::PopupMenu::Item& item)
{
    // The flag and the text are matched together, so other header lines, such as a folder's note
    // about presets it leaves out, do not end the listing early.
    return item.isSectionHeader && item.text == PresetBox::factorySectionText;
}

// The box's items that come from the preset folder (the factory bank's follow them).
int folderItems (const PresetBox& box) { return box.getNumItems() - quorvex::FactoryBank::get().size(); }

// The box's menu, depth first, as "Sub/Folder/name#id" for each selectable item.
void flattenMenu (const juce::PopupMenu& menu, const juce::String& prefix, juce::StringArray& out)
{
    // The iterator walks one level only (false); the recursion below carries each sub-menu's name
    // into the prefix, so inner.rcp in Alpha with id 5 comes out as "Alpha/inner#5".
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
    {
        const auto& item = it.getItem();

        // A break, not a continue: everything after the Factory header belongs to the factory
        // bank, which these helpers leave out of the comparison.
        if (startsFactorySection (item))
            break;

        if (item.isSeparator)
            continue;

        // A sub-menu is descended into rather than listed itself, so the output holds only the
        // selectable presets, each with its full folder path.
        if (item.subMenu != nullptr)
            flattenMenu (*item.subMenu, prefix + item.text + "/", out);
        else
            out.add (prefix + item.text + "#" + juce::String (item.itemID));
    }
}

// The convenience form lets a test compare the whole folder part of a menu in a single
// expectation, as the menu-refresh test does.
juce::StringArray flattenMenu (const juce::PopupMenu& menu)
{
    juce::StringArray out;
    flattenMenu (menu, {}, out);
    return out;
}

// The top level of a menu: sub-menus as "[name]", items as their text.
juce::StringArray topLevel (const juce::PopupMenu& menu)
{
    juce::StringArray out;

    // The Factory header ends the loop in its condition. Separators are skipped, and the brackets
    // keep a folder and a preset of the same name apart, so a folder Alpha shows as "[Alpha]" and
    // a preset Alpha as "Alpha".
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next() && ! startsFactorySection (it.getItem());)
        if (! it.getItem().isSeparator)
            out.add (it.getItem().subMenu != nullptr ? "[" + it.getItem().text + "]" : it.getItem().text);

    return out;
}

// Searches one level only and returns the first sub-menu with that text; unlike the helpers above,
// it also looks past the Factory header. The pointer stays valid only as long as the menu it came
// from.
const juce::PopupMenu* subMenuNamed (const juce::PopupMenu& menu, const juce::String& name)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
        if (it.getItem().subMenu != nullptr && it.getItem().text == name)
            return it.getItem().subMenu.get();

    return nullptr;
}

// The message or question the box has open (modal while shown), or null.
juce::Component* openAlert()
{
    // Index 0 is the topmost modal component, which is the window most recently opened by the box.
    auto& modal = *juce::ModalComponentManager::getInstance();
    return modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
}

// "Title. Message" of the open window, or empty.
juce::String alertText()
{
    // An empty string doubles as "no window open", which TearDown and several tests check after
    // each answer.
    auto* alert = openAlert();
    return alert != nullptr ? alert->getDescription() : juce::String();
}

// Clicks the open window's button with that text ("Escape" presses the key) and waits until the
// window has gone and its answer has been handled (which may open the next one).
void answerAlert (const juce::String& buttonText)
{
    auto* alert = openAlert();
    ASSERT_NE (alert, nullptr) << "no window to answer";

    // Escape is sent as a key press to the window itself, since that answer has no button of its
    // own.
    if (buttonText == "Escape")
    {
        alert->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }
    else
    {
        juce::Button* button = nullptr;
        // Only the window's direct children are searched; if two buttons carry the same text, the
        // last one found is clicked.
        for (auto* child : alert->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == buttonText)
                button = b;

        ASSERT_NE (button, nullptr) << "no button " << buttonText;
        // triggerClick delivers the click asynchronously, so the window is still open after this
        // line; the wait below is needed before anything checks the answer.
        button->triggerClick();
    }

    // The SafePointer becomes null once the window is deleted, which is the sign that it closed; a
    // plain pointer would dangle instead of telling us so.
    juce::Component::SafePointer<juce::Component> answered (alert);
    ASSERT_TRUE (pumpUntil ([&] { return answered == nullptr; })) << "the window was not closed";
    // A short extra pump lets the handler of the answer finish its work, and open any follow-up
    // window, before the caller looks at alertText.
    pumpMessages (20);
}

// Resolved through HOME, so it is the trash folder of the private HOME; the delete test reads the
// files and info sub-folders of the usual desktop trash layout from it.
juce::File trashFolder() { return juce::File ("~/.local/share/Trash"); }

//==============================================================================
class PresetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Documents/Kestrovane inside the temporary HOME: every test is a first start. The trash
        // is the one in that HOME, too.
        presetFolder().getParentDirectory().getParentDirectory().deleteRecursively();
        // XDG_DATA_HOME is set to the folder that holds this trash, so that a delete moves files
        // into the private HOME's trash and not into one named by the environment the tests were
        // started from.
        setenv ("XDG_DATA_HOME", trashFolder().getParentDirectory().getFullPathName().toRawUTF8(), 1);
        // Both calls are needed: deleteRecursively empties a trash folder, and deleteFile removes
        // the plain file that ADeleteThatFails puts where the trash folder belongs.
        trashFolder().deleteRecursively();
        trashFolder().deleteFile();
    }

    void TearDown() override
    {
        // Checked before anything is closed: an unused chooser answer or a window left open means
        // that the code asked for less, or for something else, than the test expected.
        EXPECT_TRUE (answers.empty()) << "a file chooser answer was not used";
        EXPECT_EQ (alertText(), "") << "a window was left open";

        // Whatever is still open is closed anyway, so that a leftover modal window cannot take the
        // answers meant for the next test.
        while (auto* alert = openAlert())
        {
            // Closes the window as if it had been dismissed with result 0; the pump lets its
            // callback and its deletion run before the loop looks again.
            alert->exitModalState (0);
            pumpMessages (20);
        }
    }

    // A processor whose file choosers answer from `answers` (an empty juce::File is "Cancel").
    std::unique_ptr<RizadidivAudioProcessor> makeProcessor()
    {
        auto processor = quorvex_test::makeProcessor();
        // askUserForFile is the manager's hook for every file chooser it opens; replacing it keeps
        // the tests free of real dialogs and records each request's title, starting location,
        // patterns and flags for later checks.
        processor->presetManager->askUserForFile = [this] (const FileRequest& request)
        {
            requests.push_back (request);

            // A chooser the test did not expect fails the test but still answers with an empty
            // file, taken as a Cancel, so the test can run on to its end.
            if (answers.empty())
            {
                ADD_FAILURE() << "unexpected file chooser: " << request.title;
                return juce::File();
            }

            // Answers are used first in, first out, one for each chooser the manager opens.
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
        return processor;
    }

    // Saves the current state, with `drive` as a fingerprint, as <name>.rcp in the preset folder.
    static void savePreset (RizadidivAudioProcessor& p, const juce::String& relativePath, float drive)
    {
        // The drive value works as a fingerprint: each saved file holds its own value, so a later
        // load can be identified by reading driveKnob back.
        setParameter (p, "driveKnob", drive);
        const auto file = presetFolder().getChildFile (relativePath);
        // Creating the parent lets relative paths such as "Alpha/Same.rcp" make their sub-folder
        // on the way.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        // The null first argument: it names a state-tree listener that should not hear the save's
        // own property changes, as SaveWritesTheState shows with a listener passed there.
        ASSERT_TRUE (p.presetManager->savePresetInternal (nullptr, file));
    }

    // Every chooser the manager opened, in order, whether or not an answer was waiting for it.
    std::vector<FileRequest> requests;
    // Answers queued for the next choosers; TearDown requires every one of them to have been used
    // by the end of the test.
    std::deque<juce::File> answers;
};

//==============================================================================
TEST_F (PresetTest, FirstStartCreatesTheFolderAndAnUnmodifiedDefaultPreset)
{
    // SetUp removed the whole documents tree, so constructing the processor alone must create the
    // folder and its default preset.
    ASSERT_FALSE (presetFolder().exists());
    auto p = makeProcessor();

    const juce::File home (std::getenv ("HOME"));
    EXPECT_TRUE (presetFolder().isAChildOf (home)) << presetFolder().getFullPathName();
    EXPECT_TRUE (presetFolder().getFullPathName().endsWith ("Kestrovane/Presets/Quorvex"));
    EXPECT_EQ (p->presetManager->presetDirectory, presetFolder());

    const auto defaultFile = presetFolder().getChildFile ("Default.rcp");
    ASSERT_TRUE (defaultFile.existsAsFile());
    // A host state and a preset file share one format, so the default preset must equal
    // getStateInformation exactly.
    EXPECT_EQ (fileBytes (defaultFile), stateBytes (*p)) << "the file holds exactly the saved state";

    // Reading the file back checks its content directly: the tree type, the name and flag it was
    // saved with, the number of children, and driveKnob at its default of 0.1.
    const auto tree = readTree (defaultFile);
    EXPECT_EQ (tree.getType().toString(), "Quorvex");
    EXPECT_EQ (tree["Current_Selected_Preset"].toString(), "Default");
    EXPECT_FALSE ((bool) tree["Preset_Has_Been_Modified"]);
    EXPECT_EQ (tree.getNumChildren(), 13);
    EXPECT_FLOAT_EQ ((float) tree.getChildWithProperty ("id", "driveKnob")["value"], 0.1f) << "defaults";

    EXPECT_EQ (presetName (*p), "Default");
    EXPECT_FALSE ((bool) modifiedFlag (*p));

    // A box built afterwards lists exactly one folder preset, Default, and selects it at item
    // index 0.
    PresetBox box (*p->presetManager);
    EXPECT_EQ (folderItems (box), 1);
    EXPECT_EQ (box.getText(), "Default");
    EXPECT_EQ (box.getSelectedItemIndex(), 0);
}

TEST_F (PresetTest, ALaterStartNeitherLoadsNorRewritesAChangedDefaultPreset)
{
    const auto defaultFile = presetFolder().getChildFile ("Default.rcp");
    {
        auto first = makeProcessor();
        setParameter (*first, "driveKnob", 0.8f);
        // Default.rcp is overwritten with drive 0.8; the second processor must neither load those
        // settings nor write its own defaults over them.
        ASSERT_TRUE (first->presetManager->savePresetInternal (nullptr, defaultFile));
    }
    const auto changedDefault = fileBytes (defaultFile);
    // The modification time catches a rewrite even if it happened to produce exactly the same
    // bytes.
    const auto modificationTime = defaultFile.getLastModificationTime();

    auto second = makeProcessor();

    EXPECT_EQ (fileBytes (defaultFile), changedDefault);
    EXPECT_EQ (defaultFile.getLastModificationTime(), modificationTime);
    // The second processor shows the name Default and keeps its parameters at their defaults, even
    // though Default.rcp now holds 0.8.
    EXPECT_FLOAT_EQ (parameter (*second, "driveKnob"), 0.1f) << "parameters start at their defaults";
    EXPECT_EQ (presetName (*second), "Default");
    EXPECT_FALSE ((bool) modifiedFlag (*second));
}

//==============================================================================
TEST_F (PresetTest, SaveWritesTheStateWithItsOwnNameAndHidesThePropertyChangesFromTheExcludedListener)
{
    auto p = makeProcessor();
    setParameter (*p, "intrimKnob", 4.5f);
    // The state is marked modified first, so the save has two properties to change, the name and
    // the flag, and both changes can be observed.
    stateOf (*p).setProperty ("Preset_Has_Been_Modified", true, nullptr);

    // Records the id of every property change it hears on the state tree, in the order they
    // arrive.
    struct Recorder : juce::ValueTree::Listener
    {
        juce::StringArray seen;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { seen.add (id.toString()); }
    } excluded, other;

    auto& state = stateOf (*p);
    state.addListener (&excluded);
    state.addListener (&other);

    const auto target = presetFolder().getChildFile ("Crunchy.rcp");
    // Passing &excluded asks the save to keep that listener from hearing its own property writes;
    // the other listener still hears both, first the name and then the flag.
    EXPECT_TRUE (p->presetManager->savePresetInternal (&excluded, target));

    state.removeListener (&excluded);
    state.removeListener (&other);

    EXPECT_EQ (presetName (*p), "Crunchy");
    EXPECT_FALSE ((bool) modifiedFlag (*p));
    EXPECT_TRUE (excluded.seen.isEmpty()) << excluded.seen.joinIntoString (",").toStdString();
    EXPECT_EQ (other.seen.joinIntoString (","), "Current_Selected_Preset,Preset_Has_Been_Modified");

    EXPECT_EQ (fileBytes (target), stateBytes (*p));
    const auto tree = readTree (target);
    EXPECT_EQ (tree["Current_Selected_Preset"].toString(), "Crunchy");
    EXPECT_FALSE ((bool) tree["Preset_Has_Been_Modified"]);
    EXPECT_DOUBLE_EQ ((double) tree.getChildWithProperty ("id", "intrimKnob")["value"], 4.5);
    // A successful save may not leave a scratch file behind in the preset folder.
    EXPECT_TRUE (leftoverScratchFiles (presetFolder()).isEmpty());
}

TEST_F (PresetTest, SaveWithoutATargetOffersTheNextFreeNewPresetName)
{
    auto p = makeProcessor();
    const int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                        | juce::FileBrowserComponent::warnAboutOverwriting;
    // The three flags are pinned to their combined number, which is the value every save request
    // must carry.
    ASSERT_EQ (saveFlags, 134);

    // Each round saves with no target: the proposal skips names taken by earlier rounds, giving
    // "New Preset", then "(2)" and "(3)", with no space before the bracket.
    for (const auto* proposed : { "New Preset.rcp", "New Preset(2).rcp", "New Preset(3).rcp" })
    {
        requests.clear();
        answers.push_back (presetFolder().getChildFile (proposed));   // the user accepts the proposal
        // An empty File as the target makes the manager open the save chooser, which is answered
        // from the queue above.
        EXPECT_TRUE (p->presetManager->savePresetInternal (nullptr, {}));

        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].title, "Choose output file location...");
        EXPECT_EQ (requests[0].initialFileOrDirectory, presetFolder().getChildFile (proposed));
        EXPECT_EQ (requests[0].filePatterns, "*.rcp");
        EXPECT_EQ (requests[0].browserFlags, saveFlags);
        EXPECT_TRUE (presetFolder().getChildFile (proposed).existsAsFile());
        // The stored name is the chosen file name without its extension, for example "New
        // Preset(2)".
        EXPECT_EQ (presetName (*p), juce::File (proposed).getFileNameWithoutExtension());
    }
}

TEST_F (PresetTest, CancellingTheSaveChooserChangesNothing)
{
    auto p = makeProcessor();
    savePreset (*p, "Lead.rcp", 0.5f);
    setParameter (*p, "driveKnob", 0.7f);
    stateOf (*p).setProperty ("Preset_Has_Been_Modified", true, nullptr);
    // A recursive listing of files and folders, compared after the cancel to prove that nothing
    // was created, renamed or removed.
    const auto filesBefore = presetFolder().findChildFiles (juce::File::findFilesAndDirectories, true);

    answers.push_back (juce::File());   // Cancel
    // A cancel returns false but is no failure: the name and the flag keep describing the unsaved
    // edits, so they still look unsaved.
    EXPECT_FALSE (p->presetManager->savePresetInternal (nullptr, {}));

    EXPECT_EQ (presetName (*p), "Lead") << "unsaved changes must not look saved";
    EXPECT_TRUE ((bool) modifiedFlag (*p));
    EXPECT_EQ (presetFolder().findChildFiles (juce::File::findFilesAndDirectories, true), filesBefore);
}

TEST_F (PresetTest, SavingOverAnExistingFileReplacesIt)
{
    auto p = makeProcessor();
    const auto target = presetFolder().getChildFile ("Lead.rcp");
    savePreset (*p, "Lead.rcp", 0.3f);
    const auto before = fileBytes (target);

    setParameter (*p, "driveKnob", 0.9f);
    ASSERT_TRUE (p->presetManager->savePresetInternal (nullptr, target));

    // The bytes must change, because driveKnob moved from 0.3 to 0.9 before the second save.
    EXPECT_NE (fileBytes (target), before);
    EXPECT_FLOAT_EQ ((float) readTree (target).getChildWithProperty ("id", "driveKnob")["value"], 0.9f);
    EXPECT_TRUE (leftoverScratchFiles (presetFolder()).isEmpty());
}

// Puts a file-size limit of 0 bytes on this process for one call, so that every write fails even
// for root (for whom folder permissions mean nothing).
template <typename Function>
void withWritesFailing (Function&& function)
{
    // The current limit is kept so it can be put back afterwards; only the soft limit is lowered,
    // which needs no privilege.
    rlimit saved {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write over the limit fails with an error instead of killing the
    // process, which is the failure the save has to notice and report.
    auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);

    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &none), 0);
    function();
    // The limit and the handler are restored in reverse order once the call has returned.
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);
}

TEST_F (PresetTest, AFailedWriteKeepsTheOldFileTheNameAndTheFlag)
{
    auto p = makeProcessor();
    savePreset (*p, "Lead.rcp", 0.4f);
    const auto leadFile = presetFolder().getChildFile ("Lead.rcp");
    const auto oldBytes = fileBytes (leadFile);
    // A folder named like a preset gives a target that cannot be written as a file.
    presetFolder().getChildFile ("Folder.rcp").createDirectory();

    struct Case { const char* what; juce::File target; bool writesFail; };
    const Case cases[] = {
        { "disk refuses the bytes, old file in place", leadFile, true },
        { "target is a folder",                        presetFolder().getChildFile ("Folder.rcp"), false },
        { "target folder does not exist",              presetFolder().getChildFile ("Missing/Lead.rcp"), false },
    };

    // Each case starts from edited, modified settings, so a failed save that still renamed the
    // preset or cleared the flag is caught.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setParameter (*p, "driveKnob", 0.95f);
        stateOf (*p).setProperty ("Preset_Has_Been_Modified", true, nullptr);

        // Starts true, so a save that never ran is not mistaken for one that was refused.
        bool saved = true;

        if (c.writesFail)
            withWritesFailing ([&] { saved = p->presetManager->savePresetInternal (nullptr, c.target); });
        else
            saved = p->presetManager->savePresetInternal (nullptr, c.target);

        EXPECT_FALSE (saved);
        EXPECT_EQ (presetName (*p), "Lead");
        EXPECT_TRUE ((bool) modifiedFlag (*p));
        EXPECT_EQ (fileBytes (leadFile), oldBytes);
        EXPECT_TRUE (presetFolder().getChildFile ("Folder.rcp").isDirectory());
        // A failed save into a missing sub-folder must not create that folder on its way.
        EXPECT_FALSE (presetFolder().getChildFile ("Missing").exists());
        EXPECT_TRUE (leftoverScratchFiles (presetFolder()).isEmpty())
            << leftoverScratchFiles (presetFolder()).joinIntoString (",");
    }

    // The same save succeeds once the disk takes the bytes again.
    EXPECT_TRUE (p->presetManager->savePresetInternal (nullptr, leadFile));
    EXPECT_NE (fileBytes (leadFile), oldBytes);
}

// A save cut off at any byte: in a child process whose file-size limit is the cut point. At 0 the
// first write kills the child (SIGXFSZ), as a crash or power cut in the middle of a save would;
// later cut points make the write come up short, which the save must notice.
enum class SaveOutcome { saved, refused, killed };

// The save runs in a forked child, so a write killed by SIGXFSZ ends only the child; the parent
// learns how it ended through waitpid and keeps running.
SaveOutcome saveCutOffAfter (RizadidivAudioProcessor& p, const juce::File& target, rlim_t cutAfterBytes)
{
    const pid_t child = fork();

    if (child == 0)
    {
        // No core dump from a child that SIGXFSZ kills, since that signal's default action dumps
        // core.
        rlimit noCore { 0, 0 };
        setrlimit (RLIMIT_CORE, &noCore);
        rlimit limit {};
        getrlimit (RLIMIT_FSIZE, &limit);
        limit.rlim_cur = cutAfterBytes;
        setrlimit (RLIMIT_FSIZE, &limit);
        // The child restores the default action, so going over the limit kills it rather than
        // making the write fail.
        std::signal (SIGXFSZ, SIG_DFL);
        // _exit skips atexit handlers and static destructors, which belong to the parent's copy of
        // the process; the exit code carries the save's result back.
        _exit (p.presetManager->savePresetInternal (nullptr, target) ? 0 : 1);
    }

    int status = 0;
    waitpid (child, &status, 0);

    // Killed by the file-size signal: the save was cut off in the middle of a write.
    if (WIFSIGNALED (status) && WTERMSIG (status) == SIGXFSZ)
        return SaveOutcome::killed;

    // Any other ending, a nonzero exit or another signal, counts as refused.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? SaveOutcome::saved : SaveOutcome::refused;
}

TEST_F (PresetTest, ASaveCutOffAtAnyPointLeavesTheOldPresetReadable)
{
    auto p = makeProcessor();
    savePreset (*p, "Lead.rcp", 0.4f);
    const auto leadFile = presetFolder().getChildFile ("Lead.rcp");
    const auto oldBytes = fileBytes (leadFile);
    setParameter (*p, "driveKnob", 0.95f);   // what the interrupted saves try to write

    // The cut points are measured against the old file's size; since a cut exactly at that size is
    // expected to succeed, the new file must fit within that many bytes.
    const auto size = (rlim_t) oldBytes.getSize();
    for (rlim_t cut : { (rlim_t) 0, (rlim_t) 1, (rlim_t) 2, (rlim_t) 8, (rlim_t) 64, size / 2, size - 8, size - 1, size, size + 4096 })
    {
        SCOPED_TRACE (testing::Message() << "cut off after " << cut << " of " << size << " bytes");
        const auto outcome = saveCutOffAfter (*p, leadFile, cut);

        // With a size of, say, 600, cuts 1, 2, 8, 64, 300, 592 and 599 expect a refusal, while 600
        // and 4696 expect a successful save.
        if (cut == 0)
            EXPECT_EQ (outcome, SaveOutcome::killed);
        else
            EXPECT_EQ (outcome, cut < size ? SaveOutcome::refused : SaveOutcome::saved);

        // Either the whole old preset or the whole new one, never a mixture, and it loads.
        auto reader = makeProcessor();
        // A fresh processor reads the file, so the check rests on what is on disk and not on the
        // writer's memory.
        EXPECT_TRUE (reader->presetManager->loadPresetFile (leadFile));
        EXPECT_FLOAT_EQ (parameter (*reader, "driveKnob"), outcome == SaveOutcome::saved ? 0.95f : 0.4f);

        if (outcome != SaveOutcome::saved)
        {
            // Not saved must mean the old bytes exactly, not merely some file that still loads.
            EXPECT_EQ (fileBytes (leadFile), oldBytes);
        }

        // What a killed save leaves behind is no preset: the box lists the same presets as before.
        PresetBox box (*reader->presetManager);
        juce::StringArray items;
        for (int i = 0; i < folderItems (box); ++i)
            items.add (box.getItemText (i));
        EXPECT_EQ (items.joinIntoString (","), "Default,Lead");

        if (outcome == SaveOutcome::saved)
        {
            // After a successful cut the old file is put back, so the next cut point again starts
            // from the 0.4 preset.
            ASSERT_TRUE (leadFile.replaceWithData (oldBytes.getData(), oldBytes.getSize()));
        }
    }
}

TEST_F (PresetTest, APresetSavedOutsideTheFolderIsWrittenButNotListed)
{
    auto p = makeProcessor();
    PresetBox box (*p->presetManager);
    // The parent of the preset folder lies outside it, so the file is written but falls beyond
    // what the listing covers.
    const auto outside = presetFolder().getParentDirectory().getChildFile ("Elsewhere.rcp");

    answers.push_back (outside);
    // The box is passed as the listener to keep from the save's property writes, and is then
    // refreshed by hand to pick up the result.
    ASSERT_TRUE (p->presetManager->savePresetInternal (&box, {}));
    box.refreshMenu();

    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (presetName (*p), "Elsewhere");
    EXPECT_FALSE ((bool) modifiedFlag (*p));
    EXPECT_EQ (folderItems (box), 1);
    EXPECT_EQ (box.getText(), "Elsewhere") << "shown as free text";
    // Index -1: the name is shown as text but matches no folder item.
    EXPECT_EQ (box.getSelectedItemIndex(), -1);
}

//==============================================================================
void renderSameInput (RizadidivAudioProcessor& p, juce::AudioBuffer<float>& output)
{
    // A fixed 512-sample block at 48 kHz, as prepared below; the output must be a whole number of
    // blocks, because the loop copies whole blocks only.
    constexpr int blockSize = 512;
    jassert (output.getNumSamples() % blockSize == 0);
    p.prepareToPlay (48000.0, blockSize);

    // A seeded generator, so every call produces the same noise and two processors with equal
    // settings receive identical input.
    juce::Random random (7);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, blockSize);

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto t = (float) (start + i) / 48000.0f;
            // A 220 Hz sine at 0.4 with a little noise; the right channel is the left inverted at
            // half level, so the two channels differ.
            const auto x = 0.4f * std::sin (juce::MathConstants<float>::twoPi * 220.0f * t) + 0.05f * (random.nextFloat() - 0.5f);
            block.setSample (0, i, x);
            block.setSample (1, i, -0.5f * x);
        }

        // processBlock works in place, so the block is refilled with fresh input on every pass.
        p.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, blockSize);
    }
}

TEST_F (PresetTest, APresetSavedAndLoadedGivesTheSameParametersAndTheSameSound)
{
    const std::pair<const char*, float> settings[] = {
        { "intrimKnob", 3.5f }, { "outtrimKnob", -2.0f }, { "drymixKnob", 60.0f }, { "driveKnob", 0.65f },
        { "outPKnob", 1.25f }, { "lpKnob", 12000.0f }, { "hpKnob", 80.0f }, { "OVDButton", 1.0f },
        { "ZButton", 1.0f }, { "AGButton", 0.0f }, { "PhaseButton", 1.0f },
    };

    auto source = makeProcessor();

    for (const auto& [id, value] : settings)
        setParameter (*source, id, value);

    const auto presetFile = presetFolder().getChildFile ("Round Trip.rcp");
    ASSERT_TRUE (source->presetManager->savePresetInternal (nullptr, presetFile));

    auto loaded = makeProcessor();
    {
        PresetBox box (*loaded->presetManager);
        // A synchronous notification selects the item and loads its file before the call returns,
        // so the checks below need no pumping.
        box.setText ("Round Trip", juce::sendNotificationSync);   // the user picks it
    }

    EXPECT_EQ (presetName (*loaded), "Round Trip");
    EXPECT_FALSE ((bool) modifiedFlag (*loaded));

    // Exact equality, not a tolerance: the file has to bring back the very same float values.
    for (const auto& [id, value] : settings)
        EXPECT_EQ (parameter (*loaded, id), parameter (*source, id)) << id;

    constexpr int numSamples = 24 * 512;
    juce::AudioBuffer<float> expected (2, numSamples), actual (2, numSamples), plain (2, numSamples);
    renderSameInput (*source, expected);
    renderSameInput (*loaded, actual);

    // A third processor left at its defaults shows that the settings change the sound, so equal
    // outputs above cannot just be silence or a bypass.
    auto defaults = makeProcessor();
    renderSameInput (*defaults, plain);

    int differences = 0, differencesFromDefaults = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            differences += expected.getSample (ch, i) != actual.getSample (ch, i) ? 1 : 0;
            differencesFromDefaults += expected.getSample (ch, i) != plain.getSample (ch, i) ? 1 : 0;
        }

    EXPECT_EQ (differences, 0) << "the loaded preset sounds different";
    // More than numSamples differing samples out of 2 * numSamples means more than half of all
    // samples differ from the default rendering.
    EXPECT_GT (differencesFromDefaults, numSamples) << "the settings should be audible";
    EXPECT_GT (expected.getRMSLevel (0, 0, numSamples), 1.0e-3f);
}

TEST_F (PresetTest, DamagedPresetFilesChangeNothing)
{
    auto p = makeProcessor();
    setParameter (*p, "driveKnob", 0.42f);
    // good and before hold the same bytes: good is the content that gets damaged below, before is
    // the state that has to survive every attempt.
    const auto good = stateBytes (*p);
    const auto* goodBytes = static_cast<const char*> (good.getData());
    const auto before = stateBytes (*p);

    // Writes the bytes as Damaged.rcp and expects the load to fail, the reason to begin with the
    // quoted file name, and the processor state to stay the same to the byte.
    auto expectUnchanged = [&] (const juce::String& what, const void* data, size_t size)
    {
        const auto file = presetFolder().getChildFile ("Damaged.rcp");
        writeBytes (file, data, size);
        juce::String failure;
        EXPECT_FALSE (p->presetManager->loadPresetFile (file, &failure)) << what;
        EXPECT_TRUE (failure.startsWith ("\"Damaged.rcp\" could not be loaded: ")) << failure;
        EXPECT_EQ (stateBytes (*p), before) << what;
    };

    // An empty file and a file of plain text, the two simplest things that are no preset.
    expectUnchanged ("empty", "", 0);
    expectUnchanged ("text", "not a preset at all", 19);

    // Every proper prefix of a good state, from 1 byte up to one short of the whole file.
    for (size_t length = 1; length < good.getSize(); ++length)
        expectUnchanged ("cut off after " + juce::String ((int) length) + " bytes", goodBytes, length);

    // Counts that claim two billion children, properties, array elements or bytes. (A count is a
    // size byte and that many little-endian bytes; type and property names end with a 0.)
    const unsigned char hugeChildren[]   = { 'Q', 0, 0x00, 0x04, 0xff, 0xff, 0xff, 0x7f };
    const unsigned char hugeProperties[] = { 'Q', 0, 0x04, 0xff, 0xff, 0xff, 0x7f, 'p', 0 };
    const unsigned char hugeArray[]      = { 'Q', 0, 0x01, 0x01, 'p', 0, 0x01, 0x06, 7, 0x04, 0xff, 0xff, 0xff, 0x7f, 0x00 };
    const unsigned char hugeBinary[]     = { 'Q', 0, 0x01, 0x01, 'p', 0, 0x04, 0xff, 0xff, 0xff, 0x7f, 8, 0x00 };
    expectUnchanged ("huge child count", hugeChildren, sizeof (hugeChildren));
    expectUnchanged ("huge property count", hugeProperties, sizeof (hugeProperties));
    expectUnchanged ("huge array", hugeArray, sizeof (hugeArray));
    expectUnchanged ("huge binary", hugeBinary, sizeof (hugeBinary));

    // Trees nested deeper than any state: would otherwise recurse once per nesting level.
    juce::MemoryOutputStream deep;   // grows geometrically (appending to a MemoryBlock copies it every time)
    // 100000 nested children of 5 bytes each, 500000 bytes in all.
    for (int i = 0; i < 100000; ++i)
        deep.write ("Q\0\0\1\1", 5);   // one property-less child each
    expectUnchanged ("deeply nested", deep.getData(), deep.getDataSize());

    // Random damage anywhere in a good file loads or is refused, but never crashes.
    juce::Random random (11);
    // 300 single-byte changes at random positions with a fixed seed, so any crash repeats; only
    // the absence of a crash is checked, since either outcome is allowed.
    for (int trial = 0; trial < 300; ++trial)
    {
        juce::MemoryBlock damaged (good);
        damaged[(size_t) random.nextInt ((int) good.getSize())] = (char) random.nextInt (256);
        const auto file = presetFolder().getChildFile ("Damaged.rcp");
        writeBytes (file, damaged.getData(), damaged.getSize());
        p->presetManager->loadPresetFile (file);
    }

    // The good bytes themselves load.
    auto fresh = makeProcessor();
    // A fresh processor shows that the undamaged bytes do load, so the refusals above do not come
    // from a loader that refuses everything.
    const auto file = presetFolder().getChildFile ("Good.rcp");
    writeBytes (file, good.getData(), good.getSize());
    EXPECT_TRUE (fresh->presetManager->loadPresetFile (file));
    EXPECT_FLOAT_EQ (parameter (*fresh, "driveKnob"), 0.42f);
}

TEST_F (PresetTest, AFileRenamedOutsideKeepsAnnouncingItsStoredName)
{
    auto p = makeProcessor();
    savePreset (*p, "Old Name.rcp", 0.55f);
    // Renamed on disk after saving, while the file still stores "Old Name" inside it.
    ASSERT_TRUE (presetFolder().getChildFile ("Old Name.rcp").moveFileTo (presetFolder().getChildFile ("New Name.rcp")));
    setParameter (*p, "driveKnob", 0.1f);

    PresetBox box (*p->presetManager);
    // Picking the item by its text loads New Name.rcp; the state takes the name stored in the
    // file, while the box keeps showing the item's own text.
    box.setText ("New Name", juce::sendNotificationSync);

    EXPECT_FLOAT_EQ (parameter (*p, "driveKnob"), 0.55f);
    EXPECT_EQ (presetName (*p), "Old Name");
    EXPECT_EQ (box.getText(), "New Name");

    setParameter (*p, "driveKnob", 0.7f);
    EXPECT_EQ (box.getText(), "New Name*") << "the item on show gains the marker";
}

TEST_F (PresetTest, PickingAPresetWhoseFileWentAwayAsksForIt)
{
    auto p = makeProcessor();
    savePreset (*p, "Gone.rcp", 0.6f);
    savePreset (*p, "Spare.rcp", 0.7f);
    const auto spareCopy = presetFolder().getParentDirectory().getChildFile ("Spare copy.rcp");
    // A copy outside the folder, so answering the chooser with it loads a file the listing does
    // not show.
    ASSERT_TRUE (presetFolder().getChildFile ("Spare.rcp").copyFileTo (spareCopy));
    setParameter (*p, "driveKnob", 0.2f);

    PresetBox box (*p->presetManager);
    // Deleted after the box was built, so the box still lists Gone while its file is missing.
    ASSERT_TRUE (presetFolder().getChildFile ("Gone.rcp").deleteFile());
    const auto before = stateBytes (*p);

    answers.push_back (juce::File());   // Cancel: nothing is loaded
    box.setText ("Gone", juce::sendNotificationSync);
    EXPECT_EQ (stateBytes (*p), before);

    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Choose preset...");
    EXPECT_EQ (requests[0].initialFileOrDirectory, presetFolder());
    EXPECT_EQ (requests[0].filePatterns, "*.rcp");
    EXPECT_EQ (requests[0].browserFlags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    EXPECT_EQ (requests[0].browserFlags, 5);

    // The selection is cleared without a notification, so the next setText counts as a new pick.
    box.setSelectedId (0, juce::dontSendNotification);
    answers.push_back (spareCopy);      // the user finds another file
    box.setText ("Gone", juce::sendNotificationSync);
    // The spare copy holds drive 0.7 and the stored name Spare, which the load takes from the file
    // rather than from the item picked.
    EXPECT_FLOAT_EQ (parameter (*p, "driveKnob"), 0.7f);
    EXPECT_EQ (presetName (*p), "Spare");
}

//==============================================================================
TEST_F (PresetTest, TheMenuListsSubFoldersFirstAndPresetsSortedIgnoringCase)
{
    auto p = makeProcessor();
    // Mixed case, an upper-case extension, a hidden file, and one name carried by presets in two
    // different sub-folders.
    for (const auto* name : { "crunch.rcp", "Bass.rcp", "aLead.rcp", "Loud.RCP", ".hidden.rcp",
                              "Alpha/Same.rcp", "Alpha/inner.rcp", "Beta/Same.rcp" })
        savePreset (*p, name, 0.5f);

    presetFolder().getChildFile ("Empty").createDirectory();
    // A name with .rcp in the middle and one with no extension; neither is listed, as the count of
    // nine below shows: six top-level presets and three in sub-folders.
    writeBytes (presetFolder().getChildFile ("x.rcp.bak"), "x", 1);
    writeBytes (presetFolder().getChildFile ("x"), "x", 1);

    // The stored name is set to one that two items carry, before the box is built.
    stateOf (*p).setProperty ("Current_Selected_Preset", "Same", nullptr);
    PresetBox box (*p->presetManager);
    const auto& menu = *box.getRootMenu();

    const auto top = topLevel (menu);
    ASSERT_EQ (top.size(), 9) << top.joinIntoString (",");
    // The first three entries are the folders; they are sorted here, so only their position ahead
    // of the presets is checked, not their order.
    juce::StringArray folders (top.begin(), 3);
    folders.sort (false);
    EXPECT_EQ (folders.joinIntoString (","), "[Alpha],[Beta],[Empty]") << "sub-folders come first";
    // Presets are sorted without regard to case: ".hidden" first, and "Loud" from Loud.RCP last.
    EXPECT_EQ (juce::StringArray (top.begin() + 3, 6).joinIntoString (","), ".hidden,aLead,Bass,crunch,Default,Loud");

    ASSERT_NE (subMenuNamed (menu, "Alpha"), nullptr);
    EXPECT_EQ (topLevel (*subMenuNamed (menu, "Alpha")).joinIntoString (","), "inner,Same");
    ASSERT_NE (subMenuNamed (menu, "Empty"), nullptr);
    EXPECT_EQ (topLevel (*subMenuNamed (menu, "Empty")).size(), 0) << "an empty folder is an empty sub-menu";

    // Ids 1..n depth first, and entry i of presetFiles is the i-th item's file.
    juce::StringArray items;
    flattenMenu (menu, {}, items);
    auto& files = p->presetManager->presetFiles;
    ASSERT_EQ (files.size(), 9);
    ASSERT_EQ (folderItems (box), 9);

    // Files and item ids run in the same depth-first order: file i is the item with id i + 1.
    for (int i = 0; i < files.size(); ++i)
    {
        const auto relative = files[i].getRelativePathFrom (presetFolder());
        EXPECT_EQ (items[i], relative.upToLastOccurrenceOf (".", false, false) + "#" + juce::String (i + 1));
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), files[i].getFileNameWithoutExtension());
    }

    // A stored name that two sub-folders carry selects the first in menu order.
    int firstSame = -1;
    for (int i = 0; i < items.size() && firstSame < 0; ++i)
        if (items[i].fromLastOccurrenceOf ("/", false, false).startsWith ("Same#"))
            firstSame = i;

    EXPECT_EQ (box.getText(), "Same");
    EXPECT_EQ (box.getSelectedItemIndex(), firstSame);
    // Whichever of Alpha and Beta the menu puts first must hold the Same that is selected.
    const auto firstFolderWithSame = top.indexOf ("[Alpha]") < top.indexOf ("[Beta]") ? "Alpha" : "Beta";
    ASSERT_GE (firstSame, 0);
    EXPECT_EQ (files[firstSame].getParentDirectory().getFileName(), firstFolderWithSame);
}

TEST_F (PresetTest, SymbolicLinksToEnclosingFoldersDoNotRecurse)
{
    auto p = makeProcessor();
    savePreset (*p, "Alpha/inner.rcp", 0.5f);
    savePreset (*p, "Beta/deep.rcp", 0.5f);

    const auto root = presetFolder();
    // createSymbolicLink is called on the target and given the path of the link: Loop, in the
    // root, points back to the root itself.
    ASSERT_TRUE (root.createSymbolicLink (root.getChildFile ("Loop"), true));                                 // to itself
    ASSERT_TRUE (root.createSymbolicLink (root.getChildFile ("Alpha/Back"), true));                           // to its parent
    ASSERT_TRUE (root.getChildFile ("Beta").createSymbolicLink (root.getChildFile ("Alpha/Mirror"), true));   // a sibling

    PresetBox box (*p->presetManager);
    const auto& menu = *box.getRootMenu();

    juce::StringArray items;
    flattenMenu (menu, {}, items);
    items.sort (true);
    // Four presets: inner, deep under Beta, deep again under Alpha/Mirror, and Default.
    EXPECT_EQ (items.size(), 4) << items.joinIntoString (",");
    EXPECT_EQ (p->presetManager->presetFiles.size(), 4);

    // The sibling is followed; the links back up are shown but not entered.
    for (const auto* expected : { "Alpha/inner", "Alpha/Mirror/deep", "Beta/deep", "Default" })
        EXPECT_TRUE (items.joinIntoString ("|").contains (expected)) << expected;

    // The links back up are still shown as sub-menus, but they are empty.
    ASSERT_NE (subMenuNamed (menu, "Loop"), nullptr);
    EXPECT_EQ (topLevel (*subMenuNamed (menu, "Loop")).size(), 0);
    ASSERT_NE (subMenuNamed (*subMenuNamed (menu, "Alpha"), "Back"), nullptr);
    EXPECT_EQ (topLevel (*subMenuNamed (*subMenuNamed (menu, "Alpha"), "Back")).size(), 0);
}

TEST_F (PresetTest, TheBoxShowsTheStoredNameAndTheModifiedMarker)
{
    auto p = makeProcessor();
    savePreset (*p, "Lead.rcp", 0.5f);

    struct Case { const char* name; bool modified; const char* text; int selected; };
    // Each row sets a name and a flag: a known name selects item 1, while a modified state or an
    // unknown name selects nothing, and a modified unknown name shows "*" alone.
    const Case cases[] = {
        { "Lead",  false, "Lead",  1 },
        { "Lead",  true,  "Lead*", -1 },
        { "Ghost", false, "Ghost", -1 },   // name of no item: free text
        { "Ghost", true,  "*",     -1 },
        { "",      false, "",      -1 },   // shows "No Preset Selected"
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + (c.modified ? " modified" : ""));
        stateOf (*p).setProperty ("Current_Selected_Preset", c.name, nullptr);
        stateOf (*p).setProperty ("Preset_Has_Been_Modified", c.modified, nullptr);

        // A new box for each case reads the state as it is when the box is built.
        PresetBox box (*p->presetManager);
        EXPECT_EQ (box.getText(), c.text);
        EXPECT_EQ (box.getSelectedItemIndex(), c.selected);
        EXPECT_EQ (box.getTextWhenNothingSelected(), "No Preset Selected");
        EXPECT_EQ (box.getTextWhenNoChoicesAvailable(), "No Presets In Directory");
        // Lets any messages the box posted run before it is destroyed at the end of the iteration.
        pumpMessages();
    }
}

TEST_F (PresetTest, AnyOtherChangeMarksTheStateModifiedAtOnceAndTheBoxShowsIt)
{
    auto p = makeProcessor();
    savePreset (*p, "Lead.rcp", 0.5f);

    // Window closed: a host's automation marks it all the same.
    auto* drive = p->valueTreeState->getParameter ("driveKnob");
    // A change made through the parameter, with no editor open; the flag is set by way of the
    // message loop, so it is polled.
    drive->setValueNotifyingHost (drive->convertTo0to1 (0.9f));
    EXPECT_TRUE (pumpUntil ([&] { return (bool) modifiedFlag (*p); }));

    // Saved again to clear the flag before the box is built, so the box starts from "Lead".
    ASSERT_TRUE (p->presetManager->savePresetInternal (nullptr, presetFolder().getChildFile ("Lead.rcp")));
    PresetBox box (*p->presetManager);
    ASSERT_EQ (box.getText(), "Lead");

    stateOf (*p).setProperty ("Current_Selected_Preset", "Other", nullptr);
    EXPECT_FALSE ((bool) modifiedFlag (*p)) << "the preset properties themselves do not count";
    stateOf (*p).setProperty ("Current_Selected_Preset", "Lead", nullptr);

    // A control or the host moves a parameter: the "*" shows without any refresh.
    drive->setValueNotifyingHost (drive->convertTo0to1 (0.2f));
    EXPECT_TRUE (pumpUntil ([&] { return (bool) modifiedFlag (*p); }));
    EXPECT_EQ (box.getText(), "Lead*");

    // Loading sets many properties but leaves the state unmodified; so does saving.
    box.setText ("Lead", juce::sendNotificationSync);
    pumpMessages (50);
    EXPECT_EQ (presetName (*p), "Lead");
    EXPECT_FALSE ((bool) modifiedFlag (*p));
    EXPECT_EQ (box.getText(), "Lead");

    setParameter (*p, "lpKnob", 9000.0f);
    EXPECT_TRUE ((bool) modifiedFlag (*p)) << "the tree a load put in place is watched";
    EXPECT_EQ (box.getText(), "Lead*");

    // Saved with the box as the listener to exclude, then refreshed by hand so the cleared marker
    // shows.
    ASSERT_TRUE (p->presetManager->savePresetInternal (&box, presetFolder().getChildFile ("Lead.rcp")));
    EXPECT_FALSE ((bool) modifiedFlag (*p));
    box.refreshMenu();
    EXPECT_EQ (box.getText(), "Lead");
    pumpMessages();
}

TEST_F (PresetTest, SavingFromTheBoxSelectsTheNewPresetAndReadsItBack)
{
    auto p = makeProcessor();
    PresetBox box (*p->presetManager);
    setParameter (*p, "driveKnob", 0.33f);
    // Setting a parameter marks the state at once, with no message loop running.
    ASSERT_TRUE ((bool) modifiedFlag (*p));

    answers.push_back (presetFolder().getChildFile ("New Preset.rcp"));
    ASSERT_TRUE (p->presetManager->savePresetInternal (&box, {}));
    box.refreshMenu();

    EXPECT_EQ (box.getText(), "New Preset");
    // Item 1, because Default sorts before New Preset.
    EXPECT_EQ (box.getSelectedItemIndex(), 1);
    pumpMessages (50);   // the pending change notification loads the file just written

    EXPECT_EQ (presetName (*p), "New Preset");
    EXPECT_FALSE ((bool) modifiedFlag (*p));
    EXPECT_FLOAT_EQ (parameter (*p, "driveKnob"), 0.33f);
}

TEST_F (PresetTest, ANameTypedWithoutTheExtensionIsSavedAsAListedPresetAndReplacingItIsAsked)
{
    auto p = makeProcessor();
    PresetBox box (*p->presetManager);
    juce::Array<juce::File> askedToReplace;
    bool replace = false;
    // askUserToReplace is the manager's hook for the overwrite question; the lambda records each
    // file it is asked about and answers with the current value of replace.
    p->presetManager->askUserToReplace = [&] (const juce::File& f) { askedToReplace.add (f); return replace; };

    // The chooser's answer lacks the extension; the test expects the save to go to the completed
    // name with ".rcp" added.
    const auto typed = presetFolder().getChildFile ("Crunch Lead");
    const auto completed = presetFolder().getChildFile ("Crunch Lead.rcp");
    setParameter (*p, "driveKnob", 0.4f);
    answers.push_back (typed);
    box.savePreset();

    EXPECT_FALSE (typed.exists());
    ASSERT_TRUE (completed.existsAsFile());
    EXPECT_EQ (box.getText(), "Crunch Lead");
    EXPECT_GE (box.getSelectedItemIndex(), 0) << "listed in the menu";
    EXPECT_TRUE (askedToReplace.isEmpty());
    pumpMessages (50);   // the refresh's pending change reads the file back

    // The same name typed again: the completed name exists, so the user is asked first.
    const auto firstBytes = fileBytes (completed);
    setParameter (*p, "driveKnob", 0.9f);

    // A refusal keeps the first bytes; agreeing writes drive 0.9 over them.
    for (const bool yes : { false, true })
    {
        replace = yes;
        answers.push_back (typed);
        box.savePreset();
        EXPECT_EQ (askedToReplace.getLast(), completed);
        EXPECT_EQ (fileBytes (completed) == firstBytes, ! yes) << (yes ? "replaced" : "kept");
        EXPECT_EQ (alertText(), "") << "a refusal is no failure";
        pumpMessages (50);
    }

    EXPECT_EQ (askedToReplace.size(), 2);
    EXPECT_FALSE (typed.exists());

    // An extension in other letter case is the extension.
    answers.push_back (presetFolder().getChildFile ("Loud.RCP"));
    box.savePreset();
    EXPECT_TRUE (presetFolder().getChildFile ("Loud.RCP").existsAsFile());
    EXPECT_FALSE (presetFolder().getChildFile ("Loud.RCP.rcp").exists());
    pumpMessages (50);
}

TEST_F (PresetTest, ASaveThatFailsSaysWhyAndChangesNothing)
{
    auto p = makeProcessor();
    savePreset (*p, "Lead.rcp", 0.4f);
    PresetBox box (*p->presetManager);
    setParameter (*p, "driveKnob", 0.8f);
    box.refreshMenu();
    pumpMessages (50);
    ASSERT_EQ (box.getText(), "Lead*");

    const auto locked = presetFolder().getChildFile ("Locked");
    ASSERT_TRUE (locked.createDirectory());
    ASSERT_TRUE (locked.setReadOnly (true));
    const bool permissionsBind = geteuid() != 0;   // root writes into read-only folders

    struct Case { const char* what; juce::String typed; const char* expectedFile; const char* reason; bool writesFail; };
    const Case cases[] = {
        { "read-only folder", "Locked/Lead",                          "Lead.rcp", "permission denied", false },
        { "name too long",    juce::String::repeatedString ("x", 256), nullptr,    "", false },
        { "name with a /",    "AC/DC",                                "DC.rcp",   "does not exist", false },
        { "disk refuses",     "Full",                                 "Full.rcp", "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // The read-only case is skipped for root, which writes regardless of folder permissions,
        // and noted on the output instead of failing.
        if (juce::String (c.what) == "read-only folder" && ! permissionsBind)
        {
            std::printf ("note: '%s' not tried: running as root\n", c.what);
            continue;
        }

        const auto filesBefore = presetFolder().findChildFiles (juce::File::findFilesAndDirectories, true);
        const auto stateBefore = stateBytes (*p);

        // The typed text becomes a path under the preset folder, so "AC/DC" names a file DC.rcp in
        // a folder AC that does not exist.
        answers.push_back (presetFolder().getChildFile (c.typed));
        if (c.writesFail)
            withWritesFailing ([&] { box.savePreset(); });
        else
            box.savePreset();

        // Messages start with "Preset not saved." and the quoted file name, except for an overlong
        // name, where the message leads with its reason.
        if (c.expectedFile != nullptr)
            EXPECT_TRUE (alertText().startsWith ("Preset not saved. \"" + juce::String (c.expectedFile) + "\" could not be saved: ")) << alertText();
        else   // why, first: the name itself would fill the message
            EXPECT_TRUE (alertText().startsWith ("Preset not saved. The name is too long: a preset name can have at most 255 bytes")) << alertText();
        EXPECT_TRUE (alertText().contains (c.reason)) << alertText();
        answerAlert ("OK");

        // Nothing written, no change to the state, and the box still shows the edited Lead.
        EXPECT_EQ (presetFolder().findChildFiles (juce::File::findFilesAndDirectories, true), filesBefore);
        EXPECT_EQ (stateBytes (*p), stateBefore);
        EXPECT_EQ (box.getText(), "Lead*");
    }

    // The limit counts the name as typed: only when the added extension would make the file name
    // too long for the file system (255 bytes) does the end of the name give way. The scratch file
    // has a short name, so it fits wherever the preset does.
    struct Saved { const char* what; juce::String typed; juce::String saved; };
    // 251 characters plus the four bytes of ".rcp" make 255, the longest file name; 252 or 255
    // typed characters are cut to 251 so the extension still fits, and a name typed with its
    // extension keeps it.
    const Saved saved[] = {
        { "255 with the extension", juce::String::repeatedString ("y", 251), juce::String::repeatedString ("y", 251) },
        { "252 typed",              juce::String::repeatedString ("z", 252), juce::String::repeatedString ("z", 251) },
        { "255 typed",              juce::String::repeatedString ("w", 255), juce::String::repeatedString ("w", 251) },
        { "typed with extension",   juce::String::repeatedString ("v", 251) + ".rcp", juce::String::repeatedString ("v", 251) },
    };

    for (const auto& c : saved)
    {
        SCOPED_TRACE (c.what);
        answers.push_back (presetFolder().getChildFile (c.typed));
        box.savePreset();
        EXPECT_EQ (alertText(), "");
        EXPECT_TRUE (presetFolder().getChildFile (c.saved + ".rcp").existsAsFile());
        EXPECT_EQ (box.getText(), c.saved);
        pumpMessages (50);
    }

    // Made writable again, so the next SetUp can delete the whole folder tree.
    locked.setReadOnly (false);
}

TEST_F (PresetTest, APresetTheRestoreRefusesSaysWhyAndChangesNothing)
{
    auto p = makeProcessor();
    savePreset (*p, "Lead.rcp", 0.4f);
    // Plain text in a file named like a preset: listed by its name, refused when loaded.
    writeBytes (presetFolder().getChildFile ("Damaged.rcp"), "not a preset", 12);
    PresetBox box (*p->presetManager);
    ASSERT_EQ (box.getText(), "Lead");
    const auto before = stateBytes (*p);

    box.setText ("Damaged", juce::sendNotificationSync);   // the user picks it

    EXPECT_TRUE (alertText().startsWith ("Preset not loaded. \"Damaged.rcp\" could not be loaded: ")) << alertText();
    answerAlert ("OK");
    EXPECT_EQ (stateBytes (*p), before);
    EXPECT_EQ (box.getText(), "Lead") << "the box shows what is loaded";
}

TEST_F (PresetTest, ASaveWritesAValueSetJustBefore)
{
    auto p = makeProcessor();
    auto* output = p->valueTreeState->getParameter ("outPKnob");
    output->setValueNotifyingHost (output->convertTo0to1 (5.0f));   // the tree hears of it only on a timer

    const auto file = presetFolder().getChildFile ("Right Away.rcp");
    // No message loop runs between the change and the save, so the saved file can only hold 5 if
    // the save itself picks up the pending value.
    ASSERT_TRUE (p->presetManager->savePresetInternal (nullptr, file));

    auto reader = makeProcessor();
    ASSERT_TRUE (reader->presetManager->loadPresetFile (file));
    // Read through a second processor, so the value has to come from the file.
    EXPECT_FLOAT_EQ (parameter (*reader, "outPKnob"), 5.0f);
}

TEST_F (PresetTest, TheBoxFollowsAStateTheHostRestores)
{
    auto p = makeProcessor();
    savePreset (*p, "a.rcp", 0.2f);
    savePreset (*p, "b.rcp", 0.3f);
    PresetBox box (*p->presetManager);
    ASSERT_EQ (box.getText(), "b");
    const auto a = fileBytes (presetFolder().getChildFile ("a.rcp"));
    const auto b = fileBytes (presetFolder().getChildFile ("b.rcp"));

    // A restore on the message thread: the box follows synchronously, with no pumping.
    p->setStateInformation (a.getData(), (int) a.getSize());
    EXPECT_EQ (box.getText(), "a");

    // From another thread (hosts do that): the box follows on the message thread.
    std::thread host ([&] { p->setStateInformation (b.getData(), (int) b.getSize()); });
    host.join();
    EXPECT_TRUE (pumpUntil ([&] { return box.getText() == "b"; })) << box.getText();

    // The box writes into the tree now in place: a delete clears that tree's name.
    box.deletePreset();
    answerAlert ("Delete");
    EXPECT_EQ (presetName (*p), "");
    EXPECT_FALSE (presetFolder().getChildFile ("b.rcp").exists());
}

TEST_F (PresetTest, ANameThatIsNotAStringCountsAsNone)
{
    auto p = makeProcessor();

    // NaN, an int and an array: none of them is a string, so each must be treated as no name.
    for (const auto& name : { juce::var (std::nan ("")), juce::var (5), juce::var (juce::Array<juce::var> { 1, 2 }) })
    {
        stateOf (*p).setProperty ("Current_Selected_Preset", name, nullptr);
        PresetBox box (*p->presetManager);
        EXPECT_EQ (box.getText(), "") << "shows No Preset Selected";
        pumpMessages();
    }
}

TEST_F (PresetTest, FoldersAreListedWholeSortedAndBeforePresetsEvenWhenNamedLikeOne)
{
    auto p = makeProcessor();
    // Folder names in mixed case, one with dots in it, and one that ends in ".rcp".
    for (const auto* name : { "gamma/g.rcp", "Alpha/a.rcp", "beta/b.rcp", "folder.with.dots/d.rcp", "Looks Like.rcp/inner.rcp" })
        savePreset (*p, name, 0.5f);

    PresetBox box (*p->presetManager);
    const auto& menu = *box.getRootMenu();

    EXPECT_EQ (topLevel (menu).joinIntoString (","), "[Alpha],[beta],[folder.with.dots],[gamma],[Looks Like.rcp],Default");
    ASSERT_NE (subMenuNamed (menu, "Looks Like.rcp"), nullptr);
    EXPECT_EQ (topLevel (*subMenuNamed (menu, "Looks Like.rcp")).joinIntoString (","), "inner");
    // The folder named like a preset is not a preset file; the six files are Default and the five
    // presets inside the folders.
    EXPECT_FALSE (p->presetManager->presetFiles.contains (presetFolder().getChildFile ("Looks Like.rcp")));
    EXPECT_EQ (p->presetManager->presetFiles.size(), 6);
}

// Presets and sub-menus of a menu, all levels; and its disabled lines (notes).
int countEntries (const juce::PopupMenu& menu, juce::StringArray* notes = nullptr)
{
    // Each sub-menu counts as one entry plus its contents and each item with a nonzero id as one,
    // so a folder of two presets counts three; id-0 section headers are collected as notes
    // instead.
    int entries = 0;

    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next() && ! startsFactorySection (it.getItem());)
    {
        const auto& item = it.getItem();

        if (item.subMenu != nullptr)
            entries += 1 + countEntries (*item.subMenu, notes);
        else if (item.itemID != 0)
            ++entries;
        else if (notes != nullptr && item.isSectionHeader)
            notes->add (item.text);
    }

    return entries;
}

TEST_F (PresetTest, AFolderTooLargeForTheMenuHidesOnlyItsLastPresetsAndSaysSo)
{
    auto p = makeProcessor();
    savePreset (*p, "Bass/DI.rcp", 0.5f);
    savePreset (*p, "Bass/Fuzz.rcp", 0.5f);
    savePreset (*p, "Clean/Glass.rcp", 0.5f);

    // Written last-first, so that the file system's own order is not the alphabet.
    const auto big = presetFolder().getChildFile ("Amp Captures");
    ASSERT_TRUE (big.createDirectory());
    // The captures are copies of DI.rcp; four-digit padding makes text order equal numeric order,
    // from Capture 0000 to Capture 2499.
    const auto bytes = fileBytes (presetFolder().getChildFile ("Bass/DI.rcp"));
    for (int i = 2499; i >= 0; --i)
        writeBytes (big.getChildFile ("Capture " + juce::String (i).paddedLeft ('0', 4) + ".rcp"), bytes.getData(), bytes.getSize());

    PresetBox box (*p->presetManager);
    const auto& menu = *box.getRootMenu();
    juce::StringArray notes;
    // Once the big folder is cut, the whole menu holds exactly maxMenuEntries entries.
    EXPECT_EQ (countEntries (menu, &notes), PresetBox::maxMenuEntries);
    EXPECT_EQ (topLevel (menu).joinIntoString (","), "[Amp Captures],[Bass],[Clean],Default") << "no folder vanishes";
    EXPECT_EQ (topLevel (*subMenuNamed (menu, "Bass")).joinIntoString (","), "DI,Fuzz");
    EXPECT_EQ (topLevel (*subMenuNamed (menu, "Clean")).joinIntoString (","), "Glass");

    // The big folder shows its first presets in order, and its last line says what is left out.
    const auto shown = topLevel (*subMenuNamed (menu, "Amp Captures"));
    // The three folders are Amp Captures, Bass and Clean; the four other presets are DI, Fuzz,
    // Glass and Default.
    const int kept = PresetBox::maxMenuEntries - 3 /* folders */ - 4 /* other presets */;
    ASSERT_EQ (shown.size(), kept + 1);
    EXPECT_EQ (shown[0], "Capture 0000");
    EXPECT_EQ (shown[kept - 1], "Capture " + juce::String (kept - 1).paddedLeft ('0', 4));
    // With the limit of 2000 that the note names, kept is 2000 - 3 - 4 = 1993, and the note
    // reports 2500 - 1993 = 507 more presets.
    EXPECT_EQ (notes, juce::StringArray ({ juce::String (2500 - kept) + " more presets in \"Amp Captures\" not listed (the menu shows 2000)" }));
    EXPECT_EQ (shown[kept], notes[0]);
    EXPECT_EQ (folderItems (box), p->presetManager->presetFiles.size()) << "the note is no preset";
    EXPECT_EQ (p->presetManager->presetFiles[kept - 1].getFileName(), "Capture " + juce::String (kept - 1).paddedLeft ('0', 4) + ".rcp");

    // The last item of the whole list; Next must wrap to index 0 without ever landing on the note.
    box.setSelectedItemIndex (box.getNumItems() - 1, juce::sendNotificationSync);
    box.nextPreset();
    pumpMessages (50);
    EXPECT_EQ (box.getSelectedItemIndex(), 0) << "stepping wraps over the note";
}

TEST_F (PresetTest, AFanOutOfLinkedFoldersStaysWithinTheMenuLimit)
{
    auto p = makeProcessor();
    savePreset (*p, "Shared/one.rcp", 0.5f);
    savePreset (*p, "Shared/two.rcp", 0.5f);

    // A fan-out of links to one folder: thousands of sub-menus, each with its presets.
    const auto links = presetFolder().getChildFile ("Links");
    ASSERT_TRUE (links.createDirectory());
    // 1500 links to Shared, each a sub-menu of two presets, would make 4500 entries on their own;
    // the menu limit cuts them short.
    for (int i = 0; i < 1500; ++i)
        ASSERT_TRUE (presetFolder().getChildFile ("Shared").createSymbolicLink (links.getChildFile ("l" + juce::String (i).paddedLeft ('0', 4)), true));

    PresetBox box (*p->presetManager);
    const auto& menu = *box.getRootMenu();
    EXPECT_EQ (countEntries (menu), PresetBox::maxMenuEntries);
    EXPECT_EQ (topLevel (menu).joinIntoString (","), "[Links],[Shared],Default");
    EXPECT_EQ (folderItems (box), p->presetManager->presetFiles.size());
    EXPECT_EQ (topLevel (*subMenuNamed (*subMenuNamed (menu, "Links"), "l0000"))[0], "one");
    // Shared is walked after Links, and none of its presets fit any more, so its first line is
    // already the note.
    EXPECT_TRUE (topLevel (*subMenuNamed (menu, "Shared"))[0].startsWith ("2 more presets")) << "each folder says what it hides";
}

namespace
{
/** How deep a listing's folders go (the preset folder is 0), and how many presets it holds. */
std::pair<int, int> depthAndPresets (const ProcessorPresetManager::PresetFolder& folder)
{
    // Depth is the longest chain of sub-folders below this one, so a root holding d/d gives 2; the
    // preset counts are summed over all levels.
    int depth = 0, presets = folder.presets.size();
    for (const auto& sub : folder.subFolders)
    {
        const auto [d, n] = depthAndPresets (sub);
        depth = std::max (depth, d + 1);
        presets += n;
    }
    return { depth, presets };
}

/** A folder levels deep below the preset folder ("d/d/…"), holding one preset. */
void makeNestedPreset (RizadidivAudioProcessor& p, int levels)
{
    // Every level is named d, so the path grows by "/d" for each level.
    auto folder = presetFolder();
    for (int i = 0; i < levels; ++i)
        folder = folder.getChildFile ("d");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (p.presetManager->savePresetInternal (nullptr, folder.getChildFile ("Deep.rcp")));
}

/** Loads a file on a thread of its own: a load that blocks (on a named pipe) fails the test after
    the hang deadline instead of hanging it, and is then released by a writer opening the pipe. */
bool loadWithinDeadline (ProcessorPresetManager& manager, const juce::File& file, juce::String& failure)
{
    // launch::async runs the load on a thread of its own; the future's destructor would wait for
    // that thread, so a blocked load has to be released before returning.
    auto load = std::async (std::launch::async, [&] { return manager.loadPresetFile (file, &failure); });

    if (load.wait_for (std::chrono::milliseconds (quorvex_test::hangDeadlineMilliseconds)) != std::future_status::ready)
    {
        ADD_FAILURE() << "loading " << file.getFileName() << " blocked";
        // Opening the FIFO for writing lets the reader's blocked open return; O_NONBLOCK keeps
        // this open from waiting itself, which works because a reader is already waiting.
        const int writer = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        ::close (writer);
    }

    // get waits for the thread; once the pipe is released, the load finishes and its result is
    // returned.
    return load.get();
}
} // namespace

TEST_F (PresetTest, PresetFoldersFromOneTable)
{
    // What anyone can put into the preset folder: a pipe named like a preset (opening it for reading
    // would wait for a writer, for good), folders nested hundreds deep (listing cost grew with the
    // cube of the depth: 400 levels 2.6 s), thousands of files that are no presets (100 000 took
    // 5.3 s per refresh). The listing stays bounded and says when it left something out.
    const int deepest = ProcessorPresetManager::maxFolderDepth;
    // listedPresets of -1 turns the count check off for that case.
    const struct Case
    {
        const char* what;
        std::function<void (RizadidivAudioProcessor&)> make;
        int listedDepth, listedPresets;   // besides Default
        bool isCut;
    } cases[] {
        { "a named pipe named like a preset", [] (auto&) { ASSERT_EQ (::mkfifo (presetFolder().getChildFile ("X.rcp").getFullPathName().toRawUTF8(), 0600), 0); },
                                               0, 1, false },
        { "presets as deep as sub-menus go",  [&] (auto& p) { makeNestedPreset (p, deepest); },       deepest, 1, false },
        { "a preset one level deeper",         [&] (auto& p) { makeNestedPreset (p, deepest + 1); },   deepest, 0, true },
        { "400 levels of folders",             [] (auto& p) { makeNestedPreset (p, 400); },            deepest, 0, true },
        { "a few files that are no presets",   [] (auto&) { for (int i = 0; i < 10; ++i) ASSERT_TRUE (presetFolder().getChildFile ("notes" + juce::String (i) + ".txt").create().wasOk()); },
                                               0, 0, false },
        { "more files that are no presets than a listing looks at",
                                               [] (auto&) { for (int i = 0; i < ProcessorPresetManager::maxExaminedEntries + 10; ++i)
                                                                ASSERT_TRUE (presetFolder().getChildFile ("f" + juce::String (i)).create().wasOk()); },
                                               0, -1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();   // an empty preset folder again
        auto p = makeProcessor();
        c.make (*p);
        // A failed ASSERT inside make returns only from the lambda, so the fatal failure is looked
        // for here before going on.
        if (HasFatalFailure())
            return;

        // The listing holds the tree of folders and presets, and isCut, which the cases expect to
        // be set whenever something was left out.
        const auto listing = p->presetManager->scanPresetFolder();
        const auto [depth, presets] = depthAndPresets (listing.root);
        EXPECT_EQ (depth, c.listedDepth);
        if (c.listedPresets >= 0)   // -1: which entries come first is the file system's choice
        {
            // One more than listed, because Default is in the folder too.
            EXPECT_EQ (presets, 1 + c.listedPresets);
        }
        EXPECT_EQ (listing.isCut, c.isCut);

        PresetBox box (*p->presetManager);
        EXPECT_EQ (topLevel (*box.getRootMenu()).contains (PresetBox::moreEntriesText), c.isCut) << "the menu says so";

        // Every listed file loads, or is refused with a reason, without blocking; nothing changes
        // when it is refused. The pipe is picked in the box and stepped onto, too.
        const auto before = stateBytes (*p);
        for (const auto& file : p->presetManager->presetFiles)
        {
            juce::String failure;
            const bool loaded = loadWithinDeadline (*p->presetManager, file, failure);
            // Only the pipe X.rcp may fail to load, and then with this exact reason and no change
            // to the state.
            EXPECT_EQ (loaded, file.getFileName() != "X.rcp") << failure;
            if (! loaded)
            {
                EXPECT_EQ (failure, "\"X.rcp\" could not be loaded: it is not a regular file.");
                EXPECT_EQ (stateBytes (*p), before);
            }
        }
        // Stops before driving the box if a load blocked or failed unexpectedly.
        if (HasFailure())
            return;

        // Only the pipe case puts an X at the top level of the menu.
        if (topLevel (*box.getRootMenu()).contains ("X"))
        {
            box.setText ("X", juce::sendNotificationSync);   // the user picks it
            EXPECT_EQ (alertText(), "Preset not loaded. \"X.rcp\" could not be loaded: it is not a regular file. "
                                    "Next and Previous go on from it.");
            answerAlert ("OK");

            box.setText ("Default", juce::sendNotificationSync);
            box.nextPreset();   // steps onto it
            // The step's load runs later on the message loop, so the window is waited for.
            ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }));
            EXPECT_TRUE (alertText().contains ("it is not a regular file.")) << alertText();
            answerAlert ("OK");
        }
    }
}

TEST_F (PresetTest, RunByRootWithAUsersHomeTheFoldersItMakesStayTheUsers)
{
    // sudo keeps the user's HOME: folders made as root there would be root's, and the user could
    // no longer save presets in them.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes folders for another user";

    constexpr uid_t user = 65534;   // nobody
    // Beside the test's private HOME (which only root may enter), so that the user can reach it.
    const auto testHome = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // A fresh folder beside the private HOME, handed over to the unprivileged user below.
    const auto userHome = testHome.getParentDirectory().getNonexistentChildFile ("quorvex-users-home", {}, false);
    ASSERT_TRUE (userHome.createDirectory());
    ASSERT_EQ (::chown (userHome.getFullPathName().toRawUTF8(), user, user), 0);

    struct HomeFor
    {
        // previous is filled in by its member initialiser before this constructor body changes
        // HOME; the destructor puts it back even when an ASSERT returns early.
        explicit HomeFor (const juce::File& home) { setenv ("HOME", home.getFullPathName().toRawUTF8(), 1); }
        ~HomeFor() { setenv ("HOME", previous.toRawUTF8(), 1); }
        juce::String previous = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    };

    {
        const HomeFor home (userHome);
        const auto folder = presetFolder();
        ASSERT_TRUE (folder.isAChildOf (userHome));
        auto p = makeProcessor();
        ASSERT_TRUE (folder.getChildFile ("Default.rcp").existsAsFile());

        // Every folder from HOME down to the preset folder, and the default preset.
        juce::Array<juce::File> made { folder.getChildFile ("Default.rcp") };
        // Walks up from the preset folder to just below userHome, collecting every folder made on
        // the way.
        for (auto f = folder; f != userHome; f = f.getParentDirectory())
            made.add (f);
        for (const auto& f : made)
        {
            struct stat info {};
            // lstat, so that a link's own owner is checked rather than its target's.
            ASSERT_EQ (::lstat (f.getFullPathName().toRawUTF8(), &info), 0) << f.getFullPathName();
            EXPECT_EQ (info.st_uid, user) << f.getFullPathName();
            EXPECT_EQ (info.st_gid, user) << f.getFullPathName();
        }

        // The user saves a preset there.
        const auto path = folder.getChildFile ("Mine.rcp").getFullPathName().toStdString();
        // The write runs as the user in a child process, because dropping root with setuid cannot
        // be undone in this process.
        const pid_t child = fork();
        if (child == 0)
        {
            // setgid comes before setuid: once the uid has been dropped, the process may no longer
            // change its group.
            if (::setgid (user) != 0 || ::setuid (user) != 0)
                _exit (2);
            // O_EXCL: the user must create the file anew, not open one that already exists.
            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            _exit (fd >= 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
    }

    // Removed here, as it sits outside the folder tree that SetUp deletes.
    userHome.deleteRecursively();
}

//==============================================================================
class PresetStepping : public PresetTest
{
protected:
    void SetUp() override
    {
        PresetTest::SetUp();
        p = makeProcessor();
        savePreset (*p, "a.rcp", 0.2f);       // menu: a, b, c, Default
        savePreset (*p, "b.rcp", 0.3f);
        savePreset (*p, "c.rcp", 0.4f);
        // The box is created after the three saves, so it lists a, b, c and Default, and the last
        // save has left c as the stored name.
        box = std::make_unique<PresetBox> (*p->presetManager);
        pumpMessages();
    }

    void TearDown() override
    {
        box.reset();
        PresetTest::TearDown();
    }

    // Waits for the asynchronous selection and the load it runs.
    void settle() { pumpMessages (50); }

    std::unique_ptr<RizadidivAudioProcessor> p;
    std::unique_ptr<PresetBox> box;
};

TEST_F (PresetStepping, NextAndPreviousWrapAround)
{
    // The preset folder's items, then the Factory section's.
    juce::StringArray names { "a", "b", "c", "Default" };
    for (int i = 0; i < quorvex::FactoryBank::get().size(); ++i)
        names.add (quorvex::FactoryBank::get()[i].name);
    const int last = names.size() - 1;

    struct Case { int from; bool next; int to; };
    // from -1 means a name no item carries: Next then goes to the first item and Previous to the
    // last; 3 to 4 steps from Default into the Factory section.
    const Case cases[] = {
        { -1, true, 0 }, { 0, true, 1 }, { 2, true, 3 }, { 3, true, 4 }, { last, true, 0 },
        { -1, false, last }, { 0, false, last }, { 4, false, 3 }, { 3, false, 2 }, { 1, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.next ? "next from " : "previous from ") + juce::String (c.from));

        if (c.from >= 0)
        {
            box->setSelectedItemIndex (c.from, juce::sendNotificationSync);   // picked: loaded
            ASSERT_EQ (presetName (*p), names[c.from]);
        }
        else
        {
            stateOf (*p).setProperty ("Current_Selected_Preset", "none", nullptr);
            // A new box reads the unknown name and selects nothing.
            box = std::make_unique<PresetBox> (*p->presetManager);   // a name no item has
            settle();
            ASSERT_EQ (box->getSelectedItemIndex(), -1);
        }

        c.next ? box->nextPreset() : box->previousPreset();
        settle();

        EXPECT_EQ (box->getSelectedItemIndex(), c.to);
        EXPECT_EQ (presetName (*p), names[c.to]) << "the selected preset was loaded";
    }
}

TEST_F (PresetStepping, NextStepsPastAPresetThatCannotBeLoaded)
{
    // b.rcp now holds seven bytes of text, so any attempt to load it fails.
    writeBytes (presetFolder().getChildFile ("b.rcp"), "damaged", 7);
    box->setText ("a", juce::sendNotificationSync);

    struct Step { bool next; const char* loaded; const char* skipped; };
    // Next from a over the damaged b leaves a loaded and reports b; the following Next goes on
    // from b to c, and the steps back mirror this.
    const Step steps[] = {
        { true,  "a", "b.rcp" },   // b is damaged: a stays, and b is the place to go on from
        { true,  "c", nullptr },
        { false, "c", "b.rcp" },
        { false, "a", nullptr },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.next ? "next to " : "previous to ") + step.loaded);
        step.next ? box->nextPreset() : box->previousPreset();
        settle();

        EXPECT_EQ (presetName (*p), step.loaded);
        EXPECT_EQ (box->getText(), step.loaded) << "the box shows what plays";

        if (step.skipped != nullptr)
        {
            EXPECT_TRUE (alertText().contains (juce::String ("\"") + step.skipped + "\" could not be loaded")) << alertText();
            answerAlert ("OK");
        }

        EXPECT_EQ (alertText(), "");
    }
}

TEST_F (PresetStepping, EditedSettingsLeftByALoadComeBackWithUndo)
{
    box->setText ("b", juce::sendNotificationSync);
    setParameter (*p, "hpKnob", 60.0f);
    ASSERT_EQ (box->getText(), "b*") << "marked at once";
    // Loading b replaced settings that had not been edited, so there is nothing to undo yet.
    EXPECT_FALSE (box->canUndoLoad());
    const auto edited = stateBytes (*p);

    // Nothing selected while "*" shows, and yet: Delete asks about nothing, Next goes to b's neighbour.
    box->deletePreset();
    EXPECT_EQ (alertText(), "") << "nothing selected, nothing asked";

    box->nextPreset();
    settle();
    EXPECT_EQ (presetName (*p), "c");
    EXPECT_EQ (box->getText(), "c");

    // The undo entry heads the menu, above the presets.
    ASSERT_TRUE (box->canUndoLoad());
    // The menu as a click would show it, with the undo entry above the presets.
    const auto menu = box->menuToShow();
    const auto top = topLevel (menu);
    EXPECT_EQ (top[0], PresetBox::undoItemText);
    EXPECT_EQ (top.size(), 1 + folderItems (*box)) << "undo, then the presets";

    // Choosing the undo entry puts back the edited b exactly, its name and marker included.
    box->menuItemChosen (PresetBox::undoItemId);
    EXPECT_EQ (stateBytes (*p), edited) << "exactly the edited settings";
    EXPECT_EQ (box->getText(), "b*");
    EXPECT_FLOAT_EQ (parameter (*p, "hpKnob"), 60.0f);
    EXPECT_FALSE (box->canUndoLoad()) << "c was not edited: nothing to go back to";

    box->nextPreset();
    settle();
    EXPECT_EQ (presetName (*p), "c") << "still b's neighbour";

    // Edits on both sides: undo swaps them, so neither is lost.
    setParameter (*p, "driveKnob", 0.9f);
    const auto editedC = stateBytes (*p);
    ASSERT_TRUE (box->undoLoad());
    EXPECT_EQ (stateBytes (*p), edited);
    ASSERT_TRUE (box->undoLoad());
    EXPECT_EQ (stateBytes (*p), editedC);
    EXPECT_EQ (box->getText(), "c*");

    // A pick from the menu keeps them, too.
    box->menuItemChosen (1);   // a
    settle();
    EXPECT_EQ (presetName (*p), "a");
    ASSERT_TRUE (box->canUndoLoad());
    ASSERT_TRUE (box->undoLoad());
    EXPECT_EQ (stateBytes (*p), editedC);
}

TEST_F (PresetStepping, OpeningTheMenuShowsFilesAddedOrRemovedMeanwhileAndKeepsTheSelection)
{
    box->setText ("c", juce::sendNotificationSync);
    ASSERT_EQ (box->getSelectedItemIndex(), 2);

    savePreset (*p, "0 First.rcp", 0.6f);   // comes before c, behind the box's back
    ASSERT_TRUE (presetFolder().getChildFile ("a.rcp").deleteFile());
    // Loading c directly keeps the state on c while the box still holds its old list.
    ASSERT_TRUE (p->presetManager->loadPresetFile (presetFolder().getChildFile ("c.rcp")));
    const auto before = stateBytes (*p);

    box->showPopup();   // what a click on the box does (the menu window itself is not watched here)
    pumpMessages (50);
    juce::PopupMenu::dismissAllActiveMenus();
    box->hidePopup();

    // The rebuilt list: 0 First sorts ahead, a is gone, and c keeps the selection at index 2 under
    // a new id.
    EXPECT_EQ (flattenMenu (*box->getRootMenu()), juce::StringArray ({ "0 First#1", "b#2", "c#3", "Default#4" }));
    EXPECT_EQ (box->getText(), "c");
    EXPECT_EQ (box->getSelectedItemIndex(), 2);
    EXPECT_EQ (stateBytes (*p), before) << "nothing was loaded";

    box->nextPreset();
    settle();
    // Next from c now goes to Default, the item after c in the new list.
    EXPECT_EQ (presetName (*p), "Default");
}

TEST_F (PresetStepping, DeleteAsksThenMovesTheFileToTheTrashAndLeavesNothingSelected)
{
    box->setText ("b", juce::sendNotificationSync);
    ASSERT_EQ (box->getSelectedItemIndex(), 1);
    const auto file = presetFolder().getChildFile ("b.rcp");
    const auto bytes = fileBytes (file);

    // Escape and Cancel keep it.
    for (const auto* keep : { "Escape", "Cancel" })
    {
        box->deletePreset();
        EXPECT_TRUE (alertText().contains ("\"b\"")) << "the question names the preset: " << alertText();
        answerAlert (keep);
        EXPECT_TRUE (file.existsAsFile()) << keep;
        EXPECT_EQ (presetName (*p), "b") << keep;
        EXPECT_EQ (box->getSelectedItemIndex(), 1) << keep;
    }

    box->deletePreset();
    answerAlert ("Delete");

    EXPECT_FALSE (file.exists());
    // The file lands in files/, and a .trashinfo in info/ records its old path, as the usual
    // desktop trash does.
    EXPECT_EQ (fileBytes (trashFolder().getChildFile ("files/b.rcp")), bytes) << "in the trash, not erased";
    const auto info = trashFolder().getChildFile ("info/b.rcp.trashinfo").loadFileAsString();
    EXPECT_TRUE (info.startsWith ("[Trash Info]\nPath=" + file.getFullPathName() + "\nDeletionDate=")) << info;

    EXPECT_EQ (presetName (*p), "");
    EXPECT_FALSE ((bool) modifiedFlag (*p));
    EXPECT_EQ (folderItems (*box), 3);
    EXPECT_EQ (box->getSelectedItemIndex(), -1);
    EXPECT_EQ (box->getText(), "") << "shows No Preset Selected";
    // driveKnob keeps b's 0.3: a delete clears the name and nothing else.
    EXPECT_FLOAT_EQ (parameter (*p, "driveKnob"), 0.3f) << "nothing else was loaded";

    // A file that vanished behind our back: nothing at all happens.
    box->setText ("c", juce::sendNotificationSync);
    // c's file is removed behind the box's back; Delete then asks nothing and keeps the name.
    ASSERT_TRUE (presetFolder().getChildFile ("c.rcp").deleteFile());
    box->deletePreset();
    EXPECT_EQ (alertText(), "");
    EXPECT_EQ (presetName (*p), "c");
    EXPECT_EQ (folderItems (*box), 3);
}

TEST_F (PresetStepping, ADeleteThatFailsSaysWhyAndKeepsTheFileAndTheName)
{
    ASSERT_TRUE (trashFolder().getParentDirectory().createDirectory());
    // A plain file where the trash folder belongs makes the move to the trash fail.
    ASSERT_TRUE (trashFolder().replaceWithText ("a file where the trash folder should be"));

    box->setText ("b", juce::sendNotificationSync);
    box->deletePreset();
    // Confirming the delete opens the failure message as a second window.
    answerAlert ("Delete");

    EXPECT_TRUE (alertText().startsWith ("Preset not deleted. \"b.rcp\" could not be deleted: ")) << alertText();
    answerAlert ("OK");
    EXPECT_TRUE (presetFolder().getChildFile ("b.rcp").existsAsFile());
    EXPECT_EQ (presetName (*p), "b");
    EXPECT_EQ (box->getText(), "b");
    EXPECT_EQ (box->getSelectedItemIndex(), 1);
}

TEST_F (PresetStepping, DeletingEveryPresetLeavesTheFactorySectionToStepThrough)
{
    for (const auto* name : { "a", "b", "c", "Default" })
    {
        box->setText (name, juce::sendNotificationSync);
        box->deletePreset();
        answerAlert ("Delete");
        settle();
    }

    EXPECT_EQ (presetFolder().findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
    EXPECT_EQ (p->presetManager->presetFiles.size(), 0);
    EXPECT_EQ (folderItems (*box), 0);
    EXPECT_EQ (box->getText(), "");
    EXPECT_EQ (presetName (*p), "");

    // Only the factory bank is left: Next selects its first preset, Previous from there its last.
    const auto& bank = quorvex::FactoryBank::get();
    // With no folder items left, index 0 is the first factory preset, and Previous from there
    // wraps to the bank's last.
    box->nextPreset();
    settle();
    EXPECT_EQ (box->getSelectedItemIndex(), 0);
    EXPECT_EQ (presetName (*p), bank[0].name);
    box->previousPreset();
    settle();
    EXPECT_EQ (box->getSelectedItemIndex(), bank.size() - 1);
    EXPECT_EQ (presetName (*p), bank[bank.size() - 1].name);
}

//==============================================================================
TEST (PresetLookAndFeel, UsesTheEmbeddedFaceAndItsColours)
{
    PresetLookAndFeel look;
    auto face = PresetLookAndFeel::getPresetTypeface();
    ASSERT_NE (face, nullptr);
    EXPECT_EQ (face->getName(), "Manrope");

    juce::ComboBox box;
    box.setBounds (100, 40, 300, 60);
    const auto font = look.getComboBoxFont (box);
    EXPECT_FLOAT_EQ (font.getHeight(), 64.0f);
    EXPECT_EQ (font.getTypefaceName(), "Manrope");

    juce::Label label;
    const auto options = look.getOptionsForComboBoxPopupMenu (box, label);
    EXPECT_EQ (options.getMinimumWidth(), 800);
    EXPECT_EQ (options.getTargetComponent(), nullptr);
    const auto screen = box.getScreenBounds();
    EXPECT_EQ (options.getTargetScreenArea(), juce::Rectangle<int> (screen.getX() + 50, screen.getY(), 500, screen.getHeight()));

    EXPECT_EQ (look.findColour (juce::ComboBox::outlineColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (look.findColour (juce::ComboBox::backgroundColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xff3e4042u);

    juce::Image image (juce::Image::ARGB, 200, 40, true);
    {
        juce::Graphics g (image);
        look.drawPopupMenuBackground (g, 200, 40);
    }
    // The background painter draws its own colour here, not the PopupMenu background colour set
    // above.
    EXPECT_EQ (image.getPixelAt (100, 20).getARGB(), 0xff464646u);

    {
        juce::Graphics g (image);
        look.drawPopupMenuItem (g, { 0, 0, 200, 40 }, false, true, true, false, false, "Lead", {}, nullptr, nullptr);
    }
    EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xff312e33u) << "highlight fill";
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xff464646u) << "the item area is reduced by one pixel";

    // An ordinary item is drawn in white over the background.
    juce::Image plain (juce::Image::ARGB, 200, 40, true);
    {
        juce::Graphics g (plain);
        look.drawPopupMenuItem (g, { 0, 0, 200, 40 }, false, false, false, false, false, "WWWW", {}, nullptr, nullptr);
    }
    // Any fully opaque white pixel proves that the inactive text is drawn without dimming.
    bool anyWhite = false;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            anyWhite = anyWhite || plain.getPixelAt (x, y).getARGB() == 0xffffffffu;
    EXPECT_TRUE (anyWhite) << "inactive items are not dimmed";
}

TEST (PresetLookAndFeel, NamesTheEmbeddedFaceLacksAreDrawnWithAnInstalledFaceThatHasThem)
{
    PresetLookAndFeel look;
    EXPECT_EQ (look.fontFor ("Crunch Lead", 40.0f).getTypefaceName(), "Manrope");

    const juce::String hebrew (juce::CharPointer_UTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"));   // not in the embedded face
    const auto font = look.fontFor (hebrew, 40.0f);
    EXPECT_NE (font.getTypefaceName(), "Manrope");
    EXPECT_FLOAT_EQ (font.getHeight(), 40.0f);

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    // Glyph lookup through the chosen face; glyph 0 is a font's missing-glyph shape, so every
    // glyph found must be nonzero.
    font.getTypefacePtr()->getGlyphPositions (hebrew, glyphs, offsets);
    ASSERT_EQ (glyphs.size(), hebrew.length());
    for (auto glyph : glyphs)
        EXPECT_NE (glyph, 0) << "the chosen face has the glyph";
}

// A font collection (.ttc) of two faces: the embedded face, and a copy of it whose only characters
// are three private-use ones (U+F0000...U+F0002) that no installed font has. Only a collection
// provides them, as only collections provide Chinese and Japanese on a usual Debian desktop.
juce::MemoryBlock makeFontCollection()
{
    // The embedded font is read as an OpenType file: the table count sits at byte 4, and 16-byte
    // table records follow the 12-byte header.
    const auto* font = reinterpret_cast<const juce::uint8*> (BinaryData::ManropeSemiBold_ttf);
    // OpenType stores its integers big-endian.
    auto be16 = [] (const juce::uint8* p) { return (int) ((p[0] << 8) | p[1]); };
    auto be32 = [] (const juce::uint8* p) { return (juce::uint32) ((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]); };

    struct Table { juce::String tag; juce::MemoryBlock data; };
    std::vector<Table> plain;
    const int numTables = be16 (font + 4);

    for (int i = 0; i < numTables; ++i)
    {
        const auto* record = font + 12 + 16 * i;
        // Of each record's tag, checksum, offset and length, only the tag and the offset and
        // length at bytes 8 and 12 are used, so each table is copied out whole.
        plain.push_back ({ juce::String::fromUTF8 ((const char*) record, 4), juce::MemoryBlock (font + be32 (record + 8), be32 (record + 12)) });
    }

    juce::MemoryOutputStream cmap;   // one format-12 table: U+F0000...U+F0002 to glyphs 10...12
    // The cmap header: version 0 and a single encoding record for platform 3, encoding 10, whose
    // subtable starts at byte 12.
    for (int v : { 0, 1, 3, 10 }) cmap.writeShortBigEndian ((short) v);
    cmap.writeIntBigEndian (12);
    // Subtable format 12 with its reserved field, then a length of 28 bytes, language 0, and one
    // group mapping the three characters to glyphs 10 to 12.
    for (int v : { 12, 0 }) cmap.writeShortBigEndian ((short) v);
    for (int v : { 28, 0, 1, 0xF0000, 0xF0002, 10 }) cmap.writeIntBigEndian (v);

    // The second face is the same set of tables with only cmap replaced; every checksum is written
    // as 0 below.
    auto privateUse = plain;
    for (auto& table : privateUse)
        if (table.tag == "cmap")
            table.data = cmap.getMemoryBlock();

    // The size of each face's table directory: a 12-byte header plus 16 bytes per table.
    const int directorySize = 12 + 16 * numTables;
    juce::MemoryOutputStream out;
    out.write ("ttcf", 4);
    // The collection header: tag, version, two faces, and each face's directory offset, the first
    // right after the 20-byte header and the second after the first directory.
    for (int v : { 0x00010000, 2, 20, 20 + directorySize }) out.writeIntBigEndian (v);

    // Table data starts after both directories; each table's offset advances by its size rounded
    // up to 4, so 13 bytes take up 16.
    int position = 20 + 2 * directorySize;
    for (const auto* face : { &plain, &privateUse })
    {
        // The original 12-byte header is reused for both faces, which have the same number of
        // tables.
        out.write (font, 12);
        for (const auto& table : *face)
        {
            out.write (table.tag.toRawUTF8(), 4);
            for (int v : { 0, position, (int) table.data.getSize() }) out.writeIntBigEndian (v);
            position += ((int) table.data.getSize() + 3) & ~3;
        }
    }

    for (const auto* face : { &plain, &privateUse })
        for (const auto& table : *face)
        {
            out << table.data;
            // Pads with (4 - size % 4) % 4 zeros, matching the rounding of the offsets: 13 bytes
            // get 3, 16 bytes get none.
            out.writeRepeatedByte (0, (size_t) ((4 - table.data.getSize() % 4) % 4));
        }

    return out.getMemoryBlock();
}

// The outline that text draws in a font, as text (a character that no face has draws a box).
juce::String outlineOf (const juce::Font& font, const juce::String& text)
{
    // Comparing outline paths as strings shows whether two fonts draw the same shapes; characters
    // a face lacks draw as boxes.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    return outline.toString();
}

TEST (PresetLookAndFeel, NamesAreDrawnWithAFaceOfAnInstalledFontCollection)
{
    const auto collection = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                .getChildFile (".local/share/fonts/Quorvex Test Collection.ttc");
    // Written into the user font folder of the private HOME, where font lookups can find it.
    const auto bytes = makeFontCollection();
    writeBytes (collection, bytes.getData(), bytes.getSize());
    // Called after writing the file and again after deleting it, so the lookups in between see the
    // collection and later tests do not.
    quorvex::forgetInstalledFaces();

    const auto name = juce::String::charToString (0xF0000) + juce::String::charToString (0xF0002);
    PresetLookAndFeel look;
    auto inFace = [&] (int index) { return outlineOf (juce::Font (quorvex::typefaceFromFontFile (collection, index)).withHeight (40.0f), name); };
    const auto boxes = outlineOf (juce::Font (PresetLookAndFeel::getPresetTypeface()).withHeight (40.0f), name);

    EXPECT_EQ (inFace (0), boxes) << "the first face lacks them";
    EXPECT_NE (inFace (1), boxes) << "the second face has them";
    EXPECT_EQ (outlineOf (look.fontFor (name, 40.0f), name), inFace (1)) << "drawn with the collection's second face";
    // Index 2 is past the collection's two faces, so no typeface comes back.
    EXPECT_EQ (quorvex::typefaceFromFontFile (collection, 2), nullptr);

    // Copies cut off at several points, down to 3 bytes, must all fail to give the second face.
    for (const size_t cut : { (size_t) 3, (size_t) 16, (size_t) 40, bytes.getSize() / 2, bytes.getSize() - 8 })
    {
        writeBytes (collection, bytes.getData(), cut);
        EXPECT_EQ (quorvex::typefaceFromFontFile (collection, 1), nullptr) << "cut at " << cut;
    }

    collection.deleteFile();
    quorvex::forgetInstalledFaces();
}

TEST_F (PresetTest, ALongNameStaysOnOneLine)
{
    auto p = makeProcessor();
    // Fourteen repeats of "Long Name ", 140 characters in all.
    stateOf (*p).setProperty ("Current_Selected_Preset", juce::String::repeatedString ("Long Name ", 14), nullptr);

    PresetLookAndFeel look;
    PresetBox box (*p->presetManager);
    box.setLookAndFeel (&look);
    box.setBounds (0, 0, 800, 250);   // its design size

    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);
    const auto image = label->createComponentSnapshot (label->getLocalBounds());

    // Finds the first and last rows holding bright, mostly opaque pixels, which gives the height
    // of the drawn text.
    int top = image.getHeight(), bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.5f && image.getPixelAt (x, y).getAlpha() > 128)
            {
                top = juce::jmin (top, y);
                bottom = y;
            }

    ASSERT_GE (bottom, 0) << "the name is drawn";
    // One line of text is about one font height tall; 1.2 times that allows for descenders but not
    // for a second line.
    EXPECT_LE (bottom - top, (int) (1.2f * look.getComboBoxFont (box).getHeight())) << "one line";
    box.setLookAndFeel (nullptr);
}

} // namespace

//==============================================================================
TEST (State, AValueSetJustBeforeASaveComesBackFromHostStateAndPresetFile)
{
    // No message loop runs here, so the framework's timer never copies values into the tree:
    // only the save itself can.
    RizadidivAudioProcessor source;
    PresetBox box (*source.presetManager);   // listens to the tree, as with the window open
    quorvex_test::setParameter (source, "outPKnob", 5.0f);
    quorvex_test::setParameter (source, "OVDButton", 1.0f);

    const auto presetFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorvex-last-change", ".rcp");
    ASSERT_TRUE (source.presetManager->savePresetInternal (nullptr, presetFile));

    // Changed after the preset save, so only the host state carries 9000.
    quorvex_test::setParameter (source, "lpKnob", 9000.0f);
    juce::MemoryBlock hostState;
    source.getStateInformation (hostState);

    RizadidivAudioProcessor fromHost, fromPreset;
    fromHost.setStateInformation (hostState.getData(), (int) hostState.getSize());
    ASSERT_TRUE (fromPreset.presetManager->loadPresetFile (presetFile));
    presetFile.deleteFile();

    // Both restore paths have to bring back the values that were set before the preset save.
    for (auto* restored : { &fromHost, &fromPreset })
    {
        EXPECT_FLOAT_EQ (quorvex_test::plainValue (*restored, "outPKnob"), 5.0f);
        EXPECT_FLOAT_EQ (quorvex_test::plainValue (*restored, "OVDButton"), 1.0f);
    }
    EXPECT_FLOAT_EQ (quorvex_test::plainValue (fromHost, "lpKnob"), 9000.0f);

    // The preset file says what was saved: its own name, and not modified.
    EXPECT_EQ (fromPreset.valueTreeState->state["Current_Selected_Preset"].toString(), presetFile.getFileNameWithoutExtension());
    EXPECT_FALSE ((bool) fromPreset.valueTreeState->state["Preset_Has_Been_Modified"]);
}
