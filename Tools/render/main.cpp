// quorvex-render: runs the plug-in's own processor over a WAV file, block by block, as a host does.
//
//   quorvex-render IN.wav OUT.wav [--block N] [--set ID=VALUE]... [--at SECONDS:ID=VALUE]...
//                  [--state FILE] [--save-state FILE]
//
// The output is a 32-bit float WAV with the input's rate and channel count: exactly what a host
// would receive, latency included. One JSON line on standard output reports the run. Bad input
// is reported on standard error with exit status 2, and leaves no output file behind.

#include "PluginProcessor.h"
#include "PrivateHome.h"
#include "SerialisedTreeCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <optional>

namespace
{
constexpr int exitBadInput = 2;
constexpr int exitFailure = 1;
constexpr int defaultBlockSize = 512;

/** A problem with what the user gave us: reported, exit status 2. */
struct BadInput
{
    juce::String message;
};

/** A problem while running (disk full, say): reported, exit status 1. */
struct RunFailure
{
    juce::String message;
};

const char* const usage =
    "usage: quorvex-render IN.wav OUT.wav [--block N] [--set ID=VALUE]... [--at SECONDS:ID=VALUE]...\n"
    "                      [--state FILE] [--save-state FILE]\n"
    "\n"
    "  --block N               host block size in samples (default 512)\n"
    "  --set ID=VALUE          set a parameter before playback, in its own units\n"
    "                          (dB, percent, Hz, factor; on/off or 1/0 for switches)\n"
    "  --at SECONDS:ID=VALUE   change a parameter at the first block boundary at or after SECONDS\n"
    "  --state FILE            restore a saved state or preset (.rcp) before playback\n"
    "  --save-state FILE       write the processor's state after the render\n"
    "\n"
    "Writes a 32-bit float WAV (latency included) and prints one JSON line:\n"
    "sampleRate, channels, blockSize, latencySamples, levelLeft, levelRight (final meter values),\n"
    "seconds (audio), cpuSeconds (processBlock time) and realtimeFactor (seconds / cpuSeconds).\n";

struct ParameterChange
{
    juce::String id;
    float value = 0.0f;
    long long atSample = 0;   // first sample position at which it may apply
};

struct Options
{
    juce::File input, output, stateIn, stateOut;
    int blockSize = defaultBlockSize;
    std::vector<std::pair<juce::String, juce::String>> sets;                     // id, value text
    std::vector<std::tuple<double, juce::String, juce::String>> automation;     // seconds, id, value text
};

juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    if (trimmed.empty())
        return std::nullopt;

    char* end = nullptr;
    const double value = std::strtod (trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

Options parseArguments (const juce::StringArray& args)
{
    Options options;
    juce::StringArray positional;

    auto needValue = [&] (int& i) -> juce::String
    {
        if (i + 1 >= args.size())
            throw BadInput { args[i] + " needs a value" };
        return args[++i];
    };

    auto splitAssignment = [] (const juce::String& text, const juce::String& option)
    {
        if (! text.contains ("="))
            throw BadInput { option + " expects ID=VALUE, got \"" + text + "\"" };
        return std::pair { text.upToFirstOccurrenceOf ("=", false, false).trim(),
                           text.fromFirstOccurrenceOf ("=", false, false).trim() };
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg == "--block")
        {
            const auto text = needValue (i);
            const auto value = parseNumber (text);
            if (! value || *value != std::floor (*value) || *value > 1 << 20)
                throw BadInput { "--block expects a whole number of samples, got \"" + text + "\"" };
            if (*value < 1)
                throw BadInput { "--block must be at least 1, got " + text };
            options.blockSize = (int) *value;
        }
        else if (arg == "--set")
        {
            options.sets.push_back (splitAssignment (needValue (i), "--set"));
        }
        else if (arg == "--at")
        {
            const auto text = needValue (i);
            const auto secondsText = text.upToFirstOccurrenceOf (":", false, false);
            const auto seconds = parseNumber (secondsText);
            if (! text.contains (":") || ! seconds || *seconds < 0)
                throw BadInput { "--at expects SECONDS:ID=VALUE with SECONDS >= 0, got \"" + text + "\"" };
            const auto [id, value] = splitAssignment (text.fromFirstOccurrenceOf (":", false, false), "--at");
            options.automation.emplace_back (*seconds, id, value);
        }
        else if (arg == "--state")
        {
            options.stateIn = resolvePath (needValue (i));
        }
        else if (arg == "--save-state")
        {
            options.stateOut = resolvePath (needValue (i));
        }
        else if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            std::exit (0);
        }
        else if (arg.startsWith ("--"))
        {
            throw BadInput { "unknown option " + arg };
        }
        else
        {
            positional.add (arg);
        }
    }

