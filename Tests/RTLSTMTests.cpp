// RT_LSTM: loading model texts and running the network, checked against a plain double-precision
// LSTM written here from the PyTorch equations, on every instruction-set build this processor runs.

#include "RTNeuralLSTM.h"
#include "lstm/LSTMKernels.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

// Counts heap allocations while a test arms it: the audio path must make none. (GCC cannot see
// that the replaced operators pair malloc with free.)
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace
{
std::atomic<bool> countAllocations { false };
std::atomic<int> allocationCount { 0 };
} // namespace

// Replaces the global allocator for the whole test binary, so every operator new is counted while
// the flag is armed. A zero-byte request is turned into one byte because malloc(0) may return
// null, and a null result here would be reported as std::bad_alloc.
void* operator new (std::size_t size)
{
    if (countAllocations.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    // Throwing std::bad_alloc when malloc fails keeps the contract of the replaceable operator new
    // that callers rely on.
    throw std::bad_alloc();
}
// Every block from the replaced operator new comes from malloc, so both deletes, plain and sized,
// release it with std::free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
using nlohmann::json;
using quorvex::lstm::InstructionSet;
// Forty hidden units, the same value toJson writes as "hidden_size" and the size every tensor
// check below expects.
constexpr int H = 40;
// Gate rows in PyTorch order: blocks of H rows for i, f, g and o. Unit u's forget row is H + u, so
// unit 3's forget row is 43.
constexpr int G = 4 * H;

// ---------------------------------------------------------------------------------------------
// A model in PyTorch's layout, the text the plug-in loads, and the reference implementation.

struct TorchModel
{
    // Columns of weightIH. The tests use 1 for plain audio and 2 for audio plus the conditioning
    // value.
    int inputs = 1;
    std::vector<std::vector<double>> weightIH; // 160 x inputs, gate blocks i, f, g, o
    std::vector<std::vector<double>> weightHH; // 160 x 40
    std::vector<double> biasIH, biasHH;        // 160 each
    std::vector<double> linWeight;             // 40
    double linBias = 0.0;
};

// Weights drawn as floats, so the plug-in and the reference use exactly the same values.
TorchModel randomModel (int inputs, double scale, unsigned seed)
{
    // A fixed seed makes each call with the same arguments give the same model, so tests can build
    // several identical instances from one seed. Changing the order of the draws below changes
    // every model for a given seed.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    // Scaling happens in double, then the result is rounded to float and widened back. For
    // example, scale 1/sqrt(40), about 0.158, times a draw of 0.5 becomes the nearest float to
    // 0.079. The plug-in's float weights then equal the reference's doubles exactly.
    const auto draw = [&] { return (double) (float) (scale * u (rng)); };

    TorchModel m;
    m.inputs = inputs;
    m.weightIH.assign (G, std::vector<double> ((size_t) inputs));
    m.weightHH.assign (G, std::vector<double> (H));
    for (auto& row : m.weightIH) for (auto& v : row) v = draw();
    for (auto& row : m.weightHH) for (auto& v : row) v = draw();
    // The two biases are drawn alternately row by row. The tests only ever read their sum,
    // biasIH[r] + biasHH[r].
    for (int k = 0; k < G; ++k) { m.biasIH.push_back (draw()); m.biasHH.push_back (draw()); }
    for (int k = 0; k < H; ++k) m.linWeight.push_back (draw());
    m.linBias = draw();
    return m;
}

// input_size is passed as arbitrary JSON, not taken from m.inputs. This lets tests write values
// such as 0, 3, -1, 2.9 or true while keeping the weight shapes of m. lin.weight is wrapped as a 1
// x 40 matrix and lin.bias as a one-element array.
json toJson (const TorchModel& m, json inputSize)
{
    return json { { "model_data", { { "model", "SimpleRNN" }, { "input_size", inputSize }, { "skip", 1 },
                                    { "output_size", 1 }, { "unit_type", "LSTM" }, { "num_layers", 1 },
                                    { "hidden_size", 40 }, { "bias_fl", true } } },
                  { "state_dict", { { "rec.weight_ih_l0", m.weightIH }, { "rec.weight_hh_l0", m.weightHH },
                                    { "rec.bias_ih_l0", m.biasIH }, { "rec.bias_hh_l0", m.biasHH },
                                    { "lin.weight", json::array ({ m.linWeight }) },
                                    { "lin.bias", json::array ({ m.linBias }) } } } };
}

// The ordinary document, whose input_size agrees with the weight columns.
json toJson (const TorchModel& m) { return toJson (m, m.inputs); }

// The JUCE MemoryBlock constructor copies the bytes, so the block does not depend on text staying
// alive.
juce::MemoryBlock blockOf (const std::string& text) { return { text.data(), text.size() }; }

// Any exception from load_json passes straight through to the caller. loadFailure and EXPECT_THROW
// rely on this.
void load (RT_LSTM& model, const std::string& text) { model.load_json (blockOf (text)); }
// Serialises the document first, so the loader always receives text, exactly as it does from a
// file.
void load (RT_LSTM& model, const json& document) { load (model, document.dump()); }

std::unique_ptr<RT_LSTM> loadedModel (const TorchModel& m)
{
    auto model = std::make_unique<RT_LSTM>(); // on the heap, as the processor holds it
    load (*model, toJson (m));
    return model;
}

// The PyTorch LSTM cell and linear layer, in double precision, straight from their definitions.
struct ReferenceLSTM
{
    // Only a reference is kept, so the TorchModel must outlive this object. In
    // maxDifferenceFromReference that is the caller's argument, which lives until that call
    // returns.
    const TorchModel& m;
    // Both states start at zero, matching a freshly constructed or reset RT_LSTM.
    std::vector<double> h = std::vector<double> (H, 0.0), c = std::vector<double> (H, 0.0);

    static double sigmoid (double v) { return 1.0 / (1.0 + std::exp (-v)); }

    // Advances one time step and returns the model's output for input x. x must have m.inputs
    // entries, with x[0] the audio sample.
    double step (const std::vector<double>& x)
    {
        // All 160 pre-activations are computed from the previous h before any unit is updated.
        // Updating h inside the first loop would feed half-updated states into later rows.
        std::vector<double> z (G);
        for (int r = 0; r < G; ++r)
        {
            double sum = m.biasIH[(size_t) r] + m.biasHH[(size_t) r];
            for (int j = 0; j < m.inputs; ++j) sum += m.weightIH[(size_t) r][(size_t) j] * x[(size_t) j];
            for (int j = 0; j < H; ++j) sum += m.weightHH[(size_t) r][(size_t) j] * h[(size_t) j];
            z[(size_t) r] = sum;
        }
        // The dense layer is accumulated in the same loop as the state update, each term using the
        // unit's new h.
        double y = m.linBias;
        for (int u = 0; u < H; ++u)
        {
            // Unit u reads its four gates at rows u, H + u, 2H + u and 3H + u.
            const double i = sigmoid (z[(size_t) u]);
            const double f = sigmoid (z[(size_t) (H + u)]);
            const double g = std::tanh (z[(size_t) (2 * H + u)]);
            const double o = sigmoid (z[(size_t) (3 * H + u)]);
            c[(size_t) u] = f * c[(size_t) u] + i * g;
            h[(size_t) u] = o * std::tanh (c[(size_t) u]);
            y += m.linWeight[(size_t) u] * h[(size_t) u];
        }
        // Only the audio sample is added back; the conditioning value in x[1] never reaches the
        // output directly.
        return y + x[0]; // skip connection
    }
};

// A guitar-like test signal: decaying plucks, a little noise, and some loud stretches that push
// the gates into saturation.
std::vector<float> testSignal (int numSamples, unsigned seed, float peak = 0.9f)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.02f);
    std::vector<float> x ((size_t) numSamples);
    for (int s = 0; s < numSamples; ++s)
    {
        // t climbs from 0 to almost 1 over each 1024-sample stretch and restarts, so each pluck's
        // envelope exp(-4t) decays from 1 to about 0.018.
        const float t = (float) (s % 1024) / 1024.0f;
        const float pluck = std::exp (-4.0f * t) * std::sin (0.07f * (float) s) + 0.3f * std::sin (0.011f * (float) s);
        // Odd-numbered stretches, such as samples 1024 to 2047 and 3072 to 4095, are 2.5 times
        // louder.
        const float loud = (s / 1024) % 2 == 1 ? 2.5f : 1.0f;
        // The noise, with standard deviation 0.02, is added after scaling. Even a signal with peak
        // 0.01 therefore carries noise larger than its tone.
        x[(size_t) s] = peak * loud * pluck + noise (rng);
    }
    return x;
}

// Blocks of uneven sizes, as hosts deliver them.
const std::vector<int> blockSizes { 1, 7, 64, 512, 3, 256, 1000, 33, 128 };

