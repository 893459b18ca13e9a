/*
 * Loads an LSTM's weights from a JSON state dict into two fixed-size networks (one input, or audio
 * plus a conditioning value) and runs blocks through the one input_size selects. The rate ratio
 * picks one of three paths: 1 runs the block kernels straight, exactly 2 runs two interleaved
 * recurrences, and any other ratio steps one sample at a time from a ring of stored states. Under
 * steady input, that last path looks for a repeating cycle and replays its recorded outputs.
 * StereoLSTM caches one weight comparison per left/right pair, keyed by object and weightsVersion.
 * It then runs the pair together, runs the left alone and copies to the right when blocks and
 * states match bitwise, or runs them apart.
 */
#include "RTNeuralLSTM.h"

#include "engine/Settling.h"
#include "lstm/LSTMKernels.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <vector>

namespace
{
using nlohmann::json;
using quorvex::lstm::gateCount;
using quorvex::lstm::hiddenSize;
using Matrix = std::vector<std::vector<float>>;

// Puts a tensor key in double quotes for the error messages below.
std::string quoted (const char* key) { return std::string ("\"") + key + "\""; }

// The shape checks run before any value is taken out of an array, so an undersized or ragged
// tensor is reported instead of read past its end.
Matrix readMatrix (const json& stateDict, const char* key, std::size_t rows, std::size_t columns)
{
    // at throws nlohmann's out_of_range for a missing key, and get throws its type_error when the
    // value is not an array of numeric arrays.
    auto matrix = stateDict.at (key).get<Matrix>();

    const auto shapeError = [&] (const std::string& found)
    {
        return ModelFormatError ("model tensor " + quoted (key) + " must be at least "
                                 + std::to_string (rows) + " x " + std::to_string (columns)
                                 + " (rows x columns), but " + found);
    };

    // Only minimums are enforced: extra rows or longer rows are accepted, and transposed reads
    // only the first rows x columns.
    if (matrix.size() < rows)
        throw shapeError ("has " + std::to_string (matrix.size()) + " rows");

    for (std::size_t r = 0; r < rows; ++r)
        if (matrix[r].size() < columns)
            throw shapeError ("row " + std::to_string (r) + " has " + std::to_string (matrix[r].size())
                              + " values");
    return matrix;
}

// Same rule as readMatrix for a flat tensor: at least minimumSize values, any extra ones kept in
// the returned vector.
std::vector<float> readVector (const json& stateDict, const char* key, std::size_t minimumSize)
{
    auto vector = stateDict.at (key).get<std::vector<float>>();
    if (vector.size() < minimumSize)
        throw ModelFormatError ("model tensor " + quoted (key) + " must have at least "
                                + std::to_string (minimumSize) + " values, but has "
                                + std::to_string (vector.size()));
    return vector;
}

// PyTorch stores gate rows x inputs; the layer takes one row of 160 gate weights per input.
Matrix transposed (const Matrix& matrix, std::size_t rows, std::size_t columns)
{
    // The result is columns x rows: a 160 x 2 input-weight tensor becomes 2 rows of 160.
    Matrix result (columns, std::vector<float> (rows));
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c)
            result[c][r] = matrix[r][c];
    return result;
}

