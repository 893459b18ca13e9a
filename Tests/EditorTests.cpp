// The plug-in window: size and remembered size, layout in design pixels, control wiring, the ultra
// switch's model-switch start, the preset bar, and a look at the whole picture. Runs under a virtual
// X display; the settings files are redirected into this run's temporary HOME before any editor opens.
#include "ui/DesignLayout.h"
#include "ui/EmbeddedImage.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <functional>
#include <set>
#include <vector>

// Reaches the editor's children, named as the editor names them.
struct EditorTestAccess
{
    // Pairs a display name, the live child and the design rectangle the layout gives it. The
    // stacking-order test compares this list index by index with the editor's children, so its
    // order has to be the order in which the editor adds them.
    struct Child { const char* name; juce::Component* component; DesignLayout::Rect designRect; };

    // Builds the list afresh on each call from the editor's members: sliders through their owning
    // pointers, the rest by address. The pointers are valid only while that editor lives.
    static std::vector<Child> laidOutChildren (RizadidivAudioProcessorEditor& e)
    {
        return {
            { "driveSlider", e.driveSlider.get(), DesignLayout::driveSlider },
            { "outPSlider", e.outPSlider.get(), DesignLayout::outPSlider },
            { "intrimSlider", e.intrimSlider.get(), DesignLayout::intrimSlider },
            { "outtrimSlider", e.outtrimSlider.get(), DesignLayout::outtrimSlider },
            { "drymixSlider", e.drymixSlider.get(), DesignLayout::drymixSlider },
            { "lpSlider", e.lpSlider.get(), DesignLayout::lpSlider },
            { "hpSlider", e.hpSlider.get(), DesignLayout::hpSlider },
            { "presetBox", &e.presetBox, DesignLayout::presetBox },
            { "leftMeter", &e.leftMeter, DesignLayout::leftMeter },
            { "rightMeter", &e.rightMeter, DesignLayout::rightMeter },
            { "saveButton", &e.saveButton, DesignLayout::saveButton },
            { "deleteButton", &e.deleteButton, DesignLayout::deleteButton },
            { "previousButton", &e.previousButton, DesignLayout::previousButton },
            { "nextButton", &e.nextButton, DesignLayout::nextButton },
            { "ultraSwitch", &e.ultraSwitch, DesignLayout::ultraSwitch },
            { "powerSwitch", &e.powerSwitch, DesignLayout::powerSwitch },
            { "zSwitch", &e.zSwitch, DesignLayout::zSwitch },
            { "phaseSwitch", &e.phaseSwitch, DesignLayout::phaseSwitch },
            { "ovdSwitch", &e.ovdSwitch, DesignLayout::ovdSwitch },
            { "agSwitch", &e.agSwitch, DesignLayout::agSwitch },
        };
    }

    // defaultValue and defaultText are in the parameter's own units, such as Hz or dB, not 0..1.
    // parameterId is the processor's id, which differs from the editor's member name (for example
    // "intrimKnob" for intrimSlider).
    struct Knob { const char* parameterId; juce::Slider* slider; float defaultValue; const char* defaultText; };

    // Drive comes first: ARestoredStateMovesTheControls and the on-screen preset tests read
    // element 0 as the drive knob.
    static std::vector<Knob> knobs (RizadidivAudioProcessorEditor& e)
    {
        return {
            { "driveKnob", e.driveSlider.get(), 0.1f, "0.10" },
            { "outPKnob", e.outPSlider.get(), 0.0f, "0.0 dB" },
            { "intrimKnob", e.intrimSlider.get(), 0.0f, "0.0 dB" },
            { "outtrimKnob", e.outtrimSlider.get(), 0.0f, "0.0 dB" },
            { "drymixKnob", e.drymixSlider.get(), 100.0f, "100 %" },
            { "lpKnob", e.lpSlider.get(), 20000.0f, "20000 Hz" },
            { "hpKnob", e.hpSlider.get(), 20.0f, "20 Hz" },
        };
    }

    // Like Knob but with no default: a switch's state is compared with its parameter as value >=
    // 0.5.
    struct Switch { const char* parameterId; juce::Button* button; };

    // Order matters to the tests: element 0 (power) is the switch whose tooltip is shown, element
    // 2 (Z) is clicked as "a switch", and element 4 (OVD) is checked after a state restore.
    static std::vector<Switch> switches (RizadidivAudioProcessorEditor& e)
    {
        return { { "powerButton", &e.powerSwitch }, { "ultraButton", &e.ultraSwitch }, { "ZButton", &e.zSwitch },
                 { "PhaseButton", &e.phaseSwitch }, { "OVDButton", &e.ovdSwitch }, { "AGButton", &e.agSwitch } };
    }

    // These return references into the editor, so they must not be used after that editor is
    // destroyed.
    static PresetBox& presetBox (RizadidivAudioProcessorEditor& e) { return e.presetBox; }
    static ValueEntryField& valueEntry (RizadidivAudioProcessorEditor& e) { return e.valueEntry; }
    static juce::TooltipWindow& tooltipWindow (RizadidivAudioProcessorEditor& e) { return e.tooltipWindow; }
    static juce::Button& saveButton (RizadidivAudioProcessorEditor& e) { return e.saveButton; }
    static juce::Button& deleteButton (RizadidivAudioProcessorEditor& e) { return e.deleteButton; }
    static juce::Button& nextButton (RizadidivAudioProcessorEditor& e) { return e.nextButton; }
    static juce::Button& previousButton (RizadidivAudioProcessorEditor& e) { return e.previousButton; }
};

namespace
{
using Access = EditorTestAccess;

// Every settings path, settings folder and snapshot folder in this file is built from this
// directory or checked against it.
juce::File testHome() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

using quorvex_test::runMessageLoopFor;
using quorvex_test::runMessageLoopUntil;

// Every test gets a settings folder of its own inside the temporary HOME, checked before use.
class EditorTest : public ::testing::Test
{
protected:
    // Gives each test a folder named after it, for example
    // ".../editor-settings/ReopensAtTheLastSize". The folder is wiped first, so a size left by an
    // earlier run cannot change what a fresh editor opens at. The redirect is made before any
    // editor exists. A failed ASSERT here is a fatal failure in SetUp, so the test body does not
    // run.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        settingsFolder = testHome().getChildFile ("editor-settings").getChildFile (info->name());
        settingsFolder.deleteRecursively();
        RizadidivAudioProcessorEditor::redirectSettingsForTesting (settingsFolder);

