#include "RTNeuralLSTM.h"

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

std::string quoted (const char* key) { return std::string ("\"") + key + "\""; }

// The shape checks run before any value is taken out of an array, so an undersized or ragged
// tensor is reported instead of read past its end.
Matrix readMatrix (const json& stateDict, const char* key, std::size_t rows, std::size_t columns)
{
    auto matrix = stateDict.at (key).get<Matrix>();

    const auto shapeError = [&] (const std::string& found)
    {
        return ModelFormatError ("model tensor " + quoted (key) + " must be at least "
                                 + std::to_string (rows) + " x " + std::to_string (columns)
                                 + " (rows x columns), but " + found);
    };

    if (matrix.size() < rows)
        throw shapeError ("has " + std::to_string (matrix.size()) + " rows");

    for (std::size_t r = 0; r < rows; ++r)
        if (matrix[r].size() < columns)
            throw shapeError ("row " + std::to_string (r) + " has " + std::to_string (matrix[r].size())
                              + " values");
    return matrix;
}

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
    Matrix result (columns, std::vector<float> (rows));
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c)
            result[c][r] = matrix[r][c];
    return result;
}

template <int NumInputs>
void loadWeights (const json& document, quorvex::lstm::LSTMNetwork<NumInputs>& network)
{
    const auto& stateDict = document.at ("state_dict");

    // Recurrent layer: all four tensors are read before the layer takes any of them.
    const auto inputWeights = readMatrix (stateDict, "rec.weight_ih_l0", gateCount, NumInputs);
    const auto recurrentWeights = readMatrix (stateDict, "rec.weight_hh_l0", gateCount, hiddenSize);
    auto bias = readVector (stateDict, "rec.bias_ih_l0", gateCount);
    const auto hiddenBias = stateDict.at ("rec.bias_hh_l0").get<std::vector<float>>();
    if (hiddenBias.size() < bias.size())
        throw ModelFormatError ("model tensor \"rec.bias_hh_l0\" must have at least as many values as "
                                "\"rec.bias_ih_l0\" (" + std::to_string (bias.size()) + "), but has "
                                + std::to_string (hiddenBias.size()));
    for (std::size_t k = 0; k < bias.size(); ++k)
        bias[k] += hiddenBias[k];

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
    const std::string text (static_cast<const char*> (data.getData()), data.getSize());
    const auto document = json::parse (text); // strict: no comments, nothing but space after

    static const json::json_pointer inputSizeKey ("/model_data/input_size");
    if (! document.contains (inputSizeKey))
        throw ModelFormatError ("model header \"/model_data/input_size\" not found");

    // A fractional size truncates toward zero; one outside the int range cannot be converted at all.
    const auto& inputSize = document.at (inputSizeKey);
    if (inputSize.is_number_float())
    {
        const auto size = inputSize.get<double>();
        if (! (size > -2147483649.0 && size < 2147483648.0))
            throw ModelFormatError ("model header \"/model_data/input_size\" is out of range");
    }

    // From here on weights may change: what was learnt about the old ones no longer holds.
    ++weightsVersion;
    model_1in.settled.forget();
    model_2in.settled.forget();
    interleaved->model_1in.forget();
    interleaved->model_2in.forget();

    input_size = inputSize.get<std::int32_t>();

    if (input_size == 1)
        loadWeights (document, model_1in);
    else if (input_size == 2)
        loadWeights (document, model_2in);
}

