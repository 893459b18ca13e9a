// The editor's widgets on their own: filmstrip display, knob look-and-feels, image buttons and the
// value bubble. Pictures are checked by rendering into an image and reading pixels back, with strips
// made here whose frames are told apart by colour, so the tests do not depend on the artwork.
#include "FadeingPopupSlider.h"
#include "FilmStripComponent.h"
#include "MeterComponent.h"
#include "PluginEditor.h"
#include "TestSupport.h"
#include "ui/EmbeddedImage.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>

namespace
{
// Frame k of a test strip is filled with a colour whose red channel is k and green 0xA0, so a pixel
// read back tells which frame was drawn.
juce::Image makeIndexedStrip (int frameWidth, int frameHeight, int numFrames, int extraRows = 0)
{
    // The image starts cleared to transparent, so only filled frame rows are opaque. Any pixel the
    // tests read outside a drawn frame therefore fails frameShownAt.
    juce::Image strip (juce::Image::ARGB, frameWidth, frameHeight * numFrames + extraRows, true);
    juce::Graphics g (strip);

    // Frame k's red channel holds k as a byte, so frames can be told apart only below 256. The
    // strips made here have at most 130 frames.
    for (int k = 0; k < numFrames; ++k)
    {
        g.setColour (juce::Colour::fromRGB ((juce::uint8) k, 0xA0, 0x10));
        g.fillRect (0, k * frameHeight, frameWidth, frameHeight);
    }

    // The extra rows are white, so their green is 0xFF rather than 0xA0, and frameShownAt rejects
    // them. A filmstrip that showed this remainder would fail the test.
    if (extraRows > 0)
    {
        g.setColour (juce::Colours::white);
        g.fillRect (0, frameHeight * numFrames, frameWidth, extraRows);
    }

    return strip;
}

// Gives back the red channel as the frame index only for a fully opaque pixel whose green is 0xA0.
// Otherwise it adds a non-fatal failure and returns -1, which also fails the caller's EXPECT_EQ.
int frameShownAt (const juce::Image& rendered, int x, int y)
{
    const auto pixel = rendered.getPixelAt (x, y);
    if (pixel.getAlpha() != 0xFF || pixel.getGreen() != 0xA0)
    {
        ADD_FAILURE() << "no strip frame at " << x << "," << y << ": " << pixel.toDisplayString (true);
        return -1;
    }
    return pixel.getRed();
}

// Paints the component and its children into a transparent image of the component's size. Pixels
// nothing drew keep alpha 0, which the "draws nothing" checks rely on.
juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    // With false, the component's own alpha level is applied rather than ignored.
    component.paintEntireComponent (g, false);
    return image;
}

// Used as out-of-range inputs to the frame lookups.
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();
} // namespace