template <int NumInputs>
void loadWeights (const json& document, quorvex::lstm::LSTMNetwork<NumInputs>& network)
{
    // A model without "state_dict" throws out_of_range here, before any weight is touched.
    const auto& stateDict = document.at ("state_dict");

    // Recurrent layer: all four tensors are read before the layer takes any of them.
    const auto inputWeights = readMatrix (stateDict, "rec.weight_ih_l0", gateCount, NumInputs);
    const auto recurrentWeights = readMatrix (stateDict, "rec.weight_hh_l0", gateCount, hiddenSize);
    auto bias = readVector (stateDict, "rec.bias_ih_l0", gateCount);
    // Read without readVector because its minimum is bias's actual length, which may exceed
    // gateCount; the size check guards the summing loop below.
    const auto hiddenBias = stateDict.at ("rec.bias_hh_l0").get<std::vector<float>>();
    if (hiddenBias.size() < bias.size())
        throw ModelFormatError ("model tensor \"rec.bias_hh_l0\" must have at least as many values as "
                                "\"rec.bias_ih_l0\" (" + std::to_string (bias.size()) + "), but has "
                                + std::to_string (hiddenBias.size()));
    // The two bias tensors are summed into one because both are added to the same gate
    // pre-activations.
    for (std::size_t k = 0; k < bias.size(); ++k)
        bias[k] += hiddenBias[k];

    // Reached only after all four recurrent tensors passed their shape checks.
    network.lstm.setInputWeights (transposed (inputWeights, gateCount, NumInputs));
    network.lstm.setRecurrentWeights (transposed (recurrentWeights, gateCount, hiddenSize));
    network.lstm.setBias (bias);

    // Output layer: the first row of the weights, the first bias value.
    network.dense.setWeights (readMatrix (stateDict, "lin.weight", 1, hiddenSize)[0]);
    network.dense.setBias (readVector (stateDict, "lin.bias", 1)[0]);
}
} // namespace

void RT_LSTM::load_json (const juce::MemoryBlock& data)
{
    // Built with an explicit length, since the block need not end in a terminating zero.
    const std::string text (static_cast<const char*> (data.getData()), data.getSize());
    // Malformed text throws nlohmann's parse_error before any member changes.
    const auto document = json::parse (text); // strict: no comments, nothing but space after

    // contains with a JSON pointer reports false for a missing path instead of throwing.
    static const json::json_pointer inputSizeKey ("/model_data/input_size");
    if (! document.contains (inputSizeKey))
        throw ModelFormatError ("model header \"/model_data/input_size\" not found");

    // A fractional size truncates toward zero; one outside the int range cannot be converted at all.
    const auto& inputSize = document.at (inputSizeKey);
    // Converting a double outside the int range is undefined, so it is checked first. The
    // exclusive bounds let any value that truncates into the int32 range pass: 2.9 becomes 2, and
    // -0.5 becomes 0, which loads no weights. NaN fails both comparisons and is rejected.
    if (inputSize.is_number_float())
    {
        const auto size = inputSize.get<double>();
        if (! (size > -2147483649.0 && size < 2147483648.0))
            throw ModelFormatError ("model header \"/model_data/input_size\" is out of range");
    }

    // From here on weights may change: what was learnt about the old ones no longer holds.
    ++weightsVersion;
    // Cached settled states and any known cycle were found with the old weights, so they are
    // dropped. Clearing recordedSteps stops findDelayedCycle from copying outputs the old weights
    // produced.
    model_1in.settled.forget();
    model_2in.settled.forget();
    interleaved->model_1in.forget();
    interleaved->model_2in.forget();
    delayedCycle->period = 0;
    recordedSteps = 0;   // outputs of the old weights

    // Any value other than 1 or 2 leaves both networks' weights as they were.
    input_size = inputSize.get<std::int32_t>();

    if (input_size == 1)
        loadWeights (document, model_1in);
    else if (input_size == 2)
        loadWeights (document, model_2in);
}

void RT_LSTM::reset()
{
    // Every input_size other than 1 takes the model_2in branch.
    if (input_size == 1)
    {
        model_1in.reset();
        // Refills the whole history from the state just reset, so the delayed reads start from it
        // too.
        startHistory (model_1in.lstm);
    }
    else
    {
        model_2in.reset();
        startHistory (model_2in.lstm);
    }
}

