/*
 * Hosts an LV2 bundle inside the test process: the bundle's Turtle files are searched as plain
 * text for ports and presets, and its library is loaded to create one instance. The constructor
 * connects each port to memory the host owns, and every run fills those buffers, processes one
 * block and copies the audio out. MIDI and transport changes are only queued when sent and reach
 * the plug-in at the next run. State passes through callbacks that swap numeric IDs for URIs,
 * using the table that map() grows. Callers activate before running and deactivate before
 * destroying the host.
 */
#include "BareLv2Host.h"

// The LV2 headers (JUCE's copy comes first on the include path) are C that C++ warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <dlfcn.h>

#include <stdexcept>

namespace olvanto::hosting
{

namespace
{
// The value of `key` in a block of Turtle, up to the " ;" that ends it (a list may span lines).
juce::String field (const juce::String& block, const char* key)
{
    // A match counts only when whitespace follows it, so a longer name that merely starts with the
    // key is passed over. For the key lv2:name, the text lv2:name "Gain" ; gives "Gain" with its
    // quotes, which callers strip.
    const int length = (int) std::strlen (key);
    for (int at = block.indexOf (key); at >= 0; at = block.indexOf (at + 1, key))
        if (juce::CharacterFunctions::isWhitespace (block[at + length]))
            return block.substring (at + length).upToFirstOccurrenceOf (" ;", false, false).trim();
    // An absent key gives an empty string, which the numeric readers in readPorts turn into 0.
    return {};
}

// The bundle's binary, loaded once for the whole test program: a plug-in's JUCE inside is not made to
// be unloaded and loaded again.
const LV2_Descriptor* descriptorOf (const juce::File& bundle)
{
    static std::map<juce::String, const LV2_Descriptor*> loaded;
    const auto path = bundle.getChildFile ("libOlvanto.so").getFullPathName();
    if (auto it = loaded.find (path); it != loaded.end())
        return it->second;

    // RTLD_NOW makes unresolved symbols fail here instead of at some later call; RTLD_LOCAL keeps
    // the plug-in's symbols from resolving those of libraries loaded afterwards. The handle is
    // never closed, so cached descriptors stay valid.
    void* library = dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw std::runtime_error (std::string ("cannot load ") + path.toStdString() + ": " + dlerror());
    auto* entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    // Only the first plug-in in the library, index 0, is used. A missing entry point and a null
    // descriptor end in the same exception.
    const LV2_Descriptor* descriptor = entry != nullptr ? entry (0) : nullptr;
    if (descriptor == nullptr)
        throw std::runtime_error ("no LV2 descriptor in " + path.toStdString());
    // Cached only on success, so a failed load is tried again at the next call.
    return loaded[path] = descriptor;
}

// Size in bytes of each atom buffer. The buffers are vectors of 64-bit words, hence 65536 / 8 =
// 8192 elements, which gives the 8-byte alignment atoms need.
constexpr size_t atomBytes = 65536;
} // namespace

std::vector<Lv2Port> readPorts (const juce::File& bundle)
{
    const auto ttl = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    // Relies on the exact layout of dsp.ttl: a newline and one tab before the closing bracket.
    // Brackets indented otherwise, such as those nested in a port, do not end the list.
    const auto list = ttl.fromFirstOccurrenceOf ("lv2:port [", false, false)
                          .upToFirstOccurrenceOf ("\n\t] ;", false, false);

    std::vector<Lv2Port> result;
    // fromTokens splits at single characters, so the separator between ports is first replaced by
    // one control character.
    for (const auto& block : juce::StringArray::fromTokens (list.replace ("\n\t] , [", "\x01"), "\x01", ""))
    {
        Lv2Port p;
        p.index = field (block, "lv2:index").getIntValue();
        p.symbol = field (block, "lv2:symbol").unquoted();
        p.name = field (block, "lv2:name").unquoted();
        p.designation = field (block, "lv2:designation");
        p.supports = field (block, "atom:supports");
        p.properties = field (block, "lv2:portProperty");
        p.input = block.contains ("lv2:InputPort");
        p.control = block.contains ("lv2:ControlPort");
        p.audio = block.contains ("lv2:AudioPort");
        p.atom = block.contains ("atom:AtomPort");
        p.defaultValue = field (block, "lv2:default").getFloatValue();
        p.minimum = field (block, "lv2:minimum").getFloatValue();
        p.maximum = field (block, "lv2:maximum").getFloatValue();

        // Each pass consumes one label and then the value after it, so the label must come first.
        // Without any scale points the remainder is empty and the loop does not start.
        auto rest = block.fromFirstOccurrenceOf ("lv2:scalePoint", false, false);
        while (rest.contains ("rdfs:label"))
        {
            const auto label = field (rest, "rdfs:label").unquoted();
            rest = rest.fromFirstOccurrenceOf ("rdfs:label", false, false);
            p.scalePoints.emplace_back (label, field (rest, "rdf:value").getFloatValue());
            rest = rest.fromFirstOccurrenceOf ("rdf:value", false, false);
        }
        result.push_back (p);
    }
    // run() hands out left and right in this order, so the audio port with the lowest index is the
    // left channel.
    std::sort (result.begin(), result.end(), [] (const auto& a, const auto& b) { return a.index < b.index; });
    return result;
}

juce::StringArray readPresetLabels (const juce::File& bundle)
{
    juce::StringArray labels;
    auto rest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    while (rest.contains ("a pset:Preset"))
    {
        rest = rest.fromFirstOccurrenceOf ("a pset:Preset", false, false);
        labels.add (field (rest, "rdfs:label").unquoted());
    }
    return labels;
}

//==============================================================================
struct BareLv2Host::Urids
{
    // The features and options hold pointers to other members of this struct. It lives on the heap
    // and must stay in place as long as the instance does.
    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};
    int32_t maxBlock = 0;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    // Four entries are filled in; the fifth stays null and ends the list.
    const LV2_Feature* features[5] {};
    uint32_t atomChunk = 0, timePosition = 0, timeFrame = 0, timeSpeed = 0, midiEvent = 0;
};

