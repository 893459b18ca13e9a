// The four embedded networks against the reference circuit they were trained on: each runs
// through RT_LSTM on a one-second held-out guitar excerpt (four levels, from the level-matching
// reference up to a hot drive) and must come within 10 % of the error-to-signal ratio recorded
// when the models were trained (Tools/training/make_excerpt.py writes the excerpt and the records).

#include "RTNeuralLSTM.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
const juce::File excerptFolder()
{
    return juce::File (juce::String (QUORVEX_SOURCE_DIR) + "/Tests/data/models");
}

/** Samples stored as 16-bit integers with a scale, widened exactly as the excerpt tool does. */
std::vector<float> readScaled (const std::string& fileName, float scale)
{
    juce::MemoryBlock raw;
    if (! excerptFolder().getChildFile (fileName).loadFileAsData (raw))
        return {};
    std::vector<float> samples (raw.getSize() / sizeof (std::int16_t));
    for (size_t i = 0; i < samples.size(); ++i)
    {
        std::int16_t v;
        std::memcpy (&v, static_cast<const char*> (raw.getData()) + i * sizeof (v), sizeof (v));
        samples[i] = (float) v * scale;
    }
    return samples;
}

struct EmbeddedModel
{
    const char* name;
    const char* text;
    int size;
};

const EmbeddedModel embeddedModels[] = {
    { "model_base", BinaryData::model_base_json, BinaryData::model_base_jsonSize },
    { "model_z", BinaryData::model_z_json, BinaryData::model_z_jsonSize },
    { "model_ovd", BinaryData::model_ovd_json, BinaryData::model_ovd_jsonSize },
    { "model_ovd_z", BinaryData::model_ovd_z_json, BinaryData::model_ovd_z_jsonSize },
};

double errorToSignal (const std::vector<float>& output, const std::vector<float>& target)
{
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < target.size(); ++i)
    {
        const double d = (double) output[i] - (double) target[i];
        error += d * d;
        energy += (double) target[i] * (double) target[i];
    }
    return error / energy;
}
} // namespace

TEST (ModelQuality, EachEmbeddedModelStaysWithinTenPercentOfItsRecordedErrorAgainstTheCircuit)
{
    const auto manifestText = excerptFolder().getChildFile ("excerpt.json").loadFileAsString();
    ASSERT_TRUE (manifestText.isNotEmpty()) << "missing Tests/data/models/excerpt.json";
    const auto manifest = nlohmann::json::parse (manifestText.toStdString());

    const auto samples = manifest.at ("samples").get<size_t>();
    const auto input = readScaled (manifest.at ("input_file").get<std::string>(), manifest.at ("input_scale").get<float>());
    ASSERT_EQ (input.size(), samples);

    for (const auto& model : embeddedModels)
    {
        SCOPED_TRACE (model.name);
        const auto& record = manifest.at ("models").at (model.name);
        const auto target = readScaled (record.at ("circuit_file").get<std::string>(), record.at ("circuit_scale").get<float>());
        ASSERT_EQ (target.size(), samples);

        auto lstm = std::make_unique<RT_LSTM>();
        lstm->load_json (juce::MemoryBlock (model.text, (size_t) model.size));
        lstm->reset();
        std::vector<float> output (input);
        constexpr int blockSize = 512; // in place, block by block, as the plug-in runs it
        for (size_t start = 0; start < output.size(); start += blockSize)
            lstm->process (output.data() + start, output.data() + start,
                           (int) std::min<size_t> (blockSize, output.size() - start));

        const double esr = errorToSignal (output, target);
        const double recorded = record.at ("recorded_esr").get<double>();
        EXPECT_LE (esr, 1.1 * recorded) << "ESR " << esr << " against the recorded " << recorded;
        // the network must be doing the circuit's work, not passing the input through
        EXPECT_LT (esr, errorToSignal (input, target));
    }
}
