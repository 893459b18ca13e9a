// The processor as a host sees it: parameters, constant answers, layouts, life cycle, saved state.

#include "EngineTestSupport.h"
#include "engine/SampleRateLimits.h"
#include "engine/SerialisedTreeCheck.h"
#include "presets/PresetManager.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <thread>

using namespace quorvex_test;

namespace
{
// One row of the expected parameter table. isSwitch means the parameter must be a
// juce::AudioParameterBool. For switches, interval is listed but never compared, because the loop
// below checks the step only for non-switches.
struct ExpectedParameter
{
    // The parameter ID a host stores in its sessions. The expected parameters are matched to the
    // processor's list by position, not looked up by this ID.
    const char* id;
    // Compared with getName (100), so a name longer than 100 characters would fail the comparison.
    const char* name;
    // Compared with getLabel(). It is empty for a plain factor and for switches, so the shown text
    // has no unit behind it.
    const char* unit;
    // True exactly when the parameter is an AudioParameterBool; the test fails both ways.
    bool isSwitch;
    // All four values are in plain units, not normalised 0..1. For example, the Low-Pass default
    // of 20000 Hz equals its maximum.
    float min, max, interval, defaultValue;
};

// Names as the window's legends read; units as hosts show them behind the value.
const ExpectedParameter hostOrder[] {
    { "intrimKnob",  "In Trim",   "dB", false, -12.0f,   12.0f,    0.1f,  0.0f },
    { "outtrimKnob", "Out Trim",  "dB", false, -12.0f,   12.0f,    0.1f,  0.0f },
    { "drymixKnob",  "Dry/Wet",   "%",  false,   0.0f,  100.0f,    0.01f, 100.0f },
    { "driveKnob",   "Bias",      "",   false,   0.1f,    1.0f,    0.01f, 0.1f },
    { "outPKnob",    "Output",    "dB", false, -12.0f,   12.0f,    0.01f, 0.0f },
    { "lpKnob",      "Low-Pass",  "Hz", false, 8000.0f, 20000.0f,  1.0f,  20000.0f },
    { "hpKnob",      "High-Pass", "Hz", false,  20.0f,   110.0f,   1.0f,  20.0f },
    { "ultraButton", "Ultra",     "",   true,    0.0f,    1.0f,    1.0f,  0.0f },
    { "powerButton", "Power",     "",   true,    0.0f,    1.0f,    1.0f,  1.0f },
    { "OVDButton",   "Overdrive", "",   true,    0.0f,    1.0f,    1.0f,  0.0f },
    { "ZButton",     "Impedance", "",   true,    0.0f,    1.0f,    1.0f,  0.0f },
    { "AGButton",    "Auto Gain", "",   true,    0.0f,    1.0f,    1.0f,  1.0f },
    { "PhaseButton", "Phase",     "",   true,    0.0f,    1.0f,    1.0f,  0.0f },
};

/** Counts the processor's own processBlock calls and what they were given. */
class CountingProcessor : public RizadidivAudioProcessor
{
public:
    using RizadidivAudioProcessor::processBlock;
    // Records what the block looked like, then runs the real chain. Calls made from inside
    // prepareToPlay reach this override too, because processBlock is virtual. That lets the
    // warm-up test count them. The using-declaration above keeps the base class's other
    // processBlock overloads from being hidden.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++calls;
        lastNumSamples = buffer.getNumSamples();
        lastNumChannels = buffer.getNumChannels();
        // getMagnitude gives the peak absolute sample over all channels. It is read before the
        // base call, which changes the buffer. The &= makes one non-silent block clear the flag
        // for good.
        allCallsOnSilence &= buffer.getMagnitude (0, buffer.getNumSamples()) == 0.0f;
        // Forwarded last, so the counters describe the block as the caller passed it in, not as
        // processed.
        RizadidivAudioProcessor::processBlock (buffer, midi);
    }

    // Public and plain so a test can read them and reset them between prepares, as the "again"
    // case does with calls = 0.
    int calls = 0, lastNumSamples = 0, lastNumChannels = 0;
    // Starts true, so a processor that is never called still reads as having had only silence.
    bool allCallsOnSilence = true;
};

// Flushes the parameter values into the tree, then serialises it. Without the flush, values set
// just before saving could be missing from the bytes.
juce::MemoryBlock saveState (RizadidivAudioProcessor& p)
{
    // The framework copies parameter values into the tree on its own timer; copyState() does it now.
    p.valueTreeState->copyState();
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Normalised 0..1 values in the processor's parameter order. Whole vectors are compared exactly,
// so even a tiny move such as 0.887 to 1.0 shows up.
std::vector<float> allParameterValues (RizadidivAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (param->getValue());
    return values;
}
} // namespace

//==============================================================================
TEST (Parameters, HostOrderIdsNamesRangesDefaultsAndUnits)
{
    RizadidivAudioProcessor processor;
    const auto& params = processor.getParameters();
    // Thirteen matches the rows of hostOrder. ASSERT ends the test here, so the loop can never
    // index past the table.
    ASSERT_EQ (params.size(), 13);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& expected = hostOrder[i];
        // Tags each failure inside this iteration with the parameter ID.
        SCOPED_TRACE (expected.id);
        // The cast is needed to reach the ID, range and category. If it yields null, ASSERT_NE
        // returns from the whole test.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterID(), expected.id);
        // A version hint of 0 is checked for every parameter.
        EXPECT_EQ (p->getVersionHint(), 0);
        // A maximum length of 100 asks for the full name, so a shortened name cannot pass.
        EXPECT_EQ (p->getName (100), expected.name);
        EXPECT_EQ (p->getLabel(), expected.unit);
        // The parameter is a bool exactly when the table marks it as a switch.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr, expected.isSwitch);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.min);
        EXPECT_FLOAT_EQ (range.end, expected.max);
        // A skew of 1 means the 0..1 mapping is linear over the whole range.
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // Switches have no meaningful step or category to check, so only knobs reach these two
        // expectations.
        if (! expected.isSwitch)
        {
            EXPECT_FLOAT_EQ (range.interval, expected.interval);
            EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        }

        // A fresh processor sits at its defaults, so its current plain value must equal the
        // table's default.
        EXPECT_FLOAT_EQ (plainValue (processor, expected.id), expected.defaultValue);
        // The default is also checked through the normalised default. This catches a default
        // stored wrongly in 0..1 terms even when the current value happens to be right.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), expected.defaultValue);
    }
}

