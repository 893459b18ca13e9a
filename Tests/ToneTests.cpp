// The sound of each setting at every rate the networks run at, pinned to the reference circuit:
// the golden figures (Tests/data/golden/tone.json, made by Tools/training/golden.py from the
// circuit, never from the plug-in), the rate-corrected recurrence that lets a network trained at
// 96 kHz run at 176.4 and 192 kHz, and the noise floor of the post high-pass.

#include "EngineTestSupport.h"
#include "engine/PrecisionHighPass.h"
#include "RTNeuralLSTM.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using quorvex_test::setParameter;

constexpr double pi = juce::MathConstants<double>::pi;

//==============================================================================
// The golden figures

nlohmann::json loadGolden()
{
    const auto text = juce::File (juce::String (QUORVEX_SOURCE_DIR) + "/Tests/data/golden/tone.json").loadFileAsString();
    if (text.isEmpty())
        throw std::runtime_error ("missing Tests/data/golden/tone.json (Tools/training/golden.py makes it)");
    return nlohmann::json::parse (text.toStdString());
}

/** The strummed chord of golden.py's chord(), at the given rate. */
std::vector<double> chord (const nlohmann::json& input, double rate)
{
    const int signalLength = (int) std::lround (input.at ("signal_seconds").get<double>() * rate);
    const int tailLength = (int) std::lround (input.at ("tail_seconds").get<double>() * rate);
    const auto chordHz = input.at ("chord_hz").get<std::vector<double>>();
    const double highestPartialHz = input.at ("highest_partial_hz").get<double>();

    std::vector<double> x ((size_t) (signalLength + tailLength), 0.0);
    for (size_t string = 0; string < chordHz.size(); ++string)
    {
        const double onset = 0.010 + 0.015 * (double) string;
        for (int n = 0; n < signalLength; ++n)
        {
            const double tau = std::max ((double) n / rate - onset, 0.0);
            const double attack = 1.0 - std::exp (-tau / 0.002);
            for (int k = 1; k * chordHz[string] < highestPartialHz; ++k)
                x[(size_t) n] += attack * std::exp (-tau * (2.0 + 0.5 * k)) / k
                                 * std::sin (2.0 * pi * k * chordHz[string] * tau + 0.9 * k + 1.3 * (double) string);
        }
    }

    double sum = 0.0;
    for (int n = 0; n < signalLength; ++n)
        sum += x[(size_t) n] * x[(size_t) n];
    const double scale = std::pow (10.0, input.at ("rms_dbfs").get<double>() / 20.0) / std::sqrt (sum / signalLength);
    for (auto& v : x)
        v *= scale;
    return x;
}

/** The logarithmic sweep of golden.py's sweep(), at the given rate. */
std::vector<double> sweep (const nlohmann::json& input, double rate)
{
    const double seconds = input.at ("signal_seconds").get<double>();
    const int signalLength = (int) std::lround (seconds * rate);
    const int tailLength = (int) std::lround (input.at ("tail_seconds").get<double>() * rate);
    const int fadeLength = (int) std::lround (input.at ("fade_seconds").get<double>() * rate);
    const auto [lowHz, highHz] = input.at ("sweep_hz").get<std::pair<double, double>>();
    const double span = std::log (highHz / lowHz);

    std::vector<double> x ((size_t) (signalLength + tailLength), 0.0);
    double sum = 0.0;
    for (int n = 0; n < signalLength; ++n)
    {
        const double t = n / rate;
        double v = std::sin (2.0 * pi * lowHz * seconds / span * (std::exp (t / seconds * span) - 1.0));
        const int fromEdge = std::min (n, signalLength - 1 - n);
        if (fromEdge < fadeLength)
            v *= 0.5 - 0.5 * std::cos (pi * fromEdge / fadeLength);
        x[(size_t) n] = v;
        sum += v * v;
    }

    const double scale = std::pow (10.0, input.at ("rms_dbfs").get<double>() / 20.0) / std::sqrt (sum / signalLength);
    for (auto& v : x)
        v *= scale;
    return x;
}

/** Energy of the one-sided spectrum of x (zero-padded to a power of two) in [lowHz, highHz). */
double bandEnergy (const std::vector<float>& x, double rate, double lowHz, double highHz)
{
    int order = 1;
    while ((size_t) (1 << order) < x.size())
        ++order;
    const int size = 1 << order;

    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) (2 * size), 0.0f);
    std::copy (x.begin(), x.end(), data.begin());
    fft.performRealOnlyForwardTransform (data.data(), true);

    double energy = 0.0;
    for (int k = 0; k <= size / 2; ++k)
    {
        const double f = k * rate / size;
        if (f >= lowHz && f < highHz)
            energy += (double) data[(size_t) (2 * k)] * data[(size_t) (2 * k)]
                      + (double) data[(size_t) (2 * k + 1)] * data[(size_t) (2 * k + 1)];
    }
    return energy;
}

