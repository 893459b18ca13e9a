// Timing as a listener and a host meet it: the dry copy lined up with the processed signal, the
// reported latency equal to what the output really lags, an Ultra flip without a click, switches
// that never make the output louder than either setting, the host's bypass keeping the timing, and
// blocks of any length on an audio thread with a small stack.
//
// Every check is a ratio, a level or a delay in samples measured on the real processor's output:
// nothing here depends on how fast the machine is.

#include "EngineTestSupport.h"
#include "RTNeuralLSTM.h"
#include "engine/CrossfadingDelay.h"
#include "engine/OnePoleTPT.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <complex>
#include <random>

using namespace quorvex_test;

namespace
{
// Instrumented builds run the network ten times slower: they take fewer rows of the larger tables.
#if QUORVEX_SANITIZED_BUILD
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif

/** A held chord with a low root: smooth, so that any step in the output stands out. */
Signal chord (double sampleRate, double gain = 1.0)
{
    return [=] (int channel, long long n)
    {
        const double t = (double) n / sampleRate, twoPi = juce::MathConstants<double>::twoPi;
        return (float) gain * (float) (0.30 * std::sin (twoPi * 110.0 * t + 0.3 * channel)
                        + 0.15 * std::sin (twoPi * 277.2 * t + 1.0)
                        + 0.06 * std::sin (twoPi * 659.3 * t + 2.0 + channel));
    };
}

/** Appends channel `channel` of a block to a recording. */
void append (std::vector<float>& recording, const juce::AudioBuffer<float>& block, int channel)
{
    recording.insert (recording.end(), block.getReadPointer (channel), block.getReadPointer (channel) + block.getNumSamples());
}

/** The cross-spectrum A·conj(B) of two recordings, averaged over half-overlapping Hann windows of
    2^order samples; bins 0 … 2^(order-1). */
std::vector<std::complex<double>> crossSpectrum (const std::vector<float>& a, const std::vector<float>& b, int order)
{
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<std::complex<double>> cross ((size_t) size / 2 + 1);
    std::vector<float> fa (2 * (size_t) size), fb (2 * (size_t) size);

    for (size_t start = 0; start + (size_t) size <= std::min (a.size(), b.size()); start += (size_t) size / 2)
    {
        std::fill (fa.begin(), fa.end(), 0.0f);
        std::fill (fb.begin(), fb.end(), 0.0f);
        for (int i = 0; i < size; ++i)
        {
            const float w = 0.5f - 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * i / size);
            fa[(size_t) i] = w * a[start + (size_t) i];
            fb[(size_t) i] = w * b[start + (size_t) i];
        }
        fft.performRealOnlyForwardTransform (fa.data(), true);
        fft.performRealOnlyForwardTransform (fb.data(), true);
        for (size_t k = 0; k < cross.size(); ++k)
            cross[k] += std::complex<double> (fa[2 * k], fa[2 * k + 1]) * std::conj (std::complex<double> (fb[2 * k], fb[2 * k + 1]));
    }
    return cross;
}

constexpr int analysisOrder = 12;   // 4096-sample windows at the host rate

/** How many samples `a` lags behind `b`: minus the slope of the phase of their cross-spectrum
    between loHz and hiHz (a straight line through the unwrapped phase, each bin weighted by the
    cross-spectrum's magnitude). The phase of `removed` (bins of the same width), if given, is taken
    out first: the amp model's own phase response, which is the circuit's sound, not a delay. */
double lagInSamples (const std::vector<float>& a, const std::vector<float>& b, double sampleRate, double loHz, double hiHz,
                     const std::vector<std::complex<double>>& removed = {})
{
    const auto cross = crossSpectrum (a, b, analysisOrder);
    const int size = 1 << analysisOrder;
    const int first = (int) std::ceil (loHz * size / sampleRate), last = (int) std::floor (hiHz * size / sampleRate);
    double sumW = 0, sumX = 0, sumY = 0, sumXX = 0, sumXY = 0, unwrapped = 0, previous = 0;

    for (int k = first; k <= last; ++k)
    {
        const double phase = std::arg (removed.empty() ? cross[(size_t) k] : cross[(size_t) k] * std::conj (removed[(size_t) k]));
        unwrapped = k == first ? phase : unwrapped + std::remainder (phase - previous, juce::MathConstants<double>::twoPi);
        previous = phase;

        const double w = std::abs (cross[(size_t) k]), x = juce::MathConstants<double>::twoPi * k / size;
        sumW += w;
        sumX += w * x;
        sumY += w * unwrapped;
        sumXX += w * x * x;
        sumXY += w * x * unwrapped;
    }

    const double slope = (sumW * sumXY - sumX * sumY) / (sumW * sumXX - sumX * sumX);
    return -slope;
}

