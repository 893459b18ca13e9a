#pragma once
// RT_LSTM: one channel's neural amp model. An LSTM of 40 units and a dense layer to one output,
// with the dry sample added to the network's output. load_json fills it from a model text;
// process runs blocks through it, carrying the network state from block to block.

#include "lstm/LSTMKernels.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace juce { class MemoryBlock; }

/** Thrown by RT_LSTM::load_json for a model whose header or tensors cannot be used (parse and
    type errors come from nlohmann/json unchanged). The message names the key and what was
    expected of it. */
class ModelFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** A member kept on the heap, allocated with its owner and copied with it: keeps large state off
    the stack of whoever holds the owner (a processor holds sixteen networks). Never empty. */
template <typename T>
class HeapMember
{
public:
    HeapMember() : object (std::make_unique<T>()) {}
    HeapMember (const HeapMember& other) : object (std::make_unique<T> (*other.object)) {}
    HeapMember& operator= (const HeapMember& other)
    {
        *object = *other.object;
        return *this;
    }

    T& operator*() noexcept { return *object; }
    const T& operator*() const noexcept { return *object; }
    T* operator->() noexcept { return object.get(); }
    const T* operator->() const noexcept { return object.get(); }

private:
    std::unique_ptr<T> object;
};

class RT_LSTM
{
public:
    /** No weights, zero state: returns its input unchanged until loaded. */
    RT_LSTM() = default;

    /** [message thread, before any process call] Parses a model text (the block holds exactly its
        bytes): sets input_size, then the weights of model_1in (input_size 1) or model_2in
        (input_size 2); any other input size loads no weights. Leaves every state alone.
        Throws nlohmann/json's exceptions for malformed text, missing keys and wrong types, and
        ModelFormatError when "/model_data/input_size" is missing or a tensor is smaller than its
        shape. What was stored before a failure stays stored. */
    void load_json (const juce::MemoryBlock& data);

    /** [prepareToPlay] Zeroes h and c of the network selected by input_size (model_1in when it
        is 1, else model_2in) and the states kept for the rate ratio; weights, the other network,
        the ratio and the ramp members stay. */
    void reset();

    /** [audio thread] Runs model_1in over the block: out[s] = network(in[s]) + in[s].
        in and out may be the same buffer. Allocates nothing, locks nothing, throws nothing. */
    void process (const float* in, float* out, int numSamples) noexcept;

    /** [audio thread] Runs model_2in over the block with the conditioning value param, ramped
        linearly from prev_param when it changed so that the last sample sees param exactly:
        out[s] = network(in[s], conditioning) + in[s]. in and out may be the same buffer. */
    void process (const float* in, float param, float* out, int numSamples) noexcept;

    /** [prepareToPlay, or the audio thread while the output is silent] Runs the network at
        `ratio` times the rate it was trained at. Above 1, each step starts from the state
        `ratio` steps back (linear interpolation between the two stored states around that
        delay), so that the recurrence spans the time it spanned in training and the network
        keeps its tone. 1 (the default) is the plain network, bit for bit; ratios below 1 run as
        1 (a network of its own is needed there), ratios above maxRateRatio as maxRateRatio.
        A change starts the state history from the current state. Allocates nothing. */
    void setRateRatio (double ratio) noexcept;
    double getRateRatio() const noexcept { return rateRatio; }

    static constexpr double maxRateRatio = 8.0;

    std::int32_t input_size = 1;
    float prev_param = 0.0f;
    float param_step = 0.0f;
    bool param_ramping = false;
    quorvex::lstm::LSTMNetwork<1> model_1in;
    quorvex::lstm::LSTMNetwork<2> model_2in;
    alignas (16) float cond_in[2] {};

    /** At a rate ratio of exactly 2 (Ultra Mode: twice a trained rate) the delayed states are
        kept as two interleaved recurrences of model_1in or model_2in, which the block kernels run
        like the plain network; the network itself then holds a copy of the newest state after
        each block. */
    struct InterleavedChains
    {
        quorvex::lstm::InterleavedRecurrences<1> model_1in;
        quorvex::lstm::InterleavedRecurrences<2> model_2in;
    };
    HeapMember<InterleavedChains> interleaved;

    // The settled-cycle shortcut: see engine/Settling.h.
    /** At the other ratios above 1 the recurrence runs one step at a time from its state history.
        Under a steady input it settles too: once the newest states that the next step reads (the
        last delayedTap + 1) equal those `period` steps earlier, the last `period` steps repeat
        for as long as the inputs repeat theirs, and their outputs are taken from here without
        running the network. */
    struct DelayedCycle
    {
        static constexpr int maxPeriod = 14;   // a period and the states before it fit in the history

        float h[maxPeriod][quorvex::lstm::hiddenSize] {};   // the state after each step of the cycle
        float c[maxPeriod][quorvex::lstm::hiddenSize] {};
        float output[maxPeriod] {};     // the network output y, before the skip connection
        float input[maxPeriod][2] {};   // the step's network input (the second only when conditioned)
        int period = 0;                 // 0: none known
        int phase = 0;                  // the step that comes next
    };
    HeapMember<DelayedCycle> delayedCycle;

