// The signal chain as a listener hears it: bypass, dry path and its delay, phase, mono, auto gain,
// the model-switch sequence, the meters, and what a misbehaving host or bad audio does to it.
// Nothing here depends on the trained weights: every check compares the engine with itself.

#include "EngineTestSupport.h"
#include "engine/HalfBandOversampler.h"
#include "engine/OnePoleTPT.h"
#include "engine/StereoBiquad.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>

using namespace quorvex_test;

namespace
{
Signal negated (Signal s)
{
    return [s] (int channel, long long n) { return -s (channel, n); };
}

float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

float peak (const juce::AudioBuffer<float>& b)   { return b.getMagnitude (0, b.getNumSamples()); }

/** Enough blocks for every gain ramp (at most 0.3 s) to have arrived. */
int settleBlocks (double sampleRate, int blockSize)   { return (int) std::ceil (0.4 * sampleRate / blockSize); }

// What JUCE 7.0.5's oversamplers delay the signal by, rounded: 2x polyphase IIR and 4x FIR.
constexpr int normalLatencySamples = 3, ultraLatencySamples = 38;
} // namespace

//==============================================================================
TEST (SignalChain, PowerOffMetersTheSignalThatPlays)
{
    // Power off plays the input, delayed (TimingTests checks it bit for bit): the meters show that
    // signal, not the processed one and not nothing. The base under the live strip stays 0.
    auto processor = makeProcessor ({ { "outtrimKnob", -12.0f } });
    processor->prepareToPlay (48000.0, 512);
    BlockRunner runner (*processor, 2, 512, whiteNoise (0.5f, 7));
    runner.runBlocks (30);
    const float levelProcessed = processor->levelLeft.value.load();
    ASSERT_GT (levelProcessed, 0.0f);

    setParameter (*processor, "powerButton", 0.0f);
    processor->levelLeft.base = 0.5f;
    processor->levelRight.base = 0.5f;
    runner.runBlocks (150);

    const float inputLevel = 0.5f / std::sqrt (3.0f) * 7.0f;   // uniform noise's RMS, on the meters' scale
    EXPECT_NEAR (processor->levelLeft.value.load(), inputLevel, 0.05f * inputLevel);
    EXPECT_NEAR (processor->levelRight.value.load(), inputLevel, 0.05f * inputLevel);
    EXPECT_GT (std::abs (processor->levelLeft.value.load() - levelProcessed), 0.2f * inputLevel) << "still the processed level";
    EXPECT_EQ (processor->levelLeft.base.load(), 0.0f);
    EXPECT_EQ (processor->levelRight.base.load(), 0.0f);
}

TEST (SignalChain, ReleasingZeroesTheMeters)
{
    // The audio stops: the meters do not freeze at the last level.
    auto processor = makeProcessor ({});
    processor->prepareToPlay (48000.0, 512);
    BlockRunner (*processor, 2, 512, whiteNoise (0.5f, 3)).runBlocks (20);
    ASSERT_GT (processor->levelLeft.value.load(), 0.1f);

    processor->releaseResources();
    EXPECT_EQ (processor->levelLeft.value.load(), 0.0f);
    EXPECT_EQ (processor->levelRight.value.load(), 0.0f);
}

TEST (SignalChain, SwitchChangesAreNotNoticedWhilePowerIsOff)
{
    auto processor = makeProcessor ({});
    processor->prepareToPlay (48000.0, 256);
    BlockRunner runner (*processor, 2, 256, sine (0.5f, 440.0, 48000.0));
    runner.runBlocks (20);
    ASSERT_EQ (processor->switchCountdown.load(), 0);

    setParameter (*processor, "powerButton", 0.0f);
    runner.runBlocks (10);   // past the 50 ms fade, during which the chain still runs
    setParameter (*processor, "ultraButton", 1.0f);
    runner.runBlocks (3);
    EXPECT_EQ (processor->getLatencySamples(), normalLatencySamples);
    EXPECT_EQ (processor->switchCountdown.load(), 0);

    setParameter (*processor, "powerButton", 1.0f);
    runner.runBlock();
    EXPECT_EQ (processor->switchCountdown.load(), 14);
    runner.runBlocks (7);   // to the swap step
    processor->publishLatency();   // the message thread's turn
    EXPECT_EQ (processor->getLatencySamples(), ultraLatencySamples);
}

namespace
{
/** numSamples of signal through a processor (already prepared) in host blocks of blockSize. */
juce::AudioBuffer<float> render (RizadidivAudioProcessor& p, int blockSize, const Signal& signal, int numSamples)
{
    juce::AudioBuffer<float> out (2, numSamples);
    BlockRunner runner (p, 2, blockSize, signal);
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto& block = runner.runBlock();
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, std::min (blockSize, numSamples - start));
    }
    return out;
}

/** The quietest window of 1024 samples of channel 0, against the same window of the reference. */
double quietestWindowShare (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& reference)
{
    double quietest = 1e9;
    for (int start = 0; start + 1024 <= out.getNumSamples(); start += 1024)
        quietest = std::min (quietest, (double) out.getRMSLevel (0, start, 1024)
                                           / std::max ((double) reference.getRMSLevel (0, start, 1024), 1e-9));
    return quietest;
}
} // namespace

