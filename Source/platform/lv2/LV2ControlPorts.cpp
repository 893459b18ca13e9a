// The LV2 bundle's entry points: JUCE's own LV2 client, behind a thin layer that gives each of
// the thirteen parameters an input control port, and whose window writes back to those ports.
//
// JUCE 7.0.5 offers parameters to LV2 hosts only as patch properties (patch:writable), set by
// patch:Set messages and never reported back on a host's request. Ardour 7 shows such float
// properties as 0 (it takes only file paths from the plug-in's own messages), and jalv's console
// lists and sets control ports only. Control ports are what every LV2 host reads, writes,
// automates and saves. JUCE's client is compiled with its two entry points renamed
// (cmake/Plugin.cmake); the ones below are exported instead. The bundle's description gets the
// ports after JUCE has written it (cmake/FinishLV2Bundle.py).
//
// Host to plug-in: a port's value is handed to the processor as a patch:Set message, the
// framework's own way in, whenever it differs from the value the port had at the last run. A
// port that has not moved is not sent again, so a port the host left where it was cannot undo
// what the processor changed itself (its window, a preset loaded there, a restored state). A port
// at its default is not sent unprompted: the processor starts there, and a state saved before the
// parameters were ports keeps its values.
//
// Plug-in to host: an LV2 plug-in cannot write its own input ports; its window can, through the
// host's write function. While the window is open, the processor's values and the ports are kept
// in step (PortWriteBack below): a parameter whose value is not the one its port last handed over
// is written to the port, with ui:touch gestures around a drag, so that the host's controls,
// automation lanes and saved sessions follow the window. The same happens after a state restore,
// whichever the host applies first:
//   - state first, then ports (what lilv does for a saved session): the ports' values at the
//     restore count as handed over; ports that the host then changes are applied, ports that keep
//     their values are not. A session saved since the window wrote back holds ports equal to the
//     state, so both ways agree.
//   - ports first, then state: the state wins (the ports' values count as handed over at the
//     restore); the window writes it to the ports.
// A host that restores a state with no window open and ports that disagree with it (a session
// saved before the window wrote back) keeps the state's values for the ports it does not move,
// and shows its ports' until the window is opened once.
#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wold-style-cast", "-Wcast-align", "-Wsign-conversion", "-Wconversion",
                                     "-Wzero-as-null-pointer-constant", "-Wuseless-cast", "-Wcast-qual")
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

// JUCE's entry points, renamed at compile time.
extern "C" const LV2_Descriptor* quorvex_juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* quorvex_juce_lv2ui_descriptor (uint32_t index);

namespace
{
// JUCE's ports come first (audio in 0-1, audio out 2-3, then its message input, message output,
// latency, free-wheeling and enabled ports); the parameters follow, in the processor's order.
// cmake/FinishLV2Bundle.py checks the written description against both numbers.
constexpr uint32_t messageInputPort = QUORVEX_LV2_MESSAGE_INPUT_PORT;
constexpr uint32_t firstParameterPort = QUORVEX_LV2_FIRST_PARAMETER_PORT;

// Room for the patch:Set messages of all parameters plus the host's own events.
constexpr size_t messageBufferBytes = 64 * 1024;

struct ParameterPort
{
    std::string uri;
    float defaultValue;
};

// The parameters' URIs (as JUCE's client names them) and plain defaults, read once from a
// processor made for the purpose.
const std::vector<ParameterPort>& parameterPorts()
{
    static const std::vector<ParameterPort> ports = []
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        std::vector<ParameterPort> result;

        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                result.push_back ({ juce::String (JucePlugin_LV2URI ":" + ranged->getParameterID()).toStdString(),
                                    ranged->convertFrom0to1 (ranged->getDefaultValue()) });

        return result;
    }();

    return ports;
}

const LV2_Descriptor& juceDescriptor()   { return *quorvex_juce_lv2_descriptor (0); }

