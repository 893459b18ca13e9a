// quorvex-host: loads the built Quorvex bundle the way a DAW does (JUCE's own hosting classes, no
// link to the plug-in's code) and checks what a host sees of it.
//
//   quorvex-host (--vst3 | --lv2) BUNDLE [--renderer QUORVEX_RENDER [--tolerance-of-peak X]] [--work DIR]
//                [--no-editor] [--factory-bank Resources/presets/factory.json]
//
// Without --factory-bank the host expects the one program "Default".
//
// Prints one line per check ("ok" / "FAIL") and exits with 1 if any check failed. It runs inside a
// JUCE application, so the message loop (and, under Xvfb, the X error handler) is there for the
// plug-in's editor and for the VST3 run loop.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "TestSupport.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <functional>
#include <map>
#include <iostream>
#include <vector>

namespace
{
constexpr double hostSampleRate = 44100.0;
constexpr int hostBlockSize = 512;
constexpr const char* lv2Uri = "https://kestrovane.audio/plugins/quorvex";

//==============================================================================
// What a host must list, in host order. The texts are the plug-in's own value texts (hosts put the
// unit after them); the test values are what the state and render checks set (powerButton stays on
// so the chain is heard).
struct ExpectedParameter
{
    const char* id;
    const char* name;
    const char* unit;
    const char* lv2Unit;
    float minValue, maxValue;
    float defaultValue;
    const char* defaultText;
    float testValue;
    const char* testText;
    bool isSwitch;

    float normalised (float plain) const { return (plain - minValue) / (maxValue - minValue); }
};

const ExpectedParameter expectedParameters[] = {
    { "intrimKnob",  "In Trim",   "dB", "units:db", -12.0f,    12.0f,     0.0f, "0.0",     3.4f,   "3.4", false },
    { "outtrimKnob", "Out Trim",  "dB", "units:db", -12.0f,    12.0f,     0.0f, "0.0",    -2.5f,   "-2.5", false },
    { "drymixKnob",  "Dry/Wet",   "%",  "units:pc",   0.0f,   100.0f,   100.0f, "100",    60.0f,   "60", false },
    { "driveKnob",   "Bias",      "",   nullptr,      0.1f,     1.0f,     0.1f, "0.10",    0.55f,  "0.55", false },
    { "outPKnob",    "Output",    "dB", "units:db", -12.0f,    12.0f,     0.0f, "0.0",     1.5f,   "1.5", false },
    { "lpKnob",      "Low-Pass",  "Hz", "units:hz", 8000.0f, 20000.0f, 20000.0f, "20000", 12000.0f, "12000", false },
    { "hpKnob",      "High-Pass", "Hz", "units:hz",  20.0f,   110.0f,    20.0f, "20",     65.0f,   "65", false },
    { "ultraButton", "Ultra",     "",   nullptr,      0.0f,     1.0f,     0.0f, "Off",     1.0f,   "On", true },
    { "powerButton", "Power",     "",   nullptr,      0.0f,     1.0f,     1.0f, "On",      1.0f,   "On", true },
    { "OVDButton",   "Overdrive", "",   nullptr,      0.0f,     1.0f,     0.0f, "Off",     1.0f,   "On", true },
    { "ZButton",     "Impedance", "",   nullptr,      0.0f,     1.0f,     0.0f, "Off",     1.0f,   "On", true },
    { "AGButton",    "Auto Gain", "",   nullptr,      0.0f,     1.0f,     1.0f, "On",      0.0f,   "Off", true },
    { "PhaseButton", "Phase",     "",   nullptr,      0.0f,     1.0f,     0.0f, "Off",     1.0f,   "On", true },
};
constexpr int numExpectedParameters = (int) std::size (expectedParameters);

//==============================================================================
void runOneSilentBlock (juce::AudioPluginInstance& plugin);

// The programs a host must list: "Default" (every parameter at its default), then the factory
// bank of Resources/presets/factory.json (--factory-bank), each with its values by parameter ID.
struct ExpectedProgram
{
    juce::String name;
    std::map<juce::String, float> values;   // the table's values; the others are the defaults
};

std::vector<ExpectedProgram> expectedPrograms { { "Default", {} } };

bool readFactoryBank (const juce::File& table)
{
    const auto parsed = juce::JSON::parse (table.loadFileAsString());

    if (const auto* presets = parsed["presets"].getArray())
    {
        for (const auto& preset : *presets)
        {
            ExpectedProgram program { preset["name"].toString(), {} };

            if (auto* values = preset["values"].getDynamicObject())
                for (const auto& value : values->getProperties())
                    program.values[value.name.toString()] = (float) (double) value.value;

            expectedPrograms.push_back (std::move (program));
        }
    }

    return expectedPrograms.size() > 1;
}

int failures = 0;

// How close the hosted output must be to quorvex-render's: 1e-6 when both come from the same build;
// a share of the peak when they do not (--tolerance-of-peak: the Windows bundle under Wine against
// the Linux renderer, made by another compiler runtime, whose maths may round differently).
float renderToleranceOfPeak = 0.0f;

void check (bool ok, const juce::String& what, const juce::String& detail = {})
{
    if (! ok)
        ++failures;

    std::cout << (ok ? "ok   " : "FAIL ") << what;
    if (detail.isNotEmpty())
        std::cout << "  [" << detail << "]";
    std::cout << std::endl;
}

void pump (int milliseconds) { quorvex_test::runMessageLoopFor (milliseconds); }

juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }

