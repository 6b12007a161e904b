// A small offline host that runs LV2 plug-ins (through lilv) and LADSPA plug-ins on the same takes in
// one process and prints what each costs: seconds of CPU spent in its run() calls per second of audio
// (the real-time factor; 0.01 is one percent of one core). The plug-ins take turns round after round,
// so a machine that gets busier or quieter meanwhile weighs on all of them alike. Built and run by
// bench/peers.sh.
//
//   peer-host RATE BLOCK ROUNDS TAKE.f32... -- PLUGIN...
//     TAKE.f32   mono 32-bit float samples at RATE
//     PLUGIN     lv2:URI  or  ladspa:LIBRARY:LABEL
//
// Every audio input gets the take, every control input its default; atom inputs get empty sequences.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <ladspa.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// Debian's autotalent was linked against libm's old finite-only entry points, which today's libm no
// longer exports; the host provides them (the executable is linked with -rdynamic).
extern "C"
{
    // C linkage keeps these names unmangled, the form in which the plug-in looks for them. They
    // stand outside the unnamed namespace below, whose internal linkage would hide them from the
    // dynamic linker.
    double __exp_finite (double x)
    {
        return std::exp (x);
    }
    double __exp2_finite (double x)
    {
        return std::exp2 (x);
    }
    double __log10_finite (double x)
    {
        return std::log10 (x);
    }
}

namespace
{
// CPU time of the calling thread, not wall time: waiting while other processes run does not count,
// and neither does work a plug-in does on threads of its own.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// Raw samples without a header, taken in the machine's own byte order. A file that cannot be
// opened throws, which ends the run in main's handler.
std::vector<float> readTake (const std::string& path)
{
    std::ifstream f (path, std::ios::binary | std::ios::ate);
    if (! f)
        throw std::runtime_error ("cannot read " + path);
    // The file was opened at its end, so tellg gives its size in bytes; 4000 bytes make 1000
    // samples. Bytes beyond the last whole sample are left out.
    std::vector<float> x ((size_t) f.tellg() / sizeof (float));
    f.seekg (0);
    f.read (reinterpret_cast<char*> (x.data()), (std::streamsize) (x.size() * sizeof (float)));
    return x;
}

// One plug-in instance with its buffers; every audio input gets the same take.
struct Peer
{
    std::string name;
    int audioIns = 0, audioOuts = 0;
    // One block-long buffer per audio port. The plug-in is given the raw addresses once, in the
    // constructor, so the inner vectors must not be resized afterwards.
    std::vector<std::vector<float>> ins, outs;
    // Indexed by port number, with unused slots for the ports that are not controls. Plug-ins keep
    // pointers to the elements, so the size must stay fixed once ports are connected.
    std::vector<float> controls;
    // The CPU time runs on over all calls of play, the warm-up included; main takes differences of
    // it to get single rounds.
    double cpu = 0.0, audio = 0.0;
    std::vector<double> rounds; // real-time factor of each round

    // Virtual because main owns the plug-ins through pointers to Peer, and the derived destructors
    // must run to release the instances.
    virtual ~Peer() = default;
    // Runs the plug-in over the first n samples of its connected buffers; play keeps n between 1
    // and the block length they were made for.
    virtual void process (int n) = 0;