struct Instance
{
    LV2_Handle juce = nullptr;
    LV2_URID_Map* map = nullptr;
    LV2_Atom_Forge forge {};
    LV2_URID atomSequence = 0, patchSet = 0, patchProperty = 0, patchValue = 0;
    std::vector<LV2_URID> parameterUrids;
    std::vector<const float*> parameterInputs;
    std::vector<float> lastPortValues;
    // What the window reads ([message thread]): the port values handed over so far, and a count
    // that is odd while a run is under way (a run changes both them and the parameters).
    std::unique_ptr<std::atomic<float>[]> appliedPortValues;
    std::atomic<uint32_t> runCount { 0 };
    const LV2_Atom_Sequence* hostMessages = nullptr;
    std::vector<uint8_t> messages;   // what JUCE's message input reads: our patch:Sets, then the host's events

    void connect (uint32_t port, void* data)
    {
        if (port >= firstParameterPort && port - firstParameterPort < parameterInputs.size())
        {
            parameterInputs[port - firstParameterPort] = static_cast<const float*> (data);
        }
        else if (port == messageInputPort)
        {
            hostMessages = static_cast<const LV2_Atom_Sequence*> (data);
            juceDescriptor().connect_port (juce, port, messages.data());
        }
        else
        {
            juceDescriptor().connect_port (juce, port, data);
        }
    }

    // [audio thread] Fills the message buffer: one patch:Set for each port that moved since the
    // last block, then a copy of the host's own events (time-ordered: ours are all at frame 0).
    void prepareMessages()
    {
        lv2_atom_forge_set_buffer (&forge, messages.data(), messages.size());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (size_t i = 0; i < parameterInputs.size(); ++i)
        {
            const auto* input = parameterInputs[i];

            if (input == nullptr || ! std::isfinite (*input) || *input == lastPortValues[i])
                continue;

            lastPortValues[i] = *input;
            appliedPortValues[i] = *input;
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, patchSet);
            lv2_atom_forge_key (&forge, patchProperty);
            lv2_atom_forge_urid (&forge, parameterUrids[i]);
            lv2_atom_forge_key (&forge, patchValue);
            lv2_atom_forge_float (&forge, *input);
            lv2_atom_forge_pop (&forge, &object);
        }

        if (hostMessages != nullptr && hostMessages->atom.type == atomSequence)
        {
            LV2_ATOM_SEQUENCE_FOREACH (hostMessages, event)
            {
                const auto eventBytes = (uint32_t) sizeof (LV2_Atom) + event->body.size;

                if (forge.offset + sizeof (int64_t) + lv2_atom_pad_size (eventBytes) > forge.size)
                    break;   // cannot happen with the sizes the description asks for

                lv2_atom_forge_frame_time (&forge, event->time.frames);
                lv2_atom_forge_write (&forge, &event->body, eventBytes);
            }
        }

        lv2_atom_forge_pop (&forge, &sequence);
    }
};

Instance* asInstance (LV2_Handle handle)   { return static_cast<Instance*> (handle); }

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    LV2_URID_Map* map = nullptr;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*> ((*f)->data);

    if (map == nullptr)
        return nullptr;

    auto instance = std::make_unique<Instance>();
    instance->juce = juceDescriptor().instantiate (&juceDescriptor(), sampleRate, bundlePath, features);

    if (instance->juce == nullptr)
        return nullptr;

    instance->map = map;
    lv2_atom_forge_init (&instance->forge, map);
    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    instance->atomSequence = urid (LV2_ATOM__Sequence);
    instance->patchSet = urid (LV2_PATCH__Set);
    instance->patchProperty = urid (LV2_PATCH__property);
    instance->patchValue = urid (LV2_PATCH__value);

    for (const auto& port : parameterPorts())
    {
        instance->parameterUrids.push_back (urid (port.uri.c_str()));
        instance->lastPortValues.push_back (port.defaultValue);   // a port at its default has nothing to tell
    }

    instance->parameterInputs.assign (parameterPorts().size(), nullptr);
    instance->appliedPortValues.reset (new std::atomic<float>[parameterPorts().size()]);
    for (size_t i = 0; i < parameterPorts().size(); ++i)
        instance->appliedPortValues[i] = instance->lastPortValues[i];
    instance->messages.assign (messageBufferBytes, 0);
    return instance.release();
}