//==============================================================================
TEST (FilmStripComponent, MeterFrameTable)
{
    struct Case { float value; int frame; };
    // These cases pin a value to value × 141 rounded down and clamped to the last frame 140. For
    // example, 0.5 × 141 = 70.5 gives 70 and 0.25 × 141 = 35.25 gives 35, while 1.0, 7 and 1e30
    // all stop at 140. The 1e-4 nudge keeps float rounding from pulling 139/141 below frame 139.
    // Negative values, NaN and +infinity must all give frame 0, not the top frame.
    const Case cases[] = {
        { 0.0f, 0 }, { 0.5f, 70 }, { 0.25f, 35 }, { 139.0f / 141.0f + 1.0e-4f, 139 },
        { 140.0f / 141.0f, 140 }, { 0.999f, 140 }, { 1.0f, 140 }, { 7.0f, 140 }, { 1.0e30f, 140 },
        { -0.5f, 0 }, { -infinity, 0 }, { notANumber, 0 }, { infinity, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (FilmStripComponent::frameIndexFor (c.value, 141), c.frame) << "value " << c.value;
}

// Past the 141-frame meter strip, the index is also capped at 161. With 200 frames, 1.0 gives 161
// rather than 199, while 0.5 × 200 = 100 sits under the cap. A one-frame strip always gives 0.
TEST (FilmStripComponent, NeverPastFrame161)
{
    EXPECT_EQ (FilmStripComponent::frameIndexFor (1.0f, 200), 161);
    EXPECT_EQ (FilmStripComponent::frameIndexFor (0.5f, 200), 100);
    EXPECT_EQ (FilmStripComponent::frameIndexFor (0.9f, 1), 0);
}

TEST (FilmStripComponent, DrawsTheFrameOfTheValueStretchedToItsBounds)
{
    std::atomic<float> value { 0.5f };
    FilmStripComponent strip (value, 1.0f);
    // A 20-frame test strip has 4 × 10 frames, so drawing into 40 × 300 scales them 10 times
    // across and 30 times down.
    strip.setBounds (0, 0, 40, 300);    // frames are 4 x 10: stretched both ways

    // Before setFilmstrip, the component has no image, and rendering leaves even the centre
    // transparent.
    EXPECT_EQ (render (strip).getPixelAt (20, 150).getAlpha(), 0) << "no image set: nothing drawn";

    // 3 rows more than 20 frames of 10: the remainder must never be shown.
    strip.setFilmstrip (makeIndexedStrip (4, 10, 20, 3), 20);

    // With 20 frames, 0.5 gives 0.5 × 20 = 10, and both 1.0 and 0.97 (19.4) give the last frame
    // 19. A negative value gives 0.
    for (const auto& [v, frame] : { std::pair { 0.5f, 10 }, { 0.0f, 0 }, { -1.0f, 0 }, { 1.0f, 19 }, { 0.97f, 19 } })
    {
        value = v;
        // The framework's resampling softens the strip's own right edge, so the right column is
        // checked a few pixels in.
        const auto image = render (strip);
        // The four corners and the centre must all show the same frame, proving the single frame
        // fills the whole bounds.
        for (const auto& [x, y] : { std::pair { 0, 0 }, { 36, 0 }, { 0, 299 }, { 36, 299 }, { 20, 150 } })
            EXPECT_EQ (frameShownAt (image, x, y), frame) << "value " << v << " at " << x << "," << y;
    }
}

// An opacity of 0.5 should give alpha about 0x80, and 2.0 must be clamped to fully opaque rather
// than overflow.
TEST (FilmStripComponent, OpacityIsAppliedAndLimitedToOpaque)
{
    std::atomic<float> value { 0.0f };
    FilmStripComponent half (value, 0.5f), over (value, 2.0f);

    for (auto* strip : { &half, &over })
    {
        strip->setBounds (0, 0, 4, 10);
        strip->setFilmstrip (makeIndexedStrip (4, 10, 2), 2);
    }

    EXPECT_EQ (render (over).getPixelAt (2, 5).getAlpha(), 0xFF);
    // The tolerance of 2 allows for rounding when half alpha is stored in 8 bits.
    EXPECT_NEAR (render (half).getPixelAt (2, 5).getAlpha(), 0x80, 2);
}

//==============================================================================
// The meter with its real bar strip: 141 frames of 4 x 140, frame f lighting the lowest f - 1 rows.
namespace
{
// The threshold counts a pixel as lit only when it is more than half opaque. Rows softened by
// vertical stretching then count by majority.
bool litAt (const juce::Image& rendered, int x, int y) { return rendered.getPixelAt (x, y).getAlpha() > 0x80; }
} // namespace

namespace
{
// How many rows of the meter's middle column are lit.
int litRowsOf (MeterComponent& meter)
{
    // Counts lit rows down x = 20, the middle column of the 40-pixel-wide meter used below.
    const auto image = render (meter);
    int rows = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        rows += litAt (image, 20, y) ? 1 : 0;
    return rows;
}
} // namespace

TEST (MeterComponent, BarsGrowFromTheBottomWithTheLevel)
{
    RizadidivAudioProcessor::Level level;
    MeterComponent meter (level);
    meter.setBounds (0, 0, 40, 550);
    // The checks below assume exactly two child components.
    ASSERT_EQ (meter.getNumChildComponents(), 2);

    auto litRows = [&] { return litRowsOf (meter); };
    // Incrementing blocksMetered is what tells the meter the audio is live. Looks without it count
    // towards staleness, as the next test shows.
    auto meteredBlock = [&]   // what the audio thread does with every block, then the meter's look
    {
        ++level.blocksMetered;
        meter.lookAtLevel();
    };

    EXPECT_EQ (litRows(), 0) << "silence: nothing drawn, the background shows through";

    // With 140 rows stretched to 550 pixels, 69 lit rows cover about 550 × 69 / 140 = 271 pixels
    // from the bottom, that is y ≈ 279 to 549. So y = 300 and y = 500 are lit and y = 260 is dark.
    level.value = 0.5f;    // frame 70: the lowest 69 of 140 rows
    meteredBlock();
    {
        const auto image = render (meter);
        EXPECT_TRUE (litAt (image, 20, 500));
        EXPECT_TRUE (litAt (image, 20, 300));
        EXPECT_FALSE (litAt (image, 20, 260));
        EXPECT_FALSE (litAt (image, 20, 10));
        EXPECT_FALSE (litAt (image, 20, 549)) << "the bottom row of every frame stays dark";
        // The lit bar's red channel should be above 0xA0.
        EXPECT_GT (image.getPixelAt (20, 400).getRed(), 0xA0);
    }
    // The tolerance of 6 rows absorbs the resampling at the bar's top and bottom edges.
    EXPECT_NEAR (litRows(), 550 * 69 / 140, 6);

    // A value above full scale is clamped to frame 140: 550 × 139 / 140 ≈ 546 rows.
    level.value = 3.0f;    // above full scale: the full bar, 139 of 140 rows
    meteredBlock();
    EXPECT_NEAR (litRows(), 550 * 139 / 140, 6);

    // The meter shows whichever of value and base is higher. With base at 1.0, the bar stays full
    // although the value is 0.25. With base back at 0, 0.25 gives frame 35, that is 34 rows or
    // about 133 pixels.
    level.value = 0.25f;   // a higher base shows above the value
    level.base = 1.0f;
    meteredBlock();
    EXPECT_NEAR (litRows(), 550 * 139 / 140, 6);
    level.base = 0.0f;
    meteredBlock();
    EXPECT_NEAR (litRows(), 550 * 34 / 140, 6);
}

TEST (MeterComponent, FallsToNothingWhenTheAudioStops)
{
    // The host stops calling the plug-in: the Level keeps its last values, and no block is metered.
    RizadidivAudioProcessor::Level level;
    level.value = 0.8f;
    level.base = 0.0f;
    MeterComponent meter (level);
    meter.setBounds (0, 0, 40, 550);

    auto litRows = [&] { return litRowsOf (meter); };

    // A level of 0.8 gives frame 112 and 111 lit rows, about 436 pixels, so 300 is a safe floor.
    const int full = litRows();
    ASSERT_GT (full, 300);

    // Up to looksUntilStale − 1 looks without a new metered block leave the bar as it was. The
    // next look starts the fall.
    for (int look = 0; look < MeterComponent::looksUntilStale - 1; ++look)
        meter.lookAtLevel();
    EXPECT_EQ (litRows(), full) << "a host's pause of a few blocks is not a stop";

    int previous = full;
    for (int look = 0; look < 4; ++look)
    {
        meter.lookAtLevel();
        const int now = litRows();
        // Each look after staleness must strictly lower the bar, so it decays in steps rather than
        // vanishing at once.
        EXPECT_LT (now, previous) << "falling, look " << look;
        previous = now;
    }
    for (int look = 0; look < 20; ++look)   // a second in all
        meter.lookAtLevel();
    EXPECT_EQ (litRows(), 0);

    // The audio comes back: the meter shows the level at the next look.
    ++level.blocksMetered;
    meter.lookAtLevel();
    EXPECT_EQ (litRows(), full);
    // The fall is only in what the meter draws; the shared Level record is left untouched.
    EXPECT_EQ (level.value.load(), 0.8f) << "the meter never writes the processor's record";
}

//==============================================================================
TEST (KnobLookAndFeel, BipolarTrimFrames)
{
    struct Case { double position; int frame; };
    // The trim strip has 130 frames. Frame 0 is the exact middle, and frames 1 to 64 light the
    // lower arc, one per 1/128 of position below 0.5. Frames 65 to 128 light the upper arc,
    // counting on from 64 and rounding up. So 0.25 is 0.25 × 128 = 32 steps below and shows 32,
    // while 0.75 shows 64 + 32 = 96.
    const Case cases[] = {
        { 0.5, 0 },                     // middle: nothing lit
        { 0.5 + 1.0e-9, 65 },           // just above the middle: first frame of the upper arc
        { 0.0, 64 }, { 1.0, 128 },      // the two ends, fully lit; frame 129 is never used
        { 0.5 - 1.0 / 128.0 + 1.0e-9, 0 },  // less than one step below the middle still shows nothing
        { 0.5 - 1.0 / 128.0, 1 },           // the next step below shows frame 1
        { 0.5 - 2.0 / 128.0 + 1.0e-9, 1 },
        { 0.5 - 2.0 / 128.0, 2 },
        { 0.75, 96 }, { 0.25, 32 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CustomLookAndFeelBI::frameIndex (c.position), c.frame) << "position " << c.position;
}

// The small styles stop one frame short of their 60-frame strip. The big styles reach frame 59.
TEST (KnobLookAndFeel, SmallKnobsStopAtFrame58AndBigKnobsUseAll60)
{
    EXPECT_EQ (CustomLookAndFeelKn::frameIndex (0.0), 0);
    EXPECT_EQ (CustomLookAndFeelKn::frameIndex (1.0), 58);
    EXPECT_EQ (CustomLookAndFeelREV::frameIndex (0.0), 0);
    EXPECT_EQ (CustomLookAndFeelREV::frameIndex (1.0), 58);

    // A position in the middle of step k, (k − 0.5) / 59, must show frame k. For example, k = 30
    // is at 29.5 / 59 = 0.5.
    for (int k = 1; k <= 59; ++k)
    {
        const auto insideStepK = (k - 0.5) / 59.0;
        EXPECT_EQ (CustomLookAndFeelA::frameIndex (insideStepK), k);
        EXPECT_EQ (CustomLookAndFeelC::frameIndex (insideStepK), k);
    }
    EXPECT_EQ (CustomLookAndFeelA::frameIndex (0.0), 0);
    EXPECT_EQ (CustomLookAndFeelC::frameIndex (1.0), 59);
}

TEST (KnobLookAndFeel, EveryStyleHasItsFrameCount)
{
    CustomLookAndFeelBI bi;
    CustomLookAndFeelREV rev;
    CustomLookAndFeelKn kn;
    CustomLookAndFeelA a;
    CustomLookAndFeelC c;
    EXPECT_EQ (bi.getNumFrames(), 130);
    for (FilmStripKnobLookAndFeel* look : { (FilmStripKnobLookAndFeel*) &rev, (FilmStripKnobLookAndFeel*) &kn,
                                            (FilmStripKnobLookAndFeel*) &a, (FilmStripKnobLookAndFeel*) &c })
        EXPECT_EQ (look->getNumFrames(), 60);
}

// The whole drawing path: value -> linear position -> frame -> source rectangle -> stretched blit.
TEST (KnobLookAndFeel, DrawsTheFrameOfTheValueLinearlyEvenOnASkewedRange)
{
    CustomLookAndFeelKn smallLook;
    CustomLookAndFeelA bigLook;
    CustomLookAndFeelBI trimLook;
    // Small 8 × 8 indexed strips replace the artwork, so the frame can be read back from any
    // pixel.
    smallLook.knobImage = makeIndexedStrip (8, 8, 60);
    bigLook.knobImage = makeIndexedStrip (8, 8, 60);
    trimLook.knobImage = makeIndexedStrip (8, 8, 130);

    FadeinPopupSlider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    knob.setBounds (0, 0, 150, 150);
    knob.setRange (20.0, 20000.0);
    // The range is 19980 wide, so 10010 is at linear position (10010 − 20) / 19980 = 0.5. There
    // the small strip shows 29 of 58, the big strip rounds 29.5 up to 30, and the trim shows its
    // middle frame 0, while one unit more tips it into frame 65. The skew midpoint 1000 is at
    // 0.049 linearly, frame 3, not the middle frame that the skewed position would pick.
    knob.setSkewFactorFromMidPoint (1000.0);    // the position argument would be far from linear

    struct Case { FilmStripKnobLookAndFeel* look; double value; int frame; };
    const Case cases[] = {
        { &smallLook, 20.0, 0 }, { &smallLook, 20000.0, 58 }, { &smallLook, 10010.0, 29 }, { &smallLook, 1000.0, 3 },
        { &bigLook, 20.0, 0 }, { &bigLook, 20000.0, 59 }, { &bigLook, 10010.0, 30 },
        { &trimLook, 10010.0, 0 }, { &trimLook, 20.0, 64 }, { &trimLook, 20000.0, 128 }, { &trimLook, 10011.0, 65 },
    };

    for (const auto& c : cases)
    {
        knob.setLookAndFeel (c.look);
        knob.setValue (c.value, juce::dontSendNotification);
        const auto image = render (knob);
        EXPECT_EQ (frameShownAt (image, 0, 0), c.frame) << "value " << c.value;
        // (140, 149) lies well outside the 8 × 8 source, so the frame must be stretched to the
        // full 150 × 150 bounds.
        EXPECT_EQ (frameShownAt (image, 140, 149), c.frame) << "stretched to the bounds";
    }
    // This detaches the test look before the slider is destroyed.
    knob.setLookAndFeel (nullptr);
}

TEST (KnobLookAndFeel, TheEmbeddedStripsFramesLookExactlyAsDrawnFromTheWholeStrip)
{
    // The window draws each knob from the frame it shows, decoded alone; drawn from the whole
    // strip, as the window once did, every pixel must come out the same, at any size.
    const struct { const char* resource; std::function<std::unique_ptr<FilmStripKnobLookAndFeel>()> make; } looks[] {
        { "knob_drive_png", [] { return std::make_unique<CustomLookAndFeelA>(); } },
        { "knob_output_png", [] { return std::make_unique<CustomLookAndFeelC>(); } },
        { "knob_small_png", [] { return std::make_unique<CustomLookAndFeelKn>(); } },
    };

    for (const auto& l : looks)
    {
        // byFrame keeps the image source the style sets up itself. fromWholeStrip is given the
        // whole decoded PNG below.
        auto byFrame = l.make(), fromWholeStrip = l.make();
        int size = 0;
        const auto* data = BinaryData::getNamedResource (l.resource, size);
        fromWholeStrip->knobImage = decodePng (data, (size_t) size);
        ASSERT_TRUE (fromWholeStrip->knobImage.isValid()) << l.resource;

        // The three sizes are one near the frame size, one scaled up several times, and one small
        // one with a different aspect ratio, so any mismatch in scaling shows up.
        for (const auto bounds : { juce::Rectangle<int> (0, 0, 170, 166), juce::Rectangle<int> (0, 0, 567, 554),
                                   juce::Rectangle<int> (0, 0, 57, 61) })
            for (const double value : { 0.0, 0.37, 1.0 })
            {
                juce::Slider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
                knob.setRange (0.0, 1.0);
                knob.setValue (value, juce::dontSendNotification);
                knob.setBounds (bounds);
                knob.setLookAndFeel (byFrame.get());
                const auto drawnByFrame = render (knob);
                knob.setLookAndFeel (fromWholeStrip.get());
                const auto drawnFromStrip = render (knob);
                knob.setLookAndFeel (nullptr);

                // Counts every pixel that differs; a single one fails the case.
                int differing = 0;
                for (int y = 0; y < bounds.getHeight(); ++y)
                    for (int x = 0; x < bounds.getWidth(); ++x)
                        differing += drawnByFrame.getPixelAt (x, y) != drawnFromStrip.getPixelAt (x, y) ? 1 : 0;

                EXPECT_EQ (differing, 0) << l.resource << " at " << bounds.toString() << ", value " << value;
            }
    }
}

TEST (KnobLookAndFeel, NullImageDrawsNothing)
{
    // A strip whose resource is missing (as a damaged build would have it).
    struct MissingStripLook : FilmStripKnobLookAndFeel
    {
        // The base class is given a resource name with no embedded data. frameIndexFor is fixed at
        // 0 so that only the missing image is tested.
        MissingStripLook() : FilmStripKnobLookAndFeel ("no_such_strip_png", 60) {}
        int frameIndexFor (double) const noexcept override { return 0; }
    } look;
    juce::Slider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&look);
    knob.setBounds (0, 0, 50, 50);
    const auto image = render (knob);
    knob.setLookAndFeel (nullptr);
    EXPECT_EQ (image.getPixelAt (25, 25).getAlpha(), 0);
}

//==============================================================================
namespace
{
// Upper half red ("up" / "off"), lower half blue ("down" / "on").
juce::Image makeTwoStateImage (int width, int halfHeight)
{
    // The image is twice halfHeight tall. Its upper half is the "up"/"off" picture and its lower
    // half the "down"/"on" picture.
    juce::Image image (juce::Image::ARGB, width, halfHeight * 2, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::red);
    g.fillRect (0, 0, width, halfHeight);
    g.setColour (juce::Colours::blue);
    g.fillRect (0, halfHeight, width, halfHeight);
    return image;
}
} // namespace

TEST (ImageButtons, SimpleButtonDrawsUpOrDownHalfIntoItsUpperHalf)
{
    VovavOvuveveSimpleButton button ("Save Button");
    // The 60 × 120 image holds two 60 × 60 halves. One half is drawn into the button's upper 150 ×
    // 150, and the lower half of the 150 × 300 bounds stays transparent.
    button.buttonImage = makeTwoStateImage (60, 60);
    button.setBounds (0, 0, 150, 300);

    struct Case { juce::Button::ButtonState state; juce::Colour upperHalf; };
    for (const auto& c : { Case { juce::Button::buttonNormal, juce::Colours::red },
                           Case { juce::Button::buttonOver, juce::Colours::red },
                           Case { juce::Button::buttonDown, juce::Colours::blue } })
    {
        button.setState (c.state);
        const auto image = render (button);
        EXPECT_EQ (image.getPixelAt (2, 2), c.upperHalf) << "state " << (int) c.state;
        EXPECT_EQ (image.getPixelAt (147, 147), c.upperHalf);
        EXPECT_EQ (image.getPixelAt (75, 152).getAlpha(), 0) << "lower half of the button stays empty";
        EXPECT_EQ (image.getPixelAt (75, 298).getAlpha(), 0);
    }
    // hitTest covers the whole bounds, including the undrawn half.
    EXPECT_TRUE (button.hitTest (75, 250)) << "the empty half is still clickable";
}

TEST (ImageButtons, ToggleDrawsOffOrOnHalfOverItsWholeBounds)
{
    Retrotogglebutton toggle ("powerButton");
    // The image is exactly the toggle's size, and each 172 × 303 half is stretched over the full
    // 172 × 303 bounds.
    toggle.buttonImage = makeTwoStateImage (172, 303);
    toggle.setBounds (0, 0, 172, 303);

    struct Case { bool on; juce::Button::ButtonState state; juce::Colour colour; };
    // The picture follows the toggle state alone. Pressing or hovering does not change it.
    for (const auto& c : { Case { false, juce::Button::buttonNormal, juce::Colours::red },
                           Case { false, juce::Button::buttonDown, juce::Colours::red },
                           Case { true, juce::Button::buttonNormal, juce::Colours::blue },
                           Case { true, juce::Button::buttonOver, juce::Colours::blue } })
    {
        toggle.setToggleState (c.on, juce::dontSendNotification);
        toggle.setState (c.state);
        const auto image = render (toggle);
        for (const auto& [x, y] : { std::pair { 1, 1 }, { 170, 1 }, { 86, 151 }, { 1, 301 }, { 170, 301 } })
            EXPECT_EQ (image.getPixelAt (x, y), c.colour) << "on " << c.on << " state " << (int) c.state;
    }
}

TEST (ImageButtons, NullImageDrawsNothing)
{
    Retrotogglebutton toggle ("ZButton");
    VovavOvuveveSimpleButton button ("Next Preset Button");
    toggle.setBounds (0, 0, 20, 20);
    button.setBounds (0, 0, 20, 40);
    // Neither button is given a buttonImage, so both render fully transparent.
    EXPECT_EQ (render (toggle).getPixelAt (10, 10).getAlpha(), 0);
    EXPECT_EQ (render (button).getPixelAt (10, 10).getAlpha(), 0);
}

//==============================================================================
namespace
{
using quorvex_test::runMessageLoopUntil;

// Builds a mouse event on the main mouse source, with the component as both event component and
// originator. This lets mouseEnter and mouseExit be called directly without a real pointer.
juce::MouseEvent mouseEventFor (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &component, &component, now, {}, now, 1, false };
}

// The popup's text area rendered alone, on the popup's own background.
juce::Image renderContent (FadeinPopupSlider::NumberPopup& popup)
{
    // Paints only the popup's text area on the bubble background colour checked in
    // IsAKnobWithoutTextBoxAndAGreyBubble. Its pixels can then be compared with renderText's.
    juce::Image image (juce::Image::ARGB, FadeinPopupSlider::NumberPopup::contentWidth,
                       FadeinPopupSlider::NumberPopup::contentHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff464646));
    popup.paintContent (g, image.getWidth(), image.getHeight());
    return image;
}

// The reference rendering is whitesmoke text fitted and centred on one line on the same
// background. The popup's content must match it pixel for pixel.
juce::Image renderText (const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, FadeinPopupSlider::NumberPopup::contentWidth,
                       FadeinPopupSlider::NumberPopup::contentHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff464646));
    g.setColour (juce::Colours::whitesmoke);
    g.drawFittedText (text, 0, 0, image.getWidth(), image.getHeight(), juce::Justification::centred, 1);
    return image;
}