/** The amp model's own response, output against input, at the rate it runs at (factor times the
    host rate), in bins as wide as the host analysis's: run alone on white noise at the level it
    meets in the chain. */
/** A model's network texts: trained at 96 kHz and at 88.2 kHz. */
struct ModelTexts
{
    const char* text;
    int textSize;
    const char* text88k;
    int text88kSize;
};

std::vector<std::complex<double>> networkResponse (const ModelTexts& model, double hostRate, int factor, float level)
{
    // The network the processor runs at this rate: the one trained at the highest rate not above
    // the network's (88.2 kHz below them all), stepped at the rest of the rate ratio.
    const double networkRateHz = hostRate * factor;
    const bool at88k = networkRateHz < 96000.0;
    RT_LSTM network;
    network.load_json (at88k ? juce::MemoryBlock (model.text88k, (size_t) model.text88kSize)
                             : juce::MemoryBlock (model.text, (size_t) model.textSize));
    network.setRateRatio (networkRateHz / (at88k ? 88200.0 : 96000.0));
    network.reset();

    const int numSamples = factor * (1 << 16);
    std::vector<float> in ((size_t) numSamples), out ((size_t) numSamples);
    std::minstd_rand random (99);
    for (auto& x : in)
        x = level * ((float) random() / (float) random.max() * 2.0f - 1.0f);
    network.process (in.data(), out.data(), numSamples);

    const int order = analysisOrder + (factor == 4 ? 2 : factor == 2 ? 1 : 0);
    return crossSpectrum (out, in, order);
}

/** The same for the chain's filters at their default settings, at the host rate: the one-pole
    high-pass (20 Hz) and low-pass (20 kHz), the fixed 20 Hz high-pass and the fixed low-pass (15 kHz
    in normal mode below 88.2 kHz, else 20 kHz), every cut-off kept below 0.49 times the rate. A
    low-pass delays the band below it a little, as an analog one does: that is its sound, not latency. */
std::vector<std::complex<double>> filterResponse (double sampleRate, bool ultra)
{
    auto limited = [sampleRate] (double hz) { return (float) std::min (hz, 0.49 * sampleRate); };
    OnePoleTPT highPass, lowPass;
    for (auto* f : { &highPass, &lowPass })
    {
        f->setSampleRate (sampleRate);
        f->prepare (1);
    }
    highPass.setCutoff (20.0f);
    lowPass.setCutoff (limited (20000.0));
    juce::dsp::IIR::Filter<float> postHighPass (juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, 20.0f));
    juce::dsp::IIR::Filter<float> postLowPass (juce::dsp::IIR::Coefficients<float>::makeLowPass (
        sampleRate, limited (sampleRate < 88200.0 && ! ultra ? 15000.0 : 20000.0)));

    const int numSamples = 1 << 17;
    std::vector<float> in ((size_t) numSamples), out ((size_t) numSamples);
    std::minstd_rand random (98);
    for (size_t i = 0; i < in.size(); ++i)
    {
        in[i] = (float) random() / (float) random.max() * 2.0f - 1.0f;
        out[i] = postLowPass.processSample (postHighPass.processSample (lowPass.processLowPass (highPass.processHighPass (in[i], 0), 0)));
    }
    return crossSpectrum (out, in, analysisOrder);
}

/** What the processed path does besides delaying: the model's phase and the filters'. */
std::vector<std::complex<double>> product (const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b)
{
    std::vector<std::complex<double>> result (std::min (a.size(), b.size()));   // the bins both have
    for (size_t k = 0; k < result.size(); ++k)
        result[k] = a[k] * b[k];
    return result;
}