void RT_LSTM::process (const float* in, float* out, int numSamples) noexcept
{
    // The same kernel set is used for the whole block.
    const auto& kernels = quorvex::lstm::activeKernels();

    // Exact comparison: setRateRatio stores exactly 1.0 for every ratio at or below 1.
    if (rateRatio == 1.0)
    {
        kernels.process1in (model_1in, in, out, numSamples);
        return;
    }

    if (runsInterleaved())
    {
        kernels.process1inInterleaved (model_1in, interleaved->model_1in, in, out, numSamples);
        // The interleaved kernels advance only the chains, so the network's own state is refreshed
        // from the newest chain.
        keepNewestState (model_1in.lstm, interleaved->model_1in);
        return;
    }

    // One step per sample, each from the delayed state, straight into the history.
    runDelayedRecurrence (model_1in.lstm, out, numSamples,
                          [in] (int s, float (&x)[2]) { x[0] = in[s]; },
                          [&] (const quorvex::lstm::StepState& state, const float (&x)[2])
                          { return kernels.step1in (model_1in, state, x[0]); });
    // Only the first input is filled; x[1] stays zero, and sameStepInput ignores it for one input.
    keepNewestState (model_1in.lstm);
}

quorvex::lstm::ConditioningRamp RT_LSTM::beginConditionedBlock (float param, int numSamples) noexcept
{
    // Example: prev_param 0, param 1, 4 samples gives a step of 0.25. Sample s then sees (s + 1) *
    // 0.25, that is 0.25, 0.5, 0.75 and 1.0, so the last sample gets param exactly.
    if (param != prev_param) // also true when either is NaN
    {
        param_step = (param - prev_param) / (float) numSamples;
        param_ramping = true;
    }
    else
    {
        // param_step keeps its old value here, but the ramp is then not used, only ramp.value.
        param_ramping = false;
    }

    quorvex::lstm::ConditioningRamp ramp;
    ramp.start = prev_param;
    ramp.step = param_step;
    ramp.value = param;
    ramp.ramping = param_ramping;
    return ramp;
}

void RT_LSTM::process (const float* in, float param, float* out, int numSamples) noexcept
{
    const auto ramp = beginConditionedBlock (param, numSamples);
    const auto& kernels = quorvex::lstm::activeKernels();

    if (rateRatio == 1.0)
    {
        kernels.process2in (model_2in, in, ramp, cond_in, out, numSamples);
    }
    else if (runsInterleaved())
    {
        kernels.process2inInterleaved (model_2in, interleaved->model_2in, in, ramp, cond_in, out, numSamples);
        keepNewestState (model_2in.lstm, interleaved->model_2in);
    }
    else
    {
        runDelayedRecurrence (model_2in.lstm, out, numSamples,
                              [&] (int s, float (&x)[2])
                              {
                                  // cond_in is written on every step, so after the block it holds
                                  // the last sample's input pair.
                                  x[0] = cond_in[0] = in[s];
                                  x[1] = cond_in[1] = ramp.ramping ? (float) (s + 1) * ramp.step + ramp.start : ramp.value;   // as the block kernel
                              },
                              [&] (const quorvex::lstm::StepState& state, const float (&x)[2])
                              { return kernels.step2in (model_2in, state, x); });
        keepNewestState (model_2in.lstm);
    }

    // Updated after the block, so the next block ramps from the value this one ended on.
    prev_param = param;
}

void RT_LSTM::setRateRatio (double ratio) noexcept
{
    // Examples: 0.5 becomes 1; 12 becomes maxRateRatio, 8. NaN fails ratio > 1.0 and becomes 1.
    const double limited = ratio > 1.0 ? (ratio < maxRateRatio ? ratio : maxRateRatio) : 1.0;   // NaN: 1

    // An unchanged ratio returns here, so repeated calls do not restart the history.
    if (limited == rateRatio)
        return;

    rateRatio = limited;
    // Example: 3.7 gives delayedTap 3, farWeight 0.7 and nearWeight 0.3. The step then starts from
    // 0.3 times the state 3 steps back plus 0.7 times the one 4 steps back. At integer ratios such
    // as 2 or 8, farWeight is 0.
    delayedTap = (int) limited;
    farWeight = (float) (limited - delayedTap);
    nearWeight = 1.0f - farWeight;

    if (input_size == 1)
        startHistory (model_1in.lstm);
    else
        startHistory (model_2in.lstm);
}