TEST (Parameters, FloatsSnapToTheirStep)
{
    RizadidivAudioProcessor processor;
    // Each value lies between two steps and must land on the nearest one. hpKnob has step 1, so
    // 33.6 gives 34. intrimKnob has step 0.1, so 1.23 gives 1.2. lpKnob has step 1, so 8123.4
    // gives 8123. driveKnob has step 0.01, so 0.456 gives 0.46.
    const struct { const char* id; float set, expected; } cases[] {
        { "hpKnob", 33.6f, 34.0f },
        { "intrimKnob", 1.23f, 1.2f },
        { "drymixKnob", 12.345f, 12.35f },
        { "lpKnob", 8123.4f, 8123.0f },
        { "driveKnob", 0.456f, 0.46f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        setParameter (processor, c.id, c.set);
        // The tolerance of 1e-4 absorbs float error, since values such as 1.2 and 12.35 are not
        // exact in binary.
        EXPECT_NEAR (plainValue (processor, c.id), c.expected, 1e-4f);
    }
}

TEST (Parameters, TextsHaveOneNumberOfDecimalsPerUnitAndHostsShowTheUnit)
{
    RizadidivAudioProcessor processor;

    // What a host shows: the value text, then the unit label.
    const struct { const char* id; float value; const char* shown; } texts[] {
        { "intrimKnob",  3.4f,    "3.4 dB" },
        { "intrimKnob",  -12.0f,  "-12.0 dB" },
        { "outtrimKnob", 0.0f,    "0.0 dB" },
        { "outPKnob",    0.7f,    "0.7 dB" },      // the same decimals as the trims, whatever its step
        { "outPKnob",    -0.04f,  "0.0 dB" },      // never "-0.0"
        { "outPKnob",    1.26f,   "1.3 dB" },
        { "drymixKnob",  100.0f,  "100 %" },
        { "drymixKnob",  12.35f,  "12 %" },
        { "driveKnob",   0.1f,    "0.10" },        // a plain factor: no unit
        { "driveKnob",   0.55f,   "0.55" },
        { "lpKnob",      20000.0f, "20000 Hz" },
        { "lpKnob",      8123.0f,  "8123 Hz" },
        { "hpKnob",      20.0f,   "20 Hz" },
        { "ultraButton", 0.0f,    "Off" },         // switches: no unit
        { "PhaseButton", 1.0f,    "On" },
    };

    for (const auto& c : texts)
    {
        auto& p = parameter (processor, c.id);
        // getText takes a normalised value, hence convertTo0to1. trimEnd removes the space left
        // when the label is empty. For example, driveKnob at 0.1 gives "0.10" + " " + "", which
        // becomes "0.10".
        const auto shown = (p.getText (p.convertTo0to1 (c.value), 100) + " " + p.getLabel()).trimEnd();
        EXPECT_EQ (shown, c.shown) << c.id << " at " << c.value;
    }

    // What a host's text field (or the window's) may send.
    const struct { const char* id; const char* typed; float value; } typed[] {
        { "intrimKnob",  "3.4 dB",   3.4f },
        { "intrimKnob",  "+2.5",     2.5f },
        { "intrimKnob",  "-6",       -6.0f },
        { "intrimKnob",  "1,5",      1.5f },        // a decimal comma
        { "intrimKnob",  "40",       12.0f },       // beyond the range: the end
        { "drymixKnob",  "50 %",     50.0f },
        { "lpKnob",      "8k",       8000.0f },
        { "lpKnob",      "12.5 kHz", 12500.0f },
        { "lpKnob",      "9000 Hz",  9000.0f },
        { "hpKnob",      "65",       65.0f },
        { "driveKnob",   "0.55",     0.55f },
    };

    for (const auto& c : typed)
    {
        auto& p = parameter (processor, c.id);
        // getValueForText answers in 0..1 and convertFrom0to1 turns that back into plain units.
        // "40" on In Trim, whose range is -12..12, comes back as the end value, 12. The tolerance
        // of 1e-3 covers unit suffixes such as "12.5 kHz" scaled to 12500.
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (c.typed)), c.value, 1.0e-3f) << c.id << " from \"" << c.typed << "\"";
    }

    auto& phase = parameter (processor, "PhaseButton");
    // The switch texts must parse to exactly 1 and 0, not just to values that read as on or off.
    EXPECT_EQ (phase.getValueForText ("On"), 1.0f);
    EXPECT_EQ (phase.getValueForText ("Off"), 0.0f);

    // Feeds the parsed text in the way a host's text entry would, so parsing and setting are
    // checked together.
    phase.setValueNotifyingHost (phase.getValueForText ("On"));
    EXPECT_EQ (plainValue (processor, "PhaseButton"), 1.0f);
    EXPECT_EQ (phase.getCurrentValueAsText(), "On");
}