        // Both values of commonToAllUsers are checked, because either one could point the default
        // file at a folder outside HOME.
        for (const bool common : { true, false })
        {
            auto options = RizadidivAudioProcessorEditor::settingsOptions();
            options.commonToAllUsers = common;
            ASSERT_TRUE (options.getDefaultFile().isAChildOf (testHome()))
                << "settings would be written outside the test's HOME: " << options.getDefaultFile().getFullPathName();
        }
    }

    // Undoes the redirect with an empty File. EditorSettingsLocation, which has no fixture,
    // expects the default path under HOME.
    void TearDown() override { RizadidivAudioProcessorEditor::redirectSettingsForTesting ({}); }

    // Writes through a PropertiesFile built from the same options the editor reads. It calls
    // save() at once rather than waiting out the 3000 ms save delay, so the very next openEditor
    // sees the value. An ASSERT in this void helper returns only from the helper.
    void storeSizeRatio (const juce::var& value)
    {
        juce::PropertiesFile file (RizadidivAudioProcessorEditor::settingsOptions());
        file.setValue ("sizeRatio", value);
        ASSERT_TRUE (file.save());
    }

    // Each call makes a new editor on the same processor. An earlier editor must already be
    // destroyed, because closing is what writes its size ratio.
    std::unique_ptr<RizadidivAudioProcessorEditor> openEditor()
    {
        return std::make_unique<RizadidivAudioProcessorEditor> (processor);
    }

    // The id must exist in the processor's tree: the returned pointer is dereferenced without a
    // check.
    juce::RangedAudioParameter& parameter (const char* id) { return *processor.valueTreeState->getParameter (id); }

    juce::File settingsFolder;
    // Declared after settingsFolder and destroyed after any editor a test body opens, because
    // those editors are locals of the body.
    RizadidivAudioProcessor processor;
};

// Example: at 640 wide the exact height is 266.67. A height of 266 or 267 gives 638.4 or 640.8,
// both within 2.4 of 640.
void expectAspectRatio (const juce::Component& editor)
{
    // 2.4 within the rounding of the height to whole pixels.
    EXPECT_NEAR (editor.getWidth(), editor.getHeight() * 2.4, 2.4) << editor.getWidth() << " x " << editor.getHeight();
}
} // namespace

//==============================================================================
TEST (EditorSettingsLocation, FollowsTheFrameworksLinuxConvention)
{
    // Paths only: nothing is opened or written here.
    // The user's own file: the folder for all users (/var) is root's alone.
    auto options = RizadidivAudioProcessorEditor::settingsOptions();
    EXPECT_FALSE (options.commonToAllUsers);
    // The file sits under HOME in a folder and file named by the options. Nothing is opened, so no
    // redirect is needed, and no fixture is used.
    EXPECT_EQ (options.getDefaultFile(), testHome().getChildFile (".Quorvex/Quorvex.settings"));
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    // Saving waits 3000 ms after a change, which is why tests that read the file either close the
    // editor first or call save() themselves.
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
}

// 1152 x 480 is 0.3 of the 3840 x 1600 maximum, so the ratio written on close is 0.3. The inner
// scope destroys the editor before the file is read. A default of -1.0 makes a missing key fail
// the check.
TEST_F (EditorTest, FreshSettingsOpenAtDefaultSizeAndRememberIt)
{
    {
        auto editor = openEditor();
        EXPECT_EQ (editor->getWidth(), 1152);
        EXPECT_EQ (editor->getHeight(), 480);
        EXPECT_TRUE (editor->isResizable());
    }
    juce::PropertiesFile file (RizadidivAudioProcessorEditor::settingsOptions());
    EXPECT_NEAR (file.getDoubleValue ("sizeRatio", -1.0), 0.3, 1.0e-6) << "written when the editor closes";
}

// The limits run from 640 to 3840 wide, and 2.4 is 3840 / 1600.
TEST_F (EditorTest, ResizesWithinLimitsKeepingTheAspectRatio)
{
    auto editor = openEditor();
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 2.4);

    // As the corner grip does: the bottom-right corner moves.
    auto dragCornerTo = [&] (int w, int h) { editor->setBoundsConstrained ({ 0, 0, w, h }); };

    // A 100 x 40 request is raised to the 640 minimum width. The height follows the aspect ratio:
    // 640 / 2.4 = 266.67, hence at least 266.
    dragCornerTo (100, 40);
    EXPECT_EQ (editor->getWidth(), 640);
    EXPECT_GE (editor->getHeight(), 266);
    expectAspectRatio (*editor);

    // A request beyond the limits in both directions is cut to 3840 x 1600 exactly.
    dragCornerTo (9000, 5000);
    EXPECT_EQ (editor->getWidth(), 3840);
    EXPECT_EQ (editor->getHeight(), 1600);

    // The shapes include a portrait one (700 x 900) and a too-flat one (1000 x 300): whatever the
    // request, the ratio stays 2.4 and the width stays within the limits.
    for (const auto& [w, h] : { std::pair { 1000, 300 }, { 1500, 1500 }, { 2222, 777 }, { 700, 900 }, { 3000, 1250 } })
    {
        dragCornerTo (w, h);
        expectAspectRatio (*editor);
        EXPECT_GE (editor->getWidth(), 640);
        EXPECT_LE (editor->getWidth(), 3840);
    }
}

// Each child keeps its design rectangle as its own bounds at every size. Only the editor-level
// scaling transform moves it, which getBoundsInParent applies.
TEST_F (EditorTest, ChildrenSitAtTheirDesignRectanglesScaledByOneTransform)
{
    auto editor = openEditor();

    for (const double ratio : { 1.0, 0.3, 0.5 })
    {
        // (int) (3840 * 0.3) is 1152 and 1600 * 0.3 is 480. The ASSERT confirms that the
        // constrainer took the size unchanged, so ratio is the real scale for the checks below.
        editor->setBoundsConstrained ({ 0, 0, (int) (3840 * ratio), (int) (1600 * ratio) });
        ASSERT_EQ (editor->getWidth(), (int) (3840 * ratio));

        for (const auto& child : Access::laidOutChildren (*editor))
        {
            const auto& r = child.designRect;
            EXPECT_EQ (child.component->getBounds(), juce::Rectangle<int> (r.x, r.y, r.w, r.h)) << child.name;
            const auto onScreen = child.component->getBoundsInParent();
            if (ratio == 1.0)
            {
                EXPECT_EQ (onScreen, juce::Rectangle<int> (r.x, r.y, r.w, r.h)) << child.name;
            }
            else
            {
                // Whole pixels enclosing the scaled rectangle.
                EXPECT_NEAR (onScreen.getX(), r.x * ratio, 1.0) << child.name;
                EXPECT_NEAR (onScreen.getY(), r.y * ratio, 1.0) << child.name;
                EXPECT_NEAR (onScreen.getRight(), (r.x + r.w) * ratio, 1.0) << child.name;
                EXPECT_NEAR (onScreen.getBottom(), (r.y + r.h) * ratio, 1.0) << child.name;
            }
        }
    }
}