void RT_LSTM::reset()
{
    if (input_size == 1)
    {
        model_1in.reset();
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
    const auto& kernels = quorvex::lstm::activeKernels();

    if (rateRatio == 1.0)
    {
        kernels.process1in (model_1in, in, out, numSamples);
        return;
    }

    if (runsInterleaved())
    {
        kernels.process1inInterleaved (model_1in, interleaved->model_1in, in, out, numSamples);
        keepNewestState (model_1in.lstm, interleaved->model_1in);
        return;
    }

    // One step per sample, each from the delayed state, straight into the history.
    for (int s = 0; s < numSamples; ++s)
    {
        const float x = in[s];
        out[s] = kernels.step1in (model_1in, nextStepAtRateRatio(), x) + x;
    }

    keepNewestState (model_1in.lstm);
}

quorvex::lstm::ConditioningRamp RT_LSTM::beginConditionedBlock (float param, int numSamples) noexcept
{
    if (param != prev_param) // also true when either is NaN
    {
        param_step = (param - prev_param) / (float) numSamples;
        param_ramping = true;
    }
    else
    {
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
        for (int s = 0; s < numSamples; ++s)
        {
            cond_in[0] = in[s];
            cond_in[1] = ramp.ramping ? (float) (s + 1) * ramp.step + ramp.start : ramp.value;   // as the block kernel
            out[s] = kernels.step2in (model_2in, nextStepAtRateRatio(), cond_in) + in[s];
        }

        keepNewestState (model_2in.lstm);
    }

    prev_param = param;
}

void RT_LSTM::setRateRatio (double ratio) noexcept
{
    const double limited = ratio > 1.0 ? (ratio < maxRateRatio ? ratio : maxRateRatio) : 1.0;   // NaN: 1

    if (limited == rateRatio)
        return;

    rateRatio = limited;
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
    for (auto& stored : history)
        for (int u = 0; u < quorvex::lstm::hiddenSize; ++u)
        {
            stored.h[u] = lstm.h[u];
            stored.c[u] = lstm.c[u];
        }

    if constexpr (NumInputs == 1)
        interleaved->model_1in.start (lstm.h, lstm.c);
    else
        interleaved->model_2in.start (lstm.h, lstm.c);
}

quorvex::lstm::StepState RT_LSTM::nextStepAtRateRatio() noexcept
{
    constexpr int mask = historySize - 1;
    const auto& near = history[(historyWrite - delayedTap) & mask];
    const auto& far = history[(historyWrite - delayedTap - 1) & mask];
    auto& next = history[historyWrite];
    historyWrite = (historyWrite + 1) & mask;

    if (farWeight == 0.0f)
        return { near.h, near.c, next.h, next.c };

    for (int u = 0; u < quorvex::lstm::hiddenSize; ++u)
    {
        blendedState.h[u] = nearWeight * near.h[u] + farWeight * far.h[u];
        blendedState.c[u] = nearWeight * near.c[u] + farWeight * far.c[u];
    }

    return { blendedState.h, blendedState.c, next.h, next.c };
}

template <int NumInputs>
void RT_LSTM::keepNewestState (quorvex::lstm::LSTMLayer<NumInputs>& lstm) noexcept
{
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
    return sameState (a.chain[a.next], b.chain[b.next]) && sameState (a.chain[1 - a.next], b.chain[1 - b.next]);
}

template <typename Settled>
void copySettled (const Settled& from, Settled& to) noexcept
{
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
    to.next = from.next;
}

bool sameSamples (const float* a, const float* b, int numSamples) noexcept
{
    return numSamples <= 0 || std::memcmp (a, b, sizeof (float) * (size_t) numSamples) == 0;
}
} // namespace

bool StereoLSTM::haveSameWeights (const RT_LSTM& left, const RT_LSTM& right) noexcept
{
    if (&left != comparedLeft || &right != comparedRight
        || left.weightsVersion != comparedLeftVersion || right.weightsVersion != comparedRightVersion)
    {
        comparedLeft = &left;
        comparedRight = &right;
        comparedLeftVersion = left.weightsVersion;
        comparedRightVersion = right.weightsVersion;
        comparedSame = &left != &right && sameWeights (left.model_1in, right.model_1in)
                       && sameWeights (left.model_2in, right.model_2in);
    }
    // At other ratios a network runs from its own state history, one sample at a time: nothing to
    // share then.
    return comparedSame && left.rateRatio == right.rateRatio && (left.rateRatio == 1.0 || left.runsInterleaved());
}

void StereoLSTM::process (RT_LSTM& left, RT_LSTM& right, float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    if (! haveSameWeights (left, right))
    {
        left.process (leftSamples, leftSamples, numSamples);
        right.process (rightSamples, rightSamples, numSamples);
        return;
    }

    const bool interleaved = left.runsInterleaved();

    if (sameSamples (leftSamples, rightSamples, numSamples) && sameState (left.model_1in, right.model_1in)
        && (! interleaved || sameState (left.interleaved->model_1in, right.interleaved->model_1in)))
    {
        left.process (leftSamples, leftSamples, numSamples);
        if (numSamples > 0)
            std::memcpy (rightSamples, leftSamples, sizeof (float) * (size_t) numSamples);
        copyState (left.model_1in, right.model_1in);
        if (interleaved)
            copyState (left.interleaved->model_1in, right.interleaved->model_1in);
        return;
    }

    if (interleaved)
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

    const bool interleaved = left.runsInterleaved();

    if (sameSamples (leftSamples, rightSamples, numSamples) && sameState (left.model_2in, right.model_2in)
        && (! interleaved || sameState (left.interleaved->model_2in, right.interleaved->model_2in))
        && std::memcmp (&left.prev_param, &right.prev_param, sizeof (float)) == 0)
    {
        left.process (leftSamples, param, leftSamples, numSamples);
        if (numSamples > 0)
            std::memcpy (rightSamples, leftSamples, sizeof (float) * (size_t) numSamples);
        copyState (left.model_2in, right.model_2in);
        if (interleaved)
            copyState (left.interleaved->model_2in, right.interleaved->model_2in);
        right.prev_param = left.prev_param;
        right.param_step = left.param_step;
        right.param_ramping = left.param_ramping;
        std::memcpy (right.cond_in, left.cond_in, sizeof (right.cond_in));
        return;
    }

    if (interleaved)
    {
        left.process (leftSamples, param, leftSamples, numSamples);
        right.process (rightSamples, param, rightSamples, numSamples);
        return;
    }

    const auto rampLeft = left.beginConditionedBlock (param, numSamples);
    const auto rampRight = right.beginConditionedBlock (param, numSamples);
    quorvex::lstm::activeKernels().process2inPair (left.model_2in, right.model_2in, leftSamples, rightSamples,
                                                   rampLeft, rampRight, left.cond_in, right.cond_in,
                                                   leftSamples, rightSamples, numSamples);
    left.prev_param = param;
    right.prev_param = param;
}