template <int NumInputs>
void RT_LSTM::startHistory (const quorvex::lstm::LSTMLayer<NumInputs>& lstm) noexcept
{
    // Every slot gets the current state, so each delay reads it until new steps overwrite the
    // ring.
    for (auto& stored : history)
        for (int u = 0; u < quorvex::lstm::hiddenSize; ++u)
        {
            stored.h[u] = lstm.h[u];
            stored.c[u] = lstm.c[u];
        }

    // The history no longer holds recorded steps, so no old cycle or recorded output may be
    // reused.
    recordedSteps = 0;
    delayedCycle->period = 0;

    if constexpr (NumInputs == 1)
        interleaved->model_1in.start (lstm.h, lstm.c);
    else
        interleaved->model_2in.start (lstm.h, lstm.c);
}

quorvex::lstm::StepState RT_LSTM::nextStepAtRateRatio() noexcept
{
    // The & mask wraps negative indices because historySize is a power of two. Example:
    // historyWrite 1 and delayedTap 3 read slot -2 & 15 = 14.
    constexpr int mask = historySize - 1;
    const auto& near = history[(historyWrite - delayedTap) & mask];
    const auto& far = history[(historyWrite - delayedTap - 1) & mask];
    // The slot written is the oldest one, at delay 16. Reads reach at most delayedTap + 1 = 9
    // back, so writing there never overwrites a state this step reads.
    auto& next = history[historyWrite];
    historyWrite = (historyWrite + 1) & mask;

    // At integer ratios the near state is read in place and nothing is blended.
    if (farWeight == 0.0f)
        return { near.h, near.c, next.h, next.c };

    for (int u = 0; u < quorvex::lstm::hiddenSize; ++u)
    {
        // The blend goes into a member so the pointers returned below stay valid after the call.
        blendedState.h[u] = nearWeight * near.h[u] + farWeight * far.h[u];
        blendedState.c[u] = nearWeight * near.c[u] + farWeight * far.c[u];
    }

    return { blendedState.h, blendedState.c, next.h, next.c };
}

namespace
{
bool sameStoredState (const float* h1, const float* c1, const float* h2, const float* c2) noexcept
{
    // The comparison is bitwise: +0 and -0 differ, and a NaN equals the same NaN bits. Only
    // bit-identical states can make a replayed output exact.
    return std::memcmp (h1, h2, sizeof (float) * hiddenSize) == 0 && std::memcmp (c1, c2, sizeof (float) * hiddenSize) == 0;
}

// As the block kernels decide it: a step takes the same path from input a as from input b when
// their bits are equal or, where no gate bias is zero, when both audio inputs are zeros of either
// sign (bias + w * (+-0) is the bias either way).
template <int NumInputs>
bool sameStepInput (const float* a, const float* b, bool zeroSignIgnored) noexcept
{
    if (std::memcmp (&a[0], &b[0], sizeof (float)) != 0 && ! (zeroSignIgnored && a[0] == 0.0f && b[0] == 0.0f))
        return false;
    // The conditioning input is compared bitwise and only for two inputs; x[1] is unused with one
    // input.
    return NumInputs == 1 || std::memcmp (&a[1], &b[1], sizeof (float)) == 0;
}

template <int NumInputs>
bool noZeroBias (const quorvex::lstm::LSTMLayer<NumInputs>& lstm) noexcept
{
    // Reads the gate biases stored in column biasColumn of the layer's weight block. The loop
    // checks every row; a single zero makes the result false.
    const float* bias = lstm.weights + quorvex::lstm::LSTMLayer<NumInputs>::biasColumn * gateCount;
    bool none = true;
    for (int row = 0; row < gateCount; ++row)
        none &= bias[row] != 0.0f;
    return none;
}
} // namespace

