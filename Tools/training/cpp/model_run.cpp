// Runs a model text through RT_LSTM, exactly as the plug-in does, for the training tools:
// export checks (RT_LSTM against PyTorch) and the evaluation against the circuit.
//
// usage: quorvex_model_run <model.json> <in.f32> <out.f32> [blockSize]
//   in/out: raw native float32 samples, one channel, run from zero state in blocks of blockSize.
#include "RTNeuralLSTM.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::vector<char> readAll (const char* path)
{
    std::ifstream f (path, std::ios::binary);
    if (! f)
        throw std::runtime_error (std::string ("cannot open ") + path);
    return { std::istreambuf_iterator<char> (f), std::istreambuf_iterator<char>() };
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: quorvex_model_run <model.json> <in.f32> <out.f32> [blockSize]\n");
        return 2;
    }
    try
    {
        const auto text = readAll (argv[1]);
        auto model = std::make_unique<RT_LSTM>();
        model->load_json (juce::MemoryBlock (text.data(), text.size()));
        model->reset();

        const auto raw = readAll (argv[2]);
        std::vector<float> audio (raw.size() / sizeof (float));
        std::memcpy (audio.data(), raw.data(), audio.size() * sizeof (float));

        const int blockSize = argc > 4 ? std::max (1, std::atoi (argv[4])) : 512;
        for (size_t start = 0; start < audio.size(); start += (size_t) blockSize)
        {
            const int n = (int) std::min<size_t> ((size_t) blockSize, audio.size() - start);
            model->process (audio.data() + start, audio.data() + start, n); // in place, as the plug-in
        }

        std::ofstream out (argv[3], std::ios::binary);
        out.write (reinterpret_cast<const char*> (audio.data()), (std::streamsize) (audio.size() * sizeof (float)));
        return out ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "quorvex_model_run: %s\n", e.what());
        return 1;
    }
}