uint32_t BareLv2Host::map (const char* uri)
{
    // IDs start at 1 because 0 means no ID in LV2. The URI of ID n is at uriList[n - 1]: the first
    // URI gets 1 and sits at position 0. A URI already known keeps its ID.
    auto [it, added] = uris.emplace (uri, (uint32_t) uriList.size() + 1);
    if (added)
        uriList.push_back (uri);
    return it->second;
}

BareLv2Host::BareLv2Host (const juce::File& bundle, double rate, int maxBlockIn)
    : urids (std::make_unique<Urids>()),
      descriptor (descriptorOf (bundle)),
      ports (readPorts (bundle)),
      maxBlock (maxBlockIn)
{
    auto& u = *urids;
    // The handle is this host's address, so a host must not move while its plug-in lives.
    u.map = { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<BareLv2Host*> (h)->map (uri); } };
    u.unmap = { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) -> const char* {
                   auto& list = static_cast<BareLv2Host*> (h)->uriList;
                   return id >= 1 && id <= list.size() ? list[id - 1].c_str() : nullptr;
               } };
    u.maxBlock = maxBlock;
    u.options[0] = { LV2_OPTIONS_INSTANCE, 0,          map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                     map (LV2_ATOM__Int),  &u.maxBlock };
    // A zero key with a null value ends the options.
    u.options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
    u.mapFeature = { LV2_URID__map, &u.map };
    u.unmapFeature = { LV2_URID__unmap, &u.unmap };
    u.optionsFeature = { LV2_OPTIONS__options, u.options };
    u.boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    u.features[0] = &u.mapFeature;
    u.features[1] = &u.unmapFeature;
    u.features[2] = &u.optionsFeature;
    u.features[3] = &u.boundedFeature;
    u.atomChunk = map (LV2_ATOM__Chunk);
    u.timePosition = map (LV2_TIME__Position);
    u.timeFrame = map (LV2_TIME__frame);
    u.timeSpeed = map (LV2_TIME__speed);
    u.midiEvent = map (LV2_MIDI__MidiEvent);

    // LV2 expects the bundle path to end with a separator.
    const auto path = bundle.getFullPathName() + "/";
    handle = descriptor->instantiate (descriptor, rate, path.toRawUTF8(), u.features);
    // Throwing from the constructor skips the destructor, so cleanup is not called on a null
    // handle.
    if (handle == nullptr)
        throw std::runtime_error ("the plug-in did not instantiate");

    // Slots are found by port index. The plug-in keeps the addresses connected below, so none of
    // these vectors may be resized afterwards.
    controls.assign (ports.size() + 1, 0.0f);
    audio.assign (ports.size() + 1, std::vector<float> ((size_t) maxBlock));
    atomIn.assign (atomBytes / 8, 0);
    midiIn.assign (atomBytes / 8, 0);
    atomOut.assign (atomBytes / 8, 0);
    for (const auto& p : ports)
    {
        const auto i = (uint32_t) p.index;
        // The order of the tests matters, as each branch relies on those before it. An input
        // control slot gets its default and is connected in one expression. Output control ports
        // all share the float that latency() reads. An atom input that supports MIDI gets the MIDI
        // buffer even if it supports other events too, so transport reaches only atom inputs
        // without MIDI.
        if (p.audio)
            descriptor->connect_port (handle, i, audio[i].data());
        else if (p.control && p.input)
            descriptor->connect_port (handle, i, &(controls[i] = p.defaultValue));
        else if (p.control)
            descriptor->connect_port (handle, i, &latencyPort);
        else if (! p.input)
            descriptor->connect_port (handle, i, atomOut.data());
        else
            descriptor->connect_port (handle, i,
                                      p.supports.contains ("midi:MidiEvent") ? midiIn.data() : atomIn.data());
    }
}