// Both images must have the same size, as every caller here ensures; only a's extent is walked.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

struct PopupFixture : ::testing::Test
{
    PopupFixture()
    {
        window.setSize (600, 300);
        // With the knob at x = 300 in a 600-wide window, a bubble placed to its left fits inside
        // the window.
        knob.setBounds (300, 50, 150, 150);
        // A step of 0.1 with the " dB" suffix makes the value text read, for example, "3.0 dB".
        knob.setRange (-12.0, 12.0, 0.1);
        knob.setTextValueSuffix (" dB");
        knob.setValue (0.0);
        window.addAndMakeVisible (knob);
    }

    juce::Component window;
    FadeinPopupSlider knob { juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox };
    // popup is bound to the knob's own popup. It must be declared after knob so the knob exists
    // when the reference is taken.
    FadeinPopupSlider::NumberPopup& popup = knob.getPopup();
};
} // namespace

TEST_F (PopupFixture, IsAKnobWithoutTextBoxAndAGreyBubble)
{
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (popup.findColour (juce::BubbleComponent::backgroundColourId), juce::Colour (0xff464646));
    EXPECT_EQ (popup.findColour (juce::BubbleComponent::outlineColourId), juce::Colours::white);
    EXPECT_EQ (popup.getParentComponent(), nullptr);
}

