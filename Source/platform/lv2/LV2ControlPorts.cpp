// The LV2 bundle's entry points: JUCE's own LV2 client, behind a thin layer that gives each of
// the thirteen parameters an input control port.
//
// JUCE 7.0.5 offers parameters to LV2 hosts only as patch properties (patch:writable), set by
// patch:Set messages and never reported back on a host's request. Ardour 7 shows such float
// properties as 0 (it takes only file paths from the plug-in's own messages), and jalv's console
// lists and sets control ports only. Control ports are what every LV2 host reads, writes,
// automates and saves. JUCE's client is compiled with its two entry points renamed
// (cmake/Plugin.cmake); the ones below are exported instead. A port's value is handed to the
// processor as a patch:Set message, the framework's own way in, whenever it changes; what the
// processor changes itself (its window, a restored state) stands until the host moves the port,
// and the host's control does not follow it. A port at its default is not sent unprompted: the
// processor starts there, and a state saved before the parameters were ports keeps its values.
// The bundle's description gets the ports after JUCE has written it (cmake/FinishLV2Bundle.py).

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

#include <cmath>
#include <cstring>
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
    return inner->restore (asInstance (handle)->juce, retrieve, state, flags, features);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };

    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;

    return juceDescriptor().extension_data (uri);   // the build's description writer, which takes no handle
}

//==============================================================================
// The window reaches the processor through the host's instance-access feature, whose data is the
// handle the host got from us: hand JUCE's window its own handle instead.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> replaced;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
    {
        replaced.push_back (**f);

        if (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 && (*f)->data != nullptr)
            replaced.back().data = asInstance ((*f)->data)->juce;
    }

    std::vector<const LV2_Feature*> pointers;
    for (const auto& f : replaced)
        pointers.push_back (&f);
    pointers.push_back (nullptr);

    const auto* juceUi = quorvex_juce_lv2ui_descriptor (0);
    return juceUi->instantiate (juceUi, pluginUri, bundlePath, write, controller, widget, pointers.data());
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
            instance->prepareMessages();
            juceDescriptor().run (instance->juce, numSamples);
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

    static const LV2UI_Descriptor descriptor { juceUi->URI, instantiateUi, juceUi->cleanup, juceUi->port_event,
                                               juceUi->extension_data };
    return &descriptor;
}
