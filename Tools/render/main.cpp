// quorvex-render: runs the plug-in's own processor over a WAV file, block by block, as a host does.
//
//   quorvex-render IN.wav OUT.wav [--block N] [--set ID=VALUE]... [--at SECONDS:ID=VALUE]...
//                  [--state FILE] [--save-state FILE]
//
// The output is a 32-bit float WAV with the input's rate and channel count: exactly what a host
// would receive, latency included. One JSON line on standard output reports the run. Bad input
// is reported on standard error with exit status 2, and leaves no output file behind.

#include "InterruptCleanup.h"
#include "OutputFiles.h"
#include "PluginProcessor.h"
#include "PrivateHome.h"
#include "engine/SerialisedTreeCheck.h"
#include "WavInputCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <optional>

#include <sys/stat.h>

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
    "  --version               print \"quorvex-render VERSION\" and exit\n"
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
    std::vector<std::tuple<juce::String, juce::String, juce::String>> automation;   // seconds text, id, value text
};

juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

/** A path to write a file to. A trailing slash, "." or ".." names a folder, which the framework's
    path handling would quietly drop ("out.wav/" would write out.wav): refused. */
juce::File resolveFileToWrite (const juce::String& path, const char* what)
{
    const auto lastComponent = path.fromLastOccurrenceOf ("/", false, false);
    if (path.isEmpty() || path.endsWithChar ('/') || lastComponent == "." || lastComponent == "..")
        throw BadInput { juce::String (what) + " \"" + path + "\" names a folder, not a file" };
    return resolvePath (path);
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

__extension__ using Uint128 = unsigned __int128;

/** The first sample at or after a time given as decimal text, at a whole-number sample rate,
    computed exactly (in binary floating point 0.1 s x 44100 Hz comes out just above 4410, and a
    change meant for sample 4410 would wait a block). Empty for text that is not a non-negative
    decimal number; beyond any file's length for times past it. */
std::optional<long long> firstSampleAtOrAfter (const juce::String& secondsText, std::uint32_t sampleRate)
{
    const auto text = secondsText.trim().toStdString();
    size_t i = 0;
    if (i < text.size() && text[i] == '+')
        ++i;

    // The digits as one integer (trailing fraction zeros do not matter), and a power of ten.
    constexpr int maxSignificantDigits = 25;   // times the 2^32 rate limit stays within 128 bits
    Uint128 digits = 0;
    int numSignificant = 0, exponent = 0;
    bool anyDigit = false, seenPoint = false, droppedNonZero = false;

    for (; i < text.size(); ++i)
    {
        const char c = text[i];

        if (c == '.' && ! seenPoint)
        {
            seenPoint = true;
            continue;
        }

        if (c < '0' || c > '9')
            break;

        anyDigit = true;

        if (digits == 0 && c == '0')
        {
            exponent -= seenPoint ? 1 : 0;
            continue;
        }

        if (numSignificant < maxSignificantDigits)
        {
            digits = digits * 10 + (unsigned) (c - '0');
            ++numSignificant;
            exponent -= seenPoint ? 1 : 0;
        }
        else
        {
            exponent += seenPoint ? 0 : 1;
            droppedNonZero |= c != '0';   // the exact time lies above what is kept: round up past it
        }
    }

    if (! anyDigit)
        return std::nullopt;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        const auto value = parseNumber (juce::String (text.substr (i + 1)));
        if (! value || *value != std::floor (*value) || std::abs (*value) > 1000.0)
            return std::nullopt;
        exponent += (int) *value;
        i = text.size();
    }

    if (i != text.size())
        return std::nullopt;

    constexpr long long never = std::numeric_limits<long long>::max();
    if (digits == 0)
        return 0;

    // samples = digits * rate * 10^exponent, rounded up.
    Uint128 numerator = digits * sampleRate;

    for (; exponent > 0; --exponent)
    {
        if (numerator > (Uint128) never)
            return never;
        numerator *= 10;
    }

    Uint128 denominator = 1;
    for (; exponent < 0 && denominator <= numerator; ++exponent)
        denominator *= 10;

    if (exponent < 0)   // the time is shorter than one sample
        return 1;

    auto samples = numerator / denominator;
    if (numerator % denominator != 0 || droppedNonZero)
        ++samples;
    return samples > (Uint128) never ? never : (long long) samples;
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
            if (! firstSampleAtOrAfter (secondsText, 1))
                throw BadInput { "--at expects SECONDS as a decimal number (like 0.25 or 25e-2), got \"" + secondsText.trim() + "\"" };
            options.automation.emplace_back (secondsText, id, value);
        }
        else if (arg == "--state")
        {
            options.stateIn = resolvePath (needValue (i));
        }
        else if (arg == "--save-state")
        {
            options.stateOut = resolveFileToWrite (needValue (i), "--save-state file");
        }
        else if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            std::exit (0);
        }
        else if (arg == "--version")
        {
            std::cout << "quorvex-render " QUORVEX_VERSION "\n";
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
    options.output = resolveFileToWrite (positional[1], "output");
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

    // Compared as the float the parameter holds: 0.1 typed is the minimum 0.1f, not a double below it.
    const auto& range = parameter->getNormalisableRange();
    const auto plain = std::abs (*value) <= (double) std::numeric_limits<float>::max() ? (float) *value
                                                                                        : std::numeric_limits<float>::infinity();
    if (! (plain >= range.start && plain <= range.end))
        throw BadInput { "value " + text + " for " + id + " is outside " + juce::String (range.start) + " .. " + juce::String (range.end) };

    return plain;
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

/** The input file, checked: a regular file holding a WAV whose samples are really decoded, with
    its one data chunk inside the file, at a supported rate. Throws BadInput naming the reason. */
std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& input, struct stat& inputStat)
{
    const auto name = "input file " + input.getFullPathName();

    if (stat (input.getFullPathName().toRawUTF8(), &inputStat) != 0)
        throw BadInput { name + (errno == ENOENT ? juce::String (" does not exist") : " cannot be read: " + juce::String (std::strerror (errno))) };
    if (! S_ISREG (inputStat.st_mode))
        throw BadInput { name + " is " + render_files::describeFileType (inputStat) + ", not a WAV file" };

    render_wav::WavLayout layout;
    juce::String problem;
    auto reader = render_wav::openCheckedWav ([&input]() -> std::unique_ptr<juce::InputStream>
                                              {
                                                  auto stream = std::make_unique<juce::FileInputStream> (input);
                                                  return stream->failedToOpen() ? nullptr : std::move (stream);
                                              },
                                              (juce::int64) inputStat.st_size, layout, problem);
    if (reader == nullptr)
        throw BadInput { name + " " + problem };

    return reader;
}