void cleanup (LV2_Handle handle)
{
    std::unique_ptr<Instance> instance (asInstance (handle));
    juceDescriptor().cleanup (instance->juce);
}

// The framework's state interface, called with the framework's own handle.
LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                            uint32_t flags, const LV2_Feature* const* features)
{
    const auto* inner = static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
    return inner->save (asInstance (handle)->juce, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    const auto* inner = static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
    auto* instance = asInstance (handle);
    const auto status = inner->restore (instance->juce, retrieve, state, flags, features);

    // The restored state is the news, not the ports as they are now: only a port that moves from
    // here on is handed over. (A fresh instance would otherwise take every port away from its
    // default at its first run as a change, and undo the state just restored with it: JUCE's own
    // LV2 host rebuilds the instance in prepareToPlay this way.) Restore never runs during a run.
    for (size_t i = 0; i < instance->parameterInputs.size(); ++i)
        if (const auto* input = instance->parameterInputs[i]; input != nullptr && std::isfinite (*input))
            instance->lastPortValues[i] = instance->appliedPortValues[i] = *input;

    return status;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };

    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;

    return juceDescriptor().extension_data (uri);   // the build's description writer, which takes no handle
}

//==============================================================================
/** [message thread] Keeps the parameter ports in step with the processor while the window is
    open: writes a parameter's value to its port (protocol 0, a float) when the processor holds
    another value than the port last handed over and than the window last wrote, and tells the
    host about drags (ui:touch) so that it can record them as automation. Looks on every change
    made on the message thread, at the start and end of every gesture, and every 30 ms (for
    changes made elsewhere: a state restored on another thread). */
class PortWriteBack : private juce::AudioProcessorParameter::Listener,
                      private juce::Timer
{
public:
    PortWriteBack (juce::AudioProcessor& processorToWatch, const Instance& dspToWatch, LV2UI_Write_Function writeToUse,
                   LV2UI_Controller controllerToUse, const LV2UI_Touch* touchToUse)
        : processor (processorToWatch), dsp (dspToWatch), write (writeToUse), controller (controllerToUse), touch (touchToUse)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                parameters.push_back (ranged);

        parameters.resize (juce::jmin (parameters.size(), parameterPorts().size()));
        writes.resize (parameters.size());

        for (auto* parameter : parameters)
            parameter->addListener (this);

        writeChangedValues();
        startTimer (lookIntervalMs);
    }

    ~PortWriteBack() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener (this);
    }

private:
    static constexpr int lookIntervalMs = 30;

    struct Write
    {
        float value = 0.0f;
        bool pending = false;   // written, and not yet handed over by a run
    };

    void writeChangedValues()
    {
        // The parameters and the applied values change together inside a run: compare them only
        // as no run left them (an odd count is a run under way, a changed one a run in between).
        const auto countBefore = dsp.runCount.load();
        if ((countBefore & 1) != 0)
            return;

        std::vector<float> values (parameters.size()), applied (parameters.size());
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            values[i] = parameters[i]->convertFrom0to1 (parameters[i]->getValue());
            applied[i] = dsp.appliedPortValues[i].load();
        }

        if (dsp.runCount.load() != countBefore)
            return;

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            auto& w = writes[i];

            if (w.pending && applied[i] == w.value)
                w.pending = false;

            // What the port holds as far as we know: our write until a run hands it over, else
            // what the last run handed over. A value equal to that came from the port, or is there.
            const float portValue = w.pending ? w.value : applied[i];

            if (values[i] == portValue || ! std::isfinite (values[i]))
                continue;

            w = { values[i], true };
            write (controller, firstParameterPort + (uint32_t) i, sizeof (float), 0, &w.value);
        }
    }

    void parameterValueChanged (int, float) override
    {
        // Also called on the audio thread, for values that came from the ports: those need nothing.
        if (juce::MessageManager::existsAndIsCurrentThread())
            writeChangedValues();
    }

    void parameterGestureChanged (int parameterIndex, bool starting) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread() || parameterIndex < 0
            || (size_t) parameterIndex >= parameters.size())
            return;

        // The value moves between the two: the host records it as one touch of the control.
        if (! starting)
            writeChangedValues();

        if (touch != nullptr && touch->touch != nullptr)
            touch->touch (touch->handle, firstParameterPort + (uint32_t) parameterIndex, starting);
    }

    void timerCallback() override   { writeChangedValues(); }

    juce::AudioProcessor& processor;
    const Instance& dsp;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Touch* touch;
    std::vector<juce::RangedAudioParameter*> parameters;
    std::vector<Write> writes;
};