double upperBandEdgeHz (double sampleRate)   { return std::min (6000.0, 0.4 * sampleRate); }

/** Enough blocks for the start-up switch sequence to end and every gain ramp to arrive. */
int settleBlocks (double sampleRate, int blockSize)   { return 15 + (int) (0.5 * sampleRate) / blockSize; }

/** Channel 0 of a processor's output for a given input, after it has settled. */
std::vector<float> record (RizadidivAudioProcessor& p, double sampleRate, Signal input, int numSamples)
{
    constexpr int blockSize = 512;
    p.prepareToPlay (sampleRate, blockSize);
    BlockRunner runner (p, 2, blockSize, std::move (input));
    runner.runBlocks (settleBlocks (sampleRate, blockSize));

    std::vector<float> out;
    while ((int) out.size() < numSamples)
        append (out, runner.runBlock(), 0);
    return out;
}

std::vector<float> inputOf (Signal s, double sampleRate, int numSamples)
{
    // What record() fed to the processor in the samples it kept.
    const long long skipped = (long long) settleBlocks (sampleRate, 512) * 512;
    std::vector<float> in ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        in[(size_t) i] = s (0, skipped + i);
    return in;
}

struct ModelSwitches : ModelTexts
{
    const char* name;
    bool overdrive, impedance;
};

const ModelSwitches everyModel[] {
    { { BinaryData::model_base_json, BinaryData::model_base_jsonSize, BinaryData::model_base_88200_json, BinaryData::model_base_88200_jsonSize }, "base", false, false },
    { { BinaryData::model_z_json, BinaryData::model_z_jsonSize, BinaryData::model_z_88200_json, BinaryData::model_z_88200_jsonSize }, "Z", false, true },
    { { BinaryData::model_ovd_json, BinaryData::model_ovd_jsonSize, BinaryData::model_ovd_88200_json, BinaryData::model_ovd_88200_jsonSize }, "OVD", true, false },
    { { BinaryData::model_ovd_z_json, BinaryData::model_ovd_z_jsonSize, BinaryData::model_ovd_z_88200_json, BinaryData::model_ovd_z_88200_jsonSize }, "OVD+Z", true, true },
};
} // namespace

//==============================================================================
TEST (Timing, DryCopyLinesUpWithTheProcessedSignal)
{
    // The processed path's timing: the amp model's own phase (measured alone, at the level the
    // default drive gives it) and the filters' are taken out of the comparison of wet and dry,
    // which leaves the delays: the oversampler's against the dry copy's.
    constexpr int numSamples = 1 << 15;
    constexpr float inputLevel = 0.05f, defaultDrive = 0.05f;
    const auto input = whiteNoise (inputLevel, 17);

    for (double rate : { 44100.0, 48000.0 })
    {
        for (bool ultra : { false, true })
        {
            for (const auto& model : everyModel)
            {
                if (instrumented && model.impedance)
                    continue;
                SCOPED_TRACE (testing::Message() << rate << " Hz, ultra " << ultra << ", model " << model.name);
                const auto u = ultra ? 1.0f : 0.0f, o = model.overdrive ? 1.0f : 0.0f, z = model.impedance ? 1.0f : 0.0f;
                auto wetOnly = makeProcessor ({ { "ultraButton", u }, { "OVDButton", o }, { "ZButton", z }, { "drymixKnob", 100.0f } });
                auto dryOnly = makeProcessor ({ { "ultraButton", u }, { "OVDButton", o }, { "ZButton", z }, { "drymixKnob", 0.0f } });
                const auto wet = record (*wetOnly, rate, input, numSamples);
                const auto dry = record (*dryOnly, rate, input, numSamples);

                const auto network = networkResponse (model, rate, ultra ? 4 : 2, inputLevel * defaultDrive);
                const auto filters = filterResponse (rate, ultra);
                const double wetBehindDry = lagInSamples (wet, dry, rate, 300.0, 6000.0, product (network, filters));
                std::printf ("%6.0f Hz ultra %d %-5s: wet lags dry by %+.3f samples off model and filters "
                             "(%+.3f off the model, %+.3f with both), latency %d\n",
                             rate, (int) ultra, model.name, wetBehindDry, lagInSamples (wet, dry, rate, 300.0, 6000.0, network),
                             lagInSamples (wet, dry, rate, 300.0, 6000.0), wetOnly->getLatencySamples());
                EXPECT_LE (std::abs (wetBehindDry), 0.25);
            }
        }
    }
}