// The children come in the order of adding, then three more: the hidden value field, the tooltip
// window and the resize corner. That puts the corner on top of everything.
TEST_F (EditorTest, StackingOrderIsTheOrderOfAddingWithTheCornerGripOnTop)
{
    auto editor = openEditor();
    const auto children = Access::laidOutChildren (*editor);

    // Then the (hidden) field for typed values and the tooltips, then the corner grip.
    ASSERT_EQ (editor->getNumChildComponents(), (int) children.size() + 3);
    for (size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ (editor->getChildComponent ((int) i), children[i].component) << children[i].name;
    EXPECT_EQ (editor->getChildComponent ((int) children.size()), &Access::valueEntry (*editor));
    EXPECT_EQ (editor->getChildComponent ((int) children.size() + 1), &Access::tooltipWindow (*editor));

    auto* corner = dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildComponent ((int) children.size() + 2));
    ASSERT_NE (corner, nullptr);
    // The corner is 18 pixels square at the bottom right of the 1152 x 480 default window, so at
    // (1134, 462). Unlike the others, it is not laid out in design pixels.
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (1152 - 18, 480 - 18, 18, 18));

    // Overlapping preset buttons: the later one takes the click.
    editor->setVisible (true);
    // Design (2070, 150) times 0.3 is window (621, 45), a point both preset step buttons cover.
    // The later-added next button wins.
    const auto inOverlap = juce::Point<int> (2070, 150) * 0.3f;
    EXPECT_EQ (editor->getComponentAt (inOverlap), &Access::nextButton (*editor));
    // Likewise (2370, 150) becomes (711, 45), where save and delete overlap. Delete, added later,
    // takes the click.
    const auto inSaveDeleteOverlap = juce::Point<int> (2370, 150) * 0.3f;
    EXPECT_EQ (editor->getComponentAt (inSaveDeleteOverlap), &Access::deleteButton (*editor));
}

TEST_F (EditorTest, ReopensAtTheLastSize)
{
    {
        auto editor = openEditor();
        // 1920 x 800 is ratio 0.5. It is written when the scope ends and read back by the next
        // editor.
        editor->setBoundsConstrained ({ 0, 0, 1920, 800 });
        ASSERT_EQ (editor->getWidth(), 1920);
    }
    auto reopened = openEditor();
    EXPECT_EQ (reopened->getWidth(), 1920);
    EXPECT_EQ (reopened->getHeight(), 800);
}

TEST_F (EditorTest, SmallestSizeIsRememberedAsInsideTheLimits)
{
    {
        auto editor = openEditor();
        // 10 x 10 is raised to 640 wide. The ratio stored on close is therefore 640 / 3840 = 1/6,
        // not something smaller.
        editor->setBoundsConstrained ({ 0, 0, 10, 10 });
        ASSERT_EQ (editor->getWidth(), 640);
    }
    EXPECT_EQ (openEditor()->getWidth(), 640);
}

TEST_F (EditorTest, StoredRatioThatIsNotUsableOpensAtTheDefaultSize)
{
    // None of these is usable: text that is not a number, a ratio above 1, 0.1 (below the 1/6
    // minimum), a negative value, "nan" and an empty string. Each editor is destroyed at the end
    // of its pass and writes 0.3, but the next storeSizeRatio overwrites that before the next
    // open.
    for (const auto& stored : { juce::var ("abc"), juce::var (5.0), juce::var (0.1), juce::var (-1.0), juce::var ("nan"), juce::var ("") })
    {
        storeSizeRatio (stored);
        auto editor = openEditor();
        EXPECT_EQ (editor->getWidth(), 1152) << "stored " << stored.toString();
        EXPECT_EQ (editor->getHeight(), 480) << "stored " << stored.toString();
    }

    // Usable values are taken as stored: 1.0 gives 3840 wide and 0.5 gives 1600 * 0.5 = 800 high.
    // Each temporary editor closes at the end of its statement, before the next value is stored.
    storeSizeRatio (1.0);
    EXPECT_EQ (openEditor()->getWidth(), 3840);
    storeSizeRatio (0.5);
    EXPECT_EQ (openEditor()->getHeight(), 800);
}

//==============================================================================
namespace
{
// Makes a left-button event whose event component and original component are both c, so position
// and downPosition are in c's own (design) coordinates. Pressure, orientation, rotation and tilts
// are 0. The event time and the mouse-down time are the same instant.
juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition,
                             int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position,
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, now, downPosition, now, clicks, dragged };
}

// Counts callbacks for every parameter of the processor. Tests take begins and ends before acting
// and compare the change, because earlier knobs in the same loop have already added to them.
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    int changes = 0, begins = 0, ends = 0;
};
} // namespace

TEST_F (EditorTest, KnobsShowTheirParameterAndItsText)
{
    auto editor = openEditor();

    for (const auto& knob : Access::knobs (*editor))
    {
        auto& param = parameter (knob.parameterId);
        // The slider value is in real units, compared with the default from the knob table.
        EXPECT_FLOAT_EQ ((float) knob.slider->getValue(), knob.defaultValue) << knob.parameterId;
        EXPECT_EQ (knob.slider->getTextFromValue (knob.slider->getValue()), knob.defaultText) << knob.parameterId;
        EXPECT_EQ (knob.slider->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob.slider->getTextBoxPosition(), juce::Slider::NoTextBox);

        // A parameter change from elsewhere (automation) moves the knob.
        param.setValueNotifyingHost (0.75f);
        // The slider's real value is converted back to 0..1, so one tolerance serves every range.
        // 0.01 allows for the parameter's step.
        EXPECT_NEAR (param.convertTo0to1 ((float) knob.slider->getValue()), 0.75, 0.01) << knob.parameterId;

        // Moving the knob sets the parameter.
        knob.slider->setValue (param.convertFrom0to1 (0.25f), juce::sendNotificationSync);
        EXPECT_NEAR (param.getValue(), 0.25, 0.01) << knob.parameterId;
    }
}