//==============================================================================
enum class Format { vst3, lv2 };

// One description of the bundle, and fresh instances made from it, as a DAW would.
struct HostedBundle
{
    Format format;
    juce::File bundle;
    juce::AudioPluginFormatManager formats;
    juce::AudioPluginFormat* pluginFormat = nullptr;
    juce::OwnedArray<juce::PluginDescription> descriptions;

    HostedBundle (Format f, juce::File b) : format (f), bundle (std::move (b))
    {
        formats.addDefaultFormats();

        for (auto* candidate : formats.getFormats())
            if (candidate->getName() == (format == Format::vst3 ? "VST3" : "LV2"))
                pluginFormat = candidate;

        if (pluginFormat == nullptr)
            return;

        if (format == Format::vst3)
        {
            pluginFormat->findAllTypesForFile (descriptions, bundle.getFullPathName());
        }
        else
        {
            // JUCE's LV2 host loads its default folders first, and the first bundle with our URI
            // wins: an installed copy there would be tested instead of the one built here.
            juce::StringArray shadows;
            for (int i = 0; i < pluginFormat->getDefaultLocationsToSearch().getNumPaths(); ++i)
            {
                const auto installed = pluginFormat->getDefaultLocationsToSearch()[i].getChildFile ("Quorvex.lv2");
                if (installed.exists() && installed != bundle)
                    shadows.add (installed.getFullPathName());
            }
            check (shadows.isEmpty(), "no installed Quorvex.lv2 hides the one under test", shadows.joinIntoString (", "));

            // JUCE's LV2 hosting ignores LV2_PATH: hand it the folder that holds the bundle.
            const auto uris = pluginFormat->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()),
                                                                   false, false);
            if (uris.contains (lv2Uri))
                pluginFormat->findAllTypesForFile (descriptions, lv2Uri);
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        if (descriptions.isEmpty())
            return {};

        juce::String error;
        auto instance = formats.createPluginInstance (*descriptions[0], hostSampleRate, hostBlockSize, error);

        if (instance == nullptr)
            check (false, "create an instance", error);

        return instance;
    }
};

//==============================================================================
// Audio through a hosted instance: prepared at 44.1 kHz, fed block by block like a DAW's
// callback, the last block shorter.
juce::AudioBuffer<float> renderThrough (juce::AudioPluginInstance& plugin,
                                        const juce::AudioBuffer<float>& input,
                                        const std::function<void()>& beforeFirstBlock = {},
                                        int blockSize = hostBlockSize)
{
    plugin.prepareToPlay (hostSampleRate, blockSize);

    if (beforeFirstBlock)
        beforeFirstBlock();

    const int numChannels = input.getNumChannels();
    juce::AudioBuffer<float> output (numChannels, input.getNumSamples());
    juce::AudioBuffer<float> block (juce::jmax (numChannels, plugin.getTotalNumInputChannels(),
                                                plugin.getTotalNumOutputChannels()),
                                    blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int length = juce::jmin (blockSize, input.getNumSamples() - start);
        block.setSize (block.getNumChannels(), length, false, false, true);
        block.clear();

        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, input, ch, start, length);

        plugin.processBlock (block, midi);
        midi.clear();

        for (int ch = 0; ch < numChannels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, length);
    }

    return output;
}

// A deterministic test signal with quiet and loud passages, different on the two channels.
juce::AudioBuffer<float> makeTestSignal (int numChannels, double seconds)
{
    const int numSamples = (int) (seconds * hostSampleRate);
    juce::AudioBuffer<float> signal (numChannels, numSamples);
    juce::Random random (20240517);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* x = signal.getWritePointer (ch);
        float noiseState = 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / hostSampleRate;
            const double envelope = 0.15 + 0.35 * (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.3 * t));
            noiseState = 0.9f * noiseState + 0.1f * (random.nextFloat() * 2.0f - 1.0f);
            const double tone = std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 55.0 * ch) * t)
                              + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1730.0 * t);
            x[i] = (float) (envelope * (0.6 * tone + noiseState));
        }
    }

    return signal;
}

float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();

    float worst = 0.0f;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float d = std::abs (a.getSample (ch, i) - b.getSample (ch, i));
            worst = std::isnan (d) ? std::numeric_limits<float>::infinity() : juce::jmax (worst, d);
        }

    return worst;
}

// The first sample index at which two renderings part by more than the tolerance (-1: nowhere).
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance)
{
    const int numSamples = juce::jmin (a.getNumSamples(), b.getNumSamples());

    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++ch)
            if (! (std::abs (a.getSample (ch, i) - b.getSample (ch, i)) <= tolerance))
                return i;

    return -1;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), hostSampleRate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          32, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

std::optional<juce::AudioBuffer<float>> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return std::nullopt;

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

//==============================================================================
juce::String parameterId (juce::AudioProcessorParameter* p)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
        return hosted->getParameterID();

    return {};
}

// The VST3 wrapper's program-change parameter (ID 'prst'), through which a host switches programs.
bool isWrapperProgramParameter (juce::AudioProcessorParameter* p)
{
    return parameterId (p) == juce::String ((juce::uint32) 0x70727374);
}