    // The whole take in blocks, timed as one: reading the thread's clock costs a system call, too
    // much to do around every block. The copies into the input buffers are timed with it, the same
    // small cost for every plug-in.
    void play (const std::vector<float>& take, int block)
    {
        const double t0 = threadSeconds();
        for (size_t pos = 0; pos < take.size(); pos += (size_t) block)
        {
            // The last block may be short: a take of 1000 samples in blocks of 512 runs as 512 and
            // then 488.
            const int n = (int) std::min<size_t> ((size_t) block, take.size() - pos);
            for (auto& b : ins)
                std::copy_n (take.data() + pos, n, b.begin());
            process (n);
        }
        cpu += threadSeconds() - t0;
    }
};

//==============================================================================
class UridMap
{
public:
    // Ids count up from 1, as LV2 keeps 0 for "no id". A URI seen before is not inserted again and
    // keeps its id: mapping A, B, A gives 1, 2, 1.
    LV2_URID map (const char* uri)
    {
        const auto [it, added] = ids.emplace (uri, (LV2_URID) (uris.size() + 1));
        if (added)
            uris.emplace_back (uri);
        return it->second;
    }
    // The id less one is the index into uris; 0 and ids not handed out give null.
    const char* unmap (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    // The C callbacks can't capture anything, so the object travels as the handle. Both features
    // store `this`, so a UridMap must not be copied or moved once plug-ins use it.
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) {
                                 return static_cast<UridMap*> (h)->map (uri);
                             } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) {
                                     return static_cast<UridMap*> (h)->unmap (id);
                                 } };

private:
    // The two containers grow together: ids finds the number for a URI, uris the URI for a number.
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

class Lv2Peer : public Peer
{
public:
    // `spec` is the plug-in's URI, optionally followed by ?symbol=value for one control input.
    Lv2Peer (LilvWorld* world, UridMap& urids, const std::string& spec, double rate, int block)
    {
        // The name keeps the setting, so the same plug-in listed with two different settings can
        // be told apart in the results.
        name = spec;
        // "urn:x?gain=0.5" splits into the URI "urn:x", the symbol "gain" and the setting 0.5.
        // Without a question mark the position is npos and substr takes the whole string as the
        // URI.
        const auto query = spec.find ('?');
        const std::string uri = spec.substr (0, query);
        std::string symbol;
        float setting = 0.0f;
        if (query != std::string::npos)
        {
            const auto eq = spec.find ('=', query);
            if (eq == std::string::npos)
                throw std::runtime_error ("bad control setting in " + spec);
            symbol = spec.substr (query + 1, eq - query - 1);
            setting = std::stof (spec.substr (eq + 1));
        }
        LilvNode* uriNode = lilv_new_uri (world, uri.c_str());
        // The plug-in description belongs to the world, not to the node used to look it up, so the
        // node can be freed at once.
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
        if (plugin == nullptr)
            throw std::runtime_error ("no LV2 plug-in " + uri + " (is LV2_PATH set?)");

        // The options below hold the addresses of these members, so the values must be set before
        // the plug-in is instantiated and reads them.
        blockLength = block;
        sequenceSize = 65536;
        const LV2_URID intType = urids.map (LV2_ATOM__Int);
        // The shortest block is given as 1 because the end of a take can leave any remainder. The
        // all-zero entry ends the list.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &one },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType,
              &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType,
              &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType,
              &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        // The bounded block length feature carries no data; it is a promise that no run exceeds
        // the maximum length in the options, which play keeps by cutting takes into pieces of at
        // most one block.
        const LV2_Feature mapF { LV2_URID__map, &urids.mapFeature }, unmapF { LV2_URID__unmap, &urids.unmapFeature },
            optionsF { LV2_OPTIONS__options, options.data() }, boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapF, &unmapF, &optionsF, &boundedF, nullptr };

        instance = lilv_plugin_instantiate (plugin, rate, features);
        if (instance == nullptr)
            throw std::runtime_error ("cannot instantiate " + uri);

        const auto node = [world] (const char* u) { return lilv_new_uri (world, u); };
        LilvNode* audioClass = node (LV2_CORE__AudioPort);
        LilvNode* controlClass = node (LV2_CORE__ControlPort);
        LilvNode* atomClass = node (LV2_ATOM__AtomPort);
        LilvNode* inputClass = node (LV2_CORE__InputPort);