// Runs a freshly loaded instance and the double reference over the same signal, in blocks of the
// cycling host sizes. Returns the largest absolute difference over all samples.
double maxDifferenceFromReference (const TorchModel& m, int numSamples, unsigned seed)
{
    auto model = loadedModel (m);
    ReferenceLSTM reference { m };
    const auto in = testSignal (numSamples, seed);
    std::vector<float> out (in.size());

    double maxDiff = 0.0;
    float param = 0.0f;
    double prevParam = 0.0;
    // b counts blocks and indexes blockSizes cyclically. The last block is clipped to the samples
    // that remain.
    for (int start = 0, b = 0; start < numSamples; ++b)
    {
        const int n = std::min (blockSizes[(size_t) b % blockSizes.size()], numSamples - start);
        if (m.inputs == 1)
        {
            model->process (in.data() + start, out.data() + start, n);
        }
        else
        {
            // The value depends on b % 5: 0, 0.25, 0.5, 0.75 or 1. When b % 3 == 2, the previous
            // value is kept and that block does not ramp. For example, blocks 0 to 3 get 0, 0.25,
            // 0.25 and 0.75.
            param = b % 3 == 2 ? param : 0.25f * (float) (b % 5); // some blocks hold, some ramp
            model->process (in.data() + start, param, out.data() + start, n);
        }

        for (int s = 0; s < n; ++s)
        {
            std::vector<double> x { in[(size_t) (start + s)] };
            if (m.inputs == 2)
                x.push_back (prevParam + (param - prevParam) * (s + 1) / n);
            const double expected = reference.step (x);
            // The float output is widened to double, so the difference includes its rounding.
            maxDiff = std::max (maxDiff, std::abs (expected - (double) out[(size_t) (start + s)]));
        }
        // Updated only after the whole block, so the next block ramps from this block's final
        // value.
        prevParam = param;
        start += n;
    }
    return maxDiff;
}

// Compares bit patterns, not values: -0.0f and 0.0f count as different. Vectors of unequal size
// are never equal.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

template <typename Network>
bool allWeightsZero (const Network& net)
{
    // A network counts as never loaded only if its recurrent weights, dense weights and dense bias
    // are all exactly zero.
    for (float w : net.lstm.weights) if (w != 0.0f) return false;
    for (float w : net.dense.weights) if (w != 0.0f) return false;
    return net.dense.bias == 0.0f;
}