// The plug-in's own parameters: without the wrapper's bypass and program-change parameters.
juce::Array<juce::AudioProcessorParameter*> pluginParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> result;

    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter() && ! isWrapperProgramParameter (p))
            result.add (p);

    return result;
}

// The hash a host keys automation on (VST3 parameter ID / AU parameter ID): h = 31h + c over the
// string ID, top bit cleared.
Steinberg::uint32 hostParameterId (const juce::String& id)
{
    Steinberg::uint32 h = 0;

    for (auto c : id)
        h = 31u * h + (Steinberg::uint32) c;

    return h & 0x7fffffffu;
}

// A host keys a parameter by the format's own identifier: the hash for VST3, a URI ending in the
// string ID for LV2.
bool hasStringId (Format format, juce::AudioProcessorParameter* p, const juce::String& id)
{
    if (format == Format::vst3)
        return parameterId (p) == juce::String ((juce::uint32) hostParameterId (id));

    return parameterId (p).endsWith (":" + id);
}

juce::AudioProcessorParameter* findParameter (Format format, juce::AudioPluginInstance& plugin, const juce::String& id)
{
    for (auto* p : pluginParameters (plugin))
        if (hasStringId (format, p, id))
            return p;

    return nullptr;
}

void setTestValues (Format format, juce::AudioPluginInstance& plugin)
{
    for (const auto& e : expectedParameters)
        if (auto* p = findParameter (format, plugin, e.id))
            p->setValueNotifyingHost (e.normalised (e.testValue));
}

void setSwitch (Format format, juce::AudioPluginInstance& plugin, const char* id, bool on)
{
    if (auto* p = findParameter (format, plugin, id))
        p->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

// The value a host shows. VST3 asks the plug-in for its own text; LV2 has no such call, so JUCE's
// LV2 host prints the plain number itself ("On"/"Off" for a toggle): compare numbers there.
bool textMatches (Format format, const juce::String& shown, const ExpectedParameter& e, const char* expectedText,
                  float expectedPlain)
{
    if (format == Format::vst3 || e.isSwitch)
        return shown == expectedText;

    return std::abs (shown.getFloatValue() - expectedPlain) <= 1.0e-4f * (e.maxValue - e.minValue);
}

//==============================================================================
juce::String describeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    return in.getDescription() + " -> " + out.getDescription();
}

void checkDescription (HostedBundle& host)
{
    check (host.descriptions.size() == 1, "the bundle holds exactly one plug-in",
           juce::String (host.descriptions.size()) + " found");

    if (host.descriptions.isEmpty())
        return;

    const auto& d = *host.descriptions[0];
    check (d.name == "Quorvex", "described name is Quorvex", quoted (d.name));
    check (d.manufacturerName == "Kestrovane", "maker is Kestrovane", quoted (d.manufacturerName));
    check (! d.isInstrument, "described as an effect, not an instrument");
    check (d.numInputChannels == 2 && d.numOutputChannels == 2, "default layout is stereo in, stereo out",
           juce::String (d.numInputChannels) + " in, " + juce::String (d.numOutputChannels) + " out");

    if (host.format == Format::vst3)
    {
        check (d.category == "Fx|Distortion", "VST3 category is Fx|Distortion", quoted (d.category));
        // JUCE's LV2 host reads no version; the packages' check reads the LV2 description's.
        check (d.version == QUORVEX_VERSION, "VST3 version is " QUORVEX_VERSION, quoted (d.version));
    }
    else
        check (d.fileOrIdentifier == lv2Uri, "LV2 URI is our https URI", d.fileOrIdentifier);
}

// The program list a VST3 host reads through IUnitInfo. JUCE's own VST3 host only lists programs
// behind a program-change parameter, which a plug-in with one program does not have.
void checkVst3Programs (juce::AudioPluginInstance& plugin)
{
    struct ComponentGrabber : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } grabber;

    plugin.getExtensions (grabber);

    Steinberg::Vst::IUnitInfo* units = nullptr;

    if (grabber.component == nullptr
        || grabber.component->queryInterface (Steinberg::Vst::IUnitInfo_iid, (void**) &units) != Steinberg::kResultOk
        || units == nullptr)
    {
        check (false, "VST3 component answers IUnitInfo");
        return;
    }

    const auto numLists = units->getProgramListCount();
    Steinberg::Vst::ProgramListInfo list {};
    const bool gotList = numLists == 1 && units->getProgramListInfo (0, list) == Steinberg::kResultOk;
    const auto expectedCount = (int) expectedPrograms.size();
    check (gotList && list.programCount == expectedCount, "one program list: Default and the factory bank",
           juce::String (numLists) + " lists, " + juce::String (gotList ? list.programCount : -1) + " programs");

    juce::StringArray names, expectedNames;

    for (int i = 0; gotList && i < list.programCount; ++i)
    {
        Steinberg::Vst::String128 name {};
        const bool gotName = units->getProgramName (list.id, i, name) == Steinberg::kResultOk;
        names.add (gotName ? juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name)))
                           : juce::String ("(none)"));
    }

    for (const auto& program : expectedPrograms)
        expectedNames.add (program.name);

    check (names == expectedNames, "the program list names Default, then the factory presets in order",
           names.joinIntoString (", "));
    units->release();
}

// The program names as the host lists them, in the host's order.
juce::StringArray programNames (juce::AudioPluginInstance& plugin)
{
    juce::StringArray names;

    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        names.add (plugin.getProgramName (i));

    return names;
}

