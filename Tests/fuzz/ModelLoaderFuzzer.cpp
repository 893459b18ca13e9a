// Fuzz target: the model loader (RT_LSTM::load_json) with arbitrary text, then the loaded network
// run over a block the way the processor runs it.
//
// A bad model may only fail in the ways the loader documents: nlohmann/json's exceptions and
// ModelFormatError. Any other exception, a crash or a sanitizer report is a finding.

#include "FuzzSupport.h"
#include "RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quorvex_fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // A fresh instance per input: loading is meant for an instance that was never run.
    auto model = std::make_unique<RT_LSTM>();

    try
    {
        model->load_json (juce::MemoryBlock (data, size));
    }
    catch (const nlohmann::json::exception&)
    {
        return 0;
    }
    catch (const ModelFormatError&)
    {
        return 0;
    }

    // Loaded (with any input size): run it as the processor does, both overloads, so that
    // whatever the loader stored is read by the network.
    float block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = 0.5f * std::sin (0.1f * (float) i);

    model->reset();
    model->process (block, block, 64);
    model->process (block, 0.3f, block, 64);
    return 0;
}