using Bands = std::vector<std::pair<double, double>>;

/** The output's energy in each band relative to the whole input, in dB, as golden.py measures. */
std::vector<double> bandLevels (const std::vector<float>& in, const std::vector<float>& out, double rate, const Bands& bands)
{
    const double wholeInput = bandEnergy (in, rate, 0.0, rate);
    std::vector<double> result;
    for (const auto& [low, high] : bands)
        result.push_back (10.0 * std::log10 (bandEnergy (out, rate, low, high) / wholeInput));
    return result;
}

/** Output gain and band levels (relative to the whole input) of one run, as golden.py measures. */
std::vector<double> figures (const std::vector<float>& in, const std::vector<float>& out, double rate, const Bands& bands)
{
    double inEnergy = 0.0, outEnergy = 0.0;
    for (size_t n = 0; n < in.size(); ++n)
    {
        inEnergy += (double) in[n] * in[n];
        outEnergy += (double) out[n] * out[n];
    }

    std::vector<double> result { 10.0 * std::log10 (outEnergy / inEnergy) };
    for (double level : bandLevels (in, out, rate, bands))
        result.push_back (level);
    return result;
}

/** The chain at its defaults with one setting: settled on a second of silence, then the input. */
std::vector<float> playThroughProcessor (const std::vector<float>& input, double rate, bool ultra,
                                         bool overdrive, bool impedance)
{
    constexpr int blockSize = 512;
    RizadidivAudioProcessor processor;
    setParameter (processor, "ultraButton", ultra ? 1.0f : 0.0f);
    setParameter (processor, "OVDButton", overdrive ? 1.0f : 0.0f);
    setParameter (processor, "ZButton", impedance ? 1.0f : 0.0f);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int n = 0; n < (int) rate; n += blockSize)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }

    std::vector<float> output (input.size());
    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        const int length = (int) std::min<size_t> (blockSize, input.size() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, length);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input.data() + start, length);
        processor.processBlock (block, midi);
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + length, output.begin() + (long) start);
    }
    return output;
}

/** The four Overdrive x Impedance settings: golden.py's names and the two switches. */
const std::pair<const char*, std::pair<bool, bool>> goldenSettings[] {
    { "base", { false, false } }, { "z", { false, true } }, { "ovd", { true, false } }, { "ovd_z", { true, true } }
};

TEST (Golden, EverySettingAtEveryNetworkRateSoundsLikeTheCircuit)
{
    const auto golden = loadGolden();
    const auto bands = golden.at ("bands_hz").get<Bands>();
    const auto names = golden.at ("figures").get<std::vector<std::string>>();

    ASSERT_EQ (golden.at ("configs").size(), 6u);
    for (const auto& config : golden.at ("configs"))
    {
        const double rate = config.at ("rate").get<double>();
        const bool ultra = config.at ("ultra").get<bool>();
        const auto chordAtRate = chord (golden.at ("input"), rate);
        const std::vector<float> input (chordAtRate.begin(), chordAtRate.end());

        for (const auto& [name, switches] : goldenSettings)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + (ultra ? "ultra" : "normal") + ", network at "
                          + juce::String (config.at ("network_rate").get<double>()) + " Hz, setting " + name);
            const auto& expected = config.at ("settings").at (name);
            const auto measured = figures (input, playThroughProcessor (input, rate, ultra, switches.first, switches.second),
                                           rate, bands);

            for (size_t f = 0; f < names.size(); ++f)
                EXPECT_NEAR (measured[f], expected.at ("expected").at (f).get<double>(),
                             expected.at ("tolerance").at (f).get<double>())
                    << names[f];
        }
    }
}

TEST (Golden, TheBandEdgesFollowThePostFiltersAtEveryRate)
{
    // A sweep measured in the 31.5 Hz and 16 kHz octave bands, where the post high-pass and the
    // post low-pass set the level. Against the circuit the networks' own error there is as large
    // as a misplaced filter (they leave out its 16 Hz roll-off), so each figure must also match
    // the same chain run with the network in double precision (golden.py, netref.py) within a
    // tenth of a dB: a post filter moved from 20 to 25 Hz or from 15 to 16 kHz shifts its band
    // by 0.38 to 0.75 dB.
    const auto golden = loadGolden();
    const auto& edges = golden.at ("edges");
    const auto bands = edges.at ("bands_hz").get<Bands>();
    const auto names = edges.at ("figures").get<std::vector<std::string>>();
    const double networkTolerance = edges.at ("network_tolerance_db").get<double>();

    ASSERT_EQ (golden.at ("configs").size(), 6u);
    for (const auto& config : golden.at ("configs"))
    {
        const double rate = config.at ("rate").get<double>();
        const bool ultra = config.at ("ultra").get<bool>();
        const auto sweepAtRate = sweep (edges.at ("input"), rate);
        const std::vector<float> input (sweepAtRate.begin(), sweepAtRate.end());

        for (const auto& [name, switches] : goldenSettings)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + (ultra ? "ultra" : "normal") + ", setting " + name);
            const auto& expected = config.at ("settings").at (name).at ("edges");
            const auto measured = bandLevels (input, playThroughProcessor (input, rate, ultra, switches.first, switches.second),
                                              rate, bands);

            for (size_t f = 0; f < names.size(); ++f)
            {
                EXPECT_NEAR (measured[f], expected.at ("expected").at (f).get<double>(),
                             expected.at ("tolerance").at (f).get<double>())
                    << names[f] << " against the circuit";
                EXPECT_NEAR (measured[f], expected.at ("network").at (f).get<double>(), networkTolerance)
                    << names[f] << " against the chain with the network in double precision";
            }
        }
    }
}