TEST_F (EditorTest, DoubleClickSetsTheDefaultAndDragCoversTheRangeIn250DesignPixels)
{
    auto editor = openEditor();
    GestureCounter gestures;
    processor.addListener (&gestures);

    for (const auto& knob : Access::knobs (*editor))
    {
        auto& param = parameter (knob.parameterId);
        // Every knob starts at the bottom of its range, so the drag below is measured from 0.
        param.setValueNotifyingHost (0.0f);
        ASSERT_FLOAT_EQ (param.getValue(), 0.0f);

        // Dragged up by 250 pixels of the knob's own (design) coordinates: 75 window pixels at 0.3.
        const juce::Point<float> start (75.0f, 300.0f);
        const auto begins = gestures.begins, ends = gestures.ends;
        // The events go straight to the slider in its own coordinates, so the editor's transform
        // plays no part. 125 of the 250 design pixels is half the range.
        knob.slider->mouseDown (mouseEvent (*knob.slider, start, start));
        knob.slider->mouseDrag (mouseEvent (*knob.slider, start.translated (0, -125.0f), start, 1, true));
        EXPECT_NEAR (param.getValue(), 0.5f, 0.02f) << knob.parameterId;
        knob.slider->mouseDrag (mouseEvent (*knob.slider, start.translated (0, -250.0f), start, 1, true));
        // mouseUp ends the gesture. Down, drag, drag and up must give exactly one begin and one
        // end.
        knob.slider->mouseUp (mouseEvent (*knob.slider, start.translated (0, -250.0f), start, 1, true));
        EXPECT_FLOAT_EQ (param.getValue(), 1.0f) << knob.parameterId;
        EXPECT_EQ (gestures.begins, begins + 1) << "one gesture per drag";
        EXPECT_EQ (gestures.ends, ends + 1);

        // A two-click event puts the value back to the knob's default, compared in real units
        // after converting from 0..1.
        knob.slider->mouseDoubleClick (mouseEvent (*knob.slider, start, start, 2));
        EXPECT_FLOAT_EQ (param.convertFrom0to1 (param.getValue()), knob.defaultValue) << knob.parameterId;
    }
    processor.removeListener (&gestures);
}

//==============================================================================
namespace
{
// The editor in a window of its own on the (virtual) display, used the way a musician uses it:
// mouse and keys arrive through the window's peer, which hands them to whatever lies under the
// pointer or has the keyboard focus, with the modifier keys as the platform reports them.
// Positions are window pixels.
class OnScreen
{
public:
    // The X error handler goes in before addToDesktop, because creating the native window is what
    // can raise the error. toFront (true) also asks for keyboard focus, which the key tests rely
    // on.
    explicit OnScreen (juce::Component& w) : window (w)
    {
        ignoreXErrors();
        window.addToDesktop (0);
        window.setVisible (true);
        window.toFront (true);
    }

    // currentModifiers is global. It is cleared so a Shift or Ctrl held by one test does not reach
    // the next. Removing the window from the desktop drops its peer.
    ~OnScreen()
    {
        juce::ModifierKeys::currentModifiers = {};
        window.removeFromDesktop();
    }

    void moveTo (juce::Point<float> at) { send (at, {}); }
    // The caller's modifiers are combined with the left button, so a Shift-drag still counts as
    // the left button held.
    void press (juce::Point<float> at, juce::ModifierKeys keys = {}) { send (at, keys.withFlags (juce::ModifierKeys::leftButtonModifier)); }
    // A left-button event at a new position after a press is handled by the peer as a drag, so
    // dragging is the same call as pressing.
    void dragTo (juce::Point<float> at, juce::ModifierKeys keys = {}) { press (at, keys); }
    void release (juce::Point<float> at) { send (at, {}); }
    void click (juce::Point<float> at) { press (at); release (at); }

    // Right button down at `at`, a move to releasedAt with the button still held, then release.
    // Passing two points shows that moving while the right button is down does not turn a knob.
    void rightClick (juce::Point<float> at, juce::Point<float> releasedAt)
    {
        send (at, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        send (releasedAt, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        send (releasedAt, {});
    }

    // Right-click without moving between press and release.
    void rightClick (juce::Point<float> at) { rightClick (at, at); }

    // Sends each character as a key press whose code and text are that character. The peer
    // delivers it to whichever component has the focus.
    void type (const juce::String& text)
    {
        for (auto c : text)
            window.getPeer()->handleKeyPress (juce::KeyPress ((int) c, {}, c));
    }

    // Overloads press by argument type: a KeyPress goes to the focused component, and a point is a
    // mouse press.
    void press (const juce::KeyPress& key) { window.getPeer()->handleKeyPress (key); }

private:
    // JUCE sets a forgiving X error handler only in its own applications; a host brings its own.
    // Without one, Xlib's default ends the program on the first error, and on a display without a
    // window manager creating a window makes some (WM_PROTOCOLS does not exist there).
    static void ignoreXErrors()
    {
        using Handler = int (*) (void*, void*);
        // Looks up XSetErrorHandler at run time and installs a captureless lambda, converted to a
        // plain function pointer, that returns 0 and so ignores the error. The two void* stand in
        // for pointer arguments of the same size. If the library or symbol is not found, nothing
        // is installed.
        if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW))
            if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
                setHandler ([] (void*, void*) { return 0; });
    }

    // The global modifier state is set first, so code that reads it while handling the event sees
    // the same keys as the event itself.
    void send (juce::Point<float> at, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        // A second apart: no two clicks ever count as a double-click.
        time += 1000;
        window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                            juce::MouseInputSource::defaultPressure, 0.0f, time);
    }

    juce::Component& window;
    // Starts at the real time and only grows by 1000 per event, so event times never go backwards.
    juce::int64 time = juce::Time::currentTimeMillis();
};

// getBoundsInParent applies the editor's transform. At 0.3 the centre therefore comes out in
// window pixels, which is what OnScreen expects.
juce::Point<float> centreOnScreen (const juce::Component& child)
{
    return child.getBoundsInParent().toFloat().getCentre();   // the bounds in the window, transform applied
}

const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier), ctrl (juce::ModifierKeys::ctrlModifier);
} // namespace