TEST (SignalChain, FirstBlocksAfterPrepareSoundSettledAtEveryHostBlockSize)
{
    // A fresh instance, and one prepared again at another rate after its switches changed while it
    // was unprepared, sound from their first host block like an instance that has been running on
    // silence for two seconds: no switch sequence (fade-out, silence, fade-in) and no gain ramp.
    const double rate = 48000.0;
    const int numSamples = 3 * 16384;
    const Signal input = whiteNoise (0.3f, 11);
    const ProcessorSettings settingsTable[] {
        {},
        { { "OVDButton", 1.0f }, { "ZButton", 1.0f }, { "ultraButton", 1.0f }, { "outPKnob", 4.0f }, { "drymixKnob", 80.0f } },
    };

    for (const auto& settings : settingsTable)
    {
        auto settled = makeProcessor (settings);
        settled->prepareToPlay (rate, 512);
        render (*settled, 512, [] (int, long long) { return 0.0f; }, (int) (2.0 * rate));
        const auto reference = render (*settled, 512, input, numSamples);
        const float tolerance = 1e-3f * peak (reference);

        for (int blockSize : { 512, 2048, 8192, 16384 })
        {
            SCOPED_TRACE (testing::Message() << settings.size() << " settings, block " << blockSize);

            auto fresh = makeProcessor (settings);
            fresh->prepareToPlay (rate, blockSize);
            EXPECT_EQ (fresh->switchCountdown.load(), 0);
            const auto freshOut = render (*fresh, blockSize, input, numSamples);
            EXPECT_GT (quietestWindowShare (freshOut, reference), 0.9);
            EXPECT_LE (maxAbsDifference (freshOut, reference), tolerance);

            // Running at 44.1 kHz with every switch the other way; changed while unprepared.
            auto moved = makeProcessor ({ { "OVDButton", 0.0f }, { "ZButton", 0.0f }, { "ultraButton", 0.0f } });
            moved->prepareToPlay (44100.0, blockSize);
            render (*moved, blockSize, input, 4 * blockSize);
            moved->releaseResources();
            for (const auto& [id, value] : settings)
                setParameter (*moved, id, value);
            moved->prepareToPlay (rate, blockSize);
            EXPECT_EQ (moved->switchCountdown.load(), 0);
            const auto movedOut = render (*moved, blockSize, input, numSamples);
            EXPECT_GT (quietestWindowShare (movedOut, reference), 0.9);
            EXPECT_LE (maxAbsDifference (movedOut, reference), tolerance);
        }
    }
}

TEST (SignalChain, FullyDryOutputIsTheDelayedInputTimesTheOutputTrim)
{
    // The dry copy lags by what the oversampler that runs delays the processed signal: nothing
    // where nothing is oversampled. The reported latency is the same.
    const struct { double rate; bool ultra; int delay; } cases[] {
        { 44100.0, false, normalLatencySamples }, { 44100.0, true, ultraLatencySamples },
        { 48000.0, false, normalLatencySamples }, { 48000.0, true, ultraLatencySamples },
        { 32000.0, false, 0 }, { 32000.0, true, 0 }, { 96000.0, false, 0 }, { 96000.0, true, 0 },
        { 88200.0, true, 0 },
    };
    const float trimDb = -6.0f, trimGain = juce::Decibels::decibelsToGain (trimDb);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, ultra " << c.ultra);
        auto processor = makeProcessor ({ { "drymixKnob", 0.0f }, { "outtrimKnob", trimDb }, { "ultraButton", c.ultra ? 1.0f : 0.0f },
                                          { "intrimKnob", 9.0f }, { "PhaseButton", 1.0f } });   // neither reaches the dry path
        processor->prepareToPlay (c.rate, 480);
        BlockRunner runner (*processor, 2, 480, whiteNoise (0.8f, 3));
        runner.runBlocks (settleBlocks (c.rate, 480));
        EXPECT_EQ (processor->getLatencySamples(), c.delay);

        for (int block = 0; block < 3; ++block)
        {
            const auto start = runner.samplesProcessed();
            auto& out = runner.runBlock();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 480; ++i)
                    ASSERT_NEAR (out.getSample (ch, i), trimGain * runner.inputAt (ch, start + i - c.delay), 1e-6f)
                        << "channel " << ch << " sample " << i;
        }
    }
}

TEST (SignalChain, PhaseInvertsOnlyTheProcessedPath)
{
    for (float drymix : { 100.0f, 0.0f, 50.0f })
    {
        SCOPED_TRACE (drymix);
        auto inverted = makeProcessor ({ { "PhaseButton", 1.0f }, { "drymixKnob", drymix } });
        auto plain = makeProcessor ({ { "drymixKnob", drymix } });
        inverted->prepareToPlay (44100.0, 512);
        plain->prepareToPlay (44100.0, 512);

        const auto input = whiteNoise (0.7f, 11);
        BlockRunner a (*inverted, 2, 512, input);
        // Fully wet, the switch equals feeding the inverted signal; fully dry, it changes nothing.
        BlockRunner b (*plain, 2, 512, drymix == 100.0f ? negated (input) : input);

        float worst = 0.0f, loudest = 0.0f;
        runSideBySide (a, b, 40, [&] (int, auto& outA, auto& outB)
        {
            worst = std::max (worst, maxAbsDifference (outA, outB));
            loudest = std::max (loudest, peak (outB));
        });

        ASSERT_GT (loudest, 0.01f);
        if (drymix == 50.0f)
            EXPECT_GT (worst, 0.01f * loudest);   // half wet: the switch is heard
        else
            EXPECT_LE (worst, 1e-6f * loudest);
    }
}

TEST (SignalChain, MonoLayoutRunsChannelZeroOnlyAndDrivesBothMeters)
{
    auto mono = makeProcessor ({});
    setMono (*mono);
    auto stereo = makeProcessor ({});
    mono->prepareToPlay (44100.0, 300);
    stereo->prepareToPlay (44100.0, 300);

    const auto input = whiteNoise (0.6f, 5);
    BlockRunner a (*mono, 1, 300, input);
    BlockRunner b (*stereo, 2, 300, input);

    runSideBySide (a, b, 40, [&] (int block, auto& outA, auto& outB)
    {
        ASSERT_EQ (std::memcmp (outA.getReadPointer (0), outB.getReadPointer (0), 300 * sizeof (float)), 0) << "block " << block;
        EXPECT_EQ (mono->levelLeft.value.load(), mono->levelRight.value.load());
    });

    EXPECT_GT (mono->levelLeft.value.load(), 0.0f);
}