TEST_F (PopupFixture, HoverShowsTheBubbleLeftOfTheKnobAndFadesItIn)
{
    const auto enterMs = juce::Time::getMillisecondCounter();   // the fade starts inside mouseEnter
    knob.mouseEnter (mouseEventFor (knob));

    ASSERT_EQ (popup.getParentComponent(), &window);
    EXPECT_TRUE (popup.isVisible());
    EXPECT_EQ (popup.getWidth(), 99);
    EXPECT_EQ (popup.getHeight(), 55);
    // The popup is 99 wide. Its offset, 69-pixel content and 10-pixel arrow put the arrow tip at
    // knob x = 300, so the popup starts at x = 206.
    const auto arrowTipX = popup.getX() + 15 + 69 + 10;    // distance, content, arrow length
    EXPECT_EQ (arrowTipX, knob.getX()) << "arrow tip on the knob's left edge";
    EXPECT_EQ (popup.getBounds().getCentreY(), knob.getBounds().getCentreY());
    EXPECT_FLOAT_EQ (popup.getAlpha(), 0.0f);

    bool sawPartialAlpha = false;
    // The second callback runs on each loop pass and records whether an alpha strictly between 0
    // and 1 was ever seen.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return popup.getAlpha() >= 1.0f; },
                                      [&] { sawPartialAlpha |= popup.getAlpha() > 0.0f && popup.getAlpha() < 1.0f; }));
    const auto fadeMs = (int) (juce::Time::getMillisecondCounter() - enterMs);
    EXPECT_GE (fadeMs, 100) << "fades in over 200 ms (the animator's timer steps make it end a little early)";
    EXPECT_TRUE (sawPartialAlpha) << "a ramp, not a jump";
    EXPECT_FLOAT_EQ (popup.getAlpha(), 1.0f);

    knob.mouseEnter (mouseEventFor (knob));
    EXPECT_FLOAT_EQ (popup.getAlpha(), 1.0f) << "a fully shown bubble is not restarted";
}