template <int NumInputs, typename InputOf, typename Step>
void RT_LSTM::runDelayedRecurrence (const quorvex::lstm::LSTMLayer<NumInputs>& lstm, float* out, int numSamples,
                                    InputOf&& inputOf, Step&& step) noexcept
{
    constexpr int mask = historySize - 1;
    auto& cycle = *delayedCycle;
    const bool zeroSignIgnored = noZeroBias (lstm);

    // A cycle carried over from an earlier block is dropped unless the newest stored states are
    // still the ones its phase implies.
    if (cycle.period > 0 && ! historyIsAtCyclePhase())
        cycle.period = 0;

    // While a cycle is replayed, nothing is written into the history. The states are written back
    // when a different input leaves the cycle, or at the block's end, so that the next real step
    // reads the right delayed states.
    bool historyBehind = false;   // steps were taken from the cycle, not written into the history
    float previous[2] {};

    for (int s = 0; s < numSamples; ++s)
    {
        float x[2] {};
        inputOf (s, x);   // before out[s] is written: in and out may be one buffer

        if (cycle.period > 0)
        {
            if (sameStepInput<NumInputs> (x, cycle.input[cycle.phase], zeroSignIgnored))
            {
                // The recorded network output plus this sample's own dry input.
                out[s] = cycle.output[cycle.phase] + x[0];
                cycle.phase = cycle.phase + 1 == cycle.period ? 0 : cycle.phase + 1;
                historyBehind = true;
                std::memcpy (previous, x, sizeof x);
                continue;
            }

            // On a mismatch, the history is brought up to the cycle's phase first, and the sample
            // then takes a real step below.
            if (historyBehind)
                writeCycleStatesIntoHistory();
            historyBehind = false;
            cycle.period = 0;
        }

        const float y = step (nextStepAtRateRatio(), x);
        // The step just wrote into the slot before the new historyWrite, so that slot holds its
        // state.
        const int newest = (historyWrite - 1) & mask;
        historyOutput[newest] = y;
        std::memcpy (historyInput[newest], x, sizeof x);
        // Saturates at historySize; findDelayedCycle uses it to avoid slots without a recorded
        // output and input.
        recordedSteps = recordedSteps < historySize ? recordedSteps + 1 : historySize;
        out[s] = y + x[0];

        // Only steps under a steady input are searched, so that music pays nothing.
        if (s > 0 && x[0] == previous[0] && x[1] == previous[1])
            findDelayedCycle();
        // previous starts as zeros in each block, but s > 0 keeps the first sample from starting a
        // search.
        std::memcpy (previous, x, sizeof x);
    }

    if (historyBehind)
        writeCycleStatesIntoHistory();
}

void RT_LSTM::findDelayedCycle() noexcept
{
    constexpr int mask = historySize - 1;
    // Stays unmasked, and every index below is masked, so a negative value wraps.
    const int newest = historyWrite - 1;

    // Period p: the states the next step reads (the newest delayedTap + 1) equal the ones p steps
    // earlier, which the steps recorded since then started from.
    for (int p = 1; p <= DelayedCycle::maxPeriod && p <= recordedSteps && p + delayedTap + 1 <= historySize; ++p)
    {
        bool repeats = true;
        for (int j = 0; j <= delayedTap && repeats; ++j)
        {
            const auto& now = history[(newest - j) & mask];
            const auto& before = history[(newest - p - j) & mask];
            repeats = sameStoredState (now.h, now.c, before.h, before.c);
        }
        if (! repeats)
            continue;

        auto& cycle = *delayedCycle;
        for (int k = 0; k < p; ++k)
        {
            // k = 0 is the oldest of the last p steps and k = p - 1 the newest, so phase 0 next
            // repeats the oldest.
            const int slot = (newest - p + 1 + k) & mask;
            std::memcpy (cycle.h[k], history[slot].h, sizeof (cycle.h[k]));
            std::memcpy (cycle.c[k], history[slot].c, sizeof (cycle.c[k]));
            cycle.output[k] = historyOutput[slot];
            std::memcpy (cycle.input[k], historyInput[slot], sizeof (cycle.input[k]));
        }
        cycle.period = p;
        cycle.phase = 0;
        return;
    }
}