// The parameters of plugin that do not hold the program's values, as "id value not expected".
juce::StringArray parametersNotAt (Format format, juce::AudioPluginInstance& plugin, const ExpectedProgram& program)
{
    juce::StringArray wrong;

    for (const auto& e : expectedParameters)
    {
        const auto it = program.values.find (e.id);
        const auto plain = it != program.values.end() ? it->second : e.defaultValue;
        auto* p = findParameter (format, plugin, e.id);

        if (p == nullptr || std::abs (p->getValue() - e.normalised (plain)) > 1.0e-4f)
            wrong.add (juce::String (e.id) + " " + (p != nullptr ? juce::String (p->getValue()) : juce::String ("missing"))
                       + " not " + juce::String (e.normalised (plain)));
    }

    return wrong;
}

// Switches programs the way a host's preset browser does (a factory preset, another, then Default)
// and checks that the plug-in then holds each program's values.
//
// In this host the plug-in's copy of JUCE does not take the host's thread for its message thread
// (measured: the program change arrives off it), so the VST3 wrapper hands the changed values to
// the host with the audio blocks' output changes, and JUCE 7.0.5's host shows them only at the
// next program change. The plug-in's state has changed at once: for VST3 the values are read from
// the state it saves after the switch, restored into a second instance; for LV2 from the instance.
void checkProgramSwitching (HostedBundle& host)
{
    auto plugin = host.createInstance();
    auto reader = host.format == Format::vst3 ? host.createInstance() : nullptr;

    if (plugin == nullptr || (host.format == Format::vst3 && reader == nullptr))
        return;

    plugin->prepareToPlay (hostSampleRate, hostBlockSize);
    runOneSilentBlock (*plugin);
    const auto names = programNames (*plugin);

    for (const auto& wanted : { expectedPrograms[expectedPrograms.size() / 2], expectedPrograms.back(), expectedPrograms.front() })
    {
        const auto index = names.indexOf (wanted.name);
        check (index >= 0, "the host lists the program " + quoted (wanted.name));

        if (index < 0)
            continue;

        plugin->setCurrentProgram (index);
        pump (200);
        runOneSilentBlock (*plugin);
        pump (100);

        if (host.format == Format::vst3)
        {
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            reader->setStateInformation (state.getData(), (int) state.getSize());
            pump (200);
        }

        const auto wrong = parametersNotAt (host.format, host.format == Format::vst3 ? *reader : *plugin, wanted);
        check (wrong.isEmpty(), "program " + quoted (wanted.name) + " sets every parameter to its value", wrong.joinIntoString (", "));
    }

    plugin->releaseResources();
}

void checkIdentity (HostedBundle& host, juce::AudioPluginInstance& plugin)
{
    check (plugin.getName() == "Quorvex", "instance name is Quorvex", quoted (plugin.getName()));
    check (! plugin.acceptsMidi() && ! plugin.producesMidi() && ! plugin.isMidiEffect(), "no MIDI in, no MIDI out",
           juce::String ("in ") + (plugin.acceptsMidi() ? "yes" : "no") + ", out " + (plugin.producesMidi() ? "yes" : "no"));
    check (plugin.getBusCount (true) == 1 && plugin.getBusCount (false) == 1, "one main input and one main output bus",
           juce::String (plugin.getBusCount (true)) + " in, " + juce::String (plugin.getBusCount (false)) + " out");
    check (plugin.hasEditor(), "has an editor");

    if (host.format == Format::vst3)
    {
        check (plugin.getTailLengthSeconds() == 0.0, "tail is 0 s", juce::String (plugin.getTailLengthSeconds()));
        checkVst3Programs (plugin);
    }
    else
    {
        // LV2 hosts list the bundle's presets in an order of their own (JUCE's: by URI).
        auto names = programNames (plugin);
        juce::StringArray expectedNames;
        for (const auto& program : expectedPrograms)
            expectedNames.add (program.name);
        names.sort (false);
        expectedNames.sort (false);
        check (names == expectedNames, "the bundle's presets are Default and the factory bank", names.joinIntoString (", "));
    }

    using Set = juce::AudioChannelSet;
    struct LayoutCase { Set in, out; bool accepted; };

    // The VST3 wrapper asks the processor; an LV2 bundle fixes its ports in its description, so a
    // host can only use the declared stereo pair there.
    const bool monoOffered = host.format == Format::vst3;
    const LayoutCase cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(),   Set::mono(),   monoOffered },
        { Set::mono(),   Set::stereo(), false },
        { Set::stereo(), Set::mono(),   false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        const bool accepted = plugin.checkBusesLayoutSupported (layout);
        check (accepted == c.accepted, juce::String ("layout ") + describeLayout (c.in, c.out) + (c.accepted ? " accepted" : " refused"),
               accepted ? "accepted" : "refused");
    }

    // Leave the instance in the stereo layout it started with.
    plugin.disableNonMainBuses();
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (Set::stereo());
    stereo.outputBuses.add (Set::stereo());
    plugin.setBusesLayout (stereo);
}