TEST_F (PopupFixture, LeavingRemovesTheBubbleAtOnceWhileASnapshotFadesOut)
{
    knob.mouseEnter (mouseEventFor (knob));
    // Waiting only for a nonzero alpha means the exit happens while the bubble is still fading in.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return popup.getAlpha() > 0.0f; }));    // leave during the fade-in
    const auto exitMs = juce::Time::getMillisecondCounter();   // the fade starts inside mouseExit
    knob.mouseExit (mouseEventFor (knob));

    EXPECT_EQ (popup.getParentComponent(), nullptr);
    EXPECT_FALSE (popup.isVisible());
    // The snapshot is a separate child standing in for the bubble while it fades, so the real
    // popup is free at once.
    EXPECT_EQ (window.getNumChildComponents(), 2) << "the knob and the fading snapshot";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.getNumChildComponents() == 1; }));
    const auto fadeOutMs = (int) (juce::Time::getMillisecondCounter() - exitMs);
    EXPECT_GE (fadeOutMs, 100) << "the snapshot fades for 200 ms, then goes (give or take the animator's timer steps)";

    knob.mouseEnter (mouseEventFor (knob));
    EXPECT_EQ (popup.getParentComponent(), &window);
    // Entering again re-attaches the popup and restarts the fade from zero.
    EXPECT_FLOAT_EQ (popup.getAlpha(), 0.0f) << "re-entering fades in again from 0";
}

TEST_F (PopupFixture, ShowsTheValueTextAndFollowsTheValue)
{
    knob.mouseEnter (mouseEventFor (knob));

    knob.setValue (3.0);
    ASSERT_EQ (knob.getTextFromValue (knob.getValue()), "3.0 dB");
    EXPECT_TRUE (sameImage (renderContent (popup), renderText ("3.0 dB")));
    // This negative control shows that the comparison can fail, so the positive match above is
    // meaningful.
    EXPECT_FALSE (sameImage (renderContent (popup), renderText ("-4.5 dB")));

    // Setting the value while the bubble is shown must update its text without another mouse
    // event.
    knob.setValue (-4.5);    // as a drag would
    EXPECT_TRUE (sameImage (renderContent (popup), renderText ("-4.5 dB")));
}