TEST (Timing, ReportedLatencyIsWhatTheOutputLagsAtEveryRate)
{
    // Fully wet, the default model's and the filters' own phase taken out as above.
    constexpr int numSamples = 1 << 15;
    constexpr float inputLevel = 0.05f, defaultDrive = 0.05f;
    const auto input = whiteNoise (inputLevel, 23);

    for (double rate : { 8000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        if (instrumented && (rate == 22050.0 || rate == 88200.0 || rate == 176400.0))
            continue;
        for (bool ultra : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, ultra " << ultra);
            auto processor = makeProcessor ({ { "ultraButton", ultra ? 1.0f : 0.0f } });
            const auto out = record (*processor, rate, input, numSamples);
            const int factor = rate == 44100.0 || rate == 48000.0 ? (ultra ? 4 : 2) : 1;
            const auto network = networkResponse (everyModel[0], rate, factor, inputLevel * defaultDrive);
            const auto in = inputOf (input, rate, numSamples);
            const double hiHz = upperBandEdgeHz (rate);
            const double lag = lagInSamples (out, in, rate, 300.0, hiHz, product (network, filterResponse (rate, ultra)));
            std::printf ("%6.0f Hz ultra %d: output lags the input by %+.3f samples off model and filters "
                         "(%+.3f off the model), reported %d\n", rate, (int) ultra, lag,
                         lagInSamples (out, in, rate, 300.0, hiHz, network), processor->getLatencySamples());
            EXPECT_LE (std::abs (lag - processor->getLatencySamples()), 0.5);
        }
    }
}

//==============================================================================
namespace
{
/** The largest sample-to-sample step of a stream of blocks, over all channels. */
struct StepMeter
{
    void add (const juce::AudioBuffer<float>& block)
    {
        last.resize ((size_t) block.getNumChannels(), std::nanf (""));
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float x = block.getSample (ch, i);
                if (! std::isnan (last[(size_t) ch]))
                    largest = std::max (largest, std::abs (x - last[(size_t) ch]));
                last[(size_t) ch] = x;
            }
        }
    }

    /** Starts a new maximum, continuing from the last samples seen. */
    void restart() { largest = 0.0f; }

    float largest = 0.0f;
    std::vector<float> last;
};

/** Feeds a processor a continuous signal block by block as a host does: through processBlock, or
    through processBlockBypassed while `bypassed` is set. */
struct HostRunner
{
    HostRunner (RizadidivAudioProcessor& p, int blockSize, Signal s) : processor (p), signal (std::move (s)), buffer (2, blockSize) {}

    juce::AudioBuffer<float>& runBlock()
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, signal (ch, position + i));
        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
        position += buffer.getNumSamples();
        return buffer;
    }

    RizadidivAudioProcessor& processor;
    Signal signal;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    long long position = 0;
    bool bypassed = false;
};

/** Runs a processor through a change and returns the largest step after it (until a switch
    sequence would have ended and 0.2 s more), relative to the largest of the program's own: in the
    0.2 s before the change, or in 0.2 s once everything has settled after it (a bypassed sound may
    be louder than the processed one, and so have larger steps of its own). */