// An activated instance must be deactivated by the caller first; this only frees it, and the
// library stays loaded.
BareLv2Host::~BareLv2Host()
{
    descriptor->cleanup (handle);
}

void BareLv2Host::activate()
{
    descriptor->activate (handle);
}

void BareLv2Host::deactivate()
{
    descriptor->deactivate (handle);
}

float& BareLv2Host::control (const juce::String& symbol)
{
    // The reference is to the very float the plug-in is connected to, so a value written through
    // it counts from the next run.
    for (const auto& p : ports)
        if (p.symbol == symbol && p.control && p.input)
            return controls[(size_t) p.index];
    throw std::runtime_error ("no control port " + symbol.toStdString());
}

void BareLv2Host::setTransport (bool roll, int64_t frame)
{
    // Only the last call before a run takes effect, since there is one pending position and no
    // queue.
    transportPending = true;
    rolling = roll;
    transportFrame = frame;
}

void BareLv2Host::sendMidi (int frame, uint8_t status, uint8_t data1, uint8_t data2)
{
    // Messages are written in the order of these calls, without sorting, so send them by ascending
    // frame, as an LV2 sequence requires.
    pendingMidi.push_back ({ frame, { status, data1, data2 } });
}

void BareLv2Host::run (const float* in, float* out, int n)
{
    run (in, in, out, nullptr, n);
}

void BareLv2Host::run (const float* left, const float* right, float* outLeft, float* outRight, int n)
{
    {
        // The MIDI sequence is rebuilt for each block, even when empty, or the plug-in would see
        // the previous block's messages again.
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids->map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (midiIn.data()), atomBytes);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [frame, message] : pendingMidi)
        {
            lv2_atom_forge_frame_time (&forge, frame);
            lv2_atom_forge_atom (&forge, 3, urids->midiEvent);
            // The write pads 3 bytes to 8, so a message takes 8 for its time, 8 for its header and
            // 8 for its data. After the 16-byte sequence header, (65536 - 16) / 24 = 2730 messages
            // fit in a block.
            lv2_atom_forge_write (&forge, message.data(), 3);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        pendingMidi.clear();
    }

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids->map);
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    // Taking the flag clears it, so a change is sent once. Other blocks carry an empty sequence.
    if (std::exchange (transportPending, false))
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids->timePosition);
        lv2_atom_forge_key (&forge, urids->timeFrame);
        lv2_atom_forge_long (&forge, transportFrame);
        lv2_atom_forge_key (&forge, urids->timeSpeed);
        lv2_atom_forge_float (&forge, rolling ? 1.0f : 0.0f);
        lv2_atom_forge_pop (&forge, &object);
    }
    lv2_atom_forge_pop (&forge, &sequence);

    auto* output = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
    // The plug-in replaces this header with its own sequence, so the capacity must be announced
    // anew before every run: 65536 - 8 = 65528 bytes after the header.
    output->atom.type = urids->atomChunk;
    output->atom.size = (uint32_t) (atomBytes - sizeof (LV2_Atom));

    const float* ins[2] = { left, right };
    float* outs[2] = { outLeft, outRight };
    int inCount = 0, outCount = 0;
    for (const auto& p : ports)
    {
        if (! p.audio)
            continue;
        // Each buffer holds maxBlock samples, so n must not exceed that. Input is copied in before
        // the run and output copied out after it, so the caller may pass the same memory for both.
        auto& data = audio[(size_t) p.index];
        if (p.input && inCount < 2)
        {
            const float* in = ins[inCount++];
            // A null channel must be cleared, because the buffer still holds the previous block.
            if (in != nullptr)
                std::copy (in, in + n, data.begin());
            else
                std::fill (data.begin(), data.begin() + n, 0.0f);
        }
    }
    descriptor->run (handle, (uint32_t) n);
    // The count advances even for a null pointer, so a dropped left output does not shift the
    // right one into its place.
    for (const auto& p : ports)
        if (p.audio && ! p.input && outCount < 2)
            if (float* out = outs[outCount++])
                std::copy (audio[(size_t) p.index].begin(), audio[(size_t) p.index].begin() + n, out);
}

