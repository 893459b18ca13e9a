// Threads: the host's audio thread runs processBlock while everything else a host and a user do
// happens at the same time: automation of every parameter from a thread of its own, and on the
// message thread state save and restore, the editor opening, painting and closing, the ultra
// switch restarting the model switch, and presets saved and loaded.
//
// Built with ThreadSanitizer (make test-tsan) every data race between these threads fails the
// run; in every build the audio must stay finite and the processor must come out of it intact.

#include "EngineTestSupport.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "PrivateHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <set>
#include <thread>

namespace
{
using namespace quorvex_test;

// How long the threads run together: at least runMilliseconds, and on until every thread has done
// enough (under ThreadSanitizer one editor opening takes seconds, and a loaded machine may starve
// any of the threads for a while); only a hang reaches the deadline.
constexpr int runMilliseconds = 3000;
constexpr int minRounds = 30, minEditorOpenings = 2, minAudioBlocks = 51, minParameterChanges = 1001;

juce::File testHome() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

// The host's audio thread: a continuous stereo signal, block after block, until told to stop.
class AudioThread
{
public:
    AudioThread (RizadidivAudioProcessor& p, double rate, int blockSize)
        : processor (p), sampleRate (rate), buffer (2, blockSize) {}

    ~AudioThread() { stop(); }

    void start() { thread = std::thread ([this] { run(); }); }

    void stop()
    {
        keepRunning = false;
        if (thread.joinable())
            thread.join();
    }

    int blocks() const            { return blocksRun.load(); }
    int nonFiniteBlocks() const   { return nonFinite.load(); }

private:
    void run()
    {
        juce::MidiBuffer midi;
        juce::Random random (3);
        long long position = 0;

        while (keepRunning)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0
                                                                      * (double) (position + i) / sampleRate + ch)
                                                 + 0.05f * (random.nextFloat() - 0.5f));
            position += buffer.getNumSamples();

            processor.processBlock (buffer, midi);

            bool finite = true;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    finite = finite && std::isfinite (buffer.getSample (ch, i));

            if (! finite)
                ++nonFinite;
            ++blocksRun;
        }
    }

    RizadidivAudioProcessor& processor;
    const double sampleRate;
    juce::AudioBuffer<float> buffer;
    std::thread thread;
    std::atomic<bool> keepRunning { true };
    std::atomic<int> blocksRun { 0 }, nonFinite { 0 };
};

// A host's automation: every parameter, set to random values in gestures, from a thread that is
// neither the audio nor the message thread (hosts use both, and others). The switches move only
// once the audio has run a whole switch sequence since they last moved, as a musician's would:
// switched faster, every change would start the sequence again before the model and latency swap.
class AutomationThread
{
public:
    AutomationThread (RizadidivAudioProcessor& p, const AudioThread& a) : processor (p), audio (a) {}
    ~AutomationThread() { stop(); }

    void start() { thread = std::thread ([this] { run(); }); }

    void stop()
    {
        keepRunning = false;
        if (thread.joinable())
            thread.join();
    }

    int changes() const { return changesMade.load(); }

private:
    void run()
    {
        juce::Random random (5);
        const auto& parameters = processor.getParameters();
        int switchesMovedAtBlock = -switchSequenceBlocks;

        while (keepRunning)
        {
            const bool moveSwitches = audio.blocks() - switchesMovedAtBlock > switchSequenceBlocks;
            if (moveSwitches)
                switchesMovedAtBlock = audio.blocks();

            for (auto* parameter : parameters)
            {
                const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
                if (isSwitch && ! moveSwitches)
                    continue;

                // The power switch mostly on, so that the chain is heard most of the time.
                const bool isPower = parameter == processor.valueTreeState->getParameter ("powerButton");
                const float value = isPower ? (random.nextInt (8) == 0 ? 0.0f : 1.0f) : random.nextFloat();

                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (value);
                parameter->endChangeGesture();
                ++changesMade;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    static constexpr int switchSequenceBlocks = 16;

    RizadidivAudioProcessor& processor;
    const AudioThread& audio;
    std::thread thread;
    std::atomic<bool> keepRunning { true };
    std::atomic<int> changesMade { 0 };
};

// What a host's wrapper does with latency: told on the audio thread that it changed (in the block
// in which a switch change is applied), it reads the new value later on its message thread.
struct HostLatencyWatch : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            changed = true;
    }

    std::atomic<bool> changed { false };
};

bool isFiniteAndInRange (juce::RangedAudioParameter& parameter)
{
    const auto value = parameter.getValue();
    return std::isfinite (value) && value >= 0.0f && value <= 1.0f;
}
} // namespace