//==============================================================================
// The rate-corrected recurrence

RT_LSTM loadEmbedded (const char* text, int size)
{
    RT_LSTM model;
    model.load_json (juce::MemoryBlock (text, (size_t) size));
    model.reset();
    return model;
}

std::vector<float> guitarLike (int length, double rate, float amplitude)
{
    std::vector<float> x ((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        const double t = n / rate;
        x[(size_t) n] = amplitude * (float) ((std::sin (2 * pi * 196.0 * t) + 0.5 * std::sin (2 * pi * 1250.0 * t + 1.0)
                                              + 0.25 * std::sin (2 * pi * 4100.0 * t + 2.0)) * std::exp (-2.0 * t));
    }
    return x;
}

TEST (RateRatio, AtTwiceTheRateEachSampleRepeatedGivesThePlainNetworkExactly)
{
    // With the state taken two steps back, the even and the odd samples each run the network on
    // their own: fed every sample twice, both must give what the plain network gives, bit for bit.
    auto plain = loadEmbedded (BinaryData::model_ovd_json, BinaryData::model_ovd_jsonSize);
    auto doubled = plain;
    doubled.setRateRatio (2.0);

    const auto x = guitarLike (4000, 96000.0, 0.05f);
    std::vector<float> repeated;
    for (float v : x)
        repeated.insert (repeated.end(), { v, v });

    std::vector<float> y (x.size()), yRepeated (repeated.size());
    plain.process (x.data(), y.data(), (int) x.size());
    for (size_t start = 0; start < repeated.size(); start += 300)   // blocks that split the pairs
        doubled.process (repeated.data() + start, yRepeated.data() + start,
                         (int) std::min<size_t> (300, repeated.size() - start));

    for (size_t n = 0; n < x.size(); ++n)
    {
        ASSERT_EQ (yRepeated[2 * n], y[n]) << "sample " << n;
        ASSERT_EQ (yRepeated[2 * n + 1], y[n]) << "sample " << n;
    }
}

/** The network of a model text in double precision, from the PyTorch equations, each step from
    the state `ratio` steps back (linear interpolation between the two stored states around it). */
std::vector<double> referenceRun (const char* text, int size, const std::vector<float>& x, double ratio)
{
    constexpr int H = 40, G = 4 * H;
    const auto doc = nlohmann::json::parse (std::string (text, (size_t) size));
    const auto& sd = doc.at ("state_dict");
    const auto wih = sd.at ("rec.weight_ih_l0").get<std::vector<std::vector<double>>>();
    const auto whh = sd.at ("rec.weight_hh_l0").get<std::vector<std::vector<double>>>();
    const auto bih = sd.at ("rec.bias_ih_l0").get<std::vector<double>>();
    const auto bhh = sd.at ("rec.bias_hh_l0").get<std::vector<double>>();
    const auto wl = sd.at ("lin.weight").get<std::vector<std::vector<double>>>()[0];
    const double bl = sd.at ("lin.bias").get<std::vector<double>>()[0];

    const int near = (int) std::floor (ratio);
    const double farWeight = ratio - near;
    std::vector<std::vector<double>> hs (1, std::vector<double> (H, 0.0)), cs = hs;   // state n at index n + 1... after the zero state
    std::vector<double> y;
    const auto sigmoid = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };

    for (size_t n = 0; n < x.size(); ++n)
    {
        const auto stateAt = [&] (const std::vector<std::vector<double>>& states, int delay)
        {
            const long index = (long) states.size() - delay;
            return index >= 0 ? states[(size_t) index] : states.front();
        };
        std::vector<double> h (H), c (H);
        const auto& hNear = stateAt (hs, near);
        const auto& hFar = stateAt (hs, near + 1);
        const auto& cNear = stateAt (cs, near);
        const auto& cFar = stateAt (cs, near + 1);
        for (int u = 0; u < H; ++u)
        {
            h[(size_t) u] = (1.0 - farWeight) * hNear[(size_t) u] + farWeight * hFar[(size_t) u];
            c[(size_t) u] = (1.0 - farWeight) * cNear[(size_t) u] + farWeight * cFar[(size_t) u];
        }

        std::vector<double> z (G);
        for (int r = 0; r < G; ++r)
        {
            z[(size_t) r] = bih[(size_t) r] + bhh[(size_t) r] + wih[(size_t) r][0] * x[n];
            for (int u = 0; u < H; ++u)
                z[(size_t) r] += whh[(size_t) r][(size_t) u] * h[(size_t) u];
        }
        double out = bl + x[n];
        for (int u = 0; u < H; ++u)
        {
            const auto su = (size_t) u;
            c[su] = sigmoid (z[(size_t) H + su]) * c[su] + sigmoid (z[su]) * std::tanh (z[(size_t) (2 * H) + su]);
            h[su] = sigmoid (z[(size_t) (3 * H) + su]) * std::tanh (c[su]);
            out += wl[su] * h[su];
        }
        hs.push_back (h);
        cs.push_back (c);
        y.push_back (out);
    }
    return y;
}