void RT_LSTM::writeCycleStatesIntoHistory() noexcept
{
    const auto& cycle = *delayedCycle;
    // The state j + 1 steps back is the one after the cycle step phase - 1 - j.
    for (int j = delayedTap; j >= 0; --j)
    {
        // Double modulo because C++ % keeps the dividend's sign. Example: period 3, phase 1,
        // delayedTap 1 writes cycle state 2 first, then state 0. The state after the step just
        // taken ends newest.
        const int k = ((cycle.phase - 1 - j) % cycle.period + cycle.period) % cycle.period;
        auto& next = history[historyWrite];
        std::memcpy (next.h, cycle.h[k], sizeof (next.h));
        std::memcpy (next.c, cycle.c[k], sizeof (next.c));
        historyWrite = (historyWrite + 1) & (historySize - 1);
    }
    // The outputs and inputs of the slots just written are not recorded, so the cycle search skips
    // them.
    recordedSteps = 0;   // the states before these are not the cycle's
}

bool RT_LSTM::historyIsAtCyclePhase() const noexcept
{
    const auto& cycle = *delayedCycle;
    for (int j = 0; j <= delayedTap; ++j)
    {
        // Same index formula as writeCycleStatesIntoHistory, checked against the newest delayedTap
        // + 1 stored states.
        const int k = ((cycle.phase - 1 - j) % cycle.period + cycle.period) % cycle.period;
        const auto& stored = history[(historyWrite - 1 - j) & (historySize - 1)];
        if (! sameStoredState (stored.h, stored.c, cycle.h[k], cycle.c[k]))
            return false;
    }
    return true;
}

template <int NumInputs>
void RT_LSTM::keepNewestState (quorvex::lstm::LSTMLayer<NumInputs>& lstm) noexcept
{
    // Lets the network carry on from the newest state if the ratio later returns to 1.
    const auto& newest = history[(historyWrite - 1) & (historySize - 1)];
    std::memcpy (lstm.h, newest.h, sizeof (newest.h));
    std::memcpy (lstm.c, newest.c, sizeof (newest.c));
}

template <int NumInputs>
void RT_LSTM::keepNewestState (quorvex::lstm::LSTMLayer<NumInputs>& lstm,
                               const quorvex::lstm::InterleavedRecurrences<NumInputs>& chains) noexcept
{
    const auto& newest = chains.newest();
    std::memcpy (lstm.h, newest.h, sizeof (newest.h));
    std::memcpy (lstm.c, newest.c, sizeof (newest.c));
}

