// quorvex-window-picture: the README's annotated picture of the window, drawn from the real editor.
//
//     quorvex-window-picture OUT.png
//
// Opens the plug-in's own editor at its default size (on an X display: run it under xvfb-run),
// takes a snapshot of it, and draws a numbered outline around every control at the rectangle the
// editor lays that control out in (DesignLayout.h, scaled as the editor scales it), with a legend
// of the numbers below the window. A number whose rectangle holds no control of the editor stops
// the tool (exit status 1), so the picture cannot drift from the window.

#include "ui/DesignLayout.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "PrivateHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <vector>

namespace
{
struct Callout
{
    std::vector<DesignLayout::Rect> rects;   // one outline around all of them
    const char* label;
};

// The preset keys draw their picture in the upper half of their rectangle (the lower half is
// clickable but empty): the outline goes around the picture.
constexpr DesignLayout::Rect upperHalf (DesignLayout::Rect r)
{
    return { r.x, r.y, r.w, r.h / 2 };
}

// In the order the README's table explains them: preset bar, top row, switches, big controls.
const std::vector<Callout>& callouts()
{
    using namespace DesignLayout;
    static const std::vector<Callout> list {
        { { presetBox }, "Preset: the current preset, click for the list" },
        { { upperHalf (previousButton), upperHalf (nextButton) }, "Browse: previous / next preset" },
        { { upperHalf (saveButton) }, "Save the settings as a preset" },
        { { upperHalf (deleteButton) }, "Delete the current preset" },
        { { hpSlider }, "High-pass before the preamp, 20-110 Hz" },
        { { lpSlider }, "Low-pass before the preamp, 8-20 kHz" },
        { { intrimSlider }, "In trim: input level, -12..+12 dB" },
        { { outtrimSlider }, "Out trim: final level, -12..+12 dB" },
        { { drymixSlider }, "Dry/Wet: share of the processed sound" },
        { { agSwitch }, "Auto Gain: keeps the level as Bias turns" },
        { { ovdSwitch }, "Overdrive: the high-gain circuit" },
        { { phaseSwitch }, "Phase: inverts the processed signal" },
        { { zSwitch }, "Impedance: lower input load, darker" },
        { { powerSwitch }, "Power: off passes the input untouched" },
        { { outPSlider }, "Output: level after the preamp, dB" },
        { { driveSlider }, "Bias: drive into the preamp" },
        { { leftMeter, rightMeter }, "Level: output meters, left and right" },
        { { ultraSwitch }, "Ultra: 4x oversampling (more CPU)" },
    };
    return list;
}

juce::Rectangle<int> windowArea (const Callout& callout, float scale)
{
    juce::Rectangle<float> area;
    for (const auto& r : callout.rects)
    {
        const auto scaled = juce::Rectangle<float> ((float) r.x, (float) r.y, (float) r.w, (float) r.h) * scale;
        area = area.isEmpty() ? scaled : area.getUnion (scaled);
    }
    return area.getSmallestIntegerContainer();
}

const auto accent = juce::Colour (0xfff0a030);
const auto badgeText = juce::Colour (0xff141518);

void drawBadge (juce::Graphics& g, juce::Point<float> centre, int number, float diameter)
{
    const auto circle = juce::Rectangle<float> (diameter, diameter).withCentre (centre);
    g.setColour (accent);
    g.fillEllipse (circle);
    g.setColour (badgeText);
    g.setFont (juce::Font (diameter * 0.62f, juce::Font::bold));
    g.drawText (juce::String (number), circle, juce::Justification::centred, false);
}

int run (const juce::File& output)
{
    RizadidivAudioProcessor processor;
    RizadidivAudioProcessorEditor editor (processor);   // default size: no remembered size here
    processor.levelLeft.value = 0.6f;                   // something on the meters
    processor.levelRight.value = 0.35f;

    const auto window = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    const float scale = (float) editor.getWidth() / (float) DesignLayout::designWidth;

    const int columns = 3, rows = ((int) callouts().size() + columns - 1) / columns;
    const int rowHeight = 24, legendTop = window.getHeight() + 12;
    juce::Image picture (juce::Image::RGB, window.getWidth(), legendTop + rows * rowHeight + 10, true);
    juce::Graphics g (picture);
    g.fillAll (juce::Colour (0xff1c1d21));
    g.drawImageAt (window, 0, 0);

    const float badge = 20.0f;
    int number = 0;
    for (const auto& callout : callouts())
    {
        ++number;
        const auto area = windowArea (callout, scale);
        if (editor.getComponentAt (area.getCentre()) == &editor)
        {
            std::cerr << "no control of the editor at callout " << number << " (" << callout.label << ")\n";
            return 1;
        }

        g.setColour (accent.withAlpha (0.85f));
        g.drawRoundedRectangle (area.toFloat().expanded (1.5f), 4.0f, 1.2f);
        const auto corner = area.getTopLeft().toFloat();
        const auto centre =
            juce::Point<float> (juce::jlimit (badge / 2, (float) picture.getWidth() - badge / 2, corner.x),
                                juce::jlimit (badge / 2, (float) window.getHeight() - badge / 2, corner.y));
        drawBadge (g, centre, number, badge);

        const int column = (number - 1) / rows, row = (number - 1) % rows;
        const int columnWidth = picture.getWidth() / columns;
        const auto cell =
            juce::Rectangle<int> (column * columnWidth + 14, legendTop + row * rowHeight, columnWidth - 20, rowHeight);
        drawBadge (g, cell.toFloat().removeFromLeft (badge).withSizeKeepingCentre (badge, badge).getCentre(), number,
                   badge);
        g.setColour (juce::Colour (0xffdedede));
        g.setFont (juce::Font (15.0f));
        g.drawText (callout.label, cell.withTrimmedLeft ((int) badge + 8), juce::Justification::centredLeft, true);
    }

    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (picture, stream))
    {
        std::cerr << "cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "window " << editor.getWidth() << " x " << editor.getHeight() << ", picture " << picture.getWidth()
              << " x " << picture.getHeight() << ": " << output.getFullPathName() << "\n";
    return 0;
}
}   // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quorvex-window-picture OUT.png   (on an X display, e.g. under xvfb-run -a)\n";
        return 2;
    }
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    PrivateHome home ("quorvex-window-picture");   // presets, settings: never the user's own
    juce::ScopedJuceInitialiser_GUI gui;
    RizadidivAudioProcessorEditor::redirectSettingsForTesting (home.getFolder().getChildFile ("settings"));
    const int status = run (output);
    RizadidivAudioProcessorEditor::redirectSettingsForTesting ({});
    return status;
}