juce::MemoryBlock readStateFile (const juce::File& file)
{
    const auto name = "state file " + file.getFullPathName();
    struct stat info {};

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        throw BadInput { name + " cannot be read: " + juce::String (std::strerror (errno)) };
    if (! S_ISREG (info.st_mode))
        throw BadInput { name + " is " + render_files::describeFileType (info) + ", not a saved state or preset" };
    if ((size_t) info.st_size > quorvex::SerialisedTreeLimits::maxBytes)
        throw BadInput { name + " is not a saved state or preset (" + juce::String ((juce::int64) info.st_size)
                         + " bytes; a state is far smaller)" };

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        throw BadInput { name + " cannot be read" };
    if (! quorvex::isSerialisedTree (static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize()))
        throw BadInput { name + " is not a saved state or preset (damaged, cut off or not one at all)" };

    return bytes;
}

/** The output and --save-state targets, checked before any work: never the input, never each
    other, only regular files replaced, folders that exist and are writable. */
void checkTargets (const Options& options, const struct stat& inputStat,
                   render_files::Target& output, std::optional<render_files::Target>& stateOut)
{
    if (const auto problem = render_files::checkWritable (options.output, "output", output); problem.isNotEmpty())
        throw BadInput { problem };
    if (output.existing && render_files::isSameFile (*output.existing, inputStat))
        throw BadInput { "output " + options.output.getFullPathName() + " is the input file; refusing to overwrite it" };

    if (options.stateOut == juce::File())
        return;

    stateOut.emplace();
    if (const auto problem = render_files::checkWritable (options.stateOut, "--save-state file", *stateOut); problem.isNotEmpty())
        throw BadInput { problem };
    if (stateOut->existing && render_files::isSameFile (*stateOut->existing, inputStat))
        throw BadInput { "--save-state file " + options.stateOut.getFullPathName() + " is the input file; refusing to overwrite it" };
    if (render_files::isSameTarget (*stateOut, output))
        throw BadInput { "--save-state file " + options.stateOut.getFullPathName() + " is the output file" };
}