// The symbols of the bundle's input control ports that carry our parameters, in port order.
// The bundle's control ports, by index: symbol, and the unit declared for it ("" for none).
std::map<int, std::pair<juce::String, juce::String>> declaredLv2ControlPorts (const juce::File& bundle)
{
    const auto ttl = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    std::map<int, std::pair<juce::String, juce::String>> byIndex;

    for (auto port : juce::StringArray::fromTokens (ttl.fromFirstOccurrenceOf ("lv2:port [", false, false), "[]", ""))
    {
        const auto index = port.fromFirstOccurrenceOf ("lv2:index ", false, false).getIntValue();
        const auto symbol = port.fromFirstOccurrenceOf ("lv2:symbol \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        const auto unit = port.contains ("units:unit ") ? port.fromFirstOccurrenceOf ("units:unit ", false, false).upToFirstOccurrenceOf (" ", false, false)
                                                       : juce::String();

        for (const auto& e : expectedParameters)
            if (symbol == e.id && port.contains ("lv2:ControlPort"))
                byIndex[index] = { symbol, unit };
    }

    return byIndex;
}

juce::StringArray declaredLv2ParameterOrder (const juce::File& bundle)
{
    juce::StringArray ids;
    for (const auto& [index, port] : declaredLv2ControlPorts (bundle))
        ids.add (port.first);

    return ids;
}

void checkParameters (HostedBundle& host, juce::AudioPluginInstance& plugin)
{
    const auto& all = plugin.getParameters();
    const auto params = pluginParameters (plugin);
    const int extras = all.size() - params.size();

    check (params.size() == numExpectedParameters && extras <= 2, "thirteen parameters, besides the wrapper's bypass and program",
           juce::String (all.size()) + " listed, " + juce::String (extras) + " of them the host's bypass and program");

    if (host.format == Format::vst3)
    {
        if (extras >= 1)
            check (all.indexOf (plugin.getBypassParameter()) >= numExpectedParameters, "the wrapper's bypass comes after ours");

        juce::StringArray listed;
        for (int i = 0; i < juce::jmin (params.size(), numExpectedParameters); ++i)
            if (! hasStringId (host.format, params[i], expectedParameters[i].id))
                listed.add (juce::String (i + 1) + ": " + parameterId (params[i]));

        check (listed.isEmpty(), "the host lists the parameters in our order (IDs are the string IDs' hashes)",
               listed.joinIntoString (", "));
    }
    else
    {
        // Every parameter is an input control port named by its ID, in our order (what LV2 hosts
        // list, show, set by name and automate).
        const auto declared = declaredLv2ParameterOrder (host.bundle);
        juce::StringArray ours;
        for (const auto& e : expectedParameters)
            ours.add (e.id);
        check (declared == ours, "the bundle declares one control port per parameter, in our order", declared.joinIntoString (" "));

        // Hosts show the unit beside the value; a plain number and a switch have none.
        for (const auto& [index, port] : declaredLv2ControlPorts (host.bundle))
            for (const auto& e : expectedParameters)
                if (port.first == e.id)
                    check (port.second == juce::String (e.lv2Unit), port.first + ": declared unit " + quoted (e.lv2Unit != nullptr ? e.lv2Unit : "none"),
                           quoted (port.second));
    }

    for (const auto& e : expectedParameters)
    {
        auto* p = findParameter (host.format, plugin, e.id);
        const auto label = juce::String (e.id);
        check (p != nullptr, label + ": listed by the host");

        if (p == nullptr)
            continue;

        check (p->getName (100) == e.name, label + ": name " + quoted (e.name), quoted (p->getName (100)));

        if (host.format == Format::vst3)
            check (p->getLabel() == e.unit, label + ": unit " + quoted (e.unit), quoted (p->getLabel()));
        else
            check (p->isBoolean() == e.isSwitch, label + (e.isSwitch ? ": declared a toggle" : ": declared a continuous control"),
                   p->isBoolean() ? "toggle" : "not a toggle");

        check (std::abs (p->getDefaultValue() - e.normalised (e.defaultValue)) < 1.0e-5f, label + ": default",
               juce::String (p->getDefaultValue()));
        check (std::abs (p->getValue() - p->getDefaultValue()) < 1.0e-5f, label + ": starts at its default",
               juce::String (p->getValue()));

        const auto defaultText = p->getText (p->getDefaultValue(), 100);
        check (textMatches (host.format, defaultText, e, e.defaultText, e.defaultValue),
               label + ": default shows as " + quoted (e.defaultText), quoted (defaultText));

        const auto testText = p->getText (e.normalised (e.testValue), 100);
        check (textMatches (host.format, testText, e, e.testText, e.testValue),
               label + ": " + juce::String (e.testValue) + " shows as " + quoted (e.testText), quoted (testText));
    }
}

//==============================================================================
// LV2 reports latency through an output port, written while the plug-in runs.
void runOneSilentBlock (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> block (juce::jmax (2, plugin.getTotalNumOutputChannels()), hostBlockSize);
    block.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (block, midi);
}

// Ultra is set before the instance is prepared, as a VST3 host may. JUCE's LV2 host rebuilds the
// instance in prepareToPlay from the port values that the last block wrote, so there it is set
// again between two blocks, as a running host's automation would.
void prepareAndSettle (HostedBundle& host, juce::AudioPluginInstance& plugin, double sampleRate, bool ultra)
{
    plugin.releaseResources();
    setSwitch (host.format, plugin, "ultraButton", ultra);
    pump (50);
    plugin.prepareToPlay (sampleRate, hostBlockSize);

    // LV2 hands the controls over with the first block; an Ultra change noticed there reaches the
    // latency at the swap step of the switch sequence, eight blocks on. The plug-in tells of it on
    // its message thread, and its latency port carries it from the next block on.
    if (host.format == Format::lv2)
    {
        runOneSilentBlock (plugin);
        setSwitch (host.format, plugin, "ultraButton", ultra);
        for (int block = 0; block < 15; ++block)
            runOneSilentBlock (plugin);
    }

    pump (100);

    if (host.format == Format::lv2)
        runOneSilentBlock (plugin);
}

void checkLatency (HostedBundle& host)
{
    auto plugin = host.createInstance();
    if (plugin == nullptr)
        return;

    prepareAndSettle (host, *plugin, 44100.0, true);
    check (plugin->getLatencySamples() == 38, "latency at 44.1 kHz with Ultra on is 38 samples (the 4x oversampler's)",
           juce::String (plugin->getLatencySamples()));

    prepareAndSettle (host, *plugin, 44100.0, false);
    check (plugin->getLatencySamples() == 3, "latency at 44.1 kHz with Ultra off is 3 samples (the 2x oversampler's)",
           juce::String (plugin->getLatencySamples()));

    prepareAndSettle (host, *plugin, 96000.0, true);
    check (plugin->getLatencySamples() == 0, "latency at 96 kHz with Ultra on is 0",
           juce::String (plugin->getLatencySamples()));

    plugin->releaseResources();
}

//==============================================================================
// The host's bypass (the VST3 wrapper's "Bypass" parameter, the LV2 lv2:enabled port; both reach
// processBlockBypassed) in Ultra: the bypassed sound must stay delayed by the latency the plug-in
// reports, or the track jumps early against the others when bypassed.
void checkBypassKeepsLatency (HostedBundle& host)
{
    auto plugin = host.createInstance();
    if (plugin == nullptr)
        return;

    auto* bypass = plugin->getBypassParameter();
    check (bypass != nullptr, "the host offers a bypass");
    if (bypass == nullptr)
        return;

    const auto input = makeTestSignal (2, 1.5);
    const int bypassAt = (int) (0.3 * hostSampleRate);   // after a stretch of processed sound
    const int settledFrom = (int) (0.8 * hostSampleRate); // any fade into the bypass is over by then
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::AudioBuffer<float> block (2, hostBlockSize);
    juce::MidiBuffer midi;

    prepareAndSettle (host, *plugin, hostSampleRate, true);

    for (int start = 0; start < input.getNumSamples(); start += hostBlockSize)
    {
        if (start <= bypassAt && bypassAt < start + hostBlockSize)
            bypass->setValueNotifyingHost (1.0f);

        const int length = juce::jmin (hostBlockSize, input.getNumSamples() - start);
        block.setSize (2, length, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, start, length);

        plugin->processBlock (block, midi);
        midi.clear();

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, length);
    }

    const int latency = plugin->getLatencySamples();
    plugin->releaseResources();
    check (latency == 38, "bypassed in Ultra, the reported latency stays 38 samples", juce::String (latency));

    // The bypassed output against the input at each candidate delay: only the reported one may fit.
    auto worstDifferenceAtDelay = [&] (int delay)
    {
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = settledFrom; i < input.getNumSamples(); ++i)
                worst = juce::jmax (worst, std::abs (output.getSample (ch, i) - input.getSample (ch, i - delay)));
        return worst;
    };

    int bestDelay = 0;
    for (int delay = 1; delay <= 64; ++delay)
        if (worstDifferenceAtDelay (delay) < worstDifferenceAtDelay (bestDelay))
            bestDelay = delay;

    const float atLatency = worstDifferenceAtDelay (latency);
    check (atLatency <= 1.0e-5f, "bypassed in Ultra, the output is the input delayed by the reported latency",
           "max difference " + juce::String (atLatency, 7) + " at " + juce::String (latency)
               + " samples; best fit at " + juce::String (bestDelay) + " samples");
}