    /** Counts load_json calls, so that a caller can tell when the weights may have changed. */
    std::uint32_t weightsVersion = 0;

private:
    friend class StereoLSTM;

    /** Sets param_step and param_ramping for a conditioned block and returns its ramp. */
    quorvex::lstm::ConditioningRamp beginConditionedBlock (float param, int numSamples) noexcept;

    // The states of the last steps, for the rate-ratio recurrence: newest at historyWrite - 1.
    static constexpr int historySize = 16;   // delays up to maxRateRatio + 1, a power of two
    struct alignas (quorvex::lstm::storageAlignment) StoredState
    {
        float h[quorvex::lstm::hiddenSize];
        float c[quorvex::lstm::hiddenSize];
    };

    bool runsInterleaved() const noexcept { return rateRatio == 2.0; }

    template <int NumInputs>
    const quorvex::lstm::LSTMNetwork<NumInputs>& networkOf() const noexcept
    {
        if constexpr (NumInputs == 1)
            return model_1in;
        else
            return model_2in;
    }

    double rateRatio = 1.0;
    int delayedTap = 1;                 // the stored states at delays delayedTap and delayedTap + 1 ...
    float nearWeight = 1.0f, farWeight = 0.0f;   // ... weigh this much
    int historyWrite = 0;
    StoredState history[historySize] {};
    StoredState blendedState {};   // the delayed state, when it lies between two stored ones
    float historyOutput[historySize] {};   // each stored state's step: its output y ...
    float historyInput[historySize][2] {}; // ... and its network input
    int recordedSteps = 0;   // how many of the newest states have their step's output and input recorded (up to historySize)

    template <int NumInputs>
    void startHistory (const quorvex::lstm::LSTMLayer<NumInputs>&) noexcept;
    /** Where the next step at the rate ratio reads its delayed state and writes its new one (the
        newest history entry). */
    quorvex::lstm::StepState nextStepAtRateRatio() noexcept;
    /** One step per sample at the rate ratio, skipping the steps of a settled cycle; inputOf (s, x)
        gives sample s's network input, step (state, x) runs the network. */
    template <int NumInputs, typename InputOf, typename Step>
    void runDelayedRecurrence (const quorvex::lstm::LSTMLayer<NumInputs>&, float* out, int numSamples,
                               InputOf&& inputOf, Step&& step) noexcept;
    /** After a step whose input equalled the one before: keeps the cycle the newest states close, if any. */
    void findDelayedCycle() noexcept;
    /** The states that the next step reads, from the cycle at its phase (after steps taken from it). */
    void writeCycleStatesIntoHistory() noexcept;
    bool historyIsAtCyclePhase() const noexcept;
    /** The network's own state becomes the newest one, so that it runs on from there at ratio 1. */
    template <int NumInputs>
    void keepNewestState (quorvex::lstm::LSTMLayer<NumInputs>&) noexcept;
    /** [StereoLSTM, both at the same ratio] Whether the next steps of the network with NumInputs
        inputs start from bitwise the states that other's would; and other's states taken over. */
    template <int NumInputs>
    bool sameStatesAs (const RT_LSTM& other) const noexcept;
    template <int NumInputs>
    void takeStatesOf (const RT_LSTM& other) noexcept;
    template <int NumInputs>
    static void keepNewestState (quorvex::lstm::LSTMLayer<NumInputs>&, const quorvex::lstm::InterleavedRecurrences<NumInputs>&) noexcept;
};

/** Runs the left and right RT_LSTM of a stereo track, in place on both channels' samples, with
    exactly the result of calling each one's process on its own channel (bit for bit), for less:

    - When both hold the same weights (the processor loads each pair from one model text), the two
      networks are stepped together, one pass over the weights per sample for both channels.
    - When, in addition, the two channels' blocks are equal and both networks' states are bitwise
      equal (a mono source on a stereo track), the left network runs alone and the right one takes
      a copy of its output and its new state. States that differ are never merged: they stay apart
      until a reset clears both.
    - At a rate ratio other than 1 only the second holds (the states compared and copied are then
      those that the next steps start from); the two channels run one after the other.

    Keeps only the outcome of its last weight comparison, no audio state. [audio thread] No
    allocation, no lock; the first block after a model load compares the weights (about 55 kB). */
class StereoLSTM
{
public:
    /** As left.process (leftSamples, leftSamples, n) and right.process (rightSamples, rightSamples, n). */
    void process (RT_LSTM& left, RT_LSTM& right, float* leftSamples, float* rightSamples, int numSamples) noexcept;

    /** As the conditioned process of each, with the same param for both. */
    void process (RT_LSTM& left, RT_LSTM& right, float* leftSamples, float* rightSamples, float param,
                  int numSamples) noexcept;

private:
    bool haveSameWeights (const RT_LSTM& left, const RT_LSTM& right) noexcept;

    const RT_LSTM* comparedLeft = nullptr;
    const RT_LSTM* comparedRight = nullptr;
    std::uint32_t comparedLeftVersion = 0, comparedRightVersion = 0;
    bool comparedSame = false;
};