/** The private HOME of one run (the processor writes its preset folder there), removed at the
    end and, through InterruptCleanup.h, when a signal ends the run. A TMPDIR that cannot hold it
    is bad input. */
class RenderHome
{
public:
    RenderHome()
    {
        render_cleanup::SignalsBlocked blocked;
        std::string error;
        home = std::make_unique<PrivateHome> ("quorvex-render-home", error);

        if (! error.empty())
            throw BadInput { juce::String (error) + " (TMPDIR must name a writable folder)" };

        cleanupSlot = render_cleanup::registerPath (home->getFolder().getFullPathName().toRawUTF8(), true);
    }

    ~RenderHome()
    {
        render_cleanup::SignalsBlocked blocked;
        render_cleanup::unregister (cleanupSlot);
        home.reset();
    }

private:
    std::unique_ptr<PrivateHome> home;
    int cleanupSlot = -1;

    JUCE_DECLARE_NON_COPYABLE (RenderHome)
};

int render (const Options& options)
{
    // From here on a signal that ends the run removes what the run made.
    render_cleanup::installHandlers();

    // Check everything the user gave us before any work.
    struct stat inputStat {};
    auto reader = openInput (options.input, inputStat);
    const int numChannels = (int) reader->numChannels;
    const double sampleRate = reader->sampleRate;

    render_files::Target outputTarget;
    std::optional<render_files::Target> stateTarget;
    checkTargets (options, inputStat, outputTarget, stateTarget);

    juce::MemoryBlock stateBytes;
    if (options.stateIn != juce::File())
        stateBytes = readStateFile (options.stateIn);

    RenderHome privateHome;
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
    for (const auto& [secondsText, id, text] : options.automation)
        automation.push_back ({ id, parseParameterValue (processor, id, text),
                                *firstSampleAtOrAfter (secondsText, (std::uint32_t) sampleRate) });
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

    // The result goes into scratch files beside the targets; they replace the targets only when
    // everything is written, and are removed on any failure or interruption.
    render_files::ScratchFile outputScratch (outputTarget.path);
    if (! outputScratch.isOpen())
        throw RunFailure { "cannot create a scratch file beside " + outputTarget.path.getFullPathName() + ": " + outputScratch.getError() };

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<render_files::ScratchFileStream> (outputScratch);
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
        if (! reader->read (&buffer, 0, numSamples, position, true, numChannels > 1))
            throw RunFailure { "reading " + options.input.getFullPathName() + " failed" };

        const double before = threadCpuSeconds();
        processor.processBlock (buffer, midi);
        cpuSeconds += threadCpuSeconds() - before;

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples) || outputScratch.hasFailed())
            throw RunFailure { "writing " + options.output.getFullPathName() + " failed: " + outputScratch.getError() };
    }

    writer.reset();   // finishes the file (the header is written last)

    std::optional<render_files::ScratchFile> stateScratch;
    if (stateTarget)
    {
        const auto state = processor.getCurrentStateBytes();
        stateScratch.emplace (stateTarget->path);
        if (! stateScratch->isOpen() || ! stateScratch->write (state.getData(), state.getSize()))
            throw RunFailure { "cannot write the state to " + options.stateOut.getFullPathName() + ": " + stateScratch->getError() };
    }

    if (! outputScratch.commit())
        throw RunFailure { "cannot write " + options.output.getFullPathName() + ": " + outputScratch.getError() };
    if (stateScratch && ! stateScratch->commit())
        throw RunFailure { "cannot write the state to " + options.stateOut.getFullPathName() + ": " + stateScratch->getError() };

    // The latency of the mode the render ended in (an Ultra change by --at is told on this thread,
    // as a host's message thread would be told).
    processor.publishLatency();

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