template <typename Network>
bool stateIsZero (const Network& net)
{
    // Checks both hidden and cell state of every unit; a reset must clear both.
    for (int u = 0; u < H; ++u)
        if (net.lstm.h[u] != 0.0f || net.lstm.c[u] != 0.0f)
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Inference, once per instruction-set build that this processor can run.

class RTLSTMOnEachInstructionSet : public ::testing::TestWithParam<InstructionSet>
{
protected:
    // Builds the processor cannot execute are skipped. Otherwise the global kernel choice is
    // switched to the parameter, and the test stops if that switch is refused.
    void SetUp() override
    {
        if (! quorvex::lstm::isSupported (GetParam()))
            GTEST_SKIP() << quorvex::lstm::nameOf (GetParam()) << " is not supported by this processor";
        ASSERT_TRUE (quorvex::lstm::setActiveInstructionSet (GetParam()));
    }

    // Restores the default choice for the tests that follow.
    // RTLSTMDispatch.RunsTheWidestSupportedSetByDefault expects the widest set to be active
    // whatever ran before it.
    void TearDown() override
    {
        quorvex::lstm::setActiveInstructionSet (quorvex::lstm::widestSupportedInstructionSet());
    }
};

TEST_P (RTLSTMOnEachInstructionSet, MatchesDoublePrecisionPyTorchReference)
{
    // A scale of 1/sqrt(40), about 0.158, keeps pre-activations moderate. A scale of 0.6 summed
    // over 40 recurrent inputs drives the sigmoids and tanh toward ±1.
    struct Case { const char* name; int inputs; double scale; unsigned seed; };
    const Case cases[] {
        { "1 input, PyTorch init scale", 1, 1.0 / std::sqrt (40.0), 1 },
        { "1 input, large weights (saturating gates)", 1, 0.6, 2 },
        { "2 inputs, PyTorch init scale", 2, 1.0 / std::sqrt (40.0), 3 },
        { "2 inputs, large weights", 2, 0.6, 4 },
    };
    for (const auto& c : cases)
    {
        // Each case uses its seed for both the weights and the test signal. The temporary model
        // lives until maxDifferenceFromReference returns.
        const double diff = maxDifferenceFromReference (randomModel (c.inputs, c.scale, c.seed), 4096, c.seed);
        { char text[32]; std::snprintf (text, sizeof text, "%.3g", diff); RecordProperty (c.name, text); }
        // The bound is absolute, on outputs that may exceed 2 during the loud stretches.
        EXPECT_LE (diff, 1e-5) << c.name << " on " << quorvex::lstm::nameOf (GetParam());
    }
}

// With zero weights, every gate pre-activation is 0, so g = tanh(0) = 0 and c and h stay exactly
// zero. The dense layer then adds exactly 0 to the input, so the output equals the input bit for
// bit.
TEST_P (RTLSTMOnEachInstructionSet, ZeroWeightsReturnTheInputExactly)
{
    // A peak of 3.0 checks that loud input is returned unchanged too.
    const auto in = testSignal (300, 5, 3.0f);
    std::vector<float> out (in.size());

    const auto neverLoaded = std::make_unique<RT_LSTM>();
    neverLoaded->process (in.data(), out.data(), (int) in.size());
    EXPECT_TRUE (sameBits (in, out));

    // input_size values that neither network accepts leave both with zero weights, as
    // RTLSTMLoading.InputSizeSelectsTheNetwork shows. Both entry points must then still pass the
    // input through.
    for (const char* inputSize : { "0", "3", "-1" })
    {
        auto model = std::make_unique<RT_LSTM>();
        load (*model, toJson (randomModel (1, 0.3, 6), json::parse (inputSize)));
        model->process (in.data(), out.data(), (int) in.size());
        EXPECT_TRUE (sameBits (in, out)) << "input_size " << inputSize << ", plain";
        // The output is cleared so that a conditioned call that wrote nothing cannot pass by
        // leaving the previous result in place.
        std::fill (out.begin(), out.end(), 0.0f);
        model->process (in.data(), 0.7f, out.data(), (int) in.size());
        EXPECT_TRUE (sameBits (in, out)) << "input_size " << inputSize << ", conditioned";
    }
}

TEST_P (RTLSTMOnEachInstructionSet, OutputDoesNotDependOnBlockingOrBuffers)
{
    const auto m = randomModel (1, 0.3, 7);
    const auto in = testSignal (512, 8);

    // Separate instances loaded from the same model, so each comparison starts from zero state.
    auto oneBlock = loadedModel (m);
    std::vector<float> whole (in.size());
    oneBlock->process (in.data(), whole.data(), 512);

    auto twoBlocks = loadedModel (m);
    std::vector<float> halves (in.size());
    // The state carries across calls, so splitting a block must not change a single bit.
    twoBlocks->process (in.data(), halves.data(), 256);
    twoBlocks->process (in.data() + 256, halves.data() + 256, 256);
    EXPECT_TRUE (sameBits (whole, halves)) << "512 samples in one block vs two blocks of 256";

    auto inPlace = loadedModel (m);
    auto buffer = in;
    // Output and input share one buffer here, and the result must equal the one written to a
    // separate buffer.
    inPlace->process (buffer.data(), buffer.data(), 512);
    EXPECT_TRUE (sameBits (whole, buffer)) << "in place vs separate buffers";

    const auto m2 = randomModel (2, 0.3, 9);
    // Two fresh 2-input instances, one per buffer arrangement.
    auto separate = loadedModel (m2), inPlace2 = loadedModel (m2);
    std::vector<float> out (in.size());
    buffer = in;
    separate->process (in.data(), 0.5f, out.data(), 512);
    inPlace2->process (buffer.data(), 0.5f, buffer.data(), 512);
    EXPECT_TRUE (sameBits (out, buffer)) << "conditioned, in place vs separate buffers";
}

TEST_P (RTLSTMOnEachInstructionSet, ConditioningRampsAcrossTheBlock)
{
    // A 4-sample block ramping 0 -> 1 must equal four 1-sample blocks at 0.25, 0.5, 0.75 and 1,
    // and a following block at the same value holds it for every sample.
    const auto m = randomModel (2, 0.5, 10);
    // Twelve samples: one ramped block of 4, then one held block of 8.
    const auto in = testSignal (12, 11);
    auto ramped = loadedModel (m), stepped = loadedModel (m);

    std::vector<float> rampedOut (12), steppedOut (12);
    // The block ramps from prev_param 0 to 1, so the step is (1 - 0) / 4 = 0.25 and the last
    // conditioning value used is 1.
    ramped->process (in.data(), 1.0f, rampedOut.data(), 4);
    EXPECT_TRUE (ramped->param_ramping);
    EXPECT_EQ (ramped->param_step, 0.25f);
    EXPECT_EQ (ramped->cond_in[1], 1.0f);
    // The same target as before, so this block holds 1 without ramping.
    ramped->process (in.data() + 4, 1.0f, rampedOut.data() + 4, 8);
    EXPECT_FALSE (ramped->param_ramping);

    // A one-sample block ramps all the way in its only sample, so each single-sample call applies
    // exactly seen[s]. 0.25, 0.5, 0.75 and 1 are exact in float, so the ramped and stepped inputs
    // are identical.
    const float seen[] { 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    for (int s = 0; s < 12; ++s)
    {
        stepped->process (in.data() + s, seen[s], steppedOut.data() + s, 1);
        EXPECT_EQ (stepped->cond_in[1], seen[s]);
    }
    // Identical conditioning values must produce identical output bits.
    EXPECT_TRUE (sameBits (rampedOut, steppedOut));
    EXPECT_EQ (ramped->prev_param, 1.0f);

    // An empty block processes nothing but still arrives at the new value.
    float untouched = 123.0f;
    const auto hBefore = ramped->model_2in.lstm.h[0];
    // numSamples 0 with a new value: nothing is read or written and the network state is
    // unchanged. prev_param still becomes 0.3, as the next lines require.
    ramped->process (in.data(), 0.3f, &untouched, 0);
    EXPECT_EQ (ramped->prev_param, 0.3f);
    EXPECT_EQ (untouched, 123.0f);
    EXPECT_EQ (ramped->model_2in.lstm.h[0], hBefore);
}

TEST_P (RTLSTMOnEachInstructionSet, ProcessingAllocatesNothing)
{
    // Everything that allocates, including loading, copying signals and constructing StereoLSTM,
    // happens before counting is armed.
    auto model1 = loadedModel (randomModel (1, 0.3, 12));
    auto model2 = loadedModel (randomModel (2, 0.3, 13));
    auto buffer = testSignal (2048, 14);

    // Left and right instances are loaded from identical seeds, so their weights match. After the
    // resets below, their states match as well.
    auto left = loadedModel (randomModel (1, 0.3, 12)), right = loadedModel (randomModel (1, 0.3, 12));
    auto left2 = loadedModel (randomModel (2, 0.3, 13)), right2 = loadedModel (randomModel (2, 0.3, 13));
    auto other = buffer;
    std::vector<float> silence (4096, 0.0f), silence2 (4096, 0.0f);
    // Constructed before arming, so only its process calls are inside the counted window.
    StereoLSTM stereo;

    // The count is reset before arming, so only allocations between arming and disarming are
    // counted.
    allocationCount = 0;
    countAllocations = true;
    model1->process (buffer.data(), buffer.data(), 2048);
    model2->process (buffer.data(), 0.4f, buffer.data(), 2048);
    model2->process (buffer.data(), 0.4f, buffer.data(), 2048);
    stereo.process (*left, *right, buffer.data(), other.data(), 2048);           // the pair kernel
    stereo.process (*left, *right, buffer.data(), buffer.data() + 1024, 1024);   // different states
    // Both channels are zeroed so the following silence starts them in identical states.
    left->reset();
    right->reset();
    stereo.process (*left, *right, silence.data(), silence2.data(), 4096);       // identical, then fixed point
    stereo.process (*left2, *right2, buffer.data(), other.data(), 0.1f, 2048);   // conditioned pair
    // setRateRatio is called inside the counted window, so changing the ratio must not allocate
    // either.
    for (auto* m : { left.get(), right.get(), left2.get(), right2.get() })
        m->setRateRatio (2.0);
    stereo.process (*left, *right, buffer.data(), other.data(), 2047);           // interleaved, odd length
    stereo.process (*left, *right, silence.data(), silence2.data(), 4096);       // identical, then settled
    stereo.process (*left2, *right2, buffer.data(), other.data(), 0.3f, 2048);   // conditioned, interleaved
    // 176400 / 96000 = 1.8375, a ratio with a fractional part.
    for (auto* m : { left.get(), right.get(), left2.get(), right2.get() })
        m->setRateRatio (176400.0 / 96000.0);
    stereo.process (*left, *right, buffer.data(), other.data(), 2048);           // delayed states, one at a time
    stereo.process (*left, *right, silence.data(), silence2.data(), 4096);       // identical, then settled
    stereo.process (*left2, *right2, buffer.data(), other.data(), 0.2f, 2048);
    countAllocations = false;
    // Any allocation on any path above, in either operator new, makes this non-zero.
    EXPECT_EQ (allocationCount.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// The shortcuts (two channels in one pass, identical channels once, skipping steps at a fixed
// point) against the plain computation: the step kernel sample by sample, never skipping.

/** One instance run the plain way, on copies of another's weights and state: at a rate ratio,
    each step from the state `ratio` steps back (blended between the two around it) in a history
    of every step's state. */
class PlainChannel
{
public:
    // Builds its own heap instance from source through RT_LSTM's copy constructor, so stepping it
    // never touches source. The ratio set here starts the history from the copied state.
    explicit PlainChannel (const RT_LSTM& source, double rateRatio = 1.0) : model (std::make_unique<RT_LSTM> (source))
    {
        setRateRatio (rateRatio);
    }

    // Gives callers the copy itself, for reloading weights and for reading its state after a run.
    RT_LSTM& instance() { return *model; }

    // Also restarts the history from the zeroed state, so delayed reads never return a state from
    // before the reset.
    void reset()
    {
        model->reset();
        startHistory();
    }

    /** A change starts the history from the current state. */
    void setRateRatio (double rateRatio)
    {
        // The integer part becomes tap and the fraction becomes the far weight. For 1.8375: tap 1,
        // farWeight 0.8375 and nearWeight 0.1625. For 2.0: tap 2 and farWeight 0, so there is no
        // blending. A ratio of exactly 1 bypasses the history altogether.
        ratio = rateRatio;
        tap = (int) rateRatio;
        farWeight = (float) (rateRatio - tap);
        nearWeight = 1.0f - farWeight;
        // Every slot now holds the current state, so the first steps after a change read it
        // whatever the tap distance.
        startHistory();
    }

    // Runs the unconditioned network one sample at a time through the step kernel, in place. Each
    // sample gets the step's result added to it, the same skip connection the reference applies.
    void process (float* samples, int numSamples)
    {
        auto& net = model->model_1in;
        for (int s = 0; s < numSamples; ++s)
            samples[s] += quorvex::lstm::activeKernels().step1in (net, nextStep(), samples[s]);
        // After the block, the live state is set to the last step's state, so the end-of-run state
        // comparison sees it.
        keepNewestState();
    }

    // Follows RT_LSTM's ramp rules in the copy's own members, so prev_param can be compared
    // afterwards. The ramp runs when param differs from prev_param, with step (param - prev_param)
    // / numSamples, and sample s gets (s + 1) * step + prev_param.
    void process (float* samples, float param, int numSamples)
    {
        auto& m = *model;
        m.param_ramping = param != m.prev_param;
        if (m.param_ramping)
            m.param_step = (param - m.prev_param) / (float) numSamples;

        auto& net = m.model_2in;
        for (int s = 0; s < numSamples; ++s)
        {
            // Evaluated in float, in this order. Since runStereoScenario compares bits, this
            // expression's rounding is part of what is checked.
            const float x[2] { samples[s], m.param_ramping ? (float) (s + 1) * m.param_step + m.prev_param : param };
            samples[s] += quorvex::lstm::activeKernels().step2in (net, nextStep(), x);
        }
        keepNewestState();
        // Updated after the block, so the next call ramps from the value reached here.
        m.prev_param = param;
    }

private:
    // The ring holds the states of the last 16 steps. The near read lands on the slot about to be
    // written once tap reaches 16.
    static constexpr int historySize = 16;
    // One step's complete state: hidden and cell values for every unit.
    struct State { float h[H], c[H]; };

    std::unique_ptr<RT_LSTM> model;
    // The ratio exactly as given; nextStep compares it with 1.0 to choose in-place stepping.
    double ratio = 1.0;
    int tap = 1;
    // Interpolation weights that always sum to 1. farWeight == 0 marks an integer ratio.
    float nearWeight = 1.0f, farWeight = 0.0f;
    // Scratch space for the blended read state, overwritten on every fractional-ratio step.
    State blended;
    std::vector<State> history = std::vector<State> (historySize);
    // Index of the slot holding the most recent step's state.
    int newest = 0;

    // Any input_size other than 1 selects the 2-input network's state.
    float* liveH() { return model->input_size == 1 ? model->model_1in.lstm.h : model->model_2in.lstm.h; }
    float* liveC() { return model->input_size == 1 ? model->model_1in.lstm.c : model->model_2in.lstm.c; }

    // Copies the live state into all 16 slots.
    void startHistory()
    {
        for (auto& state : history)
        {
            std::memcpy (state.h, liveH(), sizeof state.h);
            std::memcpy (state.c, liveC(), sizeof state.c);
        }
    }

    // Returns the states one step reads from and writes to, in that order. At ratio 1 it reads and
    // writes the live state in place. Otherwise the new state, written to the next slot, comes
    // from the state tap steps before it. For 1.8375 it reads the blend 0.1625 x (one step back) +
    // 0.8375 x (two steps back); for 2 it reads the state two steps back unchanged.
    quorvex::lstm::StepState nextStep()
    {
        if (ratio == 1.0)
            return { liveH(), liveC(), liveH(), liveC() };
        // Both indices are taken before newest advances. Adding historySize keeps the modulo
        // operand non-negative.
        const auto& near = history[(size_t) ((newest + 1 - tap + historySize) % historySize)];
        const auto& far = history[(size_t) ((newest - tap + historySize) % historySize)];
        newest = (newest + 1) % historySize;
        auto& to = history[(size_t) newest];
        // An integer ratio reads the stored state directly, with no multiplications applied to it.
        if (farWeight == 0.0f)
            return { near.h, near.c, to.h, to.c };
        for (int u = 0; u < H; ++u)
        {
            blended.h[u] = nearWeight * near.h[u] + farWeight * far.h[u];
            blended.c[u] = nearWeight * near.c[u] + farWeight * far.c[u];
        }
        return { blended.h, blended.c, to.h, to.c };
    }

    void keepNewestState()
    {
        // At ratio 1 the step already wrote into the live state.
        if (ratio == 1.0)
            return;
        std::memcpy (liveH(), history[(size_t) newest].h, sizeof (float) * H);
        std::memcpy (liveC(), history[(size_t) newest].c, sizeof (float) * H);
    }
};

// One part of the stereo scenario: its length, whether the left channel is silent, what the right
// carries, an event applied before the part, and the conditioning value used throughout it.
struct StereoScenario
{
    // sameAsLeft copies the left samples bit for bit, giving the instance identical inputs on both
    // channels.
    enum class Right { ownMusic, sameAsLeft, silence };
    // Events are applied by the switch in runStereoScenario before the part runs. otherRatio lasts
    // only for its part; separately bypasses StereoLSTM for the whole part.
    enum class Event { none, resetBoth, resetLeft, otherPair, firstPair, reloadRightOther, reloadRightSame, separately, otherRatio };
    int length;
    bool leftSilent;
    Right right;
    Event event;
    float param;
};

// Mono and stereo music, long silences (fixed points), a channel that goes quiet alone, resets of
// one or both channels, a swap to another model pair and back, a stretch at another rate ratio
// (1 and 2 each way), and a right channel reloaded with other weights and then the original ones
// again (its state then differs from the left's for good).
const StereoScenario stereoScenario[] {
    { 3000, false, StereoScenario::Right::ownMusic,   StereoScenario::Event::none,             0.0f },
    { 2000, false, StereoScenario::Right::sameAsLeft, StereoScenario::Event::none,             0.5f },
    { 1500, false, StereoScenario::Right::ownMusic,   StereoScenario::Event::otherRatio,       0.5f },
    { 2000, false, StereoScenario::Right::sameAsLeft, StereoScenario::Event::resetBoth,        0.5f },
    { 9000, true,  StereoScenario::Right::silence,    StereoScenario::Event::none,             0.5f },
    { 1500, false, StereoScenario::Right::silence,    StereoScenario::Event::none,             0.5f },
    { 9000, true,  StereoScenario::Right::silence,    StereoScenario::Event::separately,       0.5f },
    { 1500, false, StereoScenario::Right::sameAsLeft, StereoScenario::Event::resetLeft,        0.25f },
    { 9000, true,  StereoScenario::Right::silence,    StereoScenario::Event::none,             0.25f },
    { 2000, false, StereoScenario::Right::ownMusic,   StereoScenario::Event::otherPair,        0.25f },
    { 9000, true,  StereoScenario::Right::silence,    StereoScenario::Event::none,             0.25f },
    { 2000, false, StereoScenario::Right::sameAsLeft, StereoScenario::Event::firstPair,        1.0f },
    { 2000, false, StereoScenario::Right::sameAsLeft, StereoScenario::Event::reloadRightOther, 1.0f },
    { 2000, false, StereoScenario::Right::sameAsLeft, StereoScenario::Event::reloadRightSame,  1.0f },
    { 9000, true,  StereoScenario::Right::silence,    StereoScenario::Event::none,             1.0f },
};

/** Runs the scenario through StereoLSTM (pair 0/1, pair 2/3) and through plain copies, the
    networks at the given rate ratio; returns how many samples differ in their bits, and counts
    the settled cycles seen at block ends. */
int runStereoScenario (const std::string& textA, const std::string& textB, bool conditioned, double rateRatio, int& cyclesSeen)
{
    // Four instances: 0 and 1 load textA, 2 and 3 load textB. Each scenario pair uses two
    // instances with the same weights.
    std::vector<std::unique_ptr<RT_LSTM>> fast;
    for (const auto* text : { &textA, &textA, &textB, &textB })
    {
        fast.push_back (std::make_unique<RT_LSTM>());
        load (*fast.back(), *text);
        // The ratio is set after loading, before the plain copies are made from these instances.
        fast.back()->setRateRatio (rateRatio);
    }
    std::vector<std::unique_ptr<PlainChannel>> plain;
    // The copies start from the same weights, states and ratio as the instances they shadow.
    for (auto& f : fast)
        plain.push_back (std::make_unique<PlainChannel> (*f, rateRatio));

    // Changes the ratio of both channels in both implementations together. The plain side's
    // history restarts from the current state.
    const auto setRatioOfPair = [&] (int leftIndex, int rightIndex, double ratio)
    {
        for (int i : { leftIndex, rightIndex })
        {
            fast[(size_t) i]->setRateRatio (ratio);
            plain[(size_t) i]->setRateRatio (ratio);
        }
    };
    // Returns how many of an instance's four shortcut records are active: the network's own
    // settled cycle, the cycles of the two interleaved chains, and the delayed cycle when its
    // period is positive. The conditioned flag selects which network's records are read.
    const auto settledCyclesOf = [conditioned] (const RT_LSTM& m)
    {
        if (conditioned)
            return (m.model_2in.settled.foundBy != nullptr) + (m.interleaved->model_2in.chain[0].settled.foundBy != nullptr)
                 + (m.interleaved->model_2in.chain[1].settled.foundBy != nullptr) + (m.delayedCycle->period > 0);
        return (m.model_1in.settled.foundBy != nullptr) + (m.interleaved->model_1in.chain[0].settled.foundBy != nullptr)
             + (m.interleaved->model_1in.chain[1].settled.foundBy != nullptr) + (m.delayedCycle->period > 0);
    };

    StereoLSTM stereo;
    // block counts blocks across the whole scenario, so block sizes and signal seeds keep
    // advancing from part to part.
    int leftIndex = 0, rightIndex = 1, differences = 0, block = 0;
    long long position = 0;
    cyclesSeen = 0;

    for (const auto& part : stereoScenario)
    {
        switch (part.event)
        {
            case StereoScenario::Event::resetBoth:
                // Both implementations are reset together so they stay in step.
                for (int i : { leftIndex, rightIndex }) { fast[(size_t) i]->reset(); plain[(size_t) i]->reset(); }
                break;
            case StereoScenario::Event::resetLeft:
                // Only the left channel is reset, so the two channels' states differ afterwards.
                fast[(size_t) leftIndex]->reset();
                plain[(size_t) leftIndex]->reset();
                break;
            // Switches to ratio 2 when the run's ratio is 1, and to 1 otherwise. The run's ratio
            // is restored after the part.
            case StereoScenario::Event::otherRatio: setRatioOfPair (leftIndex, rightIndex, rateRatio == 1.0 ? 2.0 : 1.0); break;
            // Instances 2 and 3 continue from the state they last reached; the first time, that is
            // their fresh state. Instances 0 and 1 keep their state until firstPair selects them
            // again.
            case StereoScenario::Event::otherPair: leftIndex = 2; rightIndex = 3; break;
            case StereoScenario::Event::firstPair: leftIndex = 0; rightIndex = 1; break;
            case StereoScenario::Event::reloadRightOther:
            case StereoScenario::Event::reloadRightSame:
            {
                // Only the right channel is reloaded. Loading leaves the state untouched, so after
                // reloadRightSame both channels have equal weights but different states.
                const auto& text = part.event == StereoScenario::Event::reloadRightOther ? textB : textA;
                load (*fast[(size_t) rightIndex], text);
                load (plain[(size_t) rightIndex]->instance(), text);
                break;
            }
            case StereoScenario::Event::none:
            case StereoScenario::Event::separately:
                break;
        }

        // The seeds come from the block counter, which only grows, so every part gets new signals.
        const auto music = testSignal (part.length, (unsigned) (100 + block));
        const auto otherMusic = testSignal (part.length, (unsigned) (200 + block));
        std::vector<float> left ((size_t) part.length), right ((size_t) part.length);
        for (size_t s = 0; s < left.size(); ++s)
        {
            // Silence as filters leave it: now and then a negative zero.
            const float zero = s % 7 == 3 ? -0.0f : 0.0f;
            // The left channel's silence has a negative zero wherever s % 7 == 3.
            left[s] = part.leftSilent ? zero : music[s];
            // The right channel's own silence puts its negative zeros where s % 5 == 1. Two silent
            // channels therefore receive different bits even though every value is zero.
            right[s] = part.right == StereoScenario::Right::ownMusic ? otherMusic[s]
                     : part.right == StereoScenario::Right::sameAsLeft ? left[s] : (s % 5 == 1 ? -0.0f : 0.0f);
        }
        // The plain channels process these copies, and the results are compared with left and
        // right afterwards.
        auto expectedLeft = left, expectedRight = right;

        // Taken after the event, so these refer to the pair this part uses.
        auto& fastLeft = *fast[(size_t) leftIndex];
        auto& fastRight = *fast[(size_t) rightIndex];
        for (int start = 0; start < part.length; ++block)
        {
            const int n = std::min (blockSizes[(size_t) block % blockSizes.size()], part.length - start);
            float* l = left.data() + start;
            float* r = right.data() + start;
            // Each channel runs alone through its own process call. This covers the single-channel
            // paths between stereo stretches.
            if (part.event == StereoScenario::Event::separately)
            {
                if (conditioned) { fastLeft.process (l, part.param, l, n); fastRight.process (r, part.param, r, n); }
                else             { fastLeft.process (l, l, n); fastRight.process (r, r, n); }
            }
            else
            {
                if (conditioned) stereo.process (fastLeft, fastRight, l, r, part.param, n);
                else             stereo.process (fastLeft, fastRight, l, r, n);
            }

            // The plain side always processes one channel at a time, using the same blocks and
            // conditioning value.
            for (auto [index, samples] : { std::pair { leftIndex, expectedLeft.data() + start },
                                           std::pair { rightIndex, expectedRight.data() + start } })
            {
                if (conditioned) plain[(size_t) index]->process (samples, part.param, n);
                else             plain[(size_t) index]->process (samples, n);
            }

            // Checked after every block, so a cycle that is found and then left again still
            // counts.
            for (const auto* m : { &fastLeft, &fastRight })
                cyclesSeen += settledCyclesOf (*m);
            start += n;
        }

        // Restores the run's ratio for the parts that follow.
        if (part.event == StereoScenario::Event::otherRatio)
            setRatioOfPair (leftIndex, rightIndex, rateRatio);

        for (size_t s = 0; s < left.size(); ++s)
        {
            // A bitwise mismatch in any sample adds one, so a -0.0f where +0.0f was expected
            // counts as a difference.
            differences += std::memcmp (&left[s], &expectedLeft[s], sizeof (float)) != 0;
            differences += std::memcmp (&right[s], &expectedRight[s], sizeof (float)) != 0;
        }
        position += part.length;
    }

    // The states too: what comes next depends on them.
    for (size_t i = 0; i < fast.size(); ++i)
    {
        const auto& a = *fast[i];
        auto& b = plain[i]->instance();
        // Checks the 1-input network's hidden state, the 2-input network's cell state and
        // prev_param of each of the four instances. Each mismatch adds one.
        differences += std::memcmp (a.model_1in.lstm.h, b.model_1in.lstm.h, sizeof (a.model_1in.lstm.h)) != 0;
        differences += std::memcmp (a.model_2in.lstm.c, b.model_2in.lstm.c, sizeof (a.model_2in.lstm.c)) != 0;
        differences += a.prev_param != b.prev_param;
    }
    return differences;
}

std::string embeddedModelText (const char* name)
{
    // A missing file gives empty text, which the loader rejects with a parse error, as
    // MalformedDocumentsRaiseTheParserErrors shows for an empty string.
    return juce::File (juce::String (QUORVEX_SOURCE_DIR) + "/Resources/models/" + name).loadFileAsString().toStdString();
}

TEST_P (RTLSTMOnEachInstructionSet, StereoShortcutsMatchThePlainStepBitForBit)
{
    // At the rate ratios of Ultra Mode (2 at 48 kHz, 1.8375 at 44.1 kHz) against the history of
    // every step's state that the delayed-state recurrence reads, one step at a time.
    constexpr double ratio44k = 176400.0 / 96000.0;
    // At 4 the four interleaved chains' cycles make one longer than is kept: bits only.
    struct Case { const char* name; std::string textA, textB; bool conditioned; double rateRatio; bool settles = true; };
    // settles defaults to true; only the ratio-4 case turns it off, so that case is not required
    // to find a settled cycle.
    const Case cases[] {
        { "embedded models", embeddedModelText ("model_base.json"), embeddedModelText ("model_ovd_z.json"), false, 1 },
        { "random, saturating", toJson (randomModel (1, 0.6, 30)).dump(), toJson (randomModel (1, 0.3, 31)).dump(), false, 1 },
        { "conditioned", toJson (randomModel (2, 0.3, 32)).dump(), toJson (randomModel (2, 0.6, 33)).dump(), true, 1 },
        { "embedded models, rate ratio 2", embeddedModelText ("model_z.json"), embeddedModelText ("model_base.json"), false, 2 },
        { "conditioned, rate ratio 2", toJson (randomModel (2, 0.3, 36)).dump(), toJson (randomModel (2, 0.6, 37)).dump(), true, 2 },
        { "embedded models, rate ratio 1.8375", embeddedModelText ("model_base.json"), embeddedModelText ("model_z.json"), false, ratio44k },
        { "conditioned, rate ratio 1.8375", toJson (randomModel (2, 0.3, 36)).dump(), toJson (randomModel (2, 0.6, 37)).dump(), true, ratio44k },
        { "embedded models, rate ratio 4", embeddedModelText ("model_z.json"), embeddedModelText ("model_base.json"), false, 4, false },
    };
    for (const auto& c : cases)
    {
        int cyclesSeen = 0;
        // Zero means every output sample and every compared state matched the plain step-by-step
        // run.
        EXPECT_EQ (runStereoScenario (c.textA, c.textB, c.conditioned, c.rateRatio, cyclesSeen), 0)
            << c.name << " on " << quorvex::lstm::nameOf (GetParam());
        RecordProperty (std::string (c.name) + " settled cycles", cyclesSeen);
        // Only the unconditioned cases must reach a settled cycle; for conditioned cases the count
        // is recorded but not checked.
        if (! c.conditioned && c.settles)
        {
            EXPECT_GT (cyclesSeen, 0) << c.name << ": the silences never reached the shortcut";
        }
    }
}

TEST_P (RTLSTMOnEachInstructionSet, SilenceSettlesIntoACycleThatSkipsTheNetwork)
{
    // Without this the shortcut could be dead code and the test above would still pass. Fed
    // silence, these shipped models repeat their state every 1 to 19 steps on every build; the Z
    // model does on the SSE2 and AVX-512 builds but not within a second on AVX2+FMA (where its
    // float rounding leaves a longer cycle than is kept).
    for (const char* name : { "model_base.json", "model_ovd.json", "model_ovd_z.json" })
    {
        RT_LSTM model;
        load (model, embeddedModelText (name));
        auto music = testSignal (2000, 40);
        // Music first, so the state is far from zero before the silence starts.
        model.process (music.data(), music.data(), 2000);

        std::vector<float> silence (48000, 0.0f);
        model.process (silence.data(), silence.data(), (int) silence.size());
        // A reference into the live instance, so it still reflects the record after the later
        // process call.
        const auto& cycle = model.model_1in.settled;
        ASSERT_NE (cycle.foundBy, nullptr) << name << ": not settled after one second of silence";
        ASSERT_GE (cycle.period, 1);

        // The state is the cycle's, and stepping it the plain way repeats the cycle's outputs.
        auto net = std::make_unique<quorvex::lstm::LSTMNetwork<1>> (model.model_1in);
        // Reads and writes the copy's own state in place, as PlainChannel does at ratio 1. The
        // model itself is not stepped.
        const quorvex::lstm::StepState state { net->lstm.h, net->lstm.c, net->lstm.h, net->lstm.c };
        // Two full periods starting at the recorded phase. For example, period 3 and phase 1 visit
        // phases 1, 2, 0, 1, 2, 0.
        for (int k = 0; k < 2 * cycle.period; ++k)
        {
            const int phase = (cycle.phase + k) % cycle.period;
            // Before each step the copy must hold the cycle's stored state for that phase. A step
            // on input 0 must then return the stored output for that phase.
            EXPECT_EQ (std::memcmp (net->lstm.h, cycle.h[phase], sizeof (net->lstm.h)), 0) << name << " step " << k;
            EXPECT_EQ (quorvex::lstm::activeKernels().step1in (*net, state, 0.0f), cycle.output[phase]) << name;
        }

        // A non-zero sample leaves the cycle.
        float sample = 0.25f;
        // One non-zero sample must clear the cycle record.
        model.process (&sample, &sample, 1);
        EXPECT_EQ (cycle.foundBy, nullptr) << name;
    }
}

TEST_P (RTLSTMOnEachInstructionSet, PairStepEqualsTwoSingleStepsOnSuppliedStates)
{
    // The step kernels read the state where the caller points them, e.g. at an older copy.
    auto model = loadedModel (randomModel (1, 0.4, 41));
    auto& net = model->model_1in;
    const auto in = testSignal (64, 42);
    // 64 samples give a non-zero state; the output goes to a temporary vector that is discarded.
    model->process (in.data(), std::vector<float> (64).data(), 64);

    // Separate 64-byte-aligned buffers for the source state, the results of two single steps, and
    // the pair step's two results.
    alignas (64) float hOld[H], cOld[H], hA[H], cA[H], hB[H], cB[H], hP[2][H], cP[2][H];
    std::memcpy (hOld, net.lstm.h, sizeof hOld);
    std::memcpy (cOld, net.lstm.c, sizeof cOld);
    const auto& k = quorvex::lstm::activeKernels();
    // Reads the saved state and writes into hA and cA. The network's live state is neither read
    // nor changed.
    const float yA = k.step1in (net, { hOld, cOld, hA, cA }, 0.3f);
    // Mixes sources: the live hidden state with the saved cell state. This checks that each
    // pointer is honoured independently.
    const float yB = k.step1in (net, { net.lstm.h, cOld, hB, cB }, -0.7f);
    const quorvex::lstm::StepState pair[2] { { hOld, cOld, hP[0], cP[0] }, { net.lstm.h, cOld, hP[1], cP[1] } };
    const float x[2] { 0.3f, -0.7f };
    float y[2];
    // The same two states and inputs given to the pair kernel in one call.
    k.step1inPair (net, pair, x, y);
    EXPECT_EQ (std::memcmp (&y[0], &yA, 4), 0);
    EXPECT_EQ (std::memcmp (&y[1], &yB, 4), 0);
    // The two memcmp results are OR-ed, so the value is zero only if both h and c match.
    EXPECT_EQ (std::memcmp (hP[0], hA, sizeof hA) | std::memcmp (cP[0], cA, sizeof cA), 0);
    EXPECT_EQ (std::memcmp (hP[1], hB, sizeof hB) | std::memcmp (cP[1], cB, sizeof cB), 0);
}

// Gives each instantiation a readable test name. Any enum value without a case is named "unknown".
std::string testNameOf (const ::testing::TestParamInfo<InstructionSet>& set)
{
    switch (set.param)
    {
        case InstructionSet::baseline: return "baseline";
        case InstructionSet::sse42: return "sse42";
        case InstructionSet::avx2Fma: return "avx2fma";
        case InstructionSet::avx512: return "avx512";
    }
    return "unknown";
}

// All sets are instantiated; SetUp skips those the processor cannot run.
INSTANTIATE_TEST_SUITE_P (Builds, RTLSTMOnEachInstructionSet,
                          ::testing::ValuesIn (quorvex::lstm::allInstructionSets), testNameOf);

TEST (RTLSTMDispatch, RunsTheWidestSupportedSetByDefault)
{
    // Runs without the fixture, so it sees whatever selection is in effect. TearDown of the
    // parameterised tests restores the widest set.
    const auto widest = quorvex::lstm::widestSupportedInstructionSet();
    EXPECT_TRUE (quorvex::lstm::isSupported (widest));
    EXPECT_TRUE (quorvex::lstm::isSupported (InstructionSet::baseline));
    EXPECT_EQ (quorvex::lstm::activeInstructionSet(), widest);
    RecordProperty ("widest", quorvex::lstm::nameOf (widest));
}

TEST (RTLSTMDispatch, SSE42BuildComputesTheBaselineBitsOnTheShippedModels)
{
    // Neither build has FMA, and SSE4.1's rounding and blends compute what SSE2's emulation does:
    // a processor that picks the SSE4.2 build sounds exactly like one that runs the baseline.
    if (! quorvex::lstm::isSupported (InstructionSet::sse42))
        GTEST_SKIP() << "SSE4.2 is not supported by this processor";

    // Four seconds at 48 kHz: plucks with loud stretches, near-silence, digital silence (where the
    // settled cycle takes over) and a hot, slowly swelling tone.
    auto in = testSignal (96000, 61);
    // Peak 0.01, so the 0.02 noise dominates this stretch.
    const auto quiet = testSignal (48000, 62, 0.01f);
    in.insert (in.end(), quiet.begin(), quiet.end());
    // Half a second of exact zeros at 48 kHz.
    in.insert (in.end(), 24000, 0.0f);
    // The amplitude grows linearly from 0 to 1.5 over 24000 samples.
    for (int s = 0; s < 24000; ++s)
        in.push_back (1.5f * (float) s / 24000.0f * std::sin (0.03f * (float) s));

    const juce::File folder (juce::String (QUORVEX_SOURCE_DIR) + "/Resources/models");
    // Only the folder itself is searched, not its subfolders.
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.json");
    ASSERT_FALSE (files.isEmpty());
    for (const auto& file : files)
    {
        RT_LSTM model;
        load (model, file.loadFileAsString().toStdString());
        // Starts from zero state.
        model.reset();

        std::vector<float> out[2];
        const InstructionSet sets[2] { InstructionSet::baseline, InstructionSet::sse42 };
        for (int k = 0; k < 2; ++k)
        {
            // Each set runs on its own copy, from the same reset state. kernelsFor is called
            // directly, so the global selection is not changed.
            auto net = std::make_unique<quorvex::lstm::LSTMNetwork<1>> (model.model_1in);
            out[k].resize (in.size());
            const int numSamples = (int) in.size();
            for (int start = 0, b = 0; start < numSamples; ++b)
            {
                const int n = std::min (blockSizes[(size_t) b % blockSizes.size()], numSamples - start);
                quorvex::lstm::kernelsFor (sets[k]).process1in (*net, in.data() + start, out[k].data() + start, n);
                start += n;
            }
        }
        EXPECT_TRUE (sameBits (out[0], out[1])) << file.getFileName();
    }
}

// ---------------------------------------------------------------------------------------------
// The embedded models against the reference built from the same text.

TorchModel torchModelFromJson (const json& document)
{
    // at() throws nlohmann's out_of_range for a missing key, so an incomplete file fails here
    // rather than producing a partial model.
    const auto& sd = document.at ("state_dict");
    TorchModel m;
    m.inputs = document.at (json::json_pointer ("/model_data/input_size")).get<int>();
    m.weightIH = sd.at ("rec.weight_ih_l0").get<std::vector<std::vector<double>>>();
    m.weightHH = sd.at ("rec.weight_hh_l0").get<std::vector<std::vector<double>>>();
    m.biasIH = sd.at ("rec.bias_ih_l0").get<std::vector<double>>();
    m.biasHH = sd.at ("rec.bias_hh_l0").get<std::vector<double>>();
    // lin.weight is stored as a 1 x 40 matrix; its first row holds the 40 weights.
    m.linWeight = sd.at ("lin.weight").at (0).get<std::vector<double>>();
    m.linBias = sd.at ("lin.bias").at (0).get<double>();
    return m;
}

TEST (RTLSTMEmbeddedModels, MatchReferenceLoadedFromTheSameText)
{
    const juce::File folder (juce::String (QUORVEX_SOURCE_DIR) + "/Resources/models");
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.json");
    ASSERT_FALSE (files.isEmpty());
    for (const auto& file : files)
    {
        const auto text = file.loadFileAsString().toStdString();
        const auto m = torchModelFromJson (json::parse (text));
        // Every embedded model is expected to take audio only.
        EXPECT_EQ (m.inputs, 1) << file.getFileName();

        RT_LSTM model;
        load (model, text);
        ReferenceLSTM reference { m };
        const auto in = testSignal (2048, 15);
        std::vector<float> out (in.size());
        model.process (in.data(), out.data(), (int) in.size());

        double maxDiff = 0.0;
        for (size_t s = 0; s < in.size(); ++s)
            maxDiff = std::max (maxDiff, std::abs (reference.step ({ in[s] }) - (double) out[s]));
        EXPECT_LE (maxDiff, 1e-5) << file.getFileName();
    }
}

// ---------------------------------------------------------------------------------------------
// Loading.

TEST (RTLSTMLoading, InputSizeSelectsTheNetwork)
{
    // "2.9" is truncated to 2 and "true" reads as 1. With 0, 3 and -1, neither network is filled.
    struct Case { const char* inputSize; int expected; bool fills1in, fills2in; };
    const Case cases[] {
        { "1", 1, true, false }, { "2", 2, false, true }, { "2.9", 2, false, true }, { "true", 1, true, false },
        { "0", 0, false, false }, { "3", 3, false, false }, { "-1", -1, false, false },
    };
    for (const auto& c : cases)
    {
        // Only the case expecting 2 inputs gets 2 weight columns; all others get 1.
        const int weightColumns = c.expected == 2 ? 2 : 1;
        auto model = std::make_unique<RT_LSTM>();
        load (*model, toJson (randomModel (weightColumns, 0.3, 16), json::parse (c.inputSize)));
        EXPECT_EQ (model->input_size, c.expected) << c.inputSize;
        EXPECT_EQ (! allWeightsZero (model->model_1in), c.fills1in) << c.inputSize;
        EXPECT_EQ (! allWeightsZero (model->model_2in), c.fills2in) << c.inputSize;
    }
}

TEST (RTLSTMLoading, StoresWeightsWherePyTorchPutsThem)
{
    // Same model loaded twice and compared against the reference elsewhere; here the places:
    // a single non-zero weight per tensor must reach the right gate of the right unit.
    TorchModel m = randomModel (2, 0.0, 17); // all zero
    m.weightIH[2 * H + 5][1] = 0.5;          // g block, unit 5, from input 1
    m.weightHH[3 * H + 7][9] = -0.25;        // o block, unit 7, from hidden unit 9
    m.biasIH[H + 3] = 1.0;                   // f block, unit 3 ...
    m.biasHH[H + 3] = 0.5;                   // ... summed
    m.linWeight[39] = 2.0;
    m.linBias = -3.0;

    // Every other weight is zero, so each expected value below can only come from its one source
    // weight.
    RT_LSTM model;
    load (model, toJson (m));
    const auto& lstm = model.model_2in.lstm;
    using Layer = std::decay_t<decltype (lstm)>;
    using quorvex::lstm::gateRowOfTorchRow;
    // column(j) holds input j's weights; recurrentColumn + k holds hidden unit k's; biasColumn
    // holds the two biases summed, 1.0 + 0.5 = 1.5. gateRowOfTorchRow maps a PyTorch row to the
    // layer's row.
    EXPECT_EQ (lstm.column (1)[gateRowOfTorchRow (2 * H + 5)], 0.5f);
    EXPECT_EQ (lstm.column (Layer::recurrentColumn + 9)[gateRowOfTorchRow (3 * H + 7)], -0.25f);
    EXPECT_EQ (lstm.column (Layer::biasColumn)[gateRowOfTorchRow (H + 3)], 1.5f);
    EXPECT_EQ (model.model_2in.dense.weights[39], 2.0f);
    EXPECT_EQ (model.model_2in.dense.bias, -3.0f);

    // Exactly three: the input weight, the recurrent weight and the single slot holding both
    // biases.
    int nonZero = 0;
    for (float w : lstm.weights) nonZero += w != 0.0f;
    EXPECT_EQ (nonZero, 3);
}

TEST (RTLSTMLoading, MemberOrderAndExtraMembersDoNotMatter)
{
    const auto m = randomModel (1, 0.3, 18);
    RT_LSTM plain, shuffled;
    load (plain, toJson (m));

    // Keys in reverse order, extra members in both objects, white space after the document.
    auto document = toJson (m);
    // The text is written by hand because nlohmann::json's default object type keeps keys sorted,
    // so dump() cannot produce the reversed order.
    std::string text = "{\"state_dict\":{\"extra\":[1,2],";
    const auto& sd = document["state_dict"];
    for (const char* key : { "lin.bias", "lin.weight", "rec.bias_hh_l0", "rec.bias_ih_l0", "rec.weight_hh_l0", "rec.weight_ih_l0" })
        text += "\"" + std::string (key) + "\":" + sd[key].dump() + (std::strcmp (key, "rec.weight_ih_l0") == 0 ? "" : ",");
    // model_data holds only input_size and an extra member, so the loader needs nothing else from
    // that object.
    text += "},\"model_data\":{\"notes\":\"x\",\"input_size\":1}} \n\t ";
    load (shuffled, text);

    EXPECT_EQ (std::memcmp (plain.model_1in.lstm.weights, shuffled.model_1in.lstm.weights, sizeof (plain.model_1in.lstm.weights)), 0);
    EXPECT_EQ (std::memcmp (plain.model_1in.dense.weights, shuffled.model_1in.dense.weights, sizeof (plain.model_1in.dense.weights)), 0);
    EXPECT_EQ (plain.model_1in.dense.bias, shuffled.model_1in.dense.bias);
}

// Runs a load that must fail and returns the exception's message; checks the exception's type.
template <typename Exception>
std::string loadFailure (RT_LSTM& model, const std::string& text)
{
    // Returns the message of the expected exception type. Any other std::exception returns "wrong
    // exception type: " plus its message, and a load that succeeds returns "no exception", so an
    // equality check prints what actually happened.
    try
    {
        load (model, text);
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    catch (const std::exception& e)
    {
        return std::string ("wrong exception type: ") + e.what();
    }
    return "no exception";
}

TEST (RTLSTMLoading, MalformedDocumentsRaiseTheParserErrors)
{
    const auto valid = toJson (randomModel (1, 0.3, 19));
    // Copies of the valid document with one state_dict entry removed or replaced.
    const auto without = [&] (const char* key) { auto d = valid; d["state_dict"].erase (key); return d.dump(); };
    const auto with = [&] (const char* key, json value) { auto d = valid; d["state_dict"][key] = value; return d.dump(); };
    auto arrayStateDict = valid; arrayStateDict["state_dict"] = json::array();
    auto noStateDict = valid; noStateDict.erase ("state_dict");
    auto textInputSize = valid; textInputSize["model_data"]["input_size"] = "1";

    struct Case { std::string text; std::string message; };
    // Compared verbatim with nlohmann's messages, including their numeric identifiers.
    const Case typeErrors[] {
        { arrayStateDict.dump(), "[json.exception.type_error.304] cannot use at() with array" },
        { with ("rec.weight_hh_l0", 5), "[json.exception.type_error.302] type must be array, but is number" },
        { with ("lin.weight", json::array ({ "a" })), "[json.exception.type_error.302] type must be array, but is string" },
        { with ("rec.bias_ih_l0", json::array ({ nullptr })), "[json.exception.type_error.302] type must be number, but is null" },
        { textInputSize.dump(), "[json.exception.type_error.302] type must be number, but is string" },
    };
    for (const auto& c : typeErrors)
    {
        RT_LSTM model;
        EXPECT_EQ (loadFailure<json::type_error> (model, c.text), c.message);
    }

    const Case missingKeys[] {
        { noStateDict.dump(), "[json.exception.out_of_range.403] key 'state_dict' not found" },
        { without ("rec.weight_ih_l0"), "[json.exception.out_of_range.403] key 'rec.weight_ih_l0' not found" },
        { without ("rec.bias_hh_l0"), "[json.exception.out_of_range.403] key 'rec.bias_hh_l0' not found" },
        { without ("lin.bias"), "[json.exception.out_of_range.403] key 'lin.bias' not found" },
    };
    for (const auto& c : missingKeys)
    {
        RT_LSTM model;
        EXPECT_EQ (loadFailure<json::out_of_range> (model, c.text), c.message);
    }

    // Trailing text, a second document, a leading comment and empty text must all raise parse
    // error 101. Only that prefix is checked.
    for (const std::string& text : { valid.dump() + " x", valid.dump() + "{}", "// note\n" + valid.dump(), std::string() })
    {
        RT_LSTM model;
        EXPECT_NE (loadFailure<json::parse_error> (model, text).find ("[json.exception.parse_error.101]"), std::string::npos) << text.substr (0, 10);
    }
}

TEST (RTLSTMLoading, AFailureKeepsWhatWasStoredBeforeIt)
{
    const auto m = randomModel (1, 0.3, 20);
    auto document = toJson (m);

    // Without "lin.bias": input size, recurrent layer and output weights are in place.
    auto noLinBias = document;
    noLinBias["state_dict"].erase ("lin.bias");
    // 1.5 truncates to 1.
    noLinBias["model_data"]["input_size"] = 1.5;
    RT_LSTM failed;
    // Preset to 7 so the check below shows input_size was written before the failure.
    failed.input_size = 7;
    EXPECT_THROW (load (failed, noLinBias), json::out_of_range);
    EXPECT_EQ (failed.input_size, 1);

    RT_LSTM complete;
    load (complete, document);
    EXPECT_EQ (std::memcmp (failed.model_1in.lstm.weights, complete.model_1in.lstm.weights, sizeof (complete.model_1in.lstm.weights)), 0);
    EXPECT_EQ (std::memcmp (failed.model_1in.dense.weights, complete.model_1in.dense.weights, sizeof (complete.model_1in.dense.weights)), 0);
    // lin.bias was never read, so the dense bias keeps its initial zero.
    EXPECT_EQ (failed.model_1in.dense.bias, 0.0f);

    // Without "rec.bias_hh_l0": the layer takes nothing, since it takes all its tensors at once.
    auto noHiddenBias = document;
    noHiddenBias["state_dict"].erase ("rec.bias_hh_l0");
    noHiddenBias["model_data"]["input_size"] = 2;
    // Two-column input weights to match input_size 2.
    noHiddenBias["state_dict"]["rec.weight_ih_l0"] = randomModel (2, 0.3, 21).weightIH;
    RT_LSTM early;
    EXPECT_THROW (load (early, noHiddenBias), json::out_of_range);
    // input_size is stored before the layer's tensors are read, so it survives the failure.
    EXPECT_EQ (early.input_size, 2);
    EXPECT_TRUE (allWeightsZero (early.model_2in));
    EXPECT_TRUE (allWeightsZero (early.model_1in));
}

TEST (RTLSTMLoading, UnresolvableInputSizeIsRejected)
{
    const auto valid = toJson (randomModel (1, 0.3, 22));
    auto noModelData = valid; noModelData.erase ("model_data");
    auto noInputSize = valid; noInputSize["model_data"].erase ("input_size");
    auto arrayModelData = valid; arrayModelData["model_data"] = json::array ({ 1 });
    auto numberModelData = valid; numberModelData["model_data"] = 1;

    // None of these documents has a usable /model_data/input_size, including a document that is
    // itself an array.
    for (const auto& document : { noModelData, noInputSize, arrayModelData, numberModelData, json::array ({ valid }) })
    {
        RT_LSTM model;
        // Preset to 5 to show that a rejected document leaves input_size unchanged.
        model.input_size = 5;
        const auto message = loadFailure<ModelFormatError> (model, document.dump());
        // The message must name the JSON pointer, quoted.
        EXPECT_NE (message.find ("\"/model_data/input_size\""), std::string::npos) << message;
        EXPECT_EQ (model.input_size, 5);
        EXPECT_TRUE (allWeightsZero (model.model_1in));
    }
}

TEST (RTLSTMLoading, InputSizeBeyondTheIntRangeIsRejected)
{
    // Converting such a number to int would be undefined; the loader refuses it and reads nothing.
    for (const char* size : { "1e300", "-1e300", "2147483648.0", "-2147483649.5" })
    {
        auto document = toJson (randomModel (1, 0.3, 24));
        document["model_data"]["input_size"] = json::parse (size);
        RT_LSTM model;
        const auto message = loadFailure<ModelFormatError> (model, document.dump());
        EXPECT_NE (message.find ("out of range"), std::string::npos) << size << ": " << message;
        // The default of 1 stays, and no weights are read.
        EXPECT_EQ (model.input_size, 1) << size;
        EXPECT_TRUE (allWeightsZero (model.model_1in)) << size;
    }
}

TEST (RTLSTMLoading, UndersizedTensorsAreRejectedBeforeTheyAreRead)
{
    const auto m = randomModel (2, 0.3, 23);
    const auto valid = toJson (m);
    // Returns a copy of the valid document with one tensor changed by the given function.
    const auto shrink = [&] (const char* key, auto&& change) { auto d = valid; change (d["state_dict"][key]); return d; };
    // Removes the last element: the last row of a matrix or the last value of a vector.
    const auto dropLast = [] (json& a) { a.erase (a.size() - 1); };

    struct Case { json document; std::string key; std::string expected; };
    // Each message must name the tensor and the expected shape. An ih bias lengthened to 161 is
    // reported against rec.bias_hh_l0, with 161 in the message.
    const Case cases[] {
        { shrink ("rec.weight_ih_l0", dropLast), "rec.weight_ih_l0", "160 x 2" },
        { shrink ("rec.weight_ih_l0", [] (json& a) { a[17].erase (1); }), "rec.weight_ih_l0", "160 x 2" },
        { shrink ("rec.weight_ih_l0", [] (json& a) { a = json::array(); }), "rec.weight_ih_l0", "160 x 2" },
        { shrink ("rec.weight_hh_l0", dropLast), "rec.weight_hh_l0", "160 x 40" },
        { shrink ("rec.weight_hh_l0", [] (json& a) { a[159].erase (39); }), "rec.weight_hh_l0", "160 x 40" },
        { shrink ("rec.bias_ih_l0", dropLast), "rec.bias_ih_l0", "160" },
        { shrink ("rec.bias_hh_l0", dropLast), "rec.bias_hh_l0", "160" },
        { shrink ("rec.bias_ih_l0", [] (json& a) { a.push_back (1.0); }), "rec.bias_hh_l0", "161" },
        { shrink ("lin.weight", [] (json& a) { a[0].erase (39); }), "lin.weight", "1 x 40" },
        { shrink ("lin.weight", [] (json& a) { a = json::array(); }), "lin.weight", "1 x 40" },
        { shrink ("lin.bias", [] (json& a) { a = json::array(); }), "lin.bias", "1" },
    };
    for (const auto& c : cases)
    {
        RT_LSTM model;
        const auto message = loadFailure<ModelFormatError> (model, c.document.dump());
        EXPECT_NE (message.find ("\"" + c.key + "\""), std::string::npos) << message;
        EXPECT_NE (message.find (c.expected), std::string::npos) << message;
    }

    // Larger tensors are fine: the extra rows and columns are ignored.
    auto larger = valid;
    // Every input-weight row gets a third column, and lin.bias a second element; these extras must
    // leave the loaded values unchanged.
    for (auto& row : larger["state_dict"]["rec.weight_ih_l0"]) row.push_back (9.0);
    larger["state_dict"]["lin.bias"].push_back (9.0);
    RT_LSTM a, b;
    load (a, larger);
    load (b, valid);
    EXPECT_EQ (std::memcmp (a.model_2in.lstm.weights, b.model_2in.lstm.weights, sizeof (a.model_2in.lstm.weights)), 0);
    EXPECT_EQ (a.model_2in.dense.bias, b.model_2in.dense.bias);
}

// ---------------------------------------------------------------------------------------------
// State.

TEST (RTLSTMState, LoadingAndResetTouchOnlyWhatTheyShould)
{
    const auto m1 = randomModel (1, 0.3, 24);
    const auto m2 = randomModel (2, 0.3, 25);
    auto model = loadedModel (m1);
    // This also makes input_size 2.
    load (*model, toJson (m2)); // now input_size 2, both networks loaded

    auto signal = testSignal (64, 26);
    model->process (signal.data(), signal.data(), 64);
    model->process (signal.data(), 0.6f, signal.data(), 64);
    ASSERT_FALSE (stateIsZero (model->model_1in));
    ASSERT_FALSE (stateIsZero (model->model_2in));

    // Loading again leaves every state as it was.
    const float h1 = model->model_1in.lstm.h[3], c2 = model->model_2in.lstm.c[3];
    // Reloading m1 sets input_size back to 1, while every state value checked stays as it was.
    load (*model, toJson (m1));
    EXPECT_EQ (model->model_1in.lstm.h[3], h1);
    EXPECT_EQ (model->model_2in.lstm.c[3], c2);

    // input_size is 1 again: reset clears model_1in only, and leaves the ramp members alone.
    model->reset();
    EXPECT_TRUE (stateIsZero (model->model_1in));
    EXPECT_FALSE (stateIsZero (model->model_2in));
    EXPECT_EQ (model->prev_param, 0.6f);

    // With input_size 3, reset clears the 2-input network's state.
    model->input_size = 3;
    model->reset();
    EXPECT_TRUE (stateIsZero (model->model_2in));

    // After a reset the model continues as a fresh one.
    auto fresh = loadedModel (m1);
    const auto in = testSignal (256, 27);
    std::vector<float> a (in.size()), b (in.size());
    // The output with input_size left at 3 must equal, bit for bit, that of a fresh instance
    // loaded from m1.
    model->process (in.data(), a.data(), 256);
    fresh->process (in.data(), b.data(), 256);
    EXPECT_TRUE (sameBits (a, b));
}

TEST (RTLSTMState, FreshInstanceHoldsTheInitialValues)
{
    const auto model = std::make_unique<RT_LSTM>();
    EXPECT_EQ (model->input_size, 1);
    EXPECT_EQ (model->prev_param, 0.0f);
    EXPECT_EQ (model->param_step, 0.0f);
    EXPECT_FALSE (model->param_ramping);
    EXPECT_EQ (model->cond_in[0], 0.0f);
    EXPECT_EQ (model->cond_in[1], 0.0f);
    EXPECT_TRUE (allWeightsZero (model->model_1in) && stateIsZero (model->model_1in));
    EXPECT_TRUE (allWeightsZero (model->model_2in) && stateIsZero (model->model_2in));
    // The recurrent weights must start on a 64-byte boundary, even in an instance allocated on the
    // heap.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (model->model_1in.lstm.weights) % 64, 0u);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (model->model_2in.lstm.weights) % 64, 0u);
}

} // namespace
