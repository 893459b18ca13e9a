// Opening the plug-in window: constructing the editor (which decodes its images), and its first paint.
// The first opening decodes what the window shows; a reopening within the image cache's timeout
// finds it decoded. The per-image decodes show where the first opening's time goes.
//
// OpenEditorInFreshProcess counts everything a host's first opening costs: each run starts this
// program again (a fresh process: no image, face or look-and-feel made yet), which builds a processor,
// then opens and paints the editor; the time is that of the opening alone, and "addedMB" is how much
// the process's resident memory grew with it.
//
// The processor makes its preset folder under HOME, so the run uses a private HOME of its own:
//   build/Benchmarks/EditorBenchmark
#include "ui/EmbeddedImage.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "PrivateHome.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <unistd.h>

namespace
{
struct Session
{
    Session()
    {
        // The window remembers its size in a settings file: keep it inside this run's own folder.
        RizadidivAudioProcessorEditor::redirectSettingsForTesting (settingsFolder);
    }

    ~Session() { settingsFolder.deleteRecursively(); }

    PrivateHome privateHome { "quorvex-benchmark-home" };
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File settingsFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getNonexistentChildFile ("quorvex-editor-benchmark", {});
    RizadidivAudioProcessor processor;
};

Session& session()
{
    static Session s;
    return s;
}

// Open, paint once at the window's size, and hand the editor back (closing is not timed).
std::unique_ptr<RizadidivAudioProcessorEditor> openAndPaint (RizadidivAudioProcessor& processor)
{
    auto editor = std::make_unique<RizadidivAudioProcessorEditor> (processor);
    juce::Image frame (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    juce::Graphics g (frame);
    editor->paintEntireComponent (g, true);
    return editor;
}

std::unique_ptr<RizadidivAudioProcessorEditor> openAndPaint()
{
    return openAndPaint (session().processor);
}

constexpr const char* firstOpenChildFlag = "--first-open-child";

double residentMegabytes()
{
    long pages = 0, resident = 0;
    std::ifstream ("/proc/self/statm") >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// The child's side: prints "<seconds> <added megabytes>".
int runFirstOpenChild()
{
    Session fresh;
    const auto before = residentMegabytes();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto editor = openAndPaint (fresh.processor);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    std::printf ("%.6f %.3f\n", seconds, residentMegabytes() - before);
    return 0;
}

void OpenEditorInFreshProcess (benchmark::State& state)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    double addedMB = 0.0;

    for (auto _ : state)
    {
        juce::ChildProcess child;
        double seconds = 0.0, added = 0.0;

        if (! child.start (juce::StringArray { self, firstOpenChildFlag }, juce::ChildProcess::wantStdOut)
             || std::sscanf (child.readAllProcessOutput().toRawUTF8(), "%lf %lf", &seconds, &added) != 2)
        {
            state.SkipWithError ("the child run failed");
            return;
        }

        state.SetIterationTime (seconds);
        addedMB = juce::jmax (addedMB, added);
    }

    state.counters["addedMB"] = addedMB;
}

void OpenEditorFirstTime (benchmark::State& state)
{
    session();
    for (auto _ : state)
    {
        state.PauseTiming();
        juce::ImageCache::releaseUnusedImages();    // as after the cache's timeout
        state.ResumeTiming();

        auto editor = openAndPaint();

        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}

void ReopenEditor (benchmark::State& state)
{
    session();
    openAndPaint();    // the images are now in the cache, as after a recent opening
    for (auto _ : state)
    {
        auto editor = openAndPaint();

        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}

// One image decoded from its compiled-in PNG, bypassing the cache: with the decoder the editor uses,
// and with the framework's for comparison.
void DecodeImage (benchmark::State& state, const char* resourceName, bool withFrameworkDecoder)
{
    session();
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);
    if (data == nullptr)
    {
        state.SkipWithError ("no such resource");
        return;
    }

    for (auto _ : state)
    {
        auto image = withFrameworkDecoder ? juce::ImageFileFormat::loadFrom (data, (size_t) size)
                                          : decodePng (data, (size_t) size);
        if (image.isNull())
            state.SkipWithError ("decoding failed");
        benchmark::DoNotOptimize (image);
    }
    state.counters["pngBytes"] = size;
}
} // namespace

BENCHMARK (OpenEditorInFreshProcess)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3)->Repetitions (5)
    ->ReportAggregatesOnly (true);
BENCHMARK (OpenEditorFirstTime)->Unit (benchmark::kMillisecond)->Iterations (3)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (ReopenEditor)->Unit (benchmark::kMillisecond)->Iterations (5)->Repetitions (5)->ReportAggregatesOnly (true);

#define QUORVEX_DECODE_BENCHMARK(name) \
    BENCHMARK_CAPTURE (DecodeImage, name, #name, false)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true); \
    BENCHMARK_CAPTURE (DecodeImage, name##_framework, #name, true)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true)

QUORVEX_DECODE_BENCHMARK (knob_drive_png);
QUORVEX_DECODE_BENCHMARK (knob_output_png);
QUORVEX_DECODE_BENCHMARK (background_png);
QUORVEX_DECODE_BENCHMARK (knob_trim_png);
QUORVEX_DECODE_BENCHMARK (knob_lowpass_png);
QUORVEX_DECODE_BENCHMARK (knob_small_png);
QUORVEX_DECODE_BENCHMARK (meter_png);
QUORVEX_DECODE_BENCHMARK (switch_a_png);
QUORVEX_DECODE_BENCHMARK (switch_b_png);
QUORVEX_DECODE_BENCHMARK (switch_ultra_png);
QUORVEX_DECODE_BENCHMARK (button_save_png);
QUORVEX_DECODE_BENCHMARK (button_delete_png);
QUORVEX_DECODE_BENCHMARK (button_previous_png);
QUORVEX_DECODE_BENCHMARK (button_next_png);

int main (int argc, char** argv)
{
    if (argc == 2 && std::strcmp (argv[1], firstOpenChildFlag) == 0)
        return runFirstOpenChild();

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