TEST_F (EditorTest, ShiftOrCtrlDragMovesATenthAsFarWithoutAJump)
{
    auto editor = openEditor();
    OnScreen screen (*editor);
    GestureCounter gestures;
    processor.addListener (&gestures);

    for (const auto& knob : Access::knobs (*editor))
    {
        auto& param = parameter (knob.parameterId);
        param.setValueNotifyingHost (0.0f);
        // The size of one parameter step on the 0..1 scale. The tolerance allows one step plus a
        // little, because values snap to the interval.
        const auto step = param.getNormalisableRange().interval / param.getNormalisableRange().getRange().getLength();
        const auto tolerance = step + 1.0e-4f;
        const auto begins = gestures.begins, ends = gestures.ends;

        // At the default size 75 window pixels are the whole range; 30 of them are 0.4 of it.
        const auto start = centreOnScreen (*knob.slider);
        screen.moveTo (start);
        screen.press (start);
        screen.dragTo (start.translated (0, -30.0f));
        EXPECT_NEAR (param.getValue(), 0.4f, tolerance) << knob.parameterId << ": plain drag";

        // Shift held from here: the next 75 pixels move a tenth of the range, starting where it was.
        screen.dragTo (start.translated (0, -30.0f), shift);
        EXPECT_NEAR (param.getValue(), 0.4f, tolerance) << knob.parameterId << ": pressing Shift does not jump";
        screen.dragTo (start.translated (0, -105.0f), shift);
        EXPECT_NEAR (param.getValue(), 0.5f, tolerance) << knob.parameterId << ": Shift-drag";

        // Ctrl does the same; let go of both and the speed is normal again, without a jump.
        screen.dragTo (start.translated (0, -180.0f), ctrl);
        EXPECT_NEAR (param.getValue(), 0.6f, tolerance) << knob.parameterId << ": Ctrl-drag";
        screen.dragTo (start.translated (0, -195.0f));
        EXPECT_NEAR (param.getValue(), 0.8f, tolerance) << knob.parameterId << ": plain again";
        screen.release (start.translated (0, -195.0f));

        // Changing modifiers mid-drag must not end one gesture and start another.
        EXPECT_EQ (gestures.begins, begins + 1) << knob.parameterId << ": one gesture for the whole drag";
        EXPECT_EQ (gestures.ends, ends + 1) << knob.parameterId;
    }
    processor.removeListener (&gestures);
}