TEST (SignalChain, AutoGainScalesTheWetSignalByItsLawAndSwitchesAtOnce)
{
    const struct { float driveKnob, factor; } cases[] { { 0.1f, 4.07091f }, { 1.0f, 0.81225f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.driveKnob);
        auto withAutoGain = makeProcessor ({ { "driveKnob", c.driveKnob } });
        auto without = makeProcessor ({ { "driveKnob", c.driveKnob }, { "AGButton", 0.0f } });
        withAutoGain->prepareToPlay (96000.0, 512);
        without->prepareToPlay (96000.0, 512);
        BlockRunner a (*withAutoGain, 2, 512, whiteNoise (0.5f, 2));
        BlockRunner b (*without, 2, 512, whiteNoise (0.5f, 2));
        runSideBySide (a, b, settleBlocks (96000.0, 512));

        auto& outA = a.runBlock();
        auto& outB = b.runBlock();
        for (int i = 0; i < 512; i += 17)
            EXPECT_NEAR (outA.getSample (0, i), c.factor * outB.getSample (0, i), 2e-4f * std::abs (outB.getSample (0, i)) + 1e-6f);

        setParameter (*withAutoGain, "AGButton", 0.0f);   // out in the very next block, no ramp
        EXPECT_LE (maxAbsDifference (a.runBlock(), b.runBlock()), 1e-6f * peak (b.lastInput()));
    }
}

//==============================================================================
namespace
{
/** Gain of the processed signal in each block of a switch sequence, from the block in which the
    change is noticed (countdown 15) to the last fade-in block (countdown 1). */
std::vector<std::pair<float, float>> sequenceRamps()
{
    return { { 1, 1 }, { 1, 1 }, { 1, 1 },
             { 1, 0.75f }, { 0.75f, 0.5f }, { 0.5f, 0.25f }, { 0.25f, 0 },
             { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 },
             { 0, 0.25f }, { 0.25f, 0.5f }, { 0.5f, 0.75f }, { 0.75f, 1 } };
}

/** RMS of a ramp from a to b over a block, relative to the unramped signal. */
double rampRms (std::pair<float, float> ramp, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double g = ramp.first + (double) i * (ramp.second - ramp.first) / n;
        sum += g * g;
    }
    return std::sqrt (sum / n);
}

/** Two default processors at 96 kHz playing the same sine, run past their start-up sequence in
    lockstep: one to flip switches on, one to compare with. */
struct SettledPair
{
    SettledPair()
    {
        switched->prepareToPlay (96000.0, 512);
        reference->prepareToPlay (96000.0, 512);
        runSideBySide (a, b, settleBlocks (96000.0, 512));
    }

    std::unique_ptr<RizadidivAudioProcessor> switched = makeProcessor ({});
    std::unique_ptr<RizadidivAudioProcessor> reference = makeProcessor ({});
    Signal input = sine (0.5f, 750.0, 96000.0);
    BlockRunner a { *switched, 2, 512, input };
    BlockRunner b { *reference, 2, 512, input };
};
} // namespace

TEST (SwitchSequence, UltraFlipAt96kFadesTheProcessedSignalBlockByBlock)
{
    // At 96 kHz the ultra switch changes neither model, delay nor filters: only the sequence acts.
    SettledPair pair;
    auto& [switched, reference, input, a, b] = pair;

    setParameter (*switched, "ultraButton", 1.0f);
    const auto ramps = sequenceRamps();

    runSideBySide (a, b, 15, [&, &switched = switched] (int block, auto& outA, auto& outB)
    {
        SCOPED_TRACE (testing::Message() << "countdown " << 15 - block);
        EXPECT_EQ (switched->switchCountdown.load(), 14 - block);
        EXPECT_EQ (switched->getLatencySamples(), 0);

        if (block < 7)   // before the swap the networks and filters ran alike: sample-exact ramps
        {
            for (int i = 0; i < 512; ++i)
            {
                const float g = ramps[(size_t) block].first + (float) i * (ramps[(size_t) block].second - ramps[(size_t) block].first) / 512.0f;
                ASSERT_NEAR (outA.getSample (0, i), g * outB.getSample (0, i), 1e-5f) << "sample " << i;
            }
        }
        else if (block < 11)
        {
            EXPECT_EQ (outA.getMagnitude (0, 512), 0.0f);
        }
        else   // fading in; the post high-pass restarted at the swap, so compare levels
        {
            EXPECT_NEAR (detrendedRms (outA, 0) / detrendedRms (outB, 0), rampRms (ramps[(size_t) block], 512), 0.03);
        }
    });

    runSideBySide (a, b, 40);
    EXPECT_LE (maxAbsDifference (a.runBlock(), b.runBlock()), 1e-3f * peak (b.lastInput()));
}