//==============================================================================
namespace
{
template <int NumInputs>
bool sameWeights (const quorvex::lstm::LSTMNetwork<NumInputs>& a, const quorvex::lstm::LSTMNetwork<NumInputs>& b) noexcept
{
    // Bitwise over the whole weight arrays and the dense bias, so NaN weights still compare equal
    // to themselves.
    return std::memcmp (a.lstm.weights, b.lstm.weights, sizeof (a.lstm.weights)) == 0
        && std::memcmp (a.dense.weights, b.dense.weights, sizeof (a.dense.weights)) == 0
        && std::memcmp (&a.dense.bias, &b.dense.bias, sizeof (float)) == 0;
}

template <int NumInputs>
bool sameState (const quorvex::lstm::LSTMNetwork<NumInputs>& a, const quorvex::lstm::LSTMNetwork<NumInputs>& b) noexcept
{
    return std::memcmp (a.lstm.h, b.lstm.h, sizeof (a.lstm.h)) == 0
        && std::memcmp (a.lstm.c, b.lstm.c, sizeof (a.lstm.c)) == 0;
}

template <int NumInputs>
bool sameState (const quorvex::lstm::Recurrence<NumInputs>& a, const quorvex::lstm::Recurrence<NumInputs>& b) noexcept
{
    return std::memcmp (a.h, b.h, sizeof (a.h)) == 0 && std::memcmp (a.c, b.c, sizeof (a.c)) == 0;
}

// Interleaved, the chains are compared in the order the samples step them.
template <int NumInputs>
bool sameState (const quorvex::lstm::InterleavedRecurrences<NumInputs>& a,
                const quorvex::lstm::InterleavedRecurrences<NumInputs>& b) noexcept
{
    // Comparing the chain about to step first lets two pairs match even when their next indices
    // differ.
    return sameState (a.chain[a.next], b.chain[b.next]) && sameState (a.chain[1 - a.next], b.chain[1 - b.next]);
}

template <typename Settled>
void copySettled (const Settled& from, Settled& to) noexcept
{
    // The settled record is copied only when from's foundBy is set; otherwise the target forgets
    // its own.
    if (from.foundBy != nullptr)
        to = from;
    else
        to.forget();
}

// The right channel's network becomes what running it on the same block would have made it.
template <int NumInputs>
void copyState (const quorvex::lstm::LSTMNetwork<NumInputs>& from, quorvex::lstm::LSTMNetwork<NumInputs>& to) noexcept
{
    std::memcpy (to.lstm.h, from.lstm.h, sizeof (to.lstm.h));
    std::memcpy (to.lstm.c, from.lstm.c, sizeof (to.lstm.c));
    copySettled (from.settled, to.settled);
}

template <int NumInputs>
void copyState (const quorvex::lstm::InterleavedRecurrences<NumInputs>& from,
                quorvex::lstm::InterleavedRecurrences<NumInputs>& to) noexcept
{
    for (int k = 0; k < 2; ++k)
    {
        std::memcpy (to.chain[k].h, from.chain[k].h, sizeof (to.chain[k].h));
        std::memcpy (to.chain[k].c, from.chain[k].c, sizeof (to.chain[k].c));
        copySettled (from.chain[k].settled, to.chain[k].settled);
    }
    // The copy steps the same chain next as the source.
    to.next = from.next;
}
} // namespace

template <int NumInputs>
bool RT_LSTM::sameStatesAs (const RT_LSTM& other) const noexcept
{
    // Checked at every ratio: at other ratios keepNewestState leaves the network holding the
    // newest history state.
    if (! sameState (networkOf<NumInputs>(), other.networkOf<NumInputs>()))
        return false;
    if (rateRatio == 1.0)
        return true;
    if (runsInterleaved())
    {
        if constexpr (NumInputs == 1)
            return sameState (interleaved->model_1in, other.interleaved->model_1in);
        else
            return sameState (interleaved->model_2in, other.interleaved->model_2in);
    }

    // The states that the next step reads, newest first.
    for (int j = 0; j <= delayedTap; ++j)
    {
        const auto& mine = history[(historyWrite - 1 - j) & (historySize - 1)];
        const auto& theirs = other.history[(other.historyWrite - 1 - j) & (historySize - 1)];
        if (! sameStoredState (mine.h, mine.c, theirs.h, theirs.c))
            return false;
    }
    return true;
}

template <int NumInputs>
void RT_LSTM::takeStatesOf (const RT_LSTM& other) noexcept
{
    if constexpr (NumInputs == 1)
        copyState (other.model_1in, model_1in);
    else
        copyState (other.model_2in, model_2in);

    if (runsInterleaved())
    {
        if constexpr (NumInputs == 1)
            copyState (other.interleaved->model_1in, interleaved->model_1in);
        else
            copyState (other.interleaved->model_2in, interleaved->model_2in);
    }
    else if (rateRatio != 1.0)
    {
        // At other ratios the whole ring is copied, including recorded outputs and inputs. The
        // right network's later steps and cycle searches then match the left's.
        std::memcpy (history, other.history, sizeof (history));
        std::memcpy (historyOutput, other.historyOutput, sizeof (historyOutput));
        std::memcpy (historyInput, other.historyInput, sizeof (historyInput));
        historyWrite = other.historyWrite;
        recordedSteps = other.recordedSteps;
        if (other.delayedCycle->period > 0)
            *delayedCycle = *other.delayedCycle;
        else
            delayedCycle->period = 0;
    }
}