TEST_F (EditorTest, RightClickOpensAFieldWhereATypedValueSetsTheParameter)
{
    auto editor = openEditor();
    OnScreen screen (*editor);
    auto& field = Access::valueEntry (*editor);
    GestureCounter gestures;
    processor.addListener (&gestures);

    const auto knobs = Access::knobs (*editor);
    // Finds the slider for a parameter id in the knob table, or null if the id is not there.
    const auto knobFor = [&] (const char* id)
    {
        for (const auto& k : knobs)
            if (juce::String (k.parameterId) == id)
                return k.slider;
        return (juce::Slider*) nullptr;
    };

    // Open over the input trim: the current value, all selected, in front of the knob. The mouse
    // moving while the right button is down does not turn the knob.
    auto* trim = knobFor ("intrimKnob");
    // The release point is 40 pixels above the press. If the right button dragged the knob, the
    // value or the gesture count below would show it.
    screen.rightClick (centreOnScreen (*trim), centreOnScreen (*trim).translated (0, -40.0f));
    ASSERT_TRUE (field.isVisible());
    EXPECT_EQ (field.getParameter(), &parameter ("intrimKnob"));
    EXPECT_EQ (field.getText(), "0.0");
    EXPECT_EQ (field.getHighlightedText(), "0.0");
    // The field and the knob are both editor children under the same transform, so their centres
    // are compared in design pixels.
    EXPECT_EQ (field.getBounds().getCentre(), trim->getBounds().getCentre()) << "in design pixels, over the knob";
    EXPECT_EQ (gestures.begins, 0) << "opening changes nothing";
    // The right-click left the trim at its default, so the field opened without setting anything.
    EXPECT_EQ (parameter ("intrimKnob").getValue(), parameter ("intrimKnob").getDefaultValue());
    // The field must own the keyboard focus, or the typed characters below would go elsewhere.
    ASSERT_TRUE (field.hasKeyboardFocus (false)) << "typing goes to the field";

    // Return sets the value: one gesture, the knob and its bubble follow.
    screen.type ("-4.5");
    screen.press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FLOAT_EQ (parameter ("intrimKnob").convertFrom0to1 (parameter ("intrimKnob").getValue()), -4.5f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_FALSE (field.isVisible());
    EXPECT_FLOAT_EQ ((float) trim->getValue(), -4.5f);
    EXPECT_EQ (trim->getTextFromValue (trim->getValue()), "-4.5 dB");
    // Closing the field must not pass the focus on to the preset box, where arrow keys would step
    // presets.
    EXPECT_FALSE (Access::presetBox (*editor).hasKeyboardFocus (true)) << "the closed field hands its keys to no control";

    // Typed the way it reads elsewhere: kilohertz for the low-pass.
    screen.rightClick (centreOnScreen (*knobFor ("lpKnob")));
    // The field shows the number without its unit.
    EXPECT_EQ (field.getText(), "20000");
    // A "k" suffix multiplies by 1000: 9.5k becomes 9500 Hz.
    screen.type ("9.5k");
    screen.press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FLOAT_EQ (parameter ("lpKnob").convertFrom0to1 (parameter ("lpKnob").getValue()), 9500.0f);

    // Escape, text without a number, or a click elsewhere change nothing.
    struct GestureOn : juce::AudioProcessorListener
    {
        // Counts only gesture starts on the parameter at index. The hp knob clicked in one case
        // may start its own gesture without counting. `begins += i == index` adds 1 or 0.
        int index = -1, begins = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { begins += i == index; }
    };
    // Opens the field over the knob for id, runs leave, then checks that the field is closed and
    // the parameter has neither changed nor had a gesture. The local listener is removed before it
    // goes out of scope.
    const auto unchanged = [&] (const char* id, const std::function<void()>& leave, const char* how)
    {
        GestureOn gesturesOnIt;
        gesturesOnIt.index = parameter (id).getParameterIndex();
        processor.addListener (&gesturesOnIt);
        const auto before = parameter (id).getValue();
        screen.rightClick (centreOnScreen (*knobFor (id)));
        EXPECT_TRUE (field.isVisible()) << how;
        leave();
        EXPECT_FALSE (field.isVisible()) << how;
        EXPECT_EQ (parameter (id).getValue(), before) << how;
        EXPECT_EQ (gesturesOnIt.begins, 0) << how;
        processor.removeListener (&gesturesOnIt);
    };
    const auto returnKey = juce::KeyPress (juce::KeyPress::returnKey);
    unchanged ("outPKnob", [&] { screen.type ("3"); screen.press (juce::KeyPress (juce::KeyPress::escapeKey)); }, "Escape");
    unchanged ("hpKnob", [&] { screen.type ("abc"); screen.press (returnKey); }, "no number");
    unchanged ("driveKnob", [&] { screen.type ("0.9"); screen.click (centreOnScreen (*knobFor ("hpKnob"))); }, "click on another knob");
    // (20, 400) is in window pixels and hits none of the children at the default size.
    unchanged ("drymixKnob", [&] { screen.type ("5"); screen.click ({ 20.0f, 400.0f }); }, "click on the background");

    // A right-click on another knob moves the field there.
    screen.rightClick (centreOnScreen (*knobFor ("outtrimKnob")));
    screen.rightClick (centreOnScreen (*knobFor ("hpKnob")));
    EXPECT_TRUE (field.isVisible());
    EXPECT_EQ (field.getParameter(), &parameter ("hpKnob"));
    screen.type ("500");
    screen.press (juce::KeyPress (juce::KeyPress::returnKey));
    // 500 is above the hp range, so the parameter goes to its top, 110 Hz.
    EXPECT_FLOAT_EQ (parameter ("hpKnob").convertFrom0to1 (parameter ("hpKnob").getValue()), 110.0f) << "beyond the range: its end";
    EXPECT_EQ (parameter ("outtrimKnob").getValue(), parameter ("outtrimKnob").getDefaultValue());

    processor.removeListener (&gestures);
}

TEST_F (EditorTest, EveryKnobAndSwitchExplainsItselfInATooltip)
{
    auto editor = openEditor();
    std::set<juce::String> tips;

    for (const auto& knob : Access::knobs (*editor))
    {
        EXPECT_TRUE (knob.slider->getTooltip().isNotEmpty()) << knob.parameterId;
        tips.insert (knob.slider->getTooltip());
    }
    for (const auto& sw : Access::switches (*editor))
    {
        EXPECT_TRUE (sw.button->getTooltip().isNotEmpty()) << sw.parameterId;
        tips.insert (sw.button->getTooltip());
    }
    // Seven knobs and six switches: 13 tips, all different, so the set keeps 13.
    EXPECT_EQ (tips.size(), 13u) << "each says something of its own";

    // Resting the pointer on a switch shows its tip, inside the window.
    OnScreen screen (*editor);
    auto& tooltip = Access::tooltipWindow (*editor);
    screen.moveTo (centreOnScreen (*Access::switches (*editor)[0].button));
    // The tip appears only after the pointer has rested, on a timer, so the message loop runs
    // until it is visible.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return tooltip.isVisible(); })) << "the tip appears";
    // The tooltip window is one of the editor's own children, so it draws inside the plug-in
    // window.
    EXPECT_EQ (tooltip.getParentComponent(), editor.get());
}

TEST_F (EditorTest, SwitchesFollowAndSetTheirParameters)
{
    auto editor = openEditor();
    GestureCounter gestures;
    processor.addListener (&gestures);

    for (const auto& sw : Access::switches (*editor))
    {
        auto& param = parameter (sw.parameterId);
        // A switch's parameter counts as on at 0.5 and above.
        EXPECT_EQ (sw.button->getToggleState(), param.getValue() >= 0.5f) << sw.parameterId << " shows its parameter";

        const auto before = sw.button->getToggleState();
        const auto begins = gestures.begins;
        sw.button->triggerClick();    // clicks arrive through the message loop
        // triggerClick posts the click, so the message loop runs until the toggle changes.
        runMessageLoopUntil ([&] { return sw.button->getToggleState() != before; });
        EXPECT_NE (sw.button->getToggleState(), before) << sw.parameterId;
        EXPECT_EQ (param.getValue() >= 0.5f, sw.button->getToggleState()) << sw.parameterId << " set by the click";
        EXPECT_EQ (gestures.begins, begins + 1) << "the host hears one gesture per click";

        // Setting the parameter back updates the button at once, checked without running the
        // message loop.
        param.setValueNotifyingHost (before ? 1.0f : 0.0f);
        EXPECT_EQ (sw.button->getToggleState(), before) << sw.parameterId << " follows its parameter";
    }
    processor.removeListener (&gestures);
}

TEST_F (EditorTest, ARestoredStateMovesTheControls)
{
    juce::MemoryBlock saved;
    parameter ("driveKnob").setValueNotifyingHost (parameter ("driveKnob").convertTo0to1 (0.8f));
    parameter ("OVDButton").setValueNotifyingHost (1.0f);

    // The parameter tree takes in parameter changes on its timer (whose period grows while idle).
    const auto inTree = [this] (const char* id)
    {
        // Compares the value stored in the tree's child for id with the live atomic value.
        return (float) processor.valueTreeState->state.getChildWithProperty ("id", id)["value"]
               == processor.valueTreeState->getRawParameterValue (id)->load();
    };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inTree ("driveKnob") && inTree ("OVDButton"); }));
    processor.getStateInformation (saved);
    // Both are reset before the editor opens, so only the restore can bring 0.8 and on back.
    parameter ("driveKnob").setValueNotifyingHost (0.0f);
    parameter ("OVDButton").setValueNotifyingHost (0.0f);

    auto editor = openEditor();
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    // The restore reaches the controls asynchronously. Element 0 is drive and element 4 is OVD.
    runMessageLoopUntil ([&] { return std::abs (Access::knobs (*editor)[0].slider->getValue() - 0.8) <= 0.005
                                      && Access::switches (*editor)[4].button->getToggleState(); });

    EXPECT_NEAR (Access::knobs (*editor)[0].slider->getValue(), 0.8, 0.005);
    EXPECT_TRUE (Access::switches (*editor)[4].button->getToggleState());
}