BareLv2Host::StoredState BareLv2Host::store()
{
    StoredState state;
    const auto* iface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    // LV2 takes a plain function pointer, so the callback cannot capture and gets what it needs
    // through this struct.
    struct Context
    {
        BareLv2Host* host;
        StoredState* state;
    } context { this, &state };
    iface->save (
        handle,
        [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) {
            // IDs are valid only within one host, so key and type are stored as URIs, which
            // another host can map again. The value's bytes are copied.
            auto& c = *static_cast<Context*> (h);
            (*c.state)[c.host->uriList[key - 1]] = { std::string (static_cast<const char*> (value), size),
                                                     c.host->uriList[type - 1] };
            return LV2_STATE_SUCCESS;
        },
        &context, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, urids->features);
    return state;
}

void BareLv2Host::restore (const StoredState& state)
{
    const auto* iface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    struct Context
    {
        BareLv2Host* host;
        const StoredState* state;
    } context { this, &state };
    iface->restore (
        handle,
        [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
            auto& c = *static_cast<Context*> (h);
            // A key that was not stored returns null, leaving the size, type and flags unset.
            const auto it = c.state->find (c.host->uriList[key - 1]);
            if (it == c.state->end())
                return nullptr;
            *size = it->second.first.size();
            *type = c.host->map (it->second.second.c_str());
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            // Points into the caller's state, which outlives the restore call, so nothing is
            // copied here.
            return it->second.first.data();
        },
        &context, 0, urids->features);
}

SavedState readSavedState (const juce::MemoryBlock& bytes)
{
    SavedState saved;
    // The XML follows 8 bytes, four of magic and four of length; anything no longer than that
    // gives an empty result. The text is read up to a zero byte, which the block must contain.
    if (bytes.getSize() <= 8)
        return saved;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + 8));
    if (xml == nullptr)
        return saved;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        saved.parameters[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");
    auto notes = juce::StringArray::fromTokens (xml->getStringAttribute ("map"), ";", "");
    // The empty item after a final semicolon would otherwise be read as a note starting at 0.
    notes.removeEmptyStrings();
    // For example, 48000;960,1920;4800,9600 gives the starts 960 and 4800.
    for (int i = 1; i < notes.size(); ++i) // the first item is the map's sample rate
        saved.noteStarts.push_back (notes[i].upToFirstOccurrenceOf (",", false, false).getLargeIntValue());
    return saved;
}

SavedState BareLv2Host::decode (const StoredState& state)
{
    for (const auto& [key, value] : state)
    {
        // The key is matched by its ending, so the plug-in's own URI need not be known here.
        if (! juce::String (key).endsWith (":StateString"))
            continue;
        juce::MemoryBlock bytes;
        // JUCE's own encoding, which puts the byte count before the data, not standard Base64.
        // c_str() stops at a terminator stored with the value.
        bytes.fromBase64Encoding (juce::String::fromUTF8 (value.first.c_str()));
        return readSavedState (bytes);
    }
    return {};
}

} // namespace olvanto::hosting