double stepRatioAroundChange (RizadidivAudioProcessor& p, double rate, int blockSize, const std::function<void (HostRunner&)>& change,
                              bool startBypassed = false, const std::function<void (int blocksAfterChange)>& beforeEachBlock = {})
{
    p.prepareToPlay (rate, blockSize);
    HostRunner runner (p, blockSize, chord (rate));
    runner.bypassed = startBypassed;
    for (int block = 0; block < settleBlocks (rate, blockSize); ++block)
        runner.runBlock();

    const int blocksIn200ms = (int) (0.2 * rate) / blockSize;
    StepMeter steps;
    for (int block = 0; block < blocksIn200ms; ++block)
        steps.add (runner.runBlock());
    const float before = steps.largest;

    change (runner);
    steps.restart();
    for (int block = 0; block < 15 + blocksIn200ms; ++block)
    {
        if (beforeEachBlock)
            beforeEachBlock (block);
        steps.add (runner.runBlock());
    }
    const float around = steps.largest;

    for (int block = 0; block < settleBlocks (rate, blockSize); ++block)
        runner.runBlock();
    StepMeter settled;
    for (int block = 0; block < blocksIn200ms; ++block)
        settled.add (runner.runBlock());

    return around / std::max (before, settled.largest);
}
} // namespace

TEST (Timing, UltraFlipLeavesNoStepLargerThanTwiceTheProgramsOwn)
{
    for (double rate : { 44100.0, 48000.0, 32000.0 })
    {
        for (float drymix : { 0.0f, 50.0f, 100.0f })
        {
            for (bool ultraBefore : { false, true })
            {
                for (int blockSize : { 64, 512 })
                {
                    if (instrumented && blockSize == 64 && drymix == 50.0f)
                        continue;
                    SCOPED_TRACE (testing::Message() << rate << " Hz, mix " << drymix << ", ultra " << ultraBefore << " -> "
                                                     << ! ultraBefore << ", block " << blockSize);
                    auto p = makeProcessor ({ { "drymixKnob", drymix }, { "ultraButton", ultraBefore ? 1.0f : 0.0f } });
                    const double ratio = stepRatioAroundChange (*p, rate, blockSize, [&] (HostRunner&)
                                                                { setParameter (*p, "ultraButton", ultraBefore ? 0.0f : 1.0f); });
                    std::printf ("%6.0f Hz mix %3.0f ultra %d->%d block %4d: largest step %.2f x the program's\n", rate, drymix,
                                 (int) ultraBefore, (int) ! ultraBefore, blockSize, ratio);
                    EXPECT_LE (ratio, 2.0);
                }
            }
        }
    }
}

TEST (Timing, UltraFlippedBackWithinTheDryCrossfadeLeavesNoStepLargerThanTwiceTheProgramsOwn)
{
    // Automation flips Ultra and back 8-12 blocks of 32 later: the second swap step comes while
    // the dry path still crossfades (20 ms) between the two delays of the first; it must turn back
    // from the blend that plays.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 32;

    for (float drymix : { 0.0f, 50.0f })
    {
        for (bool ultraBefore : { false, true })
        {
            for (int gapBlocks : { 8, 10, 12 })
            {
                SCOPED_TRACE (testing::Message() << "mix " << drymix << ", ultra " << ultraBefore << ", back after "
                                                 << gapBlocks << " blocks");
                const float before = ultraBefore ? 1.0f : 0.0f, flipped = 1.0f - before;
                auto p = makeProcessor ({ { "drymixKnob", drymix }, { "ultraButton", before } });
                const double ratio = stepRatioAroundChange (*p, rate, blockSize,
                                                            [&] (HostRunner&) { setParameter (*p, "ultraButton", flipped); },
                                                            false,
                                                            [&] (int block)
                                                            {
                                                                if (block == gapBlocks)
                                                                    setParameter (*p, "ultraButton", before);
                                                            });
                std::printf ("mix %3.0f ultra %d->%d->%d, back after %2d blocks of 32: largest step %.2f x the program's\n",
                             drymix, (int) before, (int) flipped, (int) before, gapBlocks, ratio);
                EXPECT_LE (ratio, 2.0);
            }
        }
    }
}

