// quorvex-kernel-check: which build of the network kernels the Windows plug-in runs, and what
// each build that this processor supports computes. Built with the Windows plug-in's shared code;
// kernel_check.sh compares the result with the Linux build's on the same machine.
//
//   quorvex-kernel-check MODEL.json OUTDIR
//
// Writes OUTDIR/in.f32 (a fixed test signal, raw native float32) and, for each supported build,
// OUTDIR/<build>.f32: the model run over it from zero state in blocks of 512, in place, exactly
// as Tools/training/cpp/model_run.cpp does. Prints "widest: <name>" and one line per build.

#include "RTNeuralLSTM.h"
#include "lstm/LSTMKernels.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
using quorvex::lstm::InstructionSet;

const char* fileNameOf (InstructionSet set)
{
    switch (set)
    {
        case InstructionSet::baseline: return "baseline";
        case InstructionSet::sse42: return "sse42";
        case InstructionSet::avx2Fma: return "avx2fma";
        case InstructionSet::avx512: return "avx512";
    }
    return "unknown";
}

// Two seconds at 48 kHz: a swept tone under a slow swell, loud enough to drive the network.
std::vector<float> testSignal()
{
    std::vector<float> x (96000);
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / 48000.0;
        phase += 2.0 * 3.141592653589793 * (80.0 + 900.0 * t) / 48000.0;
        x[i] = (float) ((0.1 + 0.8 * t / 2.0) * std::sin (phase));
    }
    return x;
}

bool writeRaw (const juce::File& file, const std::vector<float>& samples)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
    out.write (reinterpret_cast<const char*> (samples.data()), (std::streamsize) (samples.size() * sizeof (float)));
    return (bool) out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: quorvex-kernel-check MODEL.json OUTDIR\n");
        return 2;
    }

    try
    {
        const juce::File modelFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
        const juce::File outDir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        juce::MemoryBlock modelText;
        if (! modelFile.loadFileAsData (modelText) || ! outDir.createDirectory())
        {
            std::fprintf (stderr, "quorvex-kernel-check: cannot read %s or make %s\n", argv[1], argv[2]);
            return 1;
        }

        const auto input = testSignal();
        if (! writeRaw (outDir.getChildFile ("in.f32"), input))
            return 1;

        const auto widest = quorvex::lstm::widestSupportedInstructionSet();
        std::printf ("widest: %s\n", quorvex::lstm::nameOf (widest));
        std::printf ("runs by default: %s\n", quorvex::lstm::nameOf (quorvex::lstm::activeInstructionSet()));

        for (auto set : quorvex::lstm::allInstructionSets)
        {
            if (! quorvex::lstm::setActiveInstructionSet (set))
            {
                std::printf ("%s: not supported\n", fileNameOf (set));
                continue;
            }

            auto model = std::make_unique<RT_LSTM>();
            model->load_json (modelText);
            model->reset();

            auto audio = input;
            for (size_t start = 0; start < audio.size(); start += 512)
            {
                const int n = (int) std::min<size_t> (512, audio.size() - start);
                model->process (audio.data() + start, audio.data() + start, n);
            }

            if (! writeRaw (outDir.getChildFile (juce::String (fileNameOf (set)) + ".f32"), audio))
                return 1;
            std::printf ("%s: ran\n", fileNameOf (set));
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "quorvex-kernel-check: %s\n", e.what());
        return 1;
    }
}