        const uint32_t count = lilv_plugin_get_num_ports (plugin);
        std::vector<float> mins (count), maxs (count), defs (count);
        // Lilv fills in NaN where a port states no minimum, maximum or default, hence the isnan
        // tests further down.
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defs.data());
        // Sized in full before the loop, because the loop hands out addresses of single elements
        // and a later reallocation would leave the plug-in with dangling pointers.
        controls.assign (count, 0.0f);
        atoms.resize (count);
        ins.reserve (count);
        outs.reserve (count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool input = lilv_port_is_a (plugin, port, inputClass);
            // Stays null for a port that is neither audio, control nor atom, which is then
            // connected to nothing.
            void* buffer = nullptr;
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                auto& list = input ? ins : outs;
                list.emplace_back ((size_t) block, 0.0f);
                buffer = list.back().data();
                (input ? audioIns : audioOuts) += 1;
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                // The stated default, or else the minimum, or else 0: a port with no default and a
                // minimum of 0.5 starts at 0.5.
                controls[i] = ! std::isnan (defs[i]) ? defs[i] : (! std::isnan (mins[i]) ? mins[i] : 0.0f);
                if (! symbol.empty() && symbol == lilv_node_as_string (lilv_port_get_symbol (plugin, port)))
                {
                    controls[i] = setting;
                    // Clearing the symbol marks the setting as used; one still left after the loop
                    // matched no port and is reported as an error.
                    symbol.clear();
                }
                buffer = &controls[i];
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                // Stored as 64-bit words to give the 8-byte alignment atoms need: 65536 bytes are
                // 8192 words.
                atoms[i].assign ((size_t) sequenceSize / sizeof (uint64_t), 0);
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (atoms[i].data());
                seq->atom.type = urids.map (LV2_ATOM__Sequence);
                // An atom's size leaves out its own header, so a sequence holding only its body
                // struct has no events. Input sequences stay like this for the whole run.
                seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
                if (! input)
                    outputAtoms.push_back (seq);
                buffer = seq;
            }
            lilv_instance_connect_port (instance, i, buffer);
        }
        if (! symbol.empty())
            throw std::runtime_error ("no control input " + symbol + " in " + uri);
        // Looked up once here, so that process does no map lookup inside the timed stretch.
        chunkType = urids.map (LV2_ATOM__Chunk);
        for (auto* n : { audioClass, controlClass, atomClass, inputClass })
            lilv_node_free (n);

        // Activation comes after all ports are connected and before the first run, the order LV2
        // asks for.
        lilv_instance_activate (instance);
    }

    ~Lv2Peer() override
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    void process (int n) override
    {
        // An output sequence is handed over empty, its size the room the plug-in may fill.
        for (auto* seq : outputAtoms)
        {
            // The plug-in overwrites type and size with what it wrote, so both are set again
            // before each run. The size excludes the 8-byte atom header: 65536 - 8 = 65528.
            seq->atom.type = chunkType;
            seq->atom.size = (uint32_t) sequenceSize - sizeof (LV2_Atom);
        }
        lilv_instance_run (instance, (uint32_t) n);
    }

private:
    LilvInstance* instance = nullptr;
    // 32 bits wide because the options announce them as atom Ints of that size.
    int32_t one = 1, blockLength = 512, sequenceSize = 65536;
    std::vector<LV2_Options_Option> options;
    std::vector<std::vector<uint64_t>> atoms;
    // Points into the buffers of atoms, which are not resized after the constructor.
    std::vector<LV2_Atom_Sequence*> outputAtoms;
    LV2_URID chunkType = 0;
};

