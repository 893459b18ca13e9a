// Per-sample cost of the network (one input, 4096-sample blocks) on each instruction-set build of
// the kernels. Items processed are samples (per channel), so "items_per_second" reads as samples
// per second; the "ns_per_sample" counter shows the time per sample directly.
//
//   RTLSTM_process_1in     one channel, RT_LSTM::process
//   StereoLSTM_different   two channels with different signals (StereoLSTM: both in one go)
//   StereoLSTM_identical   two channels with the same signal and state (one network runs)
//   RTLSTM_silence         one channel fed digital silence after one second of music
//   ..._ratio2             the same at a rate ratio of 2 (Ultra Mode: each step from the state
//                          two steps back)
//
//   StepKernel_single/pair one network step of two channels: two calls of the single-channel step
//                          kernel, or one call of the step that takes both through one pass over
//                          the weights (items: steps of one channel)
//
//   GateProduct_single/pair the step's matrix product alone ([W U b] [x; h; 1], 160 x 42), as the
//                          two step kernels above compute it, on independent inputs: the least a
//                          step of one channel (or of two) can cost in multiply-adds
//   MultiplyAddPeak        the processor's own ceiling: multiply-adds on registers only, in packets
//                          of each set's width (items: packet operations; SSE2 has no fused
//                          multiply-add, so a multiply and an add count as one)
//
//   taskset -c 2 build/Benchmarks/LSTMBenchmark

#include "RTNeuralLSTM.h"
#include "lstm/LSTMKernels.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#if defined (__x86_64__) || defined (_M_X64)
 #include <immintrin.h>
#endif