//==============================================================================
TEST (Timing, NoSwitchFlipMakesTheOutputLouderThanEitherSetting)
{
    // Settings A and B differ in one switch; a processor flipped from A to B is compared, window by
    // window, with two that stay at A and at B. The chord is at about -20 dBFS RMS, auto gain on.
    struct Flip { const char* id; ProcessorSettings a; };
    const Flip flips[] {
        { "OVDButton", {} }, { "OVDButton", { { "OVDButton", 1.0f } } },
        { "ZButton", {} }, { "ZButton", { { "ZButton", 1.0f }, { "OVDButton", 1.0f } } },
        { "ultraButton", { { "OVDButton", 1.0f } } }, { "ultraButton", { { "ultraButton", 1.0f } } },
    };
    constexpr double rate = 48000.0;
    constexpr int window = 960;
    const double toleranceFactor = juce::Decibels::decibelsToGain (1.0);

    for (const auto& flip : flips)
    {
        for (int blockSize : { 64, 512, 2048 })
        {
            auto switched = makeProcessor (flip.a);
            auto stayA = makeProcessor (flip.a);
            auto stayB = makeProcessor (flip.a);
            const float before = plainValue (*switched, flip.id), after = before != 0.0f ? 0.0f : 1.0f;
            setParameter (*stayB, flip.id, after);
            SCOPED_TRACE (testing::Message() << flip.id << " " << before << " -> " << after << ", block " << blockSize
                                             << ", OVD " << plainValue (*switched, "OVDButton"));

            std::vector<std::vector<float>> out (3);
            std::vector<std::unique_ptr<BlockRunner>> runners;
            for (auto* p : { switched.get(), stayA.get(), stayB.get() })
            {
                p->prepareToPlay (rate, blockSize);
                runners.push_back (std::make_unique<BlockRunner> (*p, 2, blockSize, chord (rate, 0.4)));
                runners.back()->runBlocks (settleBlocks (rate, blockSize));
            }

            setParameter (*switched, flip.id, after);
            const int length = 15 * blockSize + (int) (0.5 * rate);
            for (int n = 0; n < length; n += blockSize)
                for (size_t r = 0; r < 3; ++r)
                    append (out[r], runners[r]->runBlock(), 0);

            double worst = 0.0;
            for (size_t start = 0; start + window <= out[0].size(); start += window)
            {
                auto windowRms = [&] (const std::vector<float>& x)
                {
                    double sum = 0.0;
                    for (size_t i = start; i < start + window; ++i)
                        sum += (double) x[i] * x[i];
                    return std::sqrt (sum / window);
                };
                worst = std::max (worst, windowRms (out[0]) / std::max (windowRms (out[1]), windowRms (out[2])));
            }

            std::printf ("%-11s %.0f->%.0f block %4d: loudest window %+.2f dB re the louder setting\n", flip.id, before, after,
                         blockSize, juce::Decibels::gainToDecibels (worst));
            EXPECT_LE (worst, toleranceFactor);
        }
    }
}

//==============================================================================
TEST (Bypass, IsTheInputDelayedByExactlyTheReportedLatencyAlsoAfterPreparing)
{
    // The host's bypass and the Power switch: the input, late by the latency the host compensates,
    // bit for bit once the fade is over; and a host that prepares again meanwhile (a new block
    // size, a device restart) finds it still bypassed: the first block after preparing is the
    // input delayed the same way, after the silence the delay line starts with.
    enum class Way { host, power };

    for (Way way : { Way::host, Way::power })
    {
        for (double rate : { 44100.0, 48000.0, 32000.0, 96000.0 })
        {
            for (bool ultra : { false, true })
            {
                SCOPED_TRACE (testing::Message() << (way == Way::host ? "host bypass" : "power off") << ", " << rate
                                                 << " Hz, ultra " << ultra);
                auto p = makeProcessor ({ { "ultraButton", ultra ? 1.0f : 0.0f }, { "drymixKnob", 60.0f } });
                p->prepareToPlay (rate, 480);
                const int latency = p->getLatencySamples();
                const auto input = whiteNoise (0.5f, 31);
                HostRunner runner (*p, 480, input);
                for (int block = 0; block < 20; ++block)
                    runner.runBlock();

                if (way == Way::host)
                    runner.bypassed = true;
                else
                    setParameter (*p, "powerButton", 0.0f);

                for (int n = 0; n < (int) (0.1 * rate); n += 480)   // past the fade into the bypass
                    runner.runBlock();

                auto expectDelayedInput = [&] (long long silentUntil)
                {
                    const auto start = runner.position;
                    auto& out = runner.runBlock();
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < 480; ++i)
                        {
                            const auto n = start + i - latency;
                            ASSERT_EQ (out.getSample (ch, i), n < silentUntil ? 0.0f : input (ch, n))
                                << "channel " << ch << " sample " << i;
                        }
                };

                for (int block = 0; block < 5; ++block)
                    expectDelayedInput (0);
                EXPECT_EQ (p->getLatencySamples(), latency);

                p->prepareToPlay (rate, 480);
                const auto preparedAt = runner.position;
                for (int block = 0; block < 3; ++block)
                    expectDelayedInput (preparedAt);
                EXPECT_EQ (p->getLatencySamples(), latency);
            }
        }
    }
}