TEST (SwitchSequence, AChangeDuringASequenceContinuesFromTheGainThatPlays)
{
    // Ultra on, then back off while the processed signal is silent: no return to full level, but a
    // second swap at once and the fade-in from there. Back on while it fades in: it fades out again
    // from the gain it has reached.
    SettledPair pair;
    auto& [switched, reference, input, a, b] = pair;
    const auto ramps = sequenceRamps();
    // Structured bindings are captured by name (clang 14 cannot capture them in a lambda).
    auto expectSteps = [&, &switched = switched, &a = a, &b = b] (int firstStep, int count)
    {
        runSideBySide (a, b, count, [&] (int block, auto& outA, auto& outB)
        {
            const int step = firstStep - block;
            SCOPED_TRACE (testing::Message() << "countdown " << step);
            EXPECT_EQ (switched->switchCountdown.load(), step - 1);
            EXPECT_NEAR (detrendedRms (outA, 0) / detrendedRms (outB, 0), rampRms (ramps[(size_t) (15 - step)], 512), 0.03);
        });
    };

    setParameter (*switched, "ultraButton", 1.0f);
    runSideBySide (a, b, 8);   // countdown 15 … 8: into the silence
    ASSERT_EQ (switched->switchCountdown.load(), 7);

    setParameter (*switched, "ultraButton", 0.0f);
    expectSteps (8, 6);   // swap again, silent, then fading in: 0 -> 0.25 -> 0.5
    ASSERT_EQ (switched->switchCountdown.load(), 2);

    setParameter (*switched, "ultraButton", 1.0f);
    expectSteps (10, 10);   // 0.5 -> 0.25 -> 0, swap, silent, fading in to 1
    EXPECT_EQ (switched->switchCountdown.load(), 0);
}

TEST (SwitchSequence, EditorStoreOf15RestartsTheSequence)
{
    auto processor = makeProcessor ({});
    processor->prepareToPlay (96000.0, 256);
    BlockRunner runner (*processor, 2, 256, sine (0.5f, 1000.0, 96000.0));
    runner.runBlocks (20);
    ASSERT_EQ (processor->switchCountdown.load(), 0);

    processor->switchCountdown = 15;   // what the editor's ultra switch does
    for (int expected = 14; expected >= 0; --expected)
    {
        auto& out = runner.runBlock();
        EXPECT_EQ (processor->switchCountdown.load(), expected);
        if (expected <= 7 && expected >= 4)   // countdown 8 … 5 were silent
        {
            EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
        }
    }
}

TEST (SwitchSequence, OverdriveFlipLeavesTheDryPartUntouchedAndSwapsModels)
{
    auto switched = makeProcessor ({ { "drymixKnob", 50.0f } });
    auto target = makeProcessor ({ { "drymixKnob", 50.0f }, { "OVDButton", 1.0f } });
    switched->prepareToPlay (96000.0, 512);
    target->prepareToPlay (96000.0, 512);
    const auto input = sine (0.5f, 300.0, 96000.0);
    BlockRunner a (*switched, 2, 512, input);
    BlockRunner c (*target, 2, 512, input);
    runSideBySide (a, c, settleBlocks (96000.0, 512));

    setParameter (*switched, "OVDButton", 1.0f);
    runSideBySide (a, c, 15, [&] (int block, auto& out, auto&)
    {
        const auto start = a.samplesProcessed() - 512;
        if (block >= 7 && block < 11)   // silent processed signal: what is left is the dry half
        {
            for (int i = 0; i < 512; ++i)
                ASSERT_NEAR (out.getSample (1, i), 0.5f * input (1, start + i), 1e-6f) << "block " << block;
        }
    });
    EXPECT_EQ (switched->switchCountdown.load(), 0);

    // Once the level offset has followed, the switched processor sounds like one that started there.
    runSideBySide (a, c, settleBlocks (96000.0, 512));
    EXPECT_LE (maxAbsDifference (a.runBlock(), c.runBlock()), 1e-3f);
}

TEST (SwitchSequence, ImpedanceFlippedOnAndOffWithinThreeBlocksEndsOnTheFirstModel)
{
    auto switched = makeProcessor ({});
    auto reference = makeProcessor ({});
    switched->prepareToPlay (96000.0, 512);
    reference->prepareToPlay (96000.0, 512);
    const auto input = whiteNoise (0.3f, 9);
    BlockRunner a (*switched, 2, 512, input);
    BlockRunner b (*reference, 2, 512, input);
    runSideBySide (a, b, settleBlocks (96000.0, 512));

    setParameter (*switched, "ZButton", 1.0f);
    runSideBySide (a, b, 2);
    EXPECT_EQ (switched->switchCountdown.load(), 13);
    setParameter (*switched, "ZButton", 0.0f);
    runSideBySide (a, b, 1);
    EXPECT_EQ (switched->switchCountdown.load(), 12) << "the sequence goes on: its swap takes the latest choice";

    runSideBySide (a, b, 12 + settleBlocks (96000.0, 512));
    EXPECT_LE (maxAbsDifference (a.runBlock(), b.runBlock()), 1e-3f * peak (b.lastInput()));
}

TEST (SwitchSequence, LatencyFollowsUltraAtTheSwapStep)
{
    // The oversampler, the dry delay and the latency change together, in the first silent block;
    // the host is told on the message thread (publishLatency, which the processor's timer calls).
    auto processor = makeProcessor ({});
    processor->prepareToPlay (48000.0, 128);
    BlockRunner runner (*processor, 2, 128, sine (0.5f, 440.0, 48000.0));
    runner.runBlocks (5);
    EXPECT_EQ (processor->getLatencySamples(), normalLatencySamples);

    for (const auto& [ultra, before, after] : { std::tuple { 1.0f, normalLatencySamples, ultraLatencySamples },
                                                std::tuple { 0.0f, ultraLatencySamples, normalLatencySamples } })
    {
        setParameter (*processor, "ultraButton", ultra);
        for (int countdown = 15; countdown > 8; --countdown)
        {
            runner.runBlock();
            processor->publishLatency();
            EXPECT_EQ (processor->getLatencySamples(), before) << "countdown " << countdown;
        }
        runner.runBlock();
        EXPECT_EQ (processor->getLatencySamples(), before) << "told on the message thread only";
        processor->publishLatency();
        EXPECT_EQ (processor->getLatencySamples(), after);
        runner.runBlocks (7);
    }
}