//==============================================================================
TEST (HostAnswers, NameTailMidiProgramsAndEditor)
{
    RizadidivAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Quorvex");
    // A tail of zero means hosts may stop calling the processor as soon as their input ends.
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    // The programs (Default, then the factory bank) are checked in FactoryPresetTests.
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // Renaming is ignored, so the program list stays as the processor defines it.
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_TRUE (processor.hasEditor());
    // No parameter is offered to the host as a bypass, so hosts use their own bypass and leave
    // powerButton to the user.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    // Two inputs and two outputs come from the default stereo buses, checked by their names.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // Before any prepare no latency is reported, even though a prepared instance reports 3 at 48
    // kHz with its default switches.
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (HostAnswers, OnlyMonoToMonoAndStereoToStereo)
{
    RizadidivAudioProcessor processor;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    // Only layouts whose input set equals the output set, and only mono or stereo, are accepted.
    // Mixed, LCR, quadraphonic and disabled layouts are all refused.
    const struct { juce::AudioChannelSet in, out; bool accepted; } cases[] {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
        { juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR(), false },
        { juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic(), false },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::disabled(), false },
    };

    for (const auto& c : cases)
    {
        // One input bus and one output bus, the same shape as the processor's own bus setup.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

//==============================================================================
TEST (Lifecycle, UnpreparedOrReleasedProcessorLeavesTheBufferAndMetersAlone)
{
    RizadidivAudioProcessor processor;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    // Fills the buffer with a non-silent signal, runs one block and requires the output to be
    // bit-identical to the input and the left meter to be unchanged.
    auto fillAndCheck = [&]
    {
        // The "+ ch" offsets the phase per channel, so a swapped or copied channel would also
        // change the bytes.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.1f * (float) i + (float) ch));
        juce::AudioBuffer<float> before;
        before.makeCopyOf (buffer);
        // levelLeft.value is atomic and is read with load(), as the editor would read it from
        // another thread.
        const float meterBefore = processor.levelLeft.value.load();

        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (before.getReadPointer (ch), buffer.getReadPointer (ch), 256 * sizeof (float)), 0);
        EXPECT_EQ (processor.levelLeft.value.load(), meterBefore);
    };

    // The first case: a processor that has never been prepared.
    fillAndCheck();   // never prepared

    // Running prepared audio first lifts the meter above zero. The second fillAndCheck then shows
    // that a released processor leaves a non-zero meter as it was, rather than clearing it or
    // updating it.
    processor.prepareToPlay (48000.0, 256);
    BlockRunner (processor, 2, 256, sine (0.8f, 440.0, 48000.0)).runBlocks (20);
    ASSERT_GT (processor.levelLeft.value.load(), 0.0f);

    // Released, the processor must behave as if it had never been prepared.
    processor.releaseResources();
    fillAndCheck();
}

TEST (Lifecycle, PrepareWithAnUnusableRateLeavesTheProcessorUnprepared)
{
    // Above the highest rate we run at, everything sized by the rate would take minutes and
    // gigabytes (4 GHz: 264 s).
    const double badRates[] { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              quorvex::SampleRateLimits::maximumHz + 1.0, 2147483647.0, 4e9, 1e300 };

    // A fresh processor for each bad rate, so one misuse cannot carry over into the next case.
    for (double rate : badRates)
    {
        SCOPED_TRACE (rate);
        // Prepared properly first (Ultra on, so that there is a latency to drop), then misused.
        RizadidivAudioProcessor processor;
        // Ultra is switched on before the first prepare so that a non-zero latency exists, and
        // losing it shows the bad prepare took effect.
        setParameter (processor, "ultraButton", 1.0f);
        processor.prepareToPlay (48000.0, 256);
        // If this failed, the latency check after the bad prepare could not tell anything apart,
        // so the test stops.
        ASSERT_GT (processor.getLatencySamples(), 0);

        processor.prepareToPlay (rate, 256);
        // A latency of zero shows the bad prepare discarded the earlier 48 kHz setup instead of
        // keeping it.
        EXPECT_EQ (processor.getLatencySamples(), 0);

        // The sine is generated at 48 kHz only as test input. The processor has no usable rate at
        // this point.
        BlockRunner runner (processor, 2, 256, sine (0.8f, 440.0, 48000.0));
        for (int block = 0; block < 3; ++block)
        {
            // Each of three blocks must pass through bit for bit, the same pass-through as an
            // unprepared processor.
            auto& out = runner.runBlock();
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (out.getReadPointer (ch), runner.lastInput().getReadPointer (ch), 256 * sizeof (float)), 0);
        }

        // A proper prepare afterwards brings the chain back.
        processor.prepareToPlay (48000.0, 256);
        // Twenty blocks give the meter time to rise after the chain is rebuilt.
        runner.runBlocks (20);
        EXPECT_GT (processor.levelLeft.value.load(), 0.0f);
        // allFinite checks that the recovered chain produces no NaN or infinity.
        EXPECT_TRUE (allFinite (runner.runBlock()));
    }

    // The highest rate itself runs.
    RizadidivAudioProcessor highest;
    // maximumHz itself must be accepted, so the limit is inclusive. badRates starts refusing at
    // maximumHz + 1.
    highest.prepareToPlay (quorvex::SampleRateLimits::maximumHz, 256);
    BlockRunner runner (highest, 2, 256, sine (0.8f, 440.0, quorvex::SampleRateLimits::maximumHz));
    runner.runBlocks (20);
    EXPECT_GT (highest.levelLeft.value.load(), 0.0f);
    EXPECT_TRUE (allFinite (runner.runBlock()));
}