TEST (HostBypass, FadesInAndOutWithoutAClick)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        for (bool ultra : { false, true })
        {
            for (float drymix : { 100.0f, 50.0f })
            {
                for (bool intoBypass : { true, false })
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, ultra " << ultra << ", mix " << drymix
                                                     << (intoBypass ? ", into" : ", out of") << " the bypass");
                    auto p = makeProcessor ({ { "ultraButton", ultra ? 1.0f : 0.0f }, { "drymixKnob", drymix } });

                    // Out of the bypass: bypassed from the start, so stale network states meet the fade-in.
                    const double ratio = stepRatioAroundChange (*p, rate, 256, [&] (HostRunner& runner)
                                                                { runner.bypassed = intoBypass; },
                                                                ! intoBypass);
                    std::printf ("%6.0f Hz ultra %d mix %3.0f, %s bypass: largest step %.2f x the program's\n", rate, (int) ultra,
                                 drymix, intoBypass ? "into  " : "out of", ratio);
                    EXPECT_LE (ratio, 2.0);
                }
            }
        }
    }
}

TEST (Power, SwitchingFadesWithoutAClick)
{
    // Power off is the same delayed input as the host's bypass, reached by the same fade; at a
    // partial mix the dry part stays in time through it.
    constexpr double rate = 48000.0;

    for (bool ultra : { false, true })
    {
        for (float drymix : { 50.0f, 0.0f })
        {
            for (bool switchingOff : { true, false })
            {
                SCOPED_TRACE (testing::Message() << "ultra " << ultra << ", mix " << drymix << ", power "
                                                 << (switchingOff ? "off" : "on"));
                // Switching on: off from the start, so stale network states meet the fade-in.
                auto p = makeProcessor ({ { "ultraButton", ultra ? 1.0f : 0.0f }, { "drymixKnob", drymix },
                                          { "powerButton", switchingOff ? 1.0f : 0.0f } });
                const double ratio = stepRatioAroundChange (*p, rate, 256, [&] (HostRunner&)
                                                            { setParameter (*p, "powerButton", switchingOff ? 0.0f : 1.0f); });
                std::printf ("%6.0f Hz ultra %d mix %3.0f, power %s: largest step %.2f x the program's\n", rate, (int) ultra,
                             drymix, switchingOff ? "off" : "on ", ratio);
                EXPECT_LE (ratio, 2.0);
            }
        }
    }
}

//==============================================================================
namespace
{
/** Runs a job on a thread with the given stack size (std::thread cannot choose one). */
bool runOnThreadWithStack (size_t stackBytes, std::function<void()> job)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, stackBytes);

    pthread_t thread;
    const bool started = pthread_create (&thread, &attributes, [] (void* arg) -> void*
                                         {
                                             (*static_cast<std::function<void()>*> (arg))();
                                             return nullptr;
                                         }, &job) == 0;
    pthread_attr_destroy (&attributes);

    if (started)
        pthread_join (thread, nullptr);
    return started;
}
} // namespace