//==============================================================================
TEST (Meters, FullScaleSineGoesTowards495AndSilenceDecaysBy093)
{
    auto processor = makeProcessor ({ { "drymixKnob", 0.0f } });   // the output is the input itself
    processor->prepareToPlay (96000.0, 480);
    BlockRunner runner (*processor, 2, 480, [] (int channel, long long n)
                        { return channel == 0 ? (float) std::sin (2.0 * juce::MathConstants<double>::pi * n / 96.0) : 0.0f; });
    runner.runBlocks (settleBlocks (96000.0, 480));
    runner.runBlocks (150);
    EXPECT_NEAR (processor->levelLeft.value.load(), 4.95f, 0.02f);
    EXPECT_NEAR (processor->levelRight.value.load(), 0.0f, 1e-3f);

    BlockRunner silence (*processor, 2, 480, [] (int, long long) { return 0.0f; });
    float previous = processor->levelLeft.value.load();
    for (int block = 0; block < 5; ++block)
    {
        silence.runBlock();
        const float now = processor->levelLeft.value.load();
        EXPECT_NEAR (now, 0.93f * previous, 1e-5f);
        previous = now;
    }
}

TEST (Meters, RisingLevelMovesBy5PercentOfTheBlockRms)
{
    auto processor = makeProcessor ({ { "drymixKnob", 0.0f } });
    processor->prepareToPlay (96000.0, 512);
    BlockRunner quiet (*processor, 2, 512, [] (int, long long) { return 0.0f; });
    quiet.runBlocks (settleBlocks (96000.0, 512));
    ASSERT_EQ (processor->levelLeft.value.load(), 0.0f);

    BlockRunner loud (*processor, 2, 512, [] (int channel, long long) { return channel == 0 ? 0.5f : -0.25f; });
    loud.runBlock();
    EXPECT_NEAR (processor->levelLeft.value.load(), 7.0f * 0.05f * 0.5f, 1e-5f);
    EXPECT_NEAR (processor->levelRight.value.load(), 7.0f * 0.05f * 0.25f, 1e-5f);
}

//==============================================================================
TEST (HostFaults, LongerBlocksThanAnnouncedRunInPreparedPieces)
{
    auto faulty = makeProcessor ({});
    auto reference = makeProcessor ({});
    faulty->prepareToPlay (44100.0, 256);
    reference->prepareToPlay (44100.0, 256);
    const auto input = whiteNoise (0.5f, 4);
    juce::MidiBuffer midi;

    long long n = 0;
    for (int block = 0; block < 10; ++block)
    {
        juce::AudioBuffer<float> big (2, 1000), piece (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                big.setSample (ch, i, input (ch, n + i));
        faulty->processBlock (big, midi);

        for (int start = 0; start < 1000; start += 256)
        {
            const int length = std::min (256, 1000 - start);
            piece.setSize (2, length, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    piece.setSample (ch, i, input (ch, n + start + i));
            reference->processBlock (piece, midi);
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (big.getReadPointer (ch, start), piece.getReadPointer (ch), (size_t) length * sizeof (float)), 0);
        }
        n += 1000;
    }
}

TEST (HostFaults, ExtraChannelsAreLeftAloneAndMissingOnesAreSkipped)
{
    auto faulty = makeProcessor ({});
    auto reference = makeProcessor ({});
    faulty->prepareToPlay (48000.0, 512);
    reference->prepareToPlay (48000.0, 512);
    const auto input = whiteNoise (0.5f, 8);
    BlockRunner a (*faulty, 4, 512, input);
    BlockRunner b (*reference, 2, 512, input);

    runSideBySide (a, b, 10, [&] (int, auto& outA, auto& outB)
    {
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (outA.getReadPointer (ch), outB.getReadPointer (ch), 512 * sizeof (float)), 0);
        for (int ch = 2; ch < 4; ++ch)
            ASSERT_EQ (std::memcmp (outA.getReadPointer (ch), a.lastInput().getReadPointer (ch), 512 * sizeof (float)), 0);
    });

    // A mono buffer handed to a stereo-prepared processor: channel 0 is processed, nothing breaks.
    BlockRunner mono (*faulty, 1, 512, input);
    for (int block = 0; block < 10; ++block)
        ASSERT_TRUE (allFinite (mono.runBlock()));
    EXPECT_GT (rms (mono.runBlock(), 0), 0.0);
}

TEST (HostFaults, NonFiniteOrAbsurdSamplesDoNotSpoilTheSound)
{
    // Anything beyond +24 dBFS is not audio: the values just under the old limit of 1000 rang in
    // the filters and networks for a tenth of a second.
    const float badValues[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 999.0f, -999.0f, 16.5f };

    for (bool wholeBlock : { true, false })
    {
        for (float bad : badValues)
        {
            SCOPED_TRACE (testing::Message() << bad << (wholeBlock ? " in every sample" : " in one sample"));
            for (double rate : { 48000.0, 96000.0 })
            {
                auto hit = makeProcessor ({ { "drymixKnob", 70.0f }, { "ultraButton", 1.0f } });
                auto clean = makeProcessor ({ { "drymixKnob", 70.0f }, { "ultraButton", 1.0f } });
                hit->prepareToPlay (rate, 256);
                clean->prepareToPlay (rate, 256);
                const auto input = sine (0.5f, 500.0, rate);
                BlockRunner a (*hit, 2, 256, input);
                BlockRunner b (*clean, 2, 256, input);
                runSideBySide (a, b, 10);

                // The clean processor gets silence where the other gets the bad samples.
                const auto badStart = a.samplesProcessed();
                a.setSignal ([&] (int ch, long long n) { return wholeBlock || n == badStart + 100 ? bad : input (ch, n); });
                b.setSignal ([&] (int ch, long long n) { return wholeBlock || n == badStart + 100 ? 0.0f : input (ch, n); });
                auto& outBad = a.runBlock();
                b.runBlock();
                a.setSignal (input);
                b.setSignal (input);
                EXPECT_TRUE (allFinite (outBad));

                runSideBySide (a, b, 20, [&] (int block, auto& outA, auto& outB)
                {
                    ASSERT_TRUE (allFinite (outA)) << "block " << block << " after the bad one";
                    ASSERT_LE (maxAbsDifference (outA, outB), 1e-5f);
                });
                if (HasFatalFailure())
                    return;
                EXPECT_GT (rms (a.runBlock(), 0), 0.01);
                EXPECT_TRUE (std::isfinite (hit->levelLeft.value.load()));
            }
        }
    }
}