    if (positional.size() != 2)
        throw BadInput { "expected an input and an output file" };

    options.input = resolvePath (positional[0]);
    options.output = resolvePath (positional[1]);
    return options;
}

/** The plain value of text for one parameter, in its own units; throws BadInput if unusable. */
float parseParameterValue (RizadidivAudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    auto* parameter = processor.valueTreeState->getParameter (id);
    if (parameter == nullptr)
    {
        juce::StringArray ids;
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                ids.add (ranged->getParameterID());
        throw BadInput { "unknown parameter ID \"" + id + "\" (known: " + ids.joinIntoString (", ") + ")" };
    }

    if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        const auto word = text.trim().toLowerCase();
        if (word == "on" || word == "1" || word == "true")
            return 1.0f;
        if (word == "off" || word == "0" || word == "false")
            return 0.0f;
        throw BadInput { "value \"" + text + "\" for switch " + id + " is not on/off or 1/0" };
    }

    const auto value = parseNumber (text);
    if (! value)
        throw BadInput { "value \"" + text + "\" for " + id + " is not a number" };

    const auto& range = parameter->getNormalisableRange();
    if (*value < range.start || *value > range.end)
        throw BadInput { "value " + text + " for " + id + " is outside " + juce::String (range.start) + " .. " + juce::String (range.end) };

    return (float) *value;
}

