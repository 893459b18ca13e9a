#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/** A whole-sample delay for several channels whose length may change while audio runs: a new
    length is reached by crossfading from the old read position to the new one over a fixed number
    of samples, so the output never jumps. With a constant length it is a plain delay (every output
    sample is an input sample).

    [any thread, not concurrently] prepare and reset; [audio thread] setDelay and process, which
    neither allocate nor lock.
*/
class CrossfadingDelay
{
public:
    /** Sizes the history for delays up to maxDelaySamples, clears it and sets the delay to 0. */
    void prepare (int numChannels, int maxDelaySamples, int newCrossfadeSamples)
    {
        const int size = juce::nextPowerOfTwo (juce::jmax (1, maxDelaySamples) + 1);
        history.setSize (juce::jmax (1, numChannels), size);
        mask = size - 1;
        maxDelay = juce::jmax (0, maxDelaySamples);
        crossfadeSamples = juce::jmax (1, newCrossfadeSamples);
        askedDelay = 0;
        reset();
    }

    /** Forgets the history (silence) and finishes any crossfade. */
    void reset()
    {
        history.clear();
        writeIndex = 0;
        fromDelay = toDelay = askedDelay;
        fadePosition = crossfadeSamples;
    }

    /** The length the delay has, or is on its way to. */
    int getDelay() const noexcept   { return askedDelay; }

    /** Moves to a new length (limited to 0 … the prepared maximum), crossfading from the next sample
        on. During a crossfade the output is a blend of two lengths: asked for the one it comes
        from, it turns back from that very blend at the same pace (two changes in quick succession,
        as an automated switch flipped and flipped back, never jump); a third length is taken up
        when the crossfade under way has ended, at the next block. */
    void setDelay (int samples) noexcept
    {
        askedDelay = juce::jlimit (0, maxDelay, samples);

        if (fadePosition < crossfadeSamples && askedDelay == fromDelay)
        {
            std::swap (fromDelay, toDelay);
            fadePosition = crossfadeSamples - fadePosition;
        }

        startFadeIfIdle();
    }

    /** Delays the buffer in place; channels beyond the prepared ones are left as they are. */
    void process (juce::AudioBuffer<float>& buffer) noexcept
    {
        const int numSamples = buffer.getNumSamples();
        const int numChannels = juce::jmin (buffer.getNumChannels(), history.getNumChannels());

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = buffer.getWritePointer (ch);
            auto* past = history.getWritePointer (ch);
            int write = writeIndex, position = fadePosition;

            for (int i = 0; i < numSamples; ++i)
            {
                past[write] = samples[i];
                const float toNew = past[(write - toDelay) & mask];

                if (position < crossfadeSamples)
                {
                    const float fromOld = past[(write - fromDelay) & mask];
                    const float g = (float) ++position / (float) crossfadeSamples;
                    samples[i] = fromOld + g * (toNew - fromOld);
                }
                else
                {
                    samples[i] = toNew;
                }

                write = (write + 1) & mask;
            }
        }

        writeIndex = (writeIndex + numSamples) & mask;
        fadePosition = juce::jmin (crossfadeSamples, fadePosition + numSamples);
        startFadeIfIdle();
    }

private:
    juce::AudioBuffer<float> history;
    int mask = 0, maxDelay = 0, writeIndex = 0;
    int fromDelay = 0, toDelay = 0, askedDelay = 0;   // the crossfade runs from one to the other
    int crossfadeSamples = 1, fadePosition = 1;

    void startFadeIfIdle() noexcept
    {
        if (fadePosition >= crossfadeSamples)
        {
            fromDelay = toDelay;

            if (askedDelay != toDelay)
            {
                toDelay = askedDelay;
                fadePosition = 0;
            }
        }
    }
};
