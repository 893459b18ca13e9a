#pragma once
// Small helpers shared by the audio engine's tests: setting parameters the way a host does, and
// feeding a processor a continuous signal block by block, and two processors side by side.

#include "PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace quorvex_test
{
inline juce::RangedAudioParameter& parameter (RizadidivAudioProcessor& processor, const juce::String& id)
{
    auto* p = processor.valueTreeState->getParameter (id);
    if (p == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());
    return *p;
}

/** Sets a parameter to a plain value (dB, %, Hz, factor; 0 or 1 for a switch), as automation does. */
inline void setParameter (RizadidivAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

inline float plainValue (RizadidivAudioProcessor& processor, const juce::String& id)
{
    return processor.valueTreeState->getRawParameterValue (id)->load();
}

inline void setMono (RizadidivAudioProcessor& processor)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    if (! processor.setBusesLayout (layout))
        throw std::runtime_error ("mono layout refused");
}

/** A continuous test signal: sample n of channel c. */
using Signal = std::function<float (int channel, long long n)>;

inline Signal sine (float amplitude, double frequencyHz, double sampleRate)
{
    return [=] (int channel, long long n)
    {
        return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequencyHz * (double) n / sampleRate
                                             + 0.5 * channel);
    };
}

/** White noise of the given peak amplitude, the same for every call with the same seed:
    reproducible per sample index, so that two runners feed two processors the same signal. */
inline Signal whiteNoise (float amplitude, unsigned seed)
{
    return [=] (int channel, long long n)
    {
        std::minstd_rand random ((unsigned) (n * 2 + channel) * 2654435761u + seed);
        random.discard (2);
        return amplitude * ((float) random() / (float) random.max() * 2.0f - 1.0f);
    };
}

/** Parameter settings as (ID, plain value) pairs, applied in order. */
using ProcessorSettings = std::vector<std::pair<const char*, float>>;

/** A new processor with settings applied the way a host does (setParameter). */
inline std::unique_ptr<RizadidivAudioProcessor> makeProcessor (const ProcessorSettings& settings = {})
{
    auto p = std::make_unique<RizadidivAudioProcessor>();
    for (const auto& [id, value] : settings)
        setParameter (*p, id, value);
    return p;
}

/** Feeds a processor a continuous signal in host-sized blocks and keeps what it returned. */
class BlockRunner
{
public:
    BlockRunner (RizadidivAudioProcessor& p, int numChannels, int blockSize, Signal s)
        : processor (p), signal (std::move (s)), buffer (numChannels, blockSize) {}

    /** Runs one block; returns the processed buffer (valid until the next call). */
    juce::AudioBuffer<float>& runBlock()
    {
        fillNextInput();
        processor.processBlock (buffer, midi);
        samplesDone += buffer.getNumSamples();
        return buffer;
    }

    void runBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
            runBlock();
    }

    /** Continues the same sample count with another signal (for a fault injected mid-stream). */
    void setSignal (Signal s) { signal = std::move (s); }

    /** The input of the block last run (as it was before processing). */
    const juce::AudioBuffer<float>& lastInput() const { return input; }

    float inputAt (int channel, long long n) const { return signal (channel, n); }
    long long samplesProcessed() const { return samplesDone; }

private:
    void fillNextInput()
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, signal (ch, samplesDone + i));
        input.makeCopyOf (buffer);
    }

    RizadidivAudioProcessor& processor;
    Signal signal;
    juce::AudioBuffer<float> buffer, input;
    juce::MidiBuffer midi;
    long long samplesDone = 0;
};

/** Two processors fed in lockstep, block by block: runs both count times and hands each pair of
    outputs, with the block's index, to check (if given). Stops after a fatal failure in check. */
inline void runSideBySide (BlockRunner& a, BlockRunner& b, int count,
                           const std::function<void (int block, juce::AudioBuffer<float>& outA,
                                                     juce::AudioBuffer<float>& outB)>& check = {})
{
    for (int block = 0; block < count; ++block)
    {
        auto& outA = a.runBlock();
        auto& outB = b.runBlock();

        if (check)
        {
            check (block, outA, outB);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

inline double rms (const juce::AudioBuffer<float>& buffer, int channel)
{
    double sum = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    return buffer.getNumSamples() > 0 ? std::sqrt (sum / buffer.getNumSamples()) : 0.0;
}
/** RMS of a channel after removing its straight-line trend, so that a slow offset (a filter
    settling, say) does not count as level. */
inline double detrendedRms (const juce::AudioBuffer<float>& buffer, int channel)
{
    const int n = buffer.getNumSamples();
    if (n < 2)
        return 0.0;

    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    for (int i = 0; i < n; ++i)
    {
        const double y = buffer.getSample (channel, i);
        sumX += i;
        sumY += y;
        sumXX += (double) i * i;
        sumXY += i * y;
    }
    const double slope = (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
    const double offset = (sumY - slope * sumX) / n;

    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double r = buffer.getSample (channel, i) - (offset + slope * i);
        sum += r * r;
    }
    return std::sqrt (sum / n);
}
} // namespace quorvex_test