TEST (RateRatio, FractionalRatiosFollowTheDoublePrecisionReference)
{
    // 176.4 kHz for a 96 kHz network, a 100 kHz host, and the largest ratio kept.
    for (double ratio : { 176400.0 / 96000.0, 100000.0 / 96000.0, RT_LSTM::maxRateRatio })
    {
        SCOPED_TRACE (ratio);
        auto model = loadEmbedded (BinaryData::model_base_json, BinaryData::model_base_jsonSize);
        model.setRateRatio (ratio);
        EXPECT_EQ (model.getRateRatio(), ratio);

        const auto x = guitarLike (3000, 96000.0 * ratio, 0.2f);
        std::vector<float> y (x.size());
        for (size_t start = 0; start < x.size(); start += 512)
            model.process (x.data() + start, y.data() + start, (int) std::min<size_t> (512, x.size() - start));

        const auto reference = referenceRun (BinaryData::model_base_json, BinaryData::model_base_jsonSize, x, ratio);
        double largest = 0.0;
        for (size_t n = 0; n < x.size(); ++n)
            largest = std::max (largest, std::abs ((double) y[n] - reference[n]));
        EXPECT_LT (largest, 1e-5);
    }
}

TEST (RateRatio, RatiosAtOrBelowOneRunThePlainNetworkAndLargeOnesAreLimited)
{
    auto model = loadEmbedded (BinaryData::model_z_json, BinaryData::model_z_jsonSize);
    for (double ratio : { 1.0, 0.91875, 0.0, -3.0, std::nan ("") })
    {
        model.setRateRatio (ratio);
        EXPECT_EQ (model.getRateRatio(), 1.0) << ratio;
    }
    model.setRateRatio (1000.0);
    EXPECT_EQ (model.getRateRatio(), RT_LSTM::maxRateRatio);
}

//==============================================================================
// The post high-pass

TEST (PostHighPass, ResidualNoiseStaysAtLeast100dBBelowTheSignalAtEveryRate)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        PrecisionHighPass filter;
        filter.prepare (rate, 20.0);

        const int length = (int) rate;   // one second of a guitar-like signal with low strings
        const auto x = guitarLike (length, rate, 0.5f);
        juce::AudioBuffer<float> buffer (2, length);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, x.data(), length);
        for (int start = 0; start < length; start += 480)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (480, length - start));
            filter.process (block);
        }

        // The same Butterworth high-pass in long double: bilinear transform with the cut-off prewarped.
        using Real = long double;
        const Real n = std::tan ((Real) pi * 20 / (Real) rate), q = 1 / std::sqrt ((Real) 2);
        const Real c1 = 1 / (1 + n / q + n * n);
        const Real b0 = c1, b1 = -2 * c1, b2 = c1, a1 = c1 * 2 * (n * n - 1), a2 = c1 * (1 - n / q + n * n);
        Real s1 = 0, s2 = 0, errorEnergy = 0, signalEnergy = 0;
        for (int i = 0; i < length; ++i)
        {
            const Real in = x[(size_t) i];
            const Real out = b0 * in + s1;
            s1 = b1 * in - a1 * out + s2;
            s2 = b2 * in - a2 * out;
            for (int ch = 0; ch < 2; ++ch)
                errorEnergy += ((Real) buffer.getSample (ch, i) - out) * ((Real) buffer.getSample (ch, i) - out);
            signalEnergy += 2 * out * out;
        }
        EXPECT_LT (10.0 * std::log10 ((double) (errorEnergy / signalEnergy)), -100.0);
    }
}
} // namespace