void setParameter (RizadidivAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.valueTreeState->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

int render (const Options& options)
{
    // Check the input before anything is created.
    if (! options.input.existsAsFile())
        throw BadInput { "input file " + options.input.getFullPathName() + " does not exist" };

    auto inputStream = options.input.createInputStream();
    if (inputStream == nullptr)
        throw BadInput { "input file " + options.input.getFullPathName() + " cannot be read" };

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (inputStream.release(), true));
    if (reader == nullptr)
        throw BadInput { "input file " + options.input.getFullPathName() + " is not a WAV file" };

    const int numChannels = (int) reader->numChannels;
    const double sampleRate = reader->sampleRate;
    if (numChannels < 1 || numChannels > 2)
        throw BadInput { "input has " + juce::String (numChannels) + " channels; only mono and stereo are supported" };
    if (! (sampleRate >= 1.0))
        throw BadInput { "input has no usable sample rate" };

    juce::MemoryBlock stateBytes;
    if (options.stateIn != juce::File())
    {
        if (! options.stateIn.existsAsFile() || ! options.stateIn.loadFileAsData (stateBytes))
            throw BadInput { "state file " + options.stateIn.getFullPathName() + " cannot be read" };
        if (! quorvex::isSerialisedTree (static_cast<const juce::uint8*> (stateBytes.getData()), stateBytes.getSize()))
            throw BadInput { "state file " + options.stateIn.getFullPathName() + " is not a saved state or preset" };
    }

    PrivateHome privateHome ("quorvex-render-home");
    RizadidivAudioProcessor processor;

    if (numChannels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        processor.setBusesLayout (mono);
    }

    std::vector<ParameterChange> initial, automation;
    for (const auto& [id, text] : options.sets)
        initial.push_back ({ id, parseParameterValue (processor, id, text), 0 });
    for (const auto& [seconds, id, text] : options.automation)
    {
        const double atSample = std::ceil (seconds * sampleRate);   // beyond any file: never applies
        automation.push_back ({ id, parseParameterValue (processor, id, text),
                                atSample < 9.0e18 ? (long long) atSample : std::numeric_limits<long long>::max() });
    }
    std::stable_sort (automation.begin(), automation.end(),
                      [] (const auto& a, const auto& b) { return a.atSample < b.atSample; });

    // Everything the user gave us is usable: from here on only run-time failures remain.
    if (! stateBytes.isEmpty())
        processor.setStateInformation (stateBytes.getData(), (int) stateBytes.getSize());
    for (const auto& change : initial)
        setParameter (processor, change.id, change.value);

    const int blockSize = options.blockSize;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto partialOutput = options.output.getSiblingFile (options.output.getFileName() + ".partial");
    partialOutput.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = partialOutput.createOutputStream();
        if (stream == nullptr)
            throw RunFailure { "cannot write " + options.output.getFullPathName() };
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 32, {}, 0));
        if (writer == nullptr)
            throw RunFailure { "cannot create a WAV writer for " + options.output.getFullPathName() };
        stream.release();   // the writer owns it now
    }

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    const long long totalSamples = reader->lengthInSamples;
    size_t nextChange = 0;
    double cpuSeconds = 0.0;

    for (long long position = 0; position < totalSamples; position += blockSize)
    {
        for (; nextChange < automation.size() && automation[nextChange].atSample <= position; ++nextChange)
            setParameter (processor, automation[nextChange].id, automation[nextChange].value);

        const int numSamples = (int) std::min<long long> (blockSize, totalSamples - position);
        buffer.setSize (numChannels, numSamples, false, false, true);
        reader->read (&buffer, 0, numSamples, position, true, numChannels > 1);

        const double before = threadCpuSeconds();
        processor.processBlock (buffer, midi);
        cpuSeconds += threadCpuSeconds() - before;

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
        {
            writer.reset();
            partialOutput.deleteFile();
            throw RunFailure { "writing " + options.output.getFullPathName() + " failed" };
        }
    }

    writer.reset();   // finishes the file
    if (! partialOutput.moveFileTo (options.output))
    {
        partialOutput.deleteFile();
        throw RunFailure { "cannot move the result to " + options.output.getFullPathName() };
    }

    if (options.stateOut != juce::File())
    {
        processor.valueTreeState->copyState();   // copies the latest parameter values into the tree
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        if (! options.stateOut.replaceWithData (state.getData(), state.getSize()))
            throw RunFailure { "cannot write the state to " + options.stateOut.getFullPathName() };
    }

    const double seconds = (double) totalSamples / sampleRate;
    auto* report = new juce::DynamicObject();
    report->setProperty ("sampleRate", sampleRate);
    report->setProperty ("channels", numChannels);
    report->setProperty ("blockSize", blockSize);
    report->setProperty ("latencySamples", processor.getLatencySamples());
    report->setProperty ("levelLeft", processor.levelLeft.value.load());
    report->setProperty ("levelRight", processor.levelRight.value.load());
    report->setProperty ("seconds", seconds);
    report->setProperty ("cpuSeconds", cpuSeconds);
    report->setProperty ("realtimeFactor", cpuSeconds > 0.0 ? seconds / cpuSeconds : 0.0);
    std::cout << juce::JSON::toString (juce::var (report), true) << std::endl;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::ScopedJuceInitialiser_GUI juceRuntime;

    try
    {
        return render (parseArguments (args));
    }
    catch (const BadInput& e)
    {
        std::cerr << "quorvex-render: " << e.message << "\n\n" << usage;
        return exitBadInput;
    }
    catch (const RunFailure& e)
    {
        std::cerr << "quorvex-render: " << e.message << "\n";
        return exitFailure;
    }
    catch (const std::exception& e)
    {
        std::cerr << "quorvex-render: " << e.what() << "\n";
        return exitFailure;
    }
}
