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
        currentDelay = targetDelay = 0;
        reset();
    }

    /** Forgets the history (silence) and finishes any crossfade. */
    void reset()
    {
        history.clear();
        writeIndex = 0;
        currentDelay = targetDelay;
        fadePosition = crossfadeSamples;
    }

    /** The length the delay has, or is crossfading to. */
    int getDelay() const noexcept   { return targetDelay; }

    /** Moves to a new length (limited to 0 … the prepared maximum), crossfading from the next sample
        on. A change during a crossfade starts from whichever length is heard more at that moment. */
    void setDelay (int samples) noexcept
    {
        samples = juce::jlimit (0, maxDelay, samples);

        if (samples == targetDelay)
            return;

        if (fadePosition < crossfadeSamples && 2 * fadePosition >= crossfadeSamples)
            currentDelay = targetDelay;

        targetDelay = samples;
        fadePosition = 0;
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
                const float toNew = past[(write - targetDelay) & mask];

                if (position < crossfadeSamples)
                {
                    const float fromOld = past[(write - currentDelay) & mask];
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

        if (fadePosition >= crossfadeSamples)
            currentDelay = targetDelay;
    }

private:
    juce::AudioBuffer<float> history;
    int mask = 0, maxDelay = 0, writeIndex = 0;
    int currentDelay = 0, targetDelay = 0;
    int crossfadeSamples = 1, fadePosition = 1;
};