TEST_F (EditorTest, OpeningWithUltraOffStartsOneSwitchSequenceAndWithUltraOnNone)
{
    // Ultra is off and no sequence is counting before the editor opens.
    parameter ("ultraButton").setValueNotifyingHost (0.0f);
    processor.switchCountdown = 0;
    {
        auto editor = openEditor();
        // Opening with ultra off starts exactly one sequence: the count goes from 0 to 15.
        EXPECT_EQ (processor.switchCountdown.load(), 15);

        // Standing in for the audio thread part-way down, this shows that nothing in the editor,
        // over 50 ms of messages, resets the count.
        processor.switchCountdown = 7;    // as the audio thread counts down
        runMessageLoopFor (50);
        EXPECT_EQ (processor.switchCountdown.load(), 7) << "nothing starts a second sequence";

        // Automation of ultra restarts the sequence on a change, not on a repeated value; during
        // the silence of the running one, at its swap (no return to full level in between).
        parameter ("ultraButton").setValueNotifyingHost (1.0f);
        // The change from off to on while the count is at 7 makes it 8, not a fresh 15.
        EXPECT_EQ (processor.switchCountdown.load(), 8);
        processor.switchCountdown = 3;
        // Setting on again while already on is no change, so the count stays at 3.
        parameter ("ultraButton").setValueNotifyingHost (1.0f);
        EXPECT_EQ (processor.switchCountdown.load(), 3);
    }

    processor.switchCountdown = 0;
    {
        // Ultra is still on from the first editor, so opening this one must leave the count at 0.
        auto editor = openEditor();
        runMessageLoopFor (50);
        EXPECT_EQ (processor.switchCountdown.load(), 0) << "Ultra on: no sequence";

        // Each of the other switches is flipped to its opposite state.
        for (const char* other : { "powerButton", "ZButton", "PhaseButton", "OVDButton", "AGButton" })
            parameter (other).setValueNotifyingHost (parameter (other).getValue() >= 0.5f ? 0.0f : 1.0f);
        EXPECT_EQ (processor.switchCountdown.load(), 0) << "other switches do not start sequences from the editor";
    }
    EXPECT_TRUE (parameter ("ultraButton").getValue() >= 0.5f) << "closing the window changes no parameter";
}

TEST_F (EditorTest, PresetBarSavesStepsAndDeletes)
{
    auto editor = openEditor();
    auto& box = Access::presetBox (*editor);
    auto& manager = *processor.presetManager;
    const auto folder = manager.presetDirectory;

    const auto target = folder.getChildFile ("Crunch.rcp");
    // The hook returns the target at once instead of asking, so saving needs no file chooser.
    manager.askUserForFile = [&] (const ProcessorPresetManager::FileRequest&) { return target; };
    Access::saveButton (*editor).triggerClick();
    // Saving and refreshing the menu happen on the message loop. Both the file and the box's text
    // are waited for.
    runMessageLoopUntil ([&] { return target.existsAsFile() && box.getText() == "Crunch"; });
    ASSERT_TRUE (target.existsAsFile());
    EXPECT_EQ (box.getText(), "Crunch") << "the menu was refreshed and shows the saved preset";
    ASSERT_GE (box.getNumItems(), 2);    // Crunch and Default

    const auto selected = box.getSelectedItemIndex();
    Access::nextButton (*editor).triggerClick();
    // Stepping wraps: with two items, from index 1 next goes to (1 + 1) % 2 = 0.
    runMessageLoopUntil ([&] { return box.getSelectedItemIndex() == (selected + 1) % box.getNumItems(); });
    EXPECT_EQ (box.getSelectedItemIndex(), (selected + 1) % box.getNumItems());
    Access::previousButton (*editor).triggerClick();
    runMessageLoopUntil ([&] { return box.getSelectedItemIndex() == selected; });
    EXPECT_EQ (box.getSelectedItemIndex(), selected);
    EXPECT_EQ (box.getText(), "Crunch");

    Access::deleteButton (*editor).triggerClick();
    // Delete asks first: after 50 ms of messages the file is still there and a modal question is
    // open.
    runMessageLoopFor (50);
    EXPECT_TRUE (target.existsAsFile()) << "asked first";
    auto* question = juce::ModalComponentManager::getInstance()->getModalComponent (0);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getParentComponent(), editor.get()) << "inside the window";
    // Return gives the question's default answer, which keeps the preset and closes the question.
    question->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));   // the default answer: Cancel
    runMessageLoopFor (50);
    EXPECT_TRUE (target.existsAsFile()) << "Return keeps the preset";
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    Access::deleteButton (*editor).triggerClick();
    runMessageLoopFor (50);
    question = juce::ModalComponentManager::getInstance()->getModalComponent (0);
    ASSERT_NE (question, nullptr);
    // Clicks the question's button whose text is "Delete", the answer that removes the file.
    for (auto* child : question->getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == "Delete")
            button->triggerClick();
    runMessageLoopUntil ([&] { return ! target.existsAsFile(); });
    EXPECT_FALSE (target.existsAsFile());
}

// The window on the (virtual) screen, driven as the window system drives it: clicks and keys
// through its peer.
class EditorOnScreen : public EditorTest
{
protected:
    // Saves presets a, b and c with drive at 0.2, 0.4 and 0.6, so stepping between them changes
    // the saved state. The editor then opens on the desktop with "a" selected, which the stored
    // "Current_Selected_Preset" confirms.
    void SetUp() override
    {
        EditorTest::SetUp();
        auto& manager = *processor.presetManager;
        for (const auto* name : { "a", "b", "c" })
        {
            processor.valueTreeState->getParameter ("driveKnob")->setValueNotifyingHost (name[0] == 'a' ? 0.2f : name[0] == 'b' ? 0.4f : 0.6f);
            ASSERT_TRUE (manager.savePresetInternal (nullptr, manager.presetDirectory.getChildFile (juce::String (name) + ".rcp")));
        }

        editor = openEditor();
        editor->addToDesktop (0);
        editor->setVisible (true);
        peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);

        auto& box = Access::presetBox (*editor);
        box.setText ("a", juce::sendNotificationSync);
        ASSERT_EQ (presetName(), "a");
    }

    // The editor is destroyed while the settings are still redirected, because closing writes its
    // size.
    void TearDown() override
    {
        editor.reset();
        EditorTest::TearDown();
    }

    juce::String presetName() { return processor.valueTreeState->state["Current_Selected_Preset"].toString(); }

    // Press and release 10 ms apart at one point in window pixels, then 20 ms of messages so that
    // focus changes have happened before the test looks.
    void click (juce::Point<int> inEditor)
    {
        const auto position = inEditor.toFloat();
        auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(), 0.0f, 0.0f, time + 10);
        runMessageLoopFor (20);
    }

    // Gives the box the focus, as using it does; false if the window system gives none at all.
    bool focusTheBox()
    {
        auto& box = Access::presetBox (*editor);
        // The grab is retried inside the loop: the window may not yet be active when the test
        // starts. The result is read again afterwards because the loop can give up.
        runMessageLoopUntil ([&]
        {
            box.grabKeyboardFocus();
            return box.hasKeyboardFocus (false);
        });
        return box.hasKeyboardFocus (false);
    }

    // Returns whether some component used the key. False means the key is left to the host.
    bool pressKey (const juce::KeyPress& key)
    {
        const auto used = peer->handleKeyPress (key);
        runMessageLoopFor (50);   // a step loads asynchronously
        return used;
    }

    std::unique_ptr<RizadidivAudioProcessorEditor> editor;
    juce::ComponentPeer* peer = nullptr;
};