// The expected counts are the fewest blocks that cover 5000 samples. With 64-sample blocks, 78
// blocks give 4992 samples, so 79 are needed. With 4999-sample blocks, two are needed. With 5000
// samples or more, one is enough.
TEST (Lifecycle, WarmUpRunsTheChainOnSilenceBeforeTheFirstHostBlock)
{
    // Prepare settles on the switches as they are: no switch sequence is left for the host's blocks,
    // whatever the switches and however few blocks the warm-up has.
    const struct { int blockSize, expectedCalls; } cases[] {
        { 512, 10 }, { 64, 79 }, { 4999, 2 }, { 5000, 1 }, { 8192, 1 },
    };

    for (const auto& c : cases)
    {
        // Each block size is run with the switches off and on, and both give the same count, so
        // the warm-up length does not depend on the switches.
        for (bool switchesOn : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.blockSize << ", switches on " << switchesOn);
            CountingProcessor processor;
            // Overdrive, Impedance and Ultra are all set before prepare, so prepare has to settle
            // on them itself.
            for (const auto* id : { "OVDButton", "ZButton", "ultraButton" })
                setParameter (processor, id, switchesOn ? 1.0f : 0.0f);
            processor.prepareToPlay (44100.0, c.blockSize);
            EXPECT_EQ (processor.calls, c.expectedCalls);
            // Every warm-up block has the prepared size and two channels, like the host's blocks
            // will.
            EXPECT_EQ (processor.lastNumSamples, c.blockSize);
            EXPECT_EQ (processor.lastNumChannels, 2);
            // The warm-up must feed only silence into the chain.
            EXPECT_TRUE (processor.allCallsOnSilence);
            // A countdown of zero means no switch sequence is pending when the host's first block
            // arrives.
            EXPECT_EQ (processor.switchCountdown.load(), 0);
        }
    }

    // Preparing again, with the switches changed while unprepared, starts no sequence either.
    CountingProcessor again;
    again.prepareToPlay (44100.0, 512);
    again.releaseResources();
    // The switches change while the processor is unprepared, so no audio thread sees them change.
    setParameter (again, "OVDButton", 1.0f);
    setParameter (again, "ultraButton", 1.0f);
    // The counter is reset so that only the second prepare's warm-up is counted.
    again.calls = 0;
    again.prepareToPlay (48000.0, 512);
    // Ten blocks at 48 kHz with 512 samples, the same count as at 44.1 kHz.
    EXPECT_EQ (again.calls, 10);
    EXPECT_EQ (again.switchCountdown.load(), 0);
    // A host block after prepare must not start a sequence either, because prepare already settled
    // on the new switch values.
    BlockRunner (again, 2, 512, sine (0.5f, 440.0, 48000.0)).runBlock();
    EXPECT_EQ (again.switchCountdown.load(), 0);

    CountingProcessor idle;
    // A block size of 0 runs no warm-up at all, rather than any blocks of zero samples.
    idle.prepareToPlay (44100.0, 0);
    EXPECT_EQ (idle.calls, 0);
}

TEST (Lifecycle, PrepareReportsTheLatencyOfTheOversamplerThatRuns)
{
    // JUCE 7.0.5's 2x polyphase IIR delays by 3 samples, its 4x FIR by 38; elsewhere nothing is
    // oversampled and nothing delayed.
    const struct { double rate; bool ultra; int latency; } cases[] {
        { 44100.0, true, 38 }, { 48000.0, true, 38 }, { 32000.0, true, 0 },
        { 44100.0, false, 3 }, { 48000.0, false, 3 }, { 96000.0, true, 0 }, { 88200.0, true, 0 }, { 22050.0, false, 0 },
    };

    // Each rate gets a new processor with Ultra set before prepare, so no switch sequence is
    // involved. Only prepare's own latency is seen.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        RizadidivAudioProcessor processor;
        setParameter (processor, "ultraButton", c.ultra ? 1.0f : 0.0f);
        processor.prepareToPlay (c.rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), c.latency);
    }

    // A host that changes the rate of an ultra-mode instance gets the latency of the new rate.
    RizadidivAudioProcessor moved;
    setParameter (moved, "ultraButton", 1.0f);
    // The same instance is re-prepared at changing rates. The latency must follow each prepare,
    // including back from 0 to 38 at 48 kHz.
    for (const auto& [rate, latency] : { std::pair { 44100.0, 38 }, { 96000.0, 0 }, { 48000.0, 38 }, { 192000.0, 0 } })
    {
        moved.prepareToPlay (rate, 256);
        EXPECT_EQ (moved.getLatencySamples(), latency) << rate;
    }
}

TEST (Lifecycle, TheMessageThreadTellsTheHostOfALatencyChangedWhileAudioRuns)
{
    // An Ultra flip changes the latency at the swap step of its switch sequence, on the audio
    // thread, which only records it: the processor's timer tells the host on the message thread.
    struct Host : juce::AudioProcessorListener
    {
        // Parameter changes are of no interest here.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        // Only a latency-change notice is recorded. The latency is read inside the callback, so
        // told holds what a host would read at the moment it is told.
        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
            {
                told = p->getLatencySamples();
                // Records which thread delivered the notice, to check afterwards that it was the
                // message thread.
                toldOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            }
        }
        // -1 marks "not told", a value apart from the 3 and 38 this test expects.
        int told = -1;
        bool toldOnMessageThread = false;
    } host;

    RizadidivAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    // The listener is added after prepare, so a report made by the prepare itself is not counted.
    processor.addListener (&host);
    // Three samples is the reported latency at 48 kHz with Ultra off.
    ASSERT_EQ (processor.getLatencySamples(), 3);

    // The audio runs on a thread of its own, as in a host.
    setParameter (processor, "ultraButton", 1.0f);
    // The thread runs 16 blocks and is joined before any check, so every audio-thread effect has
    // happened by the time the expectations run.
    std::thread audio ([&] { BlockRunner (processor, 2, 256, sine (0.5f, 440.0, 48000.0)).runBlocks (16); });
    audio.join();
    // The message loop has not been run yet, so any notice would have had to come from the audio
    // thread.
    EXPECT_EQ (host.told, -1) << "nothing is told from the audio thread";
    // The latency the host reads stays at 3 until the message thread applies the recorded change.
    EXPECT_EQ (processor.getLatencySamples(), 3);

    // runMessageLoopUntil runs the message loop and returns true once the host has been told 38.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return host.told == 38; }));
    EXPECT_TRUE (host.toldOnMessageThread);
    EXPECT_EQ (processor.getLatencySamples(), 38);
    // Detached before the processor and host go out of scope.
    processor.removeListener (&host);
}