//==============================================================================
class LadspaPeer : public Peer
{
public:
    LadspaPeer (const std::string& library, const std::string& label, double rate, int block)
    {
        name = label + " (LADSPA)";
        // RTLD_NOW resolves symbols at load time, so a missing function shows up here as an error
        // and not in the middle of a measurement. RTLD_LOCAL keeps the library's symbols from
        // serving libraries loaded later.
        lib = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            throw std::runtime_error (dlerror());
        const auto entry = reinterpret_cast<LADSPA_Descriptor_Function> (dlsym (lib, "ladspa_descriptor"));
        // A LADSPA library returns null for the first index past its last plug-in. The loop
        // therefore ends with desc at the matching label or null, and a library without the entry
        // function leaves it null too.
        for (unsigned long i = 0; entry != nullptr && (desc = entry (i)) != nullptr; ++i)
            if (label == desc->Label)
                break;
        if (desc == nullptr)
            throw std::runtime_error ("no LADSPA plug-in " + label + " in " + library);

        handle = desc->instantiate (desc, (unsigned long) rate);
        controls.assign (desc->PortCount, 0.0f);
        ins.reserve (desc->PortCount);
        outs.reserve (desc->PortCount);
        for (unsigned long i = 0; i < desc->PortCount; ++i)
        {
            const auto kind = desc->PortDescriptors[i];
            LADSPA_Data* buffer = nullptr;
            if (LADSPA_IS_PORT_AUDIO (kind))
            {
                auto& list = LADSPA_IS_PORT_INPUT (kind) ? ins : outs;
                list.emplace_back ((size_t) block, 0.0f);
                buffer = list.back().data();
                (LADSPA_IS_PORT_INPUT (kind) ? audioIns : audioOuts) += 1;
            }
            else
            {
                // Output controls get a slot as well, so that the plug-in has somewhere to write
                // them.
                controls[i] = defaultOf (desc->PortRangeHints[i], rate);
                buffer = &controls[i];
            }
            desc->connect_port (handle, i, buffer);
        }
        // LADSPA lets a plug-in leave out activate and deactivate, so both pointers are tested
        // before use.
        if (desc->activate != nullptr)
            desc->activate (handle);
    }

    ~LadspaPeer() override
    {
        if (desc->deactivate != nullptr)
            desc->deactivate (handle);
        desc->cleanup (handle);
        // The library goes last: desc and the functions called through it live inside it.
        dlclose (lib);
    }

    void process (int n) override { desc->run (handle, (unsigned long) n); }

private:
    // The default a LADSPA range hint names.
    static float defaultOf (const LADSPA_PortRangeHint& h, double rate)
    {
        const auto d = h.HintDescriptor;
        float lo = h.LowerBound, hi = h.UpperBound;
        // Such bounds are multiples of the sample rate: an upper bound of 0.5 means 24000 at 48
        // kHz.
        if (LADSPA_IS_HINT_SAMPLE_RATE (d))
        {
            lo *= (float) rate;
            hi *= (float) rate;
        }
        // Logarithms need positive bounds; with a bound at or below zero the interpolation falls
        // back to linear.
        const bool logarithmic = LADSPA_IS_HINT_LOGARITHMIC (d) && lo > 0.0f && hi > 0.0f;
        // The point a share t of the way from lo to hi. From 20 to 20000 at t = 0.25 this is 5015
        // on a linear scale and about 112 on a logarithmic one.
        const auto between = [&] (float t) {
            return logarithmic ? std::exp (std::log (lo) * (1.0f - t) + std::log (hi) * t) : lo * (1.0f - t) + hi * t;
        };
        // The default hints are values of one masked field, not separate flags, so at most one of
        // these tests holds and their order does not matter.
        if (LADSPA_IS_HINT_DEFAULT_MINIMUM (d))
            return lo;
        if (LADSPA_IS_HINT_DEFAULT_LOW (d))
            return between (0.25f);
        if (LADSPA_IS_HINT_DEFAULT_MIDDLE (d))
            return between (0.5f);
        if (LADSPA_IS_HINT_DEFAULT_HIGH (d))
            return between (0.75f);
        if (LADSPA_IS_HINT_DEFAULT_MAXIMUM (d))
            return hi;
        if (LADSPA_IS_HINT_DEFAULT_0 (d))
            return 0.0f;
        if (LADSPA_IS_HINT_DEFAULT_1 (d))
            return 1.0f;
        if (LADSPA_IS_HINT_DEFAULT_100 (d))
            return 100.0f;
        if (LADSPA_IS_HINT_DEFAULT_440 (d))
            return 440.0f;
        // With no default named, the lower bound serves if there is one, already scaled by the
        // sample rate where the hint asks for it.
        return LADSPA_IS_HINT_BOUNDED_BELOW (d) ? lo : 0.0f;
    }