TEST (HostFaults, NonFiniteParameterValueGivesSilenceNotNaNAndRecovers)
{
    auto processor = makeProcessor ({});
    processor->prepareToPlay (48000.0, 512);
    BlockRunner runner (*processor, 2, 512, sine (0.5f, 500.0, 48000.0));
    runner.runBlocks (20);

    parameter (*processor, "outtrimKnob").setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    for (int block = 0; block < 5; ++block)
        ASSERT_TRUE (allFinite (runner.runBlock()));
    EXPECT_TRUE (std::isfinite (processor->levelLeft.value.load()));

    setParameter (*processor, "outtrimKnob", 0.0f);
    for (int block = 0; block < 30; ++block)
        ASSERT_TRUE (allFinite (runner.runBlock()));
    EXPECT_GT (rms (runner.runBlock(), 0), 0.01);
}

TEST (HostFaults, LowSampleRatesKeepTheFiltersStable)
{
    for (double rate : { 8000.0, 22050.0, 32000.0 })
    {
        SCOPED_TRACE (rate);
        auto processor = makeProcessor ({ { "lpKnob", 20000.0f }, { "ultraButton", 1.0f }, { "drymixKnob", 100.0f } });
        processor->prepareToPlay (rate, 512);
        BlockRunner runner (*processor, 2, 512, sine (0.5f, 0.1 * rate, rate));
        double loudest = 0.0;
        for (int block = 0; block < (int) (2.0 * rate / 512); ++block)
        {
            auto& out = runner.runBlock();
            ASSERT_TRUE (allFinite (out));
            loudest = std::max (loudest, rms (out, 0));
        }
        EXPECT_LT (loudest, 10.0);
        EXPECT_GT (rms (runner.runBlock(), 0), 1e-4);
    }
}

//==============================================================================
namespace
{
/** Steady-state peak of a one-pole's output for a unit sine, after a second to settle. */
float onePolePeak (bool highPass, float cutoffHz, double frequencyHz, double rate)
{
    OnePoleTPT filter;
    filter.setSampleRate (rate);
    filter.prepare (1);
    filter.setCutoff (cutoffHz);
    float peakValue = 0.0f;
    const int length = (int) rate;
    for (int n = 0; n < length; ++n)
    {
        const float x = (float) std::cos (2.0 * juce::MathConstants<double>::pi * frequencyHz * n / rate);
        const float y = highPass ? filter.processHighPass (x, 0) : filter.processLowPass (x, 0);
        if (n > length / 2)
            peakValue = std::max (peakValue, std::abs (y));
    }
    return peakValue;
}
} // namespace

TEST (OnePoleTPT, LowAndHighPassHaveTheirFirstOrderResponse)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // Half power at the cut-off (the bilinear form is exact there), full level far on the pass side.
        EXPECT_NEAR (onePolePeak (false, 1000.0f, 1000.0, rate), std::sqrt (0.5f), 2e-3f);
        EXPECT_NEAR (onePolePeak (true, 100.0f, 100.0, rate), std::sqrt (0.5f), 2e-3f);
        EXPECT_NEAR (onePolePeak (false, 8000.0f, 0.0, rate), 1.0f, 1e-4f);
        EXPECT_NEAR (onePolePeak (true, 20.0f, 0.0, rate), 0.0f, 1e-4f);
        EXPECT_NEAR (onePolePeak (true, 20.0f, 5000.0, rate), 1.0f, 1e-3f);
        // Ten times the cut-off: about -20 dB.
        EXPECT_NEAR (onePolePeak (false, 500.0f, 5000.0, rate), 0.1f, 0.01f);
    }

    OnePoleTPT stereo;
    stereo.setSampleRate (48000.0);
    stereo.prepare (2);
    stereo.setCutoff (1000.0f);
    stereo.processLowPass (1.0f, 0);
    EXPECT_EQ (stereo.state[1], 0.0f);   // each channel keeps its own state
    stereo.reset();
    EXPECT_EQ (stereo.state[0], 0.0f);
}