//==============================================================================
TEST (State, SavedStateComesBackInANewInstance)
{
    RizadidivAudioProcessor source;
    // Every one of the 13 parameters is moved off its default to a value on its step, for example
    // -3.4 with step 0.1 and 42.25 with step 0.01. This lets the restored values match exactly.
    const struct { const char* id; float value; } changes[] {
        { "intrimKnob", -3.4f }, { "outtrimKnob", 5.5f }, { "drymixKnob", 42.25f }, { "driveKnob", 0.73f },
        { "outPKnob", -7.77f }, { "lpKnob", 12345.0f }, { "hpKnob", 77.0f }, { "ultraButton", 1.0f },
        { "powerButton", 0.0f }, { "OVDButton", 1.0f }, { "ZButton", 1.0f }, { "AGButton", 0.0f },
        { "PhaseButton", 1.0f },
    };
    for (const auto& c : changes)
        setParameter (source, c.id, c.value);
    // The preset name and the modified flag are properties on the root of the tree, so they travel
    // in the same saved bytes.
    source.valueTreeState->state.setProperty ("Current_Selected_Preset", "Crunchy", nullptr);
    source.valueTreeState->state.setProperty ("Preset_Has_Been_Modified", true, nullptr);

    // The framework copies parameter values into the tree on its timer; saving flushes them.
    const auto bytes = saveState (source);

    // A separate instance shares nothing with the source except the bytes.
    RizadidivAudioProcessor restored;
    restored.setStateInformation (bytes.getData(), (int) bytes.getSize());

    for (const auto& c : changes)
        EXPECT_NEAR (plainValue (restored, c.id), plainValue (source, c.id), 1e-5f) << c.id;
    // Besides the plain values within 1e-5, the normalised values must be exactly equal.
    EXPECT_EQ (allParameterValues (restored), allParameterValues (source));
    EXPECT_EQ (restored.valueTreeState->state.getProperty ("Current_Selected_Preset").toString(), "Crunchy");
    EXPECT_TRUE ((bool) restored.valueTreeState->state.getProperty ("Preset_Has_Been_Modified"));
    // Saving the restored instance must give the identical bytes, so a save–restore cycle changes
    // nothing.
    EXPECT_EQ (saveState (restored), bytes);
}

TEST (State, ASwitchLeftBetweenItsValuesTakesTheRestoredValueExactly)
{
    // A host may set a switch to any normalised value (0.887 reads as on, 0.214 as off). Restoring
    // a state must leave every switch at exactly the value the state holds, also when the switch
    // already reads the same, so that a host reading the parameters back finds what it stored.
    RizadidivAudioProcessor processor;
    auto& impedance = parameter (processor, "ZButton");
    auto& phase = parameter (processor, "PhaseButton");
    // The saved state holds exactly 1 for Impedance and exactly 0 for Phase.
    impedance.setValueNotifyingHost (1.0f);
    phase.setValueNotifyingHost (0.0f);
    const auto bytes = saveState (processor);

    // Both new values read the same as the stored ones (on and off). A restore that skipped
    // switches whose reading had not changed would leave 0.887 and 0.214 in place.
    impedance.setValueNotifyingHost (0.887f);
    phase.setValueNotifyingHost (0.214f);
    processor.setStateInformation (bytes.getData(), (int) bytes.getSize());

    // Exact equality: the restore must write the stored value even when the switch already reads
    // the same.
    EXPECT_EQ (impedance.getValue(), 1.0f);
    EXPECT_EQ (phase.getValue(), 0.0f);
    EXPECT_EQ (saveState (processor), bytes) << "the state reads back as it was stored";
}

TEST (State, SavedBlockIsTheTreeStartingWithItsTypeName)
{
    RizadidivAudioProcessor processor;
    juce::MemoryBlock block;
    // A large block filled with 0xAB: any stale byte left after the state, or a block not resized,
    // would make the comparison below fail.
    block.setSize (100000);   // saving writes from the start and leaves nothing else behind
    block.fillWith (0xAB);
    processor.getStateInformation (block);

    // sizeof counts the terminating zero, so the first 8 bytes are compared: the type name and its
    // zero.
    const char expectedStart[] = "Quorvex";
    // Guarantees memcmp stays inside the block.
    ASSERT_GT (block.getSize(), sizeof (expectedStart));
    EXPECT_EQ (std::memcmp (block.getData(), expectedStart, sizeof (expectedStart)), 0);   // with its terminating zero

    // The tree written directly must equal the saved block, so saving adds no header, wrapper or
    // compression.
    juce::MemoryOutputStream direct;
    processor.valueTreeState->state.writeToStream (direct);
    EXPECT_EQ (block, direct.getMemoryBlock());

    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    EXPECT_EQ (tree.getType().toString(), "Quorvex");
    // A fresh processor's root already holds the name "Default" and a false modified flag.
    EXPECT_EQ (tree.getProperty ("Current_Selected_Preset").toString(), "Default");
    EXPECT_FALSE ((bool) tree.getProperty ("Preset_Has_Been_Modified"));
    // One child per parameter, 13 in all.
    EXPECT_EQ (tree.getNumChildren(), 13);
}