//==============================================================================
// When the test values reach the processor: not at all, before it is prepared (a VST3 host hands
// them over at once on the message thread), or with the first block (automation; and the only
// way for LV2, whose instance is prepared when it is created).
enum class Settings { defaults, beforePrepare, atFirstBlock };

// The offline renderer links the very same engine; the hosted plug-in must sound exactly like it.
std::optional<juce::AudioBuffer<float>> renderWithTool (const juce::File& renderer, const juce::File& workDir,
                                                        const juce::String& tag, const juce::AudioBuffer<float>& input,
                                                        Settings settings)
{
    const auto in = workDir.getChildFile (tag + "-in.wav");
    const auto out = workDir.getChildFile (tag + "-render.wav");
    out.deleteFile();

    if (! writeFloatWav (in, input))
        return std::nullopt;

    juce::StringArray args { renderer.getFullPathName(), in.getFullPathName(), out.getFullPathName(),
                             "--block", juce::String (hostBlockSize) };

    // "--set" changes a value before the processor is prepared, "--at 0:" just before the first block.
    if (settings != Settings::defaults)
        for (const auto& e : expectedParameters)
            args.addArray (settings == Settings::atFirstBlock
                               ? juce::StringArray { "--at", "0:" + juce::String (e.id) + "=" + juce::String (e.testValue) }
                               : juce::StringArray { "--set", juce::String (e.id) + "=" + juce::String (e.testValue) });

    juce::ChildProcess tool;
    if (! tool.start (args))
        return std::nullopt;

    const auto toolOutput = tool.readAllProcessOutput();
    const bool finished = tool.waitForProcessToFinish (120000);

    if (! finished || tool.getExitCode() != 0)
    {
        std::cout << "     renderer said: " << toolOutput << std::endl;
        return std::nullopt;
    }

    return readWav (out);
}