namespace
{
using quorvex::lstm::InstructionSet;
// Samples per block for every network benchmark here; one iteration is one block, so the
// per-sample counters divide by iterations × 4096.
constexpr int blockSize = 4096;

// A model of the shipped shape with PyTorch's initial weight range, as a model text.
std::string randomModelText (unsigned seed)
{
    // A fixed seed makes the model the same on every run. The braced initialiser below evaluates
    // its matrices left to right, so the order of draws is fixed too.
    std::mt19937 rng (seed);
    // PyTorch's uniform LSTM range for 40 hidden units: ±1/√40 ≈ ±0.158.
    const float range = 1.0f / std::sqrt (40.0f);
    std::uniform_real_distribution<float> u (-range, range);
    // Fills a rows × columns array row by row from the shared generator, so each call continues
    // the same random sequence.
    const auto matrix = [&] (int rows, int columns)
    {
        std::vector<std::vector<float>> m ((size_t) rows, std::vector<float> ((size_t) columns));
        for (auto& row : m) for (auto& v : row) v = u (rng);
        return m;
    };
    // A one-row matrix taken as a plain vector: n draws from the same sequence.
    const auto vector = [&] (int n) { return matrix (1, n)[0]; };

    // The LSTM's four gates make 4 × 40 = 160 rows for the input weights (160 × 1), the recurrent
    // weights (160 × 40) and both bias vectors. The output layer maps the 40 hidden units to one
    // sample.
    const nlohmann::json document {
        { "model_data", { { "input_size", 1 }, { "hidden_size", 40 }, { "unit_type", "LSTM" } } },
        { "state_dict", { { "rec.weight_ih_l0", matrix (160, 1) }, { "rec.weight_hh_l0", matrix (160, 40) },
                          { "rec.bias_ih_l0", vector (160) }, { "rec.bias_hh_l0", vector (160) },
                          { "lin.weight", matrix (1, 40) }, { "lin.bias", vector (1) } } }
    };
    // The compact JSON text that load_json reads back.
    return document.dump();
}

// rateRatio defaults to 1; the _ratio2 registrations pass 2.0.
void RTLSTM_process_1in (benchmark::State& state, InstructionSet set, double rateRatio = 1.0)
{
    // Switches the kernels used by every later network call. When the processor lacks the set, the
    // benchmark is reported as skipped rather than silently run on another set.
    if (! quorvex::lstm::setActiveInstructionSet (set))
    {
        state.SkipWithError ("instruction set not supported by this processor");
        return;
    }

    // Seed 1, the same model in each process benchmark, so the instruction sets differ only in
    // their kernels.
    const auto text = randomModelText (1);
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (juce::MemoryBlock (text.data(), text.size()));
    model->setRateRatio (rateRatio);

    std::vector<float> in (blockSize), out (blockSize);
    // Two sines with peaks summing to at most 0.7, so the input stays within ±1.
    for (int s = 0; s < blockSize; ++s)
        in[(size_t) s] = 0.5f * std::sin (0.03f * (float) s) + 0.2f * std::sin (0.0071f * (float) s);

    // The input block is never changed and the model keeps its state between calls, so each
    // iteration continues the recurrence from where the last one stopped.
    for (auto _ : state)
    {
        model->process (in.data(), out.data(), blockSize);
        // Makes the output observable, so the processing cannot be dropped as unused.
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    // Counts samples, giving items_per_second as samples per second.
    state.SetItemsProcessed (state.iterations() * blockSize);
    // A rate inverted: seconds per sample, the inverse of items_per_second.
    state.counters["ns_per_sample"] = benchmark::Counter ((double) (state.iterations() * blockSize),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (quorvex::lstm::nameOf (set));
    // Restores the default set so later benchmarks in the same run do not inherit this one.
    quorvex::lstm::setActiveInstructionSet (quorvex::lstm::widestSupportedInstructionSet());
}

// Seed 1 again: two calls give two separate models with identical weights.
std::unique_ptr<RT_LSTM> loadedRandomModel()
{
    const auto text = randomModelText (1);
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (juce::MemoryBlock (text.data(), text.size()));
    return model;
}

// phase shifts only the faster sine, so phases 0 and 1 give different signals with the same
// spectrum.
std::vector<float> testSignal (float phase)
{
    std::vector<float> in (blockSize);
    for (int s = 0; s < blockSize; ++s)
        in[(size_t) s] = 0.5f * std::sin (0.03f * (float) s + phase) + 0.2f * std::sin (0.0071f * (float) s);
    return in;
}

// Shared tail of the stereo and silence benchmarks. A stereo block still counts as 4096 items, so
// ns_per_sample there is the time for one sample on both channels.
void reportPerSample (benchmark::State& state, InstructionSet set)
{
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) (state.iterations() * blockSize),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (quorvex::lstm::nameOf (set));
    quorvex::lstm::setActiveInstructionSet (quorvex::lstm::widestSupportedInstructionSet());
}

/** Two channels through StereoLSTM; identical: the same signal on both (and so the same state). */
void StereoLSTM_process (benchmark::State& state, InstructionSet set, bool identical, double rateRatio = 1.0)
{
    if (! quorvex::lstm::setActiveInstructionSet (set))
    {
        state.SkipWithError ("instruction set not supported by this processor");
        return;
    }

    // Two fresh models with the same weights and state. With the same input on both, the two
    // recurrences stay equal step for step.
    auto left = loadedRandomModel(), right = loadedRandomModel();
    left->setRateRatio (rateRatio);
    right->setRateRatio (rateRatio);
    StereoLSTM stereo;
    const auto inLeft = testSignal (0.0f), inRight = testSignal (identical ? 0.0f : 1.0f);
    // Working copies, because the kernels overwrite their buffers.
    auto l = inLeft, r = inRight;

    for (auto _ : state)
    {
        // The kernels work in place; restoring the input costs a few ns per block of 4096 samples.
        std::copy (inLeft.begin(), inLeft.end(), l.begin());
        std::copy (inRight.begin(), inRight.end(), r.begin());
        // Runs both channels in one call.
        stereo.process (*left, *right, l.data(), r.data(), blockSize);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
    }
    // Also restores the widest set.
    reportPerSample (state, set);
}

/** Digital silence after one second (48000 samples) of music; the timed blocks are silence only. */
void RTLSTM_silence (benchmark::State& state, InstructionSet set, double rateRatio = 1.0)
{
    if (! quorvex::lstm::setActiveInstructionSet (set))
    {
        state.SkipWithError ("instruction set not supported by this processor");
        return;
    }

    // A shipped model: how soon silence settles depends on the weights.
    auto model = std::make_unique<RT_LSTM>();
    // Loads the compiled-in model data instead of the random one.
    model->load_json (juce::MemoryBlock (BinaryData::model_base_json, (size_t) BinaryData::model_base_jsonSize));
    model->setRateRatio (rateRatio);
    const auto music = testSignal (0.0f);
    std::vector<float> out (blockSize), silence (blockSize, 0.0f);
    // Plays ceil(48000 / 4096) = 12 blocks, 49152 samples, of the same music block before timing
    // starts.
    for (int played = 0; played < 48000; played += blockSize)
        model->process (music.data(), out.data(), blockSize);

    // Every timed block is silence. The state keeps evolving from the music's end across
    // iterations, so later iterations see a quieter state than earlier ones.
    for (auto _ : state)
    {
        model->process (silence.data(), out.data(), blockSize);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample (state, set);
}

/** Two channels' recurrences stepped by the step kernels, each step from the state the last one
    left: twice the single step, or the pair step once. */
void StepKernel (benchmark::State& state, InstructionSet set, bool pair)
{
    if (! quorvex::lstm::setActiveInstructionSet (set))
    {
        state.SkipWithError ("instruction set not supported by this processor");
        return;
    }

    // model_1in is the network the kernels step directly, without RT_LSTM::process around them.
    const auto model = loadedRandomModel();
    const auto& network = model->model_1in;
    // Kernels of the set chosen above; must be fetched after setActiveInstructionSet.
    const auto& kernels = quorvex::lstm::activeKernels();
    // Zeroed state for the two channels, aligned to 64 bytes (one AVX-512 register).
    alignas (64) float h[2][quorvex::lstm::hiddenSize] {}, c[2][quorvex::lstm::hiddenSize] {};
    // Each channel's four pointers name only its own h and c, so what a step writes is what the
    // next step reads.
    const quorvex::lstm::StepState states[2] { { h[0], c[0], h[0], c[0] }, { h[1], c[1], h[1], c[1] } };
    const auto left = testSignal (0.0f), right = testSignal (1.0f);

    for (auto _ : state)
    {
        // Summing the outputs makes every step's result used, so no call can be dropped.
        float sum = 0.0f;
        for (int s = 0; s < blockSize; ++s)
        {
            const float x[2] { left[(size_t) s], right[(size_t) s] };
            if (pair)
            {
                float y[2];
                // One call steps both channels.
                kernels.step1inPair (network, states, x, y);
                sum += y[0] + y[1];
            }
            else
            {
                // Two calls, each its own pass over the weights.
                sum += kernels.step1in (network, states[0], x[0]) + kernels.step1in (network, states[1], x[1]);
            }
        }
        benchmark::DoNotOptimize (sum);
    }
    // Items are channel steps: two per sample. For example, 4096 samples give 8192 items per
    // iteration.
    state.SetItemsProcessed (state.iterations() * blockSize * 2);
    state.counters["ns_per_channel_step"] = benchmark::Counter ((double) (state.iterations() * blockSize * 2),
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (quorvex::lstm::nameOf (set));
    quorvex::lstm::setActiveInstructionSet (quorvex::lstm::widestSupportedInstructionSet());
}

void GateProduct (benchmark::State& state, InstructionSet set, bool pair)
{
    if (! quorvex::lstm::setActiveInstructionSet (set))
    {
        state.SkipWithError ("instruction set not supported by this processor");
        return;
    }

    const auto model = loadedRandomModel();
    const auto& network = model->model_1in;
    const auto& kernels = quorvex::lstm::activeKernels();
    constexpr int gates = quorvex::lstm::gateCount;
    alignas (64) float h[2][quorvex::lstm::hiddenSize] {}, c[2][quorvex::lstm::hiddenSize] {};
    // Fills h with nonzero values for each channel, so the products read a real recurrent input; c
    // stays zero.
    for (int u = 0; u < quorvex::lstm::hiddenSize; ++u)
    {
        h[0][u] = 0.5f * std::sin (0.7f * (float) u);
        h[1][u] = 0.5f * std::cos (0.3f * (float) u);
    }
    // Same pointer layout as in StepKernel.
    const quorvex::lstm::StepState states[2] { { h[0], c[0], h[0], c[0] }, { h[1], c[1], h[1], c[1] } };
    const auto left = testSignal (0.0f), right = testSignal (1.0f);
    // Both channels' products: the first channel at z, the second at z + gates, the layout both
    // kernels write.
    alignas (64) float z[2 * gates];

    // The pair's products must be the single ones, or the comparison means nothing.
    {
        alignas (64) float single[2 * gates];
        const float x[2] { left[0], right[0] };
        // The two single products are laid out as the pair's output would be.
        kernels.gateProducts1in (network, states[0], x[0], single);
        kernels.gateProducts1in (network, states[1], x[1], single + gates);
        kernels.gateProducts1inPair (network, states, x, z);
        // A bitwise check: the pair must give exactly the same floats, not just close ones.
        if (std::memcmp (single, z, sizeof (z)) != 0)
        {
            state.SkipWithError ("the pair's products differ from the single ones");
            return;
        }
    }

    // No product is fed back into h, so each sample's products do not wait on the previous ones.
    for (auto _ : state)
    {
        for (int s = 0; s < blockSize; ++s)
        {
            const float x[2] { left[(size_t) s], right[(size_t) s] };
            if (pair)
            {
                kernels.gateProducts1inPair (network, states, x, z);
            }
            else
            {
                kernels.gateProducts1in (network, states[0], x[0], z);
                kernels.gateProducts1in (network, states[1], x[1], z + gates);
            }
            // Per sample, so each sample's stores stay live and cannot be merged or skipped.
            benchmark::DoNotOptimize (z);
        }
    }
    // Two channel products per sample, as in StepKernel.
    state.SetItemsProcessed (state.iterations() * blockSize * 2);
    state.counters["ns_per_channel_product"] = benchmark::Counter ((double) (state.iterations() * blockSize * 2),
                                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (quorvex::lstm::nameOf (set));
    quorvex::lstm::setActiveInstructionSet (quorvex::lstm::widestSupportedInstructionSet());
}

#if defined (__x86_64__) || defined (_M_X64)
// Twelve independent chains keep every multiply-add pipe busy whatever its latency; the empty asm
// keeps the compiler from folding the chains.
constexpr int peakChains = 12;
// 65536 rounds of 12 packet operations: 786432 items per call.
constexpr long peakRounds = 1 << 16;

// Each chain is an input operand constrained to a vector register, so after every round all twelve
// values must exist in registers. Always inlined, so they are not passed through memory.
template <typename Vector>
__attribute__ ((always_inline)) inline void keepInRegisters (const Vector (&a)[peakChains])
{
    asm volatile ("" : : "v" (a[0]), "v" (a[1]), "v" (a[2]), "v" (a[3]), "v" (a[4]), "v" (a[5]),
                         "v" (a[6]), "v" (a[7]), "v" (a[8]), "v" (a[9]), "v" (a[10]), "v" (a[11]));
}

// The target attribute lets this function use AVX-512 in a build whose baseline lacks it. It may
// only be called after isSupported has confirmed the set.
__attribute__ ((target ("avx512f"))) void multiplyAddRounds512()
{
    __m512 a[peakChains];
    for (int k = 0; k < peakChains; ++k)
        a[k] = _mm512_set1_ps (1.0e-3f * (float) k);
    // a ← 0.999·a + 1e-4 tends toward 1e-4 / 0.001 = 0.1, so the chains stay bounded. They start
    // between 0 and 0.011 and never overflow or fall to tiny values.
    const __m512 m = _mm512_set1_ps (0.999f), b = _mm512_set1_ps (1.0e-4f);
    for (long round = 0; round < peakRounds; ++round)
    {
#pragma GCC unroll 12
        for (int k = 0; k < peakChains; ++k)
            a[k] = _mm512_fmadd_ps (a[k], m, b);
        keepInRegisters (a);
    }
    // Uses a final value, so the loop's work has an observable result.
    benchmark::DoNotOptimize (_mm512_reduce_add_ps (a[0]));
}

__attribute__ ((target ("avx2,fma"))) void multiplyAddRounds256()
{
    __m256 a[peakChains];
    for (int k = 0; k < peakChains; ++k)
        a[k] = _mm256_set1_ps (1.0e-3f * (float) k);
    const __m256 m = _mm256_set1_ps (0.999f), b = _mm256_set1_ps (1.0e-4f);
    for (long round = 0; round < peakRounds; ++round)
    {
#pragma GCC unroll 12
        for (int k = 0; k < peakChains; ++k)
            a[k] = _mm256_fmadd_ps (a[k], m, b);
        keepInRegisters (a);
    }
    // Reads lane 0, enough to keep the whole computation live.
    benchmark::DoNotOptimize (_mm256_cvtss_f32 (a[0]));
}

// No target attribute: plain SSE, which every x86-64 processor has. It needs a separate multiply
// and add.
void multiplyAddRounds128()
{
    __m128 a[peakChains];
    for (int k = 0; k < peakChains; ++k)
        a[k] = _mm_set1_ps (1.0e-3f * (float) k);
    const __m128 m = _mm_set1_ps (0.999f), b = _mm_set1_ps (1.0e-4f);
    for (long round = 0; round < peakRounds; ++round)
    {
#pragma GCC unroll 12
        for (int k = 0; k < peakChains; ++k)
            a[k] = _mm_add_ps (_mm_mul_ps (a[k], m), b);
        keepInRegisters (a);
    }
    benchmark::DoNotOptimize (_mm_cvtss_f32 (a[0]));
}

void MultiplyAddPeak (benchmark::State& state, InstructionSet set)
{
    // Only checks support. The active kernels are never switched, so nothing needs restoring
    // afterwards.
    if (! quorvex::lstm::isSupported (set))
    {
        state.SkipWithError ("instruction set not supported by this processor");
        return;
    }
    // Any set other than avx512 and avx2Fma takes the 128-bit path. A packet holds 16, 8 or 4
    // floats.
    const auto rounds = set == InstructionSet::avx512 ? multiplyAddRounds512
                      : set == InstructionSet::avx2Fma ? multiplyAddRounds256
                                                       : multiplyAddRounds128;
    for (auto _ : state)
        rounds();
    // One item per packet operation. Floats per second are items_per_second times the packet
    // width.
    state.SetItemsProcessed (state.iterations() * peakRounds * peakChains);
    state.counters["ns_per_packet_multiply_add"] = benchmark::Counter ((double) (state.iterations() * peakRounds * peakChains),
                                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (quorvex::lstm::nameOf (set));
}
#endif

// Each set gets a single and a pair run, so the two can be compared on the same set. Sets the
// processor lacks appear as skipped entries.
BENCHMARK_CAPTURE (StepKernel, single_baseline, InstructionSet::baseline, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StepKernel, pair_baseline, InstructionSet::baseline, true)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StepKernel, single_sse42, InstructionSet::sse42, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StepKernel, pair_sse42, InstructionSet::sse42, true)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StepKernel, single_avx2fma, InstructionSet::avx2Fma, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StepKernel, pair_avx2fma, InstructionSet::avx2Fma, true)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StepKernel, single_avx512, InstructionSet::avx512, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StepKernel, pair_avx512, InstructionSet::avx512, true)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);

// Same pairing for the product alone, to set against StepKernel's full step.
BENCHMARK_CAPTURE (GateProduct, single_baseline, InstructionSet::baseline, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (GateProduct, pair_baseline, InstructionSet::baseline, true)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (GateProduct, single_avx2fma, InstructionSet::avx2Fma, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (GateProduct, pair_avx2fma, InstructionSet::avx2Fma, true)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (GateProduct, single_avx512, InstructionSet::avx512, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (GateProduct, pair_avx512, InstructionSet::avx512, true)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
#if defined (__x86_64__) || defined (_M_X64)
// Default unit (ns); baseline runs the 128-bit path.
BENCHMARK_CAPTURE (MultiplyAddPeak, baseline, InstructionSet::baseline)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK_CAPTURE (MultiplyAddPeak, avx2fma, InstructionSet::avx2Fma)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK_CAPTURE (MultiplyAddPeak, avx512, InstructionSet::avx512)->Repetitions (5)->ReportAggregatesOnly (true);
#endif

// One channel on each instruction set, at rate ratio 1.
BENCHMARK_CAPTURE (RTLSTM_process_1in, baseline, InstructionSet::baseline)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (RTLSTM_process_1in, sse42, InstructionSet::sse42)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (RTLSTM_process_1in, avx2fma, InstructionSet::avx2Fma)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (RTLSTM_process_1in, avx512, InstructionSet::avx512)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);

// Different signals on each channel, on each set.
BENCHMARK_CAPTURE (StereoLSTM_process, different_baseline, InstructionSet::baseline, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StereoLSTM_process, different_sse42, InstructionSet::sse42, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StereoLSTM_process, different_avx2fma, InstructionSet::avx2Fma, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StereoLSTM_process, different_avx512, InstructionSet::avx512, false)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
// The same signal and state on both channels.
BENCHMARK_CAPTURE (StereoLSTM_process, identical_baseline, InstructionSet::baseline, true)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StereoLSTM_process, identical_avx2fma, InstructionSet::avx2Fma, true)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StereoLSTM_process, identical_avx512, InstructionSet::avx512, true)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
// Silence after music, on the shared model.
BENCHMARK_CAPTURE (RTLSTM_silence, baseline, InstructionSet::baseline)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (RTLSTM_silence, avx2fma, InstructionSet::avx2Fma)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (RTLSTM_silence, avx512, InstructionSet::avx512)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);

// The same benchmarks at rate ratio 2, passed through the defaulted last parameter.
BENCHMARK_CAPTURE (RTLSTM_process_1in, baseline_ratio2, InstructionSet::baseline, 2.0)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (RTLSTM_process_1in, avx2fma_ratio2, InstructionSet::avx2Fma, 2.0)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (RTLSTM_process_1in, avx512_ratio2, InstructionSet::avx512, 2.0)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StereoLSTM_process, different_baseline_ratio2, InstructionSet::baseline, false, 2.0)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StereoLSTM_process, different_avx2fma_ratio2, InstructionSet::avx2Fma, false, 2.0)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StereoLSTM_process, different_avx512_ratio2, InstructionSet::avx512, false, 2.0)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (StereoLSTM_process, identical_avx512_ratio2, InstructionSet::avx512, true, 2.0)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (RTLSTM_silence, avx512_ratio2, InstructionSet::avx512, 2.0)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);

} // namespace

// Supplies main: parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