TEST (State, EmptyRandomOrTruncatedBytesChangeNothing)
{
    RizadidivAudioProcessor processor;
    // Moved off their defaults, so a restore that fell back to defaults would show up.
    setParameter (processor, "driveKnob", 0.5f);
    setParameter (processor, "OVDButton", 1.0f);
    const auto before = saveState (processor);
    const auto valuesBefore = allParameterValues (processor);

    // Requires both the normalised values and the saved bytes to be exactly as before. The bytes
    // also cover the preset properties on the root.
    auto expectUnchanged = [&] (const void* data, int size, const char* what)
    {
        processor.setStateInformation (data, size);
        EXPECT_EQ (allParameterValues (processor), valuesBefore) << what;
        EXPECT_EQ (saveState (processor), before) << what;
    };

    // A null pointer with size 0, then a valid pointer with size 0; neither is a state.
    expectUnchanged (nullptr, 0, "null");
    expectUnchanged ("", 0, "empty");

    // A fixed seed gives the same 200 byte strings on every run, so a failure can be reproduced.
    std::mt19937 random (1234);
    for (int trial = 0; trial < 200; ++trial)
    {
        // random() % 600 lies in 0..599, so lengths run from 1 to 600 bytes and are never empty.
        std::vector<unsigned char> bytes ((size_t) (1 + random() % 600));
        for (auto& b : bytes)
            b = (unsigned char) random();
        // Each case is checked against the same saved state, so one accepted garbage string would
        // also fail every later trial.
        expectUnchanged (bytes.data(), (int) bytes.size(), "random bytes");
    }

    // A real state cut short anywhere, and one with a corrupt child count, are not states either.
    for (size_t cut : { before.getSize() - 1, before.getSize() / 2, (size_t) 9, (size_t) 1 })
        expectUnchanged (before.getData(), (int) cut, "truncated");

    // Before this, real states were cut one byte short, at half, at 9 bytes (the 8-byte type name
    // with its zero plus one byte) and at 1 byte. This stream is written by hand in the tree's own
    // layout: the type name, a property count of 0, then a child count.
    juce::MemoryOutputStream corrupt;
    corrupt.writeString ("Quorvex");
    corrupt.writeCompressedInt (0);
    // 0x7fffffff children are claimed but no child data follows, so a reader that trusts the count
    // runs out of data.
    corrupt.writeCompressedInt (0x7fffffff);   // children that are not there
    expectUnchanged (corrupt.getData(), (int) corrupt.getDataSize(), "huge child count");
}

TEST (State, RootOnlyTreeGivesDefaults)
{
    RizadidivAudioProcessor processor;
    // Moved off their defaults, so the fall-back to defaults is visible.
    setParameter (processor, "hpKnob", 90.0f);
    setParameter (processor, "PhaseButton", 1.0f);

    juce::MemoryOutputStream rootOnly;
    // A tree of the right type with no properties and no children. It is accepted and resets every
    // parameter to its default.
    juce::ValueTree ("Quorvex").writeToStream (rootOnly);
    processor.setStateInformation (rootOnly.getData(), (int) rootOnly.getDataSize());

    for (const auto& expected : hostOrder)
        EXPECT_FLOAT_EQ (plainValue (processor, expected.id), expected.defaultValue) << expected.id;
    // Absent preset properties are not created on restore, so the root stays without them.
    EXPECT_FALSE (processor.valueTreeState->state.hasProperty ("Current_Selected_Preset"));
    EXPECT_FALSE (processor.valueTreeState->state.hasProperty ("Preset_Has_Been_Modified"));
}

namespace
{
// Serialises a tree in the same form getStateInformation produces, as the saved-block test shows,
// so edited trees can be fed back as states.
juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock();
}