float rms (const juce::AudioBuffer<float>& audio)
{
    double sum = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += (double) audio.getSample (ch, i) * audio.getSample (ch, i);

    return (float) std::sqrt (sum / juce::jmax (1, audio.getNumChannels() * audio.getNumSamples()));
}

void checkAgainstRenderer (HostedBundle& host, const juce::File& renderer, const juce::File& workDir,
                           Settings settings, int numChannels)
{
    const auto tag = juce::String (host.format == Format::vst3 ? "vst3" : "lv2")
                   + (settings == Settings::defaults ? "-defaults" : settings == Settings::beforePrepare ? "-settings" : "-automation")
                   + (numChannels == 1 ? "-mono" : "-stereo");
    const auto input = makeTestSignal (numChannels, 1.5);

    auto plugin = host.createInstance();
    if (plugin == nullptr)
        return;

    if (numChannels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        check (plugin->setBusesLayout (mono), tag + ": switch the hosted instance to mono");
    }

    const auto setValues = [&]
    {
        setTestValues (host.format, *plugin);
        pump (50);
    };

    if (settings == Settings::beforePrepare)
        setValues();

    const auto hosted = renderThrough (*plugin, input, settings == Settings::atFirstBlock ? setValues : std::function<void()>());
    plugin->releaseResources();

    const auto rendered = renderWithTool (renderer, workDir, tag, input, settings);
    check (rendered.has_value(), tag + ": quorvex-render ran");

    if (! rendered)
        return;

    writeFloatWav (workDir.getChildFile (tag + "-hosted.wav"), hosted);
    const float difference = maxAbsDifference (hosted, *rendered);
    const auto peak = rendered->getMagnitude (0, rendered->getNumSamples());
    const auto tolerance = renderToleranceOfPeak > 0.0f ? renderToleranceOfPeak * peak : 1.0e-6f;
    const auto within = renderToleranceOfPeak > 0.0f ? juce::String (renderToleranceOfPeak) + " of the peak" : juce::String ("1e-6");
    check (difference <= tolerance, tag + ": hosted output equals quorvex-render's within " + within,
           "max difference " + juce::String (difference, 9) + ", peak " + juce::String (peak, 6) + ", first at sample "
               + juce::String (firstDifference (hosted, *rendered, tolerance)));
    check (rms (hosted) > 1.0e-3f && maxAbsDifference (hosted, input) > 1.0e-3f, tag + ": the output is processed, not silence or the input",
           "rms " + juce::String (rms (hosted), 5));
}

//==============================================================================
struct ParameterSnapshot
{
    juce::Array<float> values;
    juce::StringArray texts;
};

ParameterSnapshot snapshot (Format format, juce::AudioPluginInstance& plugin)
{
    ParameterSnapshot s;
    for (const auto& e : expectedParameters)
    {
        auto* p = findParameter (format, plugin, e.id);
        s.values.add (p != nullptr ? p->getValue() : -1.0f);
        s.texts.add (p != nullptr ? p->getText (p->getValue(), 100) : juce::String ("(missing)"));
    }
    return s;
}

void checkStateRoundTrip (HostedBundle& host)
{
    const auto tag = juce::String (host.format == Format::vst3 ? "VST3" : "LV2") + " state: ";
    const auto input = makeTestSignal (2, 1.0);

    // Instance A: every parameter moved away from its default (power stays on), played, saved.
    auto original = host.createInstance();
    auto restored = host.createInstance();
    auto untouched = host.createInstance();
    if (original == nullptr || restored == nullptr || untouched == nullptr)
        return;

    // JUCE's LV2 host would lose values set before prepareToPlay (see prepareAndSettle): there
    // they come with the first block, like automation.
    const auto setValues = [&] { setTestValues (host.format, *original); pump (50); };
    if (host.format == Format::vst3)
        setValues();
    const auto originalAudio = renderThrough (*original, input, host.format == Format::lv2 ? setValues : std::function<void()>());
    pump (1000); // the parameter tree takes the new values on its own timer
    juce::MemoryBlock state;
    original->getStateInformation (state);
    const auto originalParameters = snapshot (host.format, *original);
    original->releaseResources();

    check (state.getSize() > 0, tag + "saved", juce::String ((int) state.getSize()) + " bytes");

    // Instance B: fresh, restored from those bytes, played the same way.
    restored->setStateInformation (state.getData(), (int) state.getSize());
    pump (200);
    const auto restoredAudio = renderThrough (*restored, input);
    pump (200);
    const auto restoredParameters = snapshot (host.format, *restored);
    restored->releaseResources();

    for (int i = 0; i < numExpectedParameters; ++i)
    {
        const auto& e = expectedParameters[i];
        const bool sameValue = std::abs (restoredParameters.values[i] - originalParameters.values[i]) < 1.0e-4f;
        check (sameValue && textMatches (host.format, restoredParameters.texts[i], e, e.testText, e.testValue),
               tag + e.id + " restored as " + quoted (e.testText),
               quoted (restoredParameters.texts[i]) + ", saved " + quoted (originalParameters.texts[i]));
    }

    // A restore that silently does nothing would sound like the default instance.
    const auto defaultAudio = renderThrough (*untouched, input);
    untouched->releaseResources();

    const float restoredVsOriginal = maxAbsDifference (restoredAudio, originalAudio);
    const float originalVsDefault = maxAbsDifference (originalAudio, defaultAudio);
    check (restoredVsOriginal <= 1.0e-6f, tag + "restored instance sounds like the saved one",
           "max difference " + juce::String (restoredVsOriginal, 9));
    check (originalVsDefault > 1.0e-2f, tag + "the saved settings sound different from the defaults",
           "max difference " + juce::String (originalVsDefault, 6));
}