// The block form with its shortcuts (a copied second channel, skipped silence) against the
// sample-by-sample form, bit for bit, with either polarity and with silence of either sign.
TEST (OnePoleTPT, BlockFormMatchesTheSampleBySampleFormBitForBit)
{
    const auto makePair = []
    {
        std::array<OnePoleTPT, 2> pair;
        for (auto& f : pair)
        {
            f.setSampleRate (96000.0);
            f.prepare (2);
        }
        // Short time constants, so that silence and the cycle settle within the test.
        pair[0].setCutoff (3000.0f);   // high-pass
        pair[1].setCutoff (5000.0f);   // low-pass
        return pair;
    };
    auto ours = makePair(), reference = makePair();
    const juce::ScopedNoDenormals noDenormals;   // as on the audio thread

    std::minstd_rand random (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    enum Kind { different, same, positiveZeros, negativeZeros, alternatingZeros };
    int differences = 0;

    constexpr int blockSize = 65;   // odd, so that cycles end part-way through blocks
    long long n = 0;

    for (const auto kind : { different, same, positiveZeros, different, negativeZeros, same, negativeZeros, positiveZeros,
                             alternatingZeros, different, alternatingZeros })
        for (const float polarity : { 1.0f, -1.0f })
            for (int b = 0; b < 40; ++b)
            {
                float block[2][blockSize];
                for (int i = 0; i < blockSize; ++i, ++n)
                {
                    const float l = kind == positiveZeros ? 0.0f : kind == negativeZeros ? -0.0f
                                  : kind == alternatingZeros ? (n % 2 == 0 ? 0.0f : -0.0f) : uniform (random);
                    block[0][i] = l;
                    block[1][i] = kind == different ? uniform (random) : l;
                }

                float expected[2][blockSize];
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        expected[ch][i] = reference[1].processLowPass (reference[0].processHighPass (polarity * block[ch][i], ch), ch);

                float* channels[] { block[0], block[1] };
                highThenLowPass (ours[0], ours[1], channels, 2, blockSize, polarity);
                differences += std::memcmp (block, expected, sizeof (block)) != 0;
            }

    EXPECT_EQ (differences, 0);
    for (int f = 0; f < 2; ++f)
        EXPECT_EQ (std::memcmp (ours[(size_t) f].state.data(), reference[(size_t) f].state.data(), 2 * sizeof (float)), 0);
}

//==============================================================================
// Our oversampler must compute exactly what JUCE's does, in normal mode (2x, polyphase IIR) and in
// ultra (4x, equiripple FIR), shortcuts included: equal channels computed once, and settled blocks
// (silence, or the cycle the network settles into) repeating their cycle.
TEST (HalfBandOversampler, MatchesJuceOversamplingBitForBit)
{
    using Juce = juce::dsp::Oversampling<float>;
    for (const auto& [design, juceDesign, stages] : { std::tuple { HalfBandOversampler::Design::polyphaseIIR, Juce::filterHalfBandPolyphaseIIR, 1 },
                                                      { HalfBandOversampler::Design::equirippleFIR, Juce::filterHalfBandFIREquiripple, 2 } })
    {
        SCOPED_TRACE (stages);
        constexpr int maxBlock = 512;
        Juce reference (2, (size_t) stages, juceDesign, false, true);
        reference.initProcessing (maxBlock);
        HalfBandOversampler ours;
        ours.prepare (design, stages, 2, maxBlock);
        EXPECT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());

        // What runs between up and down: a nonlinearity plus a small cycle of 11 steps, so that
        // silence in gives what the network gives in silence: not zero, but a short repeating cycle.
        long long upsampledIndex = 0;
        const auto network = [&] (juce::dsp::AudioBlock<float> block)
        {
            for (size_t i = 0; i < block.getNumSamples(); ++i, ++upsampledIndex)
                for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
                    block.setSample ((int) ch, (int) i, std::tanh (3.0f * block.getSample ((int) ch, (int) i))
                                                            + 1.0e-4f * (float) (upsampledIndex % 11));
        };

        enum Kind { different, same, silent, leftOnly, sameThenDifferent };
        const std::tuple<Kind, int, int> parts[] { { different, 40, 512 }, { same, 30, 256 }, { silent, 400, 512 },
                                                   { leftOnly, 20, 100 }, { silent, 300, 37 }, { same, 10, 1 },
                                                   { sameThenDifferent, 10, 64 }, { silent, 200, 512 } };
        std::minstd_rand random (7);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        juce::AudioBuffer<float> forReference (2, maxBlock), forOurs (2, maxBlock);
        int blocks = 0, differences = 0;

        for (const auto& [kind, count, blockSize] : parts)
            for (int b = 0; b < count; ++b, ++blocks)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const float l = kind == silent ? 0.0f : uniform (random);
                    const float r = kind == different ? uniform (random) : kind == same ? l : kind == leftOnly ? 0.0f
                                                                         : (i < blockSize / 2 ? l : -l);
                    forReference.setSample (0, i, l);
                    forReference.setSample (1, i, r);
                }
                forOurs.makeCopyOf (forReference);

                juce::dsp::AudioBlock<float> referenceBlock (forReference.getArrayOfWritePointers(), 2, (size_t) blockSize);
                juce::dsp::AudioBlock<float> ourBlock (forOurs.getArrayOfWritePointers(), 2, (size_t) blockSize);
                const auto startIndex = upsampledIndex;
                network (reference.processSamplesUp (referenceBlock));
                upsampledIndex = startIndex;
                network (ours.processSamplesUp (ourBlock));
                reference.processSamplesDown (referenceBlock);
                ours.processSamplesDown (ourBlock);

                for (int ch = 0; ch < 2; ++ch)
                    differences += std::memcmp (forReference.getReadPointer (ch), forOurs.getReadPointer (ch), sizeof (float) * (size_t) blockSize) != 0;
            }

        EXPECT_EQ (differences, 0) << "of " << 2 * blocks << " channel blocks";

        // After a reset both start from silence again.
        reference.reset();
        ours.reset();
        forReference.clear();
        forReference.setSample (0, 0, 1.0f);
        forOurs.makeCopyOf (forReference);
        juce::dsp::AudioBlock<float> referenceBlock (forReference), ourBlock (forOurs);
        reference.processSamplesUp (referenceBlock);
        ours.processSamplesUp (ourBlock);
        reference.processSamplesDown (referenceBlock);
        ours.processSamplesDown (ourBlock);
        EXPECT_EQ (std::memcmp (forReference.getReadPointer (0), forOurs.getReadPointer (0), sizeof (float) * maxBlock), 0);
    }
}