/** A fresh processor's state with some values changed: the shape every case below starts from. */
juce::ValueTree realState()
{
    RizadidivAudioProcessor p;
    setParameter (p, "driveKnob", 0.5f);
    setParameter (p, "outPKnob", 5.0f);
    setParameter (p, "lpKnob", 9000.0f);
    setParameter (p, "ZButton", 1.0f);
    // The values set above are the ones listed in realValues in the table test.
    const auto bytes = p.getCurrentStateBytes();
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

// Sets the "value" property of the child whose "id" matches. The tree is a juce::ValueTree handle
// and copies of it share the same nodes, so the caller's tree changes as well. Each case therefore
// starts from its own realState().
juce::ValueTree withValue (juce::ValueTree tree, const char* id, const juce::var& value)
{
    tree.getChildWithProperty ("id", id).setProperty ("value", value, nullptr);
    return tree;
}

// Builds a chain of depth "Level" nodes under a "Quorvex" root. For example, nested (8) makes the
// root plus 8 levels.
juce::ValueTree nested (int depth)
{
    juce::ValueTree tree ("Quorvex");
    // t is a second handle on the same nodes, so appending through t builds the chain that tree
    // returns.
    for (auto t = tree; depth > 0; --depth)
    {
        juce::ValueTree child ("Level");
        t.appendChild (child, nullptr);
        // Moves the handle down to the node just added, so the next child goes one level deeper.
        t = child;
    }
    return tree;
}

// Adds count properties named p0, p1, … to the root alone.
juce::ValueTree withProperties (int count)
{
    juce::ValueTree tree ("Quorvex");
    for (int i = 0; i < count; ++i)
        tree.setProperty ("p" + juce::String (i), i, nullptr);
    return tree;
}

// Adds count children of type PARAM, each with propertiesEach properties. For example,
// withChildren (200, 30) holds 200 children and 6000 properties, over 4096 items however they are
// counted.
juce::ValueTree withChildren (int count, int propertiesEach)
{
    juce::ValueTree tree ("Quorvex");
    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree child ("PARAM");
        for (int p = 0; p < propertiesEach; ++p)
            child.setProperty ("p" + juce::String (p), p, nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

// a is taken by copy, so the block passed in stays unchanged while b is appended to the copy.
juce::MemoryBlock joined (juce::MemoryBlock a, const juce::MemoryBlock& b)
{
    a.append (b.getData(), b.getSize());
    return a;
}
} // namespace

TEST (State, StatesAndPresetFilesFromOneTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const auto real = treeBytes (realState());
    // garbage is given an explicit size because it contains a zero byte. zeros is 4096 bytes
    // cleared to zero. megabyte is maxBytes zero bytes, so real followed by it is over the limit.
    juce::MemoryBlock garbage ("\x07junk\xff\x00\x01", 8), zeros (4096, true), megabyte (quorvex::SerialisedTreeLimits::maxBytes, true);

    juce::MemoryOutputStream propertyTwice;   // one tree naming a property twice (the reader would compare them)
    propertyTwice.writeString ("Quorvex");
    // Claims two properties, then writes the same name "p" with value 1 twice, then a child count
    // of zero.
    propertyTwice.writeCompressedInt (2);
    for (int i = 0; i < 2; ++i)
    {
        propertyTwice.writeString ("p");
        juce::var (1).writeToStream (propertyTwice);
    }
    propertyTwice.writeCompressedInt (0);

    // Each realState() call builds its own processor and tree, so edits to one of these four trees
    // never reach the others.
    juce::ValueTree namedNaN = realState(), namedNumber = realState(), nanChildId = realState(), bigValue = realState();

    // Another plug-in's state (our children under another root), and a WAV file's 44-byte header
    // saved as a preset: the header's "RIFF" reads as a type name and its sizes as empty counts.
    auto foreign = realState().createCopy();
    {
        // The children are copied under a root with another type name. createCopy is needed
        // because a ValueTree node can have only one parent.
        juce::ValueTree other ("SomethingElse");
        for (const auto& child : foreign)
            other.appendChild (child.createCopy(), nullptr);
        foreign = other;
    }
    const unsigned char wavHeader[44] { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                        0x44, 0xac, 0, 0, 0x10, 0xb1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0 };
    // The preset name is made a NaN or a number instead of text. The table expects no name to be
    // restored in these cases.
    namedNaN.setProperty ("Current_Selected_Preset", nan, nullptr);
    namedNumber.setProperty ("Current_Selected_Preset", 42, nullptr);
    // An extra PARAM child whose id is NaN. The table expects it to be ignored, with every
    // parameter as in realValues.
    nanChildId.appendChild (juce::ValueTree ("PARAM").setProperty ("id", nan, nullptr).setProperty ("value", 1.0, nullptr), nullptr);
    // One property holding a maxBytes block pushes the serialised tree over the size limit,
    // although its shape is small.
    bigValue.setProperty ("blob", juce::var (juce::MemoryBlock (quorvex::SerialisedTreeLimits::maxBytes, true)), nullptr);

    using Values = std::map<juce::String, float>;
    const Values realValues { { "driveKnob", 0.5f }, { "outPKnob", 5.0f }, { "lpKnob", 9000.0f }, { "ZButton", 1.0f } };
    // Starts from realValues and applies overrides. For example, withReal ({ { "driveKnob", 0.1f }
    // }) gives driveKnob 0.1 and keeps outPKnob 5, lpKnob 9000 and ZButton 1.
    const auto withReal = [&] (Values changes) { auto v = realValues; for (auto& [id, x] : changes) v[id] = x; return v; };

    // In the expected values, a non-finite or non-numeric value lands on the parameter's default.
    // NaN or the text "0.5" for driveKnob gives 0.1, infinity for lpKnob gives 20000, 1e300 for
    // outPKnob gives 0, and NaN for ZButton gives 0. A bool true still gives Phase 1 and an
    // integer 60 gives High-Pass 60. Eight levels, 64 properties and 256 children are accepted,
    // and one more of each is refused.
    const struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        bool accepted;
        // A parameter missing from this map must be at its default. An empty map means the whole
        // state resets to defaults.
        Values values;               // accepted: these parameters, every other one at its default
        // Null means the root must have no Current_Selected_Preset property after the restore.
        const char* presetName;      // accepted: the restored name, or null for none
    } cases[] {
        { "a real state",                      real,                                                      true,  realValues, "Default" },
        { "followed by extra bytes",           joined (real, garbage),                                    true,  realValues, "Default" },
        { "followed by zero padding",          joined (real, zeros),                                      true,  realValues, "Default" },
        { "NaN float value",                   treeBytes (withValue (realState(), "driveKnob", nan)),     true,  withReal ({ { "driveKnob", 0.1f } }), "Default" },
        { "infinite and out-of-float values",  treeBytes (withValue (withValue (withValue (realState(), "lpKnob", inf), "hpKnob", -inf), "outPKnob", 1e300)),
                                                                                                          true,  withReal ({ { "lpKnob", 20000.0f }, { "outPKnob", 0.0f } }), "Default" },
        { "NaN as text",                       treeBytes (withValue (realState(), "drymixKnob", "nan")),  true,  realValues, "Default" },
        { "values that are not numbers",       treeBytes (withValue (withValue (withValue (withValue (withValue (realState(), "powerButton", "off"), "drymixKnob", juce::var()),
                                                                     "lpKnob", juce::var (juce::MemoryBlock (4, true))), "hpKnob", juce::Array<juce::var> { 30, 40 }),
                                                          "driveKnob", "0.5")),
                                                                                                          true,  withReal ({ { "lpKnob", 20000.0f }, { "driveKnob", 0.1f } }), "Default" },
        { "a bool and an integer as values",   treeBytes (withValue (withValue (realState(), "PhaseButton", true), "hpKnob", 60)),
                                                                                                          true,  withReal ({ { "PhaseButton", 1.0f }, { "hpKnob", 60.0f } }), "Default" },
        { "NaN switches",                      treeBytes (withValue (withValue (realState(), "ZButton", nan), "powerButton", nan)),
                                                                                                          true,  withReal ({ { "ZButton", 0.0f } }), "Default" },
        { "NaN preset name",                   treeBytes (namedNaN),                                      true,  realValues, nullptr },
        { "number as preset name",             treeBytes (namedNumber),                                   true,  realValues, nullptr },
        { "NaN as a child's ID",               treeBytes (nanChildId),                                    true,  realValues, "Default" },
        { "8 levels deep",                     treeBytes (nested (8)),                                    true,  {}, nullptr },
        { "64 properties",                     treeBytes (withProperties (64)),                           true,  {}, nullptr },
        { "256 children",                      treeBytes (withChildren (256, 1)),                         true,  {}, nullptr },
        { "9 levels deep",                     treeBytes (nested (9)),                                    false, {}, nullptr },
        { "65 properties",                     treeBytes (withProperties (65)),                           false, {}, nullptr },
        { "257 children",                      treeBytes (withChildren (257, 0)),                         false, {}, nullptr },
        { "over 4096 items in all",            treeBytes (withChildren (200, 30)),                        false, {}, nullptr },
        { "over 1 MB of tree",                 treeBytes (bigValue),                                      false, {}, nullptr },
        { "over 1 MB with padding",            joined (real, megabyte),                                   false, {}, nullptr },
        { "a property named twice",            propertyTwice.getMemoryBlock(),                            false, {}, nullptr },
        { "cut off",                           juce::MemoryBlock (real.getData(), real.getSize() - 1),    false, {}, nullptr },
        { "text",                              juce::MemoryBlock ("not a state", 11),                     false, {}, nullptr },
        { "another root type",                 treeBytes (foreign),                                       false, {}, nullptr },
        { "a WAV header",                      juce::MemoryBlock (wavHeader, sizeof (wavHeader)),         false, {}, nullptr },
    };

    // One temporary preset file is rewritten for every case and deleted at the end.
    // getNonexistentChildFile picks a name not already in use.
    const auto presetFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorvex-state-case", ".rcp");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // The same bytes as host state and as a preset file: the same restore.
        RizadidivAudioProcessor host, preset;
        // Both instances are moved off their defaults in the same way. An accepted case must reset
        // hpKnob and AGButton, and a refused case must keep them.
        for (auto* p : { &host, &preset })
        {
            setParameter (*p, "hpKnob", 55.0f);
            setParameter (*p, "AGButton", 0.0f);
        }
        // Taken from host only. preset holds the same settings, so the same bytes serve as its
        // "before" too.
        const auto before = host.getCurrentStateBytes();

        // restoreState reports acceptance directly, and the bytes are passed with their full
        // size_t length.
        EXPECT_EQ (host.restoreState (c.bytes.getData(), c.bytes.getSize()), c.accepted);
        // If the file cannot be written, the preset half of the case means nothing, so the test
        // stops.
        ASSERT_TRUE (presetFile.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        // The same bytes go through the preset manager. Its result is judged only by the state it
        // leaves behind.
        preset.presetManager->loadPresetFile (presetFile);

        for (auto* p : { &host, &preset })
        {
            if (! c.accepted)
            {
                // A refused input must leave the saved state byte for byte as it was, preset
                // properties included.
                EXPECT_EQ (p->getCurrentStateBytes(), before);
                continue;
            }

            for (const auto& expected : hostOrder)
            {
                const auto found = c.values.find (expected.id);
                // Every parameter is checked, not only the ones the case lists, so leftovers such
                // as hpKnob 55 would fail.
                EXPECT_FLOAT_EQ (plainValue (*p, expected.id), found != c.values.end() ? found->second : expected.defaultValue) << expected.id;
            }

            const auto& state = p->valueTreeState->state;
            if (c.presetName == nullptr)
                EXPECT_FALSE (state.hasProperty ("Current_Selected_Preset"));
            else
                EXPECT_EQ (state["Current_Selected_Preset"].toString(), c.presetName);

            // What comes back is saved again as it is now: finite values only.
            const auto savedBytes = p->getCurrentStateBytes();
            // The restored state is saved and read back. Each parameter's value must be finite, so
            // NaN or infinity taken in is never written out again.
            const auto saved = juce::ValueTree::readFromData (savedBytes.getData(), savedBytes.getSize());
            for (const auto& expected : hostOrder)
                EXPECT_TRUE (std::isfinite ((double) saved.getChildWithProperty ("id", expected.id)["value"])) << expected.id;
        }
    }

    // Removes the temporary file once all cases have run.
    presetFile.deleteFile();
}