TEST_F (EditorOnScreen, ArrowKeysStepOnlyWhileTheBoxShowsTheFocusAndAClickElsewhereTakesIt)
{
    auto& box = Access::presetBox (*editor);
    // Taken before the box has the focus. The pixel six in from the left edge at mid-height is
    // compared with it below.
    const auto unfocused = box.createComponentSnapshot (box.getLocalBounds());
    ASSERT_TRUE (focusTheBox());
    EXPECT_NE (box.createComponentSnapshot (box.getLocalBounds()).getPixelAt (6, box.getHeight() / 2),
               unfocused.getPixelAt (6, box.getHeight() / 2)) << "the focus shows as an outline";

    EXPECT_TRUE (pressKey (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (presetName(), "b") << "with the focus shown, the arrow steps";

    // Converts a child's centre into editor coordinates through the transform. The editor is the
    // window, so these are window pixels.
    auto centreOf = [&] (juce::Component& c) { return editor->getLocalPoint (&c, c.getLocalBounds().getCentre()); };

    struct Case { const char* what; juce::Point<int> where; };
    const Case cases[] = {
        { "a knob",     centreOf (*Access::knobs (*editor)[0].slider) },
        { "a switch",   centreOf (*Access::switches (*editor)[2].button) },
        { "the background", { 5, 5 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The focus is given back each pass, so every case starts with the box focused.
        ASSERT_TRUE (focusTheBox());
        click (c.where);
        EXPECT_FALSE (box.hasKeyboardFocus (true));

        const auto name = presetName();
        juce::MemoryBlock before, after;
        processor.getStateInformation (before);

        // All four arrows must go unused and leave the preset name and the whole saved state
        // unchanged.
        for (const auto key : { juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::leftKey, juce::KeyPress::rightKey })
            EXPECT_FALSE (pressKey (juce::KeyPress (key))) << "left to the host";

        processor.getStateInformation (after);
        EXPECT_EQ (presetName(), name);
        EXPECT_TRUE (before == after) << "no preset was loaded";
    }
    EXPECT_EQ (editor->getComponentAt (5, 5), editor.get()) << "the background point is background";
}

TEST_F (EditorOnScreen, CtrlZBringsBackEditsThatAStepReplaced)
{
    auto& box = Access::presetBox (*editor);
    // On Linux the command modifier is Ctrl. With nothing to undo, Ctrl-Z is not used and goes to
    // the host.
    EXPECT_FALSE (pressKey (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0))) << "nothing to undo: the host's";

    parameter ("hpKnob").setValueNotifyingHost (0.5f);
    // Editing a parameter marks the preset as changed: "a" becomes "a*".
    ASSERT_TRUE (runMessageLoopUntil ([&] { return box.getText() == "a*"; })) << box.getText();
    juce::MemoryBlock edited;
    processor.getStateInformation (edited);

    // Stepping loads b over the unsaved edits.
    Access::nextButton (*editor).triggerClick();
    runMessageLoopUntil ([&] { return presetName() == "b"; });
    ASSERT_EQ (box.getText(), "b");

    // Ctrl-Z is used now, and brings back the edited state byte for byte together with the "a*"
    // name.
    EXPECT_TRUE (pressKey (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    juce::MemoryBlock restored;
    processor.getStateInformation (restored);
    EXPECT_TRUE (restored == edited);
    EXPECT_EQ (box.getText(), "a*");
}

//==============================================================================
namespace
{
// Not blank: the picture has a spread of colours, and it is the background where no child draws.
void expectAPicture (const juce::Image& snapshot, const juce::String& label)
{
    // Samples every seventh pixel each way, about 11,000 points at 1152 x 480, and counts distinct
    // ARGB values. More than 50 rules out a blank or nearly plain image.
    std::set<juce::uint32> colours;
    for (int y = 0; y < snapshot.getHeight(); y += 7)
        for (int x = 0; x < snapshot.getWidth(); x += 7)
            colours.insert (snapshot.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 50u) << label;
}
} // namespace

TEST_F (EditorTest, SnapshotOfTheWholeWindowAtBothEndsOfTheScale)
{
    const auto outputFolder = testHome().getChildFile ("snapshots");
    outputFolder.createDirectory();

    for (const double ratio : { 0.3, 1.0 })
    {
        // The ratio is stored before the editor opens, so the editor starts at that size.
        storeSizeRatio (ratio);
        auto editor = openEditor();
        ASSERT_EQ (editor->getWidth(), (int) (3840 * ratio));
        // Nonzero levels so that the meters draw something.
        processor.levelLeft.value = 0.6f;    // something on the meters
        processor.levelRight.value = 0.3f;

        // At scale 1.0 the snapshot has one pixel per window pixel.
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        ASSERT_EQ (snapshot.getWidth(), editor->getWidth());
        expectAPicture (snapshot, "ratio " + juce::String (ratio));

        // The drive knob's frame sits where the layout says, scaled.
        const auto background = loadEmbeddedImage ("background_png");
        int differing = 0, samples = 0;
        // Samples a 567 x 554 design region every 20 pixels: 29 columns times 28 rows gives 812
        // samples. More than a tenth of them must differ from the background image at the same
        // design point.
        for (int y = 0; y < 554; y += 20)
            for (int x = 0; x < 567; x += 20, ++samples)
            {
                // The window pixel is the design point times the ratio; the background image is
                // read at the design point itself.
                const auto p = juce::Point<int> (2483 + x, 718 + y) * (float) ratio;
                if (snapshot.getPixelAt (p.x, p.y) != background.getPixelAt (2483 + x, 718 + y))
                    ++differing;
            }
        EXPECT_GT (differing, samples / 10) << "the drive knob is drawn over the background";

        juce::FileOutputStream out (outputFolder.getChildFile ("window-" + juce::String (ratio) + ".png"));
        if (out.openedOk())
        {
            // A FileOutputStream on an existing file starts at its end. Rewinding and truncating
            // replaces a picture left by an earlier run.
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (snapshot, out);
        }
    }
}
