// Per-sample cost of RT_LSTM::process (one input, 4096-sample blocks) on each instruction-set
// build of the network kernels. Items processed are samples, so "items_per_second" reads as
// samples per second and the time per iteration divided by 4096 as ns per sample; the
// "ns_per_sample" counter shows it directly.
//
//   build/Benchmarks/LSTMBenchmark --benchmark_filter=RTLSTM

#include "RTNeuralLSTM.h"
#include "lstm/LSTMKernels.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
using quorvex::lstm::InstructionSet;
constexpr int blockSize = 4096;

// A model of the shipped shape with PyTorch's initial weight range, as a model text.
std::string randomModelText (unsigned seed)
{
    std::mt19937 rng (seed);
    const float range = 1.0f / std::sqrt (40.0f);
    std::uniform_real_distribution<float> u (-range, range);
    const auto matrix = [&] (int rows, int columns)
    {
        std::vector<std::vector<float>> m ((size_t) rows, std::vector<float> ((size_t) columns));
        for (auto& row : m) for (auto& v : row) v = u (rng);
        return m;
    };
    const auto vector = [&] (int n) { return matrix (1, n)[0]; };

    const nlohmann::json document {
        { "model_data", { { "input_size", 1 }, { "hidden_size", 40 }, { "unit_type", "LSTM" } } },
        { "state_dict", { { "rec.weight_ih_l0", matrix (160, 1) }, { "rec.weight_hh_l0", matrix (160, 40) },
                          { "rec.bias_ih_l0", vector (160) }, { "rec.bias_hh_l0", vector (160) },
                          { "lin.weight", matrix (1, 40) }, { "lin.bias", vector (1) } } }
    };
    return document.dump();
}

void RTLSTM_process_1in (benchmark::State& state, InstructionSet set)
{
    if (! quorvex::lstm::setActiveInstructionSet (set))
    {
        state.SkipWithError ("instruction set not supported by this processor");
        return;
    }

    const auto text = randomModelText (1);
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (juce::MemoryBlock (text.data(), text.size()));

    std::vector<float> in (blockSize), out (blockSize);
    for (int s = 0; s < blockSize; ++s)
        in[(size_t) s] = 0.5f * std::sin (0.03f * (float) s) + 0.2f * std::sin (0.0071f * (float) s);

    for (auto _ : state)
    {
        model->process (in.data(), out.data(), blockSize);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) (state.iterations() * blockSize),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (quorvex::lstm::nameOf (set));
    quorvex::lstm::setActiveInstructionSet (quorvex::lstm::widestSupportedInstructionSet());
}

BENCHMARK_CAPTURE (RTLSTM_process_1in, baseline, InstructionSet::baseline)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (RTLSTM_process_1in, avx2fma, InstructionSet::avx2Fma)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (RTLSTM_process_1in, avx512, InstructionSet::avx512)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