//==============================================================================
TEST (Threads, AudioStaysFiniteWhileStateEditorPresetsAndAutomationRunAtOnce)
{
    // Presets and editor settings are written by this test: only ever inside a private HOME.
    ASSERT_TRUE (PrivateHome::homeIsPrivate (ProcessorPresetManager::defaultPresetDirectory()))
        << "HOME must be a temporary folder (the test program's main makes one)";
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());

    const auto settingsFolder = testHome().getChildFile ("editor-settings");
    RizadidivAudioProcessorEditor::redirectSettingsForTesting (settingsFolder);

    RizadidivAudioProcessor processor;
    const auto presetFolder = processor.presetManager->presetDirectory;
    ASSERT_TRUE (presetFolder.isAChildOf (testHome()));

    // 48 kHz runs the oversampled network; the automation flips ultra, the models and the power.
    processor.prepareToPlay (48000.0, 256);

    // The only latencies it may report at this rate: those of normal and of ultra mode.
    std::set<int> possibleLatencies;
    for (bool ultra : { false, true })
    {
        RizadidivAudioProcessor probe;
        setParameter (probe, "ultraButton", ultra ? 1.0f : 0.0f);
        probe.prepareToPlay (48000.0, 256);
        possibleLatencies.insert (probe.getLatencySamples());
    }
    ASSERT_EQ (possibleLatencies.size(), 2u);

    HostLatencyWatch host;
    processor.addListener (&host);

    AudioThread audio (processor, 48000.0, 256);
    AutomationThread automation (processor, audio);
    audio.start();
    automation.start();

    juce::MemoryBlock previousState;
    processor.getStateInformation (previousState);

    int statesRestored = 0, editorsOpened = 0, presetsLoaded = 0, presetsSaved = 0, latencyChanges = 0;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const auto start = juce::Time::getMillisecondCounter();
    auto nextEditorChange = start;

    const auto keepGoing = [&] (int round)
    {
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);
        return elapsed < hangDeadlineMilliseconds
               && (elapsed < runMilliseconds || round < minRounds || editorsOpened < minEditorOpenings
                   || audio.blocks() < minAudioBlocks || automation.changes() < minParameterChanges
                   || latencyChanges == 0);
    };

    for (int round = 0; keepGoing (round); ++round)
    {
        // The window opens, stays open for a while (its attachments, meters and preset box follow
        // everything below) and closes again. It takes the same time to open in every round, so
        // this goes by the clock.
        if (const auto now = juce::Time::getMillisecondCounter(); now >= nextEditorChange)
        {
            if (editor == nullptr)
            {
                editor.reset (processor.createEditorIfNeeded());
                ASSERT_NE (editor, nullptr);
                ++editorsOpened;
            }
            else
            {
                editor.reset();
            }

            nextEditorChange = juce::Time::getMillisecondCounter() + (editor != nullptr ? 400 : 100);
        }

        if (editor != nullptr && round % 4 == 0)
        {
            editor->createComponentSnapshot (editor->getLocalBounds().withSizeKeepingCentre (400, 200));
            processor.switchCountdown.store (15);   // what the ultra switch does when it changes
        }

        // The host saves its project and reloads an older state of it.
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        processor.setStateInformation (previousState.getData(), (int) previousState.getSize());
        previousState = state;
        ++statesRestored;

        // Presets saved and loaded while audio runs: one round saves, the next loads what it saved.
        const auto preset = presetFolder.getChildFile ("Threads " + juce::String ((round / 2) % 3) + ".rcp");

        if (round % 2 == 0)
            presetsSaved += processor.presetManager->savePresetInternal (nullptr, preset) ? 1 : 0;
        else if (preset.existsAsFile())
            presetsLoaded += processor.presetManager->loadPresetFile (preset) ? 1 : 0;

        if (host.changed.exchange (false))
        {
            const auto latency = processor.getLatencySamples();
            EXPECT_EQ (possibleLatencies.count (latency), 1u) << latency;
            ++latencyChanges;
        }

        // The parameter tree's timer, the attachments' updates and the meters' timers run here.
        runMessageLoopFor (5);
    }

    editor.reset();
    automation.stop();
    audio.stop();
    processor.removeListener (&host);

    std::printf ("%d audio blocks, %d parameter changes, %d state restores, %d editors, %d presets saved, %d loaded, "
                 "%d latency changes\n", audio.blocks(), automation.changes(), statesRestored, editorsOpened,
                 presetsSaved, presetsLoaded, latencyChanges);

    EXPECT_EQ (audio.nonFiniteBlocks(), 0) << "of " << audio.blocks() << " blocks";
    EXPECT_GE (audio.blocks(), minAudioBlocks);
    EXPECT_GE (automation.changes(), minParameterChanges);
    EXPECT_GE (statesRestored, minRounds);
    EXPECT_GE (editorsOpened, minEditorOpenings);
    EXPECT_GE (presetsSaved, minRounds / 2);
    EXPECT_GE (presetsLoaded, minRounds / 2 - 1);
    EXPECT_GT (latencyChanges, 0) << "ultra flips change the latency at 48 kHz";

    // Afterwards the processor is intact: every parameter in its range, audio with the settings the
    // automation left is finite, a saved state comes back exactly, and the signal is heard.
    for (auto* parameter : processor.getParameters())
        EXPECT_TRUE (isFiniteAndInRange (*dynamic_cast<juce::RangedAudioParameter*> (parameter)))
            << parameter->getName (64);

    BlockRunner leftOver (processor, 2, 256, sine (0.5f, 220.0, 48000.0));
    for (int block = 0; block < 40; ++block)
        ASSERT_TRUE (allFinite (leftOver.runBlock())) << "block " << block << " with the settings the automation left";

    // Those settings are random and may be nearly silent (both trims low, say): how loud the
    // output must be is asked of known settings, from the defaults.
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    setParameter (processor, "powerButton", 1.0f);
    setParameter (processor, "drymixKnob", 100.0f);
    setParameter (processor, "driveKnob", 0.5f);
    processor.valueTreeState->copyState();   // the tree takes the values now, not on its timer
    juce::MemoryBlock known;
    processor.getStateInformation (known);
    setParameter (processor, "driveKnob", 0.9f);
    processor.setStateInformation (known.getData(), (int) known.getSize());
    EXPECT_FLOAT_EQ (plainValue (processor, "driveKnob"), 0.5f);

    BlockRunner runner (processor, 2, 256, sine (0.5f, 220.0, 48000.0));
    for (int block = 0; block < 40; ++block)
        ASSERT_TRUE (allFinite (runner.runBlock())) << "block " << block;
    EXPECT_GT (rms (runner.runBlock(), 0), 1.0e-3);

    RizadidivAudioProcessorEditor::redirectSettingsForTesting ({});
}