/** The editor JUCE's window shows in the widget it handed the host: the one place where the
    window side can reach the processor (JUCE's window keeps it to itself). */
juce::AudioProcessorEditor* findEditorIn (LV2UI_Widget widget)
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);

        if (peer == nullptr || peer->getNativeHandle() != widget)
            continue;

        for (auto* child : peer->getComponent().getChildren())
            if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (child))
                return editor;
    }

    return nullptr;
}

// [message thread] The write-backs of the open windows, by the handle of JUCE's window (which is
// the handle the host holds: the window's extension data is JUCE's, and takes that handle).
std::map<LV2UI_Handle, std::unique_ptr<PortWriteBack>>& writeBacks()
{
    static std::map<LV2UI_Handle, std::unique_ptr<PortWriteBack>> map;
    return map;
}

//==============================================================================
// The window reaches the processor through the host's instance-access feature, whose data is the
// handle the host got from us: hand JUCE's window its own handle instead.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> replaced;
    const Instance* dsp = nullptr;
    const LV2UI_Touch* touch = nullptr;

    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
    {
        replaced.push_back (**f);

        if (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 && (*f)->data != nullptr)
        {
            dsp = asInstance ((*f)->data);
            replaced.back().data = dsp->juce;
        }
        else if (std::strcmp ((*f)->URI, LV2_UI__touch) == 0)
        {
            touch = static_cast<const LV2UI_Touch*> ((*f)->data);
        }
    }

    std::vector<const LV2_Feature*> pointers;
    for (const auto& f : replaced)
        pointers.push_back (&f);
    pointers.push_back (nullptr);

    const auto* juceUi = quorvex_juce_lv2ui_descriptor (0);
    auto handle = juceUi->instantiate (juceUi, pluginUri, bundlePath, write, controller, widget, pointers.data());

    if (handle != nullptr && dsp != nullptr && write != nullptr && widget != nullptr)
        if (auto* editor = findEditorIn (*widget))
            writeBacks()[handle] = std::make_unique<PortWriteBack> (*editor->getAudioProcessor(), *dsp, write, controller, touch);

    return handle;
}

void cleanupUi (LV2UI_Handle handle)
{
    writeBacks().erase (handle);
    quorvex_juce_lv2ui_descriptor (0)->cleanup (handle);
}
} // namespace

//==============================================================================
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor {
        JucePlugin_LV2URI,
        instantiate,
        [] (LV2_Handle handle, uint32_t port, void* data) { asInstance (handle)->connect (port, data); },
        [] (LV2_Handle handle) { juceDescriptor().activate (asInstance (handle)->juce); },
        [] (LV2_Handle handle, uint32_t numSamples)
        {
            auto* instance = asInstance (handle);
            ++instance->runCount;
            instance->prepareMessages();
            juceDescriptor().run (instance->juce, numSamples);
            ++instance->runCount;
        },
        [] (LV2_Handle handle) { juceDescriptor().deactivate (asInstance (handle)->juce); },
        cleanup,
        extensionData
    };

    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    const auto* juceUi = quorvex_juce_lv2ui_descriptor (index);

    if (juceUi == nullptr)
        return nullptr;

    static const LV2UI_Descriptor descriptor { juceUi->URI, instantiateUi, cleanupUi, juceUi->port_event,
                                               juceUi->extension_data };
    return &descriptor;
}
