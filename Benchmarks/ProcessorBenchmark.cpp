// Cost of the whole engine.
//
//   processBlock: share of one core that stereo 512-sample blocks take (CPU time / audio time) at
//   44.1, 48 and 96 kHz, normal (2x oversampling at 44.1/48 kHz) and ultra (4x), for each model.
//   Construction: one processor with its eight model parses and the parameter tree.
//   prepareToPlay: at the host rates whose networks run at 88.2, 96, 176.4 and 192 kHz (normal and
//   ultra at 44.1/48 kHz, 96 and 192 kHz hosts), 512-sample blocks; its warm-up included.
//
// Construction makes the preset folder under HOME, so the run uses a private HOME of its own:
//   build/Benchmarks/ProcessorBenchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "PluginProcessor.h"
#include "PrivateHome.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>

namespace
{
constexpr int blockSize = 512;
constexpr int numChannels = 2;

const char* const modelNames[] { "base", "impedance", "overdrive", "overdrive+impedance" };

void setParameter (RizadidivAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.valueTreeState->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

enum SignalKind { stereoSignal, sameOnBothChannels, silenceAfterMusic };
const char* const signalNames[] { "stereo", "same on both channels", "silence after 1 s of music" };

/** Args: sample rate, ultra (0/1), model index (0..3: OVD off/on x Z off/on), signal (SignalKind:
    a different signal on each channel, the same signal on both, or digital silence after one
    second of the stereo signal, untimed). */
void processBlockCoreShare (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const bool ultra = state.range (1) != 0;
    const int model = (int) state.range (2);
    const auto signalKind = state.range (3);

    RizadidivAudioProcessor processor;
    setParameter (processor, "ultraButton", ultra ? 1.0f : 0.0f);
    setParameter (processor, "OVDButton", model >= 2 ? 1.0f : 0.0f);
    setParameter (processor, "ZButton", model % 2 == 1 ? 1.0f : 0.0f);
    processor.prepareToPlay (rate, blockSize);

    // One second of a guitar-like test signal, played in a loop.
    const int inputLength = (int) rate / blockSize * blockSize;
    juce::AudioBuffer<float> input (numChannels, inputLength);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < inputLength; ++i)
        {
            const double t = (double) i / rate;
            input.setSample (ch, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                                             + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t
                                                              + (signalKind == sameOnBothChannels ? 0 : ch)))
                                        * (float) std::exp (-3.0 * std::fmod (t, 0.5)));
        }

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    if (signalKind == silenceAfterMusic)
    {
        for (int played = 0; played < inputLength; played += blockSize)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.copyFrom (ch, 0, input, ch, played, blockSize);
            processor.processBlock (buffer, midi);
        }
        input.clear();
    }

    for (auto _ : state)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.copyFrom (ch, 0, input, ch, position, blockSize);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        position = (position + blockSize) % inputLength;
    }

    // CPU time divided by the audio time the blocks stand for.
    state.counters["coreShare"] = benchmark::Counter ((double) blockSize / rate,
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel (juce::String (rate / 1000.0, 1).toStdString() + " kHz " + (ultra ? "ultra" : "normal") + " " + modelNames[model]
                    + ", " + signalNames[signalKind]);
}

void construction (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto processor = std::make_unique<RizadidivAudioProcessor>();
        benchmark::DoNotOptimize (processor.get());
        state.PauseTiming();   // destruction is not part of the figure
        processor.reset();
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK (processBlockCoreShare)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 0, 1 }, { 0, 1, 2, 3 }, { stereoSignal } })
    ->ArgNames ({ "rate", "ultra", "model", "signal" })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (0.3);

// A mono source on a stereo track.
BENCHMARK (processBlockCoreShare)
    ->ArgsProduct ({ { 44100, 48000 }, { 0, 1 }, { 0, 3 }, { sameOnBothChannels } })
    ->ArgNames ({ "rate", "ultra", "model", "signal" })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (0.3);

// Sixty seconds of digital silence after one second of music.
BENCHMARK (processBlockCoreShare)
    ->ArgsProduct ({ { 48000 }, { 0, 1 }, { 0, 3 }, { silenceAfterMusic } })
    ->ArgNames ({ "rate", "ultra", "model", "signal" })
    ->Unit (benchmark::kMicrosecond)
    ->Iterations (60 * 48000 / blockSize);
BENCHMARK (processBlockCoreShare)
    ->ArgsProduct ({ { 44100 }, { 0, 1 }, { 0, 3 }, { silenceAfterMusic } })
    ->ArgNames ({ "rate", "ultra", "model", "signal" })
    ->Unit (benchmark::kMicrosecond)
    ->Iterations (60 * 44100 / blockSize);

BENCHMARK (construction)->Unit (benchmark::kMillisecond)->MinTime (1.0);

/** Args: sample rate, ultra (0/1). */
void prepare (benchmark::State& state)
{
    RizadidivAudioProcessor processor;
    setParameter (processor, "ultraButton", state.range (1) != 0 ? 1.0f : 0.0f);

    for (auto _ : state)
        processor.prepareToPlay ((double) state.range (0), blockSize);
}

BENCHMARK (prepare)
    ->Args ({ 44100, 0 })->Args ({ 48000, 0 })->Args ({ 44100, 1 })->Args ({ 48000, 1 })
    ->Args ({ 96000, 0 })->Args ({ 192000, 0 })
    ->ArgNames ({ "rate", "ultra" })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (0.5);

int main (int argc, char** argv)
{
    PrivateHome privateHome ("quorvex-benchmark-home");
    juce::ScopedJuceInitialiser_GUI juceRuntime;   // the parameter tree needs the message manager
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