TEST (AudioThreadStack, HugeBlocksRunOnASmallStack)
{
    // The stack use of processBlock must not grow with the block: a 256 KB audio-thread stack
    // takes a block of 262144 samples (1 MB of floats per channel, which the framework's smoothed
    // gain would put on the stack in one piece). A failure crashes the test.
    constexpr int hugeBlock = 262144;
   #if QUORVEX_SANITIZED_BUILD
    constexpr size_t smallStackBytes = 768 * 1024;   // instrumented frames are larger; still below one 1 MB channel
   #else
    constexpr size_t smallStackBytes = 256 * 1024;
   #endif

    for (int preparedBlock : { hugeBlock, 512 })   // announced, or a host that breaks its promise
    {
        SCOPED_TRACE (preparedBlock);
        auto p = makeProcessor ({ { "ultraButton", 1.0f }, { "drymixKnob", 50.0f }, { "AGButton", 1.0f } });
        p->prepareToPlay (48000.0, preparedBlock);
        juce::AudioBuffer<float> buffer (2, hugeBlock);
        juce::MidiBuffer midi;

        ASSERT_TRUE (runOnThreadWithStack (smallStackBytes, [&]
        {
            long long position = 0;
            for (int pass = 0; pass < 4; ++pass)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < hugeBlock; ++i)
                        buffer.setSample (ch, i, 0.3f * (float) std::sin (0.05 * (double) (position + i) + ch));
                position += hugeBlock;

                if (pass == 1)
                    setParameter (*p, "outtrimKnob", -6.0f);   // every gain ramps across the block
                if (pass == 2)
                    p->processBlockBypassed (buffer, midi);
                else
                    p->processBlock (buffer, midi);
            }
        }));
        EXPECT_TRUE (allFinite (buffer));
        EXPECT_GT (rms (buffer, 0), 0.01);
    }
}

//==============================================================================
TEST (CrossfadingDelay, IsAPlainDelayAndChangesLengthWithoutAJump)
{
    CrossfadingDelay delay;
    delay.prepare (2, 100, 50);
    delay.setDelay (10);
    delay.reset();   // from silence, no crossfade

    // A rising ramp (a different one per channel) in blocks of 7: the output is the input, late.
    juce::AudioBuffer<float> block (2, 7);
    std::vector<float> out;
    auto input = [] (int ch, int n) { return (float) n + 1000.0f * (float) ch; };
    int n = 0;
    auto run = [&] (int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b, n += 7)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 7; ++i)
                    block.setSample (ch, i, input (ch, n + i));
            delay.process (block);
            for (int i = 0; i < 7; ++i)
            {
                out.push_back (block.getSample (1, i));
                if (n + i >= 40)   // both channels past the silence they started with: one timing for both
                {
                    EXPECT_NEAR (block.getSample (1, i) - 1000.0f, block.getSample (0, i), 1e-3f) << n + i;
                }
            }
        }
    };

    run (10);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (out[(size_t) i], i >= 10 ? input (1, i - 10) : 0.0f) << i;

    // Ten to thirty samples: over 50 samples from the old tap to the new one, sample by sample.
    const int changeAt = n;
    delay.setDelay (30);
    EXPECT_EQ (delay.getDelay(), 30);
    run (20);
    for (int i = changeAt; i < n; ++i)
    {
        const float g = std::min (1.0f, (float) (i - changeAt + 1) / 50.0f);
        ASSERT_NEAR (out[(size_t) i], input (1, i - 10) + g * (input (1, i - 30) - input (1, i - 10)), 1e-3f) << i;
        ASSERT_LE (std::abs (out[(size_t) i] - out[(size_t) i - 1]), 1.0f) << "a jump at " << i;   // the ramp's own step is 1
    }

    // Back to thirty 14 samples into a fade to ten: it turns back from the blend that plays, at the
    // same pace (a step of at most 1 + 20/50), where restarting from either tap would jump by 6 or 14.
    const int turnFrom = n;
    delay.setDelay (10);
    run (2);
    delay.setDelay (30);
    run (20);
    for (int i = turnFrom; i < n; ++i)
        ASSERT_LE (std::abs (out[(size_t) i] - out[(size_t) i - 1]), 1.4f + 1e-3f) << "a jump at " << i;
    EXPECT_EQ (out.back(), input (1, n - 1 - 30)) << "back at thirty";

    // Beyond the prepared maximum it stays at the maximum.
    delay.setDelay (1000);
    EXPECT_EQ (delay.getDelay(), 100);
}