// Both uses of our biquad against JUCE's filter: float in blocks (states snapped to zero after
// each block) and double sample by sample, with the shortcuts taken on equal channels, silence and
// a cycle of five that ends part-way through blocks.
TEST (StereoBiquad, MatchesJuceIirFilterBitForBit)
{
    StereoBiquad<float, true> ourLowPass;
    StereoBiquad<double, false> ourHighPass;
    ourLowPass.coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass (48000.0, 15000.0f);
    ourHighPass.coefficients = juce::dsp::IIR::Coefficients<double>::makeHighPass (96000.0, 20.0);
    juce::dsp::IIR::Filter<float> lowPass[2];
    juce::dsp::IIR::Filter<double> highPass[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        lowPass[ch].coefficients = ourLowPass.coefficients;
        highPass[ch].coefficients = ourHighPass.coefficients;
    }

    enum Kind { different, same, silent, cycleOfFive };
    std::minstd_rand random (5);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    long long n = 0;
    int differences = 0;

    for (const auto& [kind, blocks, blockSize] : { std::tuple { different, 20, 512 }, { same, 20, 37 }, { silent, 400, 512 },
                                                    { cycleOfFive, 400, 37 }, { different, 5, 1 }, { cycleOfFive, 200, 512 } })
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> input (2, blockSize);
            for (int i = 0; i < blockSize; ++i, ++n)
            {
                const float l = kind == silent ? 0.0f : kind == cycleOfFive ? 1.0e-3f * (float) (n % 5) : uniform (random);
                input.setSample (0, i, l);
                input.setSample (1, i, kind == different ? uniform (random) : l);
            }

            juce::AudioBuffer<float> oursLow (input), oursHigh (input), theirsLow (input), theirsHigh (input);
            ourLowPass.process (oursLow);
            ourHighPass.process (oursHigh);
            for (int ch = 0; ch < 2; ++ch)
            {
                juce::dsp::AudioBlock<float> block (theirsLow.getArrayOfWritePointers() + ch, 1, (size_t) blockSize);
                lowPass[ch].process (juce::dsp::ProcessContextReplacing<float> (block));
                for (int i = 0; i < blockSize; ++i)
                    theirsHigh.setSample (ch, i, (float) highPass[ch].processSample ((double) theirsHigh.getSample (ch, i)));

                for (const auto& [ours, theirs] : { std::pair { &oursLow, &theirsLow }, { &oursHigh, &theirsHigh } })
                    differences += std::memcmp (ours->getReadPointer (ch), theirs->getReadPointer (ch), sizeof (float) * (size_t) blockSize) != 0;
            }
        }

    EXPECT_EQ (differences, 0);
}

//==============================================================================
// The stereo network stage steps both channels' networks together, runs one network for a mono
// source and skips steps at a fixed point in silence; none of that may change a bit of the sound.
// Each channel of a stereo instance must sound exactly like a mono instance fed that channel.
TEST (StereoNetworks, EachChannelSoundsExactlyLikeAMonoInstanceOfIt)
{
    // Stereo music, then the same signal on both channels, silence, one channel silent, a model
    // switch (fade, swap while silent, fade back) and an ultra switch, at each of the three
    // network rates (2x, 4x, host rate); in ultra at 48 kHz the networks run at a rate ratio of
    // 2, at 44.1 kHz at 1.8375.
    struct Part { int blocks; int kind; const char* parameter; float value; };
    enum { stereo, mono, silence, leftOnly };
    const Part parts[] {
        { 20, stereo, nullptr, 0.0f },   { 20, mono, nullptr, 0.0f },    { 120, silence, nullptr, 0.0f },
        { 10, leftOnly, nullptr, 0.0f }, { 20, mono, "OVDButton", 1.0f }, { 120, silence, nullptr, 0.0f },
        { 20, stereo, "ultraButton", 1.0f }, { 20, mono, "ZButton", 1.0f }, { 120, silence, nullptr, 0.0f },
        { 20, mono, nullptr, 0.0f },
    };

    for (double rate : { 48000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        constexpr int blockSize = 256;
        RizadidivAudioProcessor stereoInstance, monoLeft, monoRight;
        setMono (monoLeft);
        setMono (monoRight);
        for (auto* p : { &stereoInstance, &monoLeft, &monoRight })
            p->prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> both (2, blockSize), left (1, blockSize), right (1, blockSize);
        juce::MidiBuffer midi;
        long long n = 0;
        int differences = 0;

        for (const auto& part : parts)
        {
            if (part.parameter != nullptr)
                for (auto* p : { &stereoInstance, &monoLeft, &monoRight })
                    setParameter (*p, part.parameter, part.value);

            for (int b = 0; b < part.blocks; ++b, n += blockSize)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const double t = (double) (n + i) / rate;
                    const float l = 0.4f * (float) (std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t) * std::exp (-3.0 * std::fmod (t, 0.5)));
                    const float r = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 167.0 * t + 1.0);
                    const float leftSample = part.kind == silence ? 0.0f : l;
                    const float rightSample = part.kind == stereo ? r : part.kind == mono ? l : 0.0f;
                    both.setSample (0, i, leftSample);
                    both.setSample (1, i, rightSample);
                    left.setSample (0, i, leftSample);
                    right.setSample (0, i, rightSample);
                }
                stereoInstance.processBlock (both, midi);
                monoLeft.processBlock (left, midi);
                monoRight.processBlock (right, midi);

                differences += std::memcmp (both.getReadPointer (0), left.getReadPointer (0), sizeof (float) * blockSize) != 0;
                differences += std::memcmp (both.getReadPointer (1), right.getReadPointer (0), sizeof (float) * blockSize) != 0;
            }
        }
        EXPECT_EQ (differences, 0) << "blocks whose output differs from the mono instance's";
    }
}