    void* lib = nullptr;
    const LADSPA_Descriptor* desc = nullptr;
    LADSPA_Handle handle = nullptr;
};

// Takes a copy, so sorting leaves the caller's rounds in the order they ran. Needs at least one
// value; an even count averages the middle two, so 1, 2, 3, 10 gives 2.5.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 6)
    {
        std::fprintf (
            stderr,
            "usage: peer-host RATE BLOCK ROUNDS TAKE.f32... -- lv2:URI[?symbol=value]|ladspa:LIBRARY:LABEL...\n");
        return 2;
    }
    try
    {
        const double rate = std::stod (argv[1]);
        const int block = std::stoi (argv[2]);
        const int roundCount = std::stoi (argv[3]);
        int i = 4;
        std::vector<std::vector<float>> takes;
        // Stops with i on the "--", which the plug-in loop below then steps over.
        for (; i < argc && std::strcmp (argv[i], "--") != 0; ++i)
            takes.push_back (readTake (argv[i]));
        double takeSeconds = 0.0;
        for (const auto& t : takes)
            takeSeconds += (double) t.size() / rate;

        LilvWorld* world = lilv_world_new();
        lilv_world_load_all (world);
        // Declared before the peers, and so destroyed after them also when an exception unwinds,
        // because the plug-ins hold pointers to its features.
        UridMap urids;
        std::vector<std::unique_ptr<Peer>> peers;
        for (++i; i < argc; ++i)
        {
            const std::string spec = argv[i];
            if (spec.rfind ("lv2:", 0) == 0)
                peers.push_back (std::make_unique<Lv2Peer> (world, urids, spec.substr (4), rate, block));
            else if (spec.rfind ("ladspa:", 0) == 0)
            {
                // Split at the last colon, so the library path may itself contain some:
                // "ladspa:/a/b.so:amp" gives "/a/b.so" and "amp".
                const auto colon = spec.rfind (':');
                peers.push_back (
                    std::make_unique<LadspaPeer> (spec.substr (7, colon - 7), spec.substr (colon + 1), rate, block));
            }
            else
                throw std::runtime_error ("bad plug-in " + spec);
        }

        // The takes follow one another without a reset, so a plug-in carries its state from one
        // into the next.
        const auto playTakes = [&] (Peer& p) {
            for (const auto& t : takes)
                p.play (t, block);
        };

        for (auto& p : peers)
            playTakes (*p); // warm-up: caches, plans and every stage running
        for (int r = 0; r < roundCount; ++r)
            for (auto& p : peers)
            {
                const double before = p->cpu;
                playTakes (*p);
                // Only this round's share of the running total counts, which also leaves out the
                // warm-up: 0.3 s of CPU for 30 s of takes gives 0.01.
                p->rounds.push_back ((p->cpu - before) / takeSeconds);
            }

        std::printf ("%.0f Hz, blocks of %d, %zu takes of %.1f s in all, %d rounds\n", rate, block, takes.size(),
                     takeSeconds, roundCount);
        for (auto& p : peers)
        {
            const auto [lo, hi] = std::minmax_element (p->rounds.begin(), p->rounds.end());
            std::printf ("  %-44s %d in %d out   rtf %.5f   (rounds %.5f ... %.5f)\n", p->name.c_str(), p->audioIns,
                         p->audioOuts, median (p->rounds), *lo, *hi);
        }
        // The instances must be freed while the lilv world they came from still exists.
        peers.clear();
        lilv_world_free (world);
    }
    catch (const std::exception& e)
    {
        // Failures thrown while reading takes, parsing numbers or loading plug-ins end here with
        // status 1; wrong usage returns 2 above.
        std::fprintf (stderr, "peer-host: %s\n", e.what());
        return 1;
    }
    return 0;
}