bool StereoLSTM::haveSameWeights (const RT_LSTM& left, const RT_LSTM& right) noexcept
{
    // Recompares only when either object or either weightsVersion changed; one load thus costs one
    // comparison.
    if (&left != comparedLeft || &right != comparedRight
        || left.weightsVersion != comparedLeftVersion || right.weightsVersion != comparedRightVersion)
    {
        comparedLeft = &left;
        comparedRight = &right;
        comparedLeftVersion = left.weightsVersion;
        comparedRightVersion = right.weightsVersion;
        // Passing one object as both channels counts as different weights, so each channel runs on
        // its own.
        comparedSame = &left != &right && sameWeights (left.model_1in, right.model_1in)
                       && sameWeights (left.model_2in, right.model_2in);
    }
    // The ratio is checked on every call because setRateRatio does not change weightsVersion.
    return comparedSame && left.rateRatio == right.rateRatio;
}

void StereoLSTM::process (RT_LSTM& left, RT_LSTM& right, float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    if (! haveSameWeights (left, right))
    {
        left.process (leftSamples, leftSamples, numSamples);
        right.process (rightSamples, rightSamples, numSamples);
        return;
    }

    // Equal blocks and bitwise-equal states give bitwise-equal results, so the left result is
    // copied, not computed twice.
    if (quorvex::sameSamples (leftSamples, rightSamples, numSamples) && left.sameStatesAs<1> (right))
    {
        left.process (leftSamples, leftSamples, numSamples);
        if (numSamples > 0)
            std::memcpy (rightSamples, leftSamples, sizeof (float) * (size_t) numSamples);
        right.takeStatesOf<1> (left);
        return;
    }

    // Above ratio 1 each network runs from states of its own.
    if (left.rateRatio != 1.0)
    {
        left.process (leftSamples, leftSamples, numSamples);
        right.process (rightSamples, rightSamples, numSamples);
        return;
    }

    quorvex::lstm::activeKernels().process1inPair (left.model_1in, right.model_1in, leftSamples, rightSamples,
                                                   leftSamples, rightSamples, numSamples);
}

void StereoLSTM::process (RT_LSTM& left, RT_LSTM& right, float* leftSamples, float* rightSamples, float param,
                          int numSamples) noexcept
{
    if (! haveSameWeights (left, right))
    {
        left.process (leftSamples, param, leftSamples, numSamples);
        right.process (rightSamples, param, rightSamples, numSamples);
        return;
    }

    if (quorvex::sameSamples (leftSamples, rightSamples, numSamples) && left.sameStatesAs<2> (right)
        && std::memcmp (&left.prev_param, &right.prev_param, sizeof (float)) == 0)
    {
        left.process (leftSamples, param, leftSamples, numSamples);
        if (numSamples > 0)
            std::memcpy (rightSamples, leftSamples, sizeof (float) * (size_t) numSamples);
        right.takeStatesOf<2> (left);
        // The ramp members and cond_in are copied too, so the right channel's next block ramps
        // exactly as the left's.
        right.prev_param = left.prev_param;
        right.param_step = left.param_step;
        right.param_ramping = left.param_ramping;
        std::memcpy (right.cond_in, left.cond_in, sizeof (right.cond_in));
        return;
    }

    if (left.rateRatio != 1.0)
    {
        left.process (leftSamples, param, leftSamples, numSamples);
        right.process (rightSamples, param, rightSamples, numSamples);
        return;
    }

    // Each channel builds its own ramp, since their prev_param values may differ.
    const auto rampLeft = left.beginConditionedBlock (param, numSamples);
    const auto rampRight = right.beginConditionedBlock (param, numSamples);
    quorvex::lstm::activeKernels().process2inPair (left.model_2in, right.model_2in, leftSamples, rightSamples,
                                                   rampLeft, rampRight, left.cond_in, right.cond_in,
                                                   leftSamples, rightSamples, numSamples);
    left.prev_param = param;
    right.prev_param = param;
}