//==============================================================================
void checkEditor (HostedBundle& host)
{
    auto plugin = host.createInstance();
    if (plugin == nullptr)
        return;

    if (! plugin->hasEditor())
    {
        check (false, "the editor opens", "no editor offered");
        return;
    }

    plugin->prepareToPlay (hostSampleRate, hostBlockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    check (editor != nullptr, "the editor opens");

    if (editor != nullptr)
    {
        juce::DocumentWindow window ("Quorvex host check", juce::Colours::black, 0);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);
        pump (1500);

        const auto w = editor->getWidth(), h = editor->getHeight();
        check (w > 0 && h > 0 && std::abs ((double) w / h - 2.4) < 0.05, "the editor window keeps the 2.4 aspect ratio",
               juce::String (w) + " x " + juce::String (h));

        window.setVisible (false);
        window.clearContentComponent();
        plugin->editorBeingDeleted (editor.get());
        editor.reset();
        pump (300);
        check (plugin->getActiveEditor() == nullptr, "the editor closes");
    }

    plugin->releaseResources();
    plugin.reset();
    pump (300);
}

//==============================================================================
int runChecks (const juce::StringArray& args)
{
    const int formatIndex = juce::jmax (args.indexOf ("--vst3"), args.indexOf ("--lv2"));
    if (formatIndex < 0 || formatIndex + 1 >= args.size())
    {
        std::cerr << "usage: quorvex-host (--vst3 | --lv2) BUNDLE [--renderer PATH [--tolerance-of-peak X]] [--work DIR] [--no-editor] [--factory-bank TABLE]" << std::endl;
        return 2;
    }

    const auto format = args[formatIndex] == "--vst3" ? Format::vst3 : Format::lv2;
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (args[formatIndex + 1]));
    const int rendererIndex = args.indexOf ("--renderer");
    if (const int toleranceIndex = args.indexOf ("--tolerance-of-peak"); toleranceIndex >= 0)
        renderToleranceOfPeak = args[toleranceIndex + 1].getFloatValue();
    if (const int bankIndex = args.indexOf ("--factory-bank"); bankIndex >= 0)
        check (readFactoryBank (juce::File::getCurrentWorkingDirectory().getChildFile (args[bankIndex + 1])),
               "the factory bank's table reads", args[bankIndex + 1]);
    const int workIndex = args.indexOf ("--work");
    const auto workDir = workIndex >= 0 ? juce::File::getCurrentWorkingDirectory().getChildFile (args[workIndex + 1])
                                        : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorvex-host");
    workDir.createDirectory();

    std::cout << "Hosting " << bundle.getFullPathName() << std::endl;
    check (bundle.exists(), "the bundle exists");

    {
        HostedBundle host (format, bundle);
        checkDescription (host);

        if (auto plugin = host.createInstance())
        {
            checkIdentity (host, *plugin);
            checkParameters (host, *plugin);
        }

        checkProgramSwitching (host);
        checkLatency (host);
        checkBypassKeepsLatency (host);
        checkStateRoundTrip (host);

        if (rendererIndex >= 0)
        {
            const juce::File renderer (juce::File::getCurrentWorkingDirectory().getChildFile (args[rendererIndex + 1]));
            checkAgainstRenderer (host, renderer, workDir, Settings::defaults, 2);
            checkAgainstRenderer (host, renderer, workDir, Settings::atFirstBlock, 2);

            // Only the VST3 wrapper can take values before its processor is prepared, and only it
            // offers the mono layout (an LV2 bundle fixes its ports).
            if (format == Format::vst3)
            {
                checkAgainstRenderer (host, renderer, workDir, Settings::beforePrepare, 2);
                checkAgainstRenderer (host, renderer, workDir, Settings::beforePrepare, 1);
            }
        }

        if (! args.contains ("--no-editor"))
            checkEditor (host);

        pump (200);
    }

    std::cout << (failures == 0 ? "All host checks passed" : juce::String (failures) + " host check(s) failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
} // namespace

//==============================================================================
class QuorvexHostApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "quorvex-host"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    // The checks run here, before the application's dispatch loop starts, and pump messages
    // themselves. Running them inside a message callback would nest dispatch loops, which JUCE's
    // Linux run loop does not survive (its callback list is shared between nesting levels).
    void initialise (const juce::String&) override
    {
        setApplicationReturnValue (runChecks (getCommandLineParameterArray()));
        quit();
    }

    void shutdown() override {}
    void systemRequestedQuit() override { quit(); }
};

START_JUCE_APPLICATION (QuorvexHostApplication)
