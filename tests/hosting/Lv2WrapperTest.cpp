// The LV2 build driven the way Ardour and jalv drive it (BareLv2Host): its parameters are control ports
// offering what the VST3 build offers, the values hosts show are the values the plug-in uses, the output
// is sample-exact with Bypass on or off whatever the blocks and activations, and the transport position
// lasts between the host's messages.
#include "BareLv2Host.h"
#include "processor/Parameters.h"
#include "support/Signals.h"
#include "support/Voice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace olvanto::hosting;
using olvanto::test::VoiceMaker;
using olvanto::test::Vowel;

namespace
{
const juce::File bundle { OLVANTO_LV2_BUNDLE };

std::vector<Lv2Port> parameterPorts()
{
    std::vector<Lv2Port> result;
    for (const auto& p : readPorts (bundle))
        if (p.control && p.input && p.designation.isEmpty())
            result.push_back (p);
    return result;
}

// Output against the input one latency earlier, over input samples [from, to): dB below the input.
double belowInput (const std::vector<float>& in, const std::vector<float>& out, int latency, int from, int to)
{
    std::vector<float> a, d;
    for (int s = from; s < to; ++s)
    {
        a.push_back (in[(size_t) s]);
        d.push_back (out[(size_t) (s + latency)] - in[(size_t) s]);
    }
    return olvanto::test::rmsDb (d) - olvanto::test::rmsDb (a);
}
} // namespace

// What a host lists for the LV2 build is what it lists for the VST3 build: the same parameters in the
// same order with the same defaults and ranges, the choices by name on their own scale, and no preset
// without a name.
TEST (Lv2Ports, OfferWhatTheVst3BuildOffers)
{
    juce::VST3PluginFormat vst3;
    const auto vst3Bundle =
        juce::File (OLVANTO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    juce::OwnedArray<juce::PluginDescription> types;
    vst3.findAllTypesForFile (types, vst3Bundle.getFullPathName());
    ASSERT_FALSE (types.isEmpty());
    juce::String error;
    const auto reference = vst3.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (reference, nullptr) << error;

    const auto ports = parameterPorts();
    const auto& params = reference->getParameters();
    ASSERT_EQ (ports.size(), 25u);
    ASSERT_GE (params.size(), 25);
    for (size_t i = 0; i < ports.size(); ++i)
    {
        const auto& port = ports[i];
        auto* param = params[(int) i];
        SCOPED_TRACE (port.symbol);
        EXPECT_EQ (port.name, param->getName (64));
        // Mode changes the latency: hosts get no automation for it.
        EXPECT_EQ (port.properties.contains ("pprop:notAutomatic"), ! param->isAutomatable());
        EXPECT_LE (port.minimum, port.defaultValue);
        EXPECT_LE (port.defaultValue, port.maximum);

        if (param->isDiscrete())
        {
            // every choice by name, at its index on the port's scale
            juce::StringArray names;
            for (int k = 0, steps = param->getNumSteps(); k < steps; ++k)
                names.add (param->getText ((float) k / (float) (steps - 1), 64));
            ASSERT_EQ ((int) port.scalePoints.size(), names.size());
            for (int k = 0; k < names.size(); ++k)
            {
                EXPECT_EQ (port.scalePoints[(size_t) k].first, names[k]);
                EXPECT_EQ (port.scalePoints[(size_t) k].second, (float) k);
            }
            EXPECT_EQ (port.minimum, 0.0f);
            EXPECT_EQ (port.maximum, (float) (names.size() - 1));
            EXPECT_EQ (names[juce::roundToInt (port.defaultValue)], param->getText (param->getDefaultValue(), 64));
        }
        else
        {
            EXPECT_TRUE (port.scalePoints.empty());
            // shown as whole numbers, or to a tenth (the reference pitch)
            EXPECT_NEAR (port.defaultValue, param->getText (param->getDefaultValue(), 64).getFloatValue(), 0.05f);
            EXPECT_NEAR (port.minimum, param->getText (0.0f, 64).getFloatValue(), 0.05f);
            EXPECT_NEAR (port.maximum, param->getText (1.0f, 64).getFloatValue(), 0.05f);
        }
    }

    for (const auto& label : readPresetLabels (bundle))
        EXPECT_TRUE (label.isNotEmpty()) << "a preset without a name";
}

// Ports keep their indices from one version to the next, as hosts' sessions refer to them; the control
// port carries the transport and patch messages, and MIDI comes in through a port of its own after the
// parameters', which hosts may leave unconnected and treat as a side chain: a host that sees MIDI on
// the control port (Ardour) sends no transport there and feeds an audio track's voice to one input.
TEST (Lv2Ports, MidiHasAPortOfItsOwnAfterTheParameters)
{
    const auto ports = readPorts (bundle);
    const std::pair<const char*, int> fixed[] = { { "audio_in_1", 0 },
                                                  { "audio_in_2", 1 },
                                                  { "audio_out_1", 2 },
                                                  { "audio_out_2", 3 },
                                                  { "in", 4 },
                                                  { "out", 5 },
                                                  { "latency", 6 },
                                                  { "freeWheeling", 7 },
                                                  { "enabled", 8 },
                                                  { vnk::params::bypass.id, 9 },
                                                  { vnk::params::key.id, 10 },
                                                  { vnk::params::notes[11].id, 28 },
                                                  { "midi_in", 29 },
                                                  { vnk::params::speed.id, 30 },
                                                  { vnk::params::mix.id, 33 },
                                                  { vnk::params::mode.id, 34 } };
    for (const auto& [symbol, index] : fixed)
    {
        const auto it = std::find_if (ports.begin(), ports.end(),
                                      [&] (const Lv2Port& p) { return p.symbol == symbol; });
        ASSERT_NE (it, ports.end()) << symbol;
        EXPECT_EQ (it->index, index) << symbol;
    }
    ASSERT_EQ (ports.size(), 35u);

    std::vector<Lv2Port> midiInputs;
    for (const auto& p : ports)
        if (p.atom && p.input && p.supports.contains ("midi:MidiEvent"))
            midiInputs.push_back (p);
    ASSERT_EQ (midiInputs.size(), 1u);
    EXPECT_EQ (midiInputs[0].symbol, "midi_in");
    EXPECT_TRUE (midiInputs[0].properties.contains ("lv2:isSideChain"));
    EXPECT_TRUE (midiInputs[0].properties.contains ("lv2:connectionOptional"));

    const auto control = std::find_if (ports.begin(), ports.end(), [] (const Lv2Port& p) { return p.symbol == "in"; });
    EXPECT_EQ (control->designation, "lv2:control");
    EXPECT_TRUE (control->supports.contains ("time:Position"));
}

// A key held on the MIDI port is the target while it is held: a note sung at 6940 cents goes to the
// held A#4 (7000) rather than to the nearer A4 of the chromatic scale.
TEST (Lv2Midi, KeysHeldOnTheMidiPortSetTheTarget)
{
    const double rate = 48000.0;
    const auto voice = VoiceMaker (rate, 9).vowel (Vowel::a).silence (0.2).note (1.6, 6940.0).silence (0.3).build();
    for (const bool held : { false, true })
    {
        SCOPED_TRACE (held ? "A#4 held" : "no key held");
        BareLv2Host host (bundle, rate, 512);
        host.activate();
        host.control (vnk::params::scale.id) = 2.0f; // Chromatic
        auto in = voice.samples;
        in.insert (in.end(), 40000, 0.0f);
        std::vector<float> out (in.size());
        for (size_t pos = 0; pos < in.size(); pos += 512)
        {
            if (held && pos == 0)
                host.sendMidi (0, 0x90, 70, 100);
            host.run (in.data() + pos, out.data() + pos, (int) std::min<size_t> (512, in.size() - pos));
        }
        const double cents = olvanto::test::measureCents (out, host.latency() + voice.at (1.2), held ? 7000.0 : 6900.0,
                                                          rate);
        EXPECT_NEAR (cents, held ? 7000.0 : 6900.0, 10.0);
    }
}

// A mono track may feed the voice to the first input only (Ardour does for the LV2 build, whose MIDI
// input keeps it from feeding both): the voice comes out on both channels alike, tuned, with the
// plug-in's Bypass and with the host's.
TEST (Lv2Channels, AVoiceOnOneInputComesOutOnBoth)
{
    const double rate = 48000.0;
    const auto voice = VoiceMaker (rate, 4).vowel (Vowel::o).silence (0.2).note (0.8, 6020.0).silence (0.2).build();
    const std::pair<const char*, float> settings[] = { { vnk::params::bypass.id, 0.0f },
                                                       { vnk::params::bypass.id, 1.0f },
                                                       { "enabled", 0.0f } };
    for (const auto& [port, value] : settings)
    {
        SCOPED_TRACE (juce::String (port) + " " + juce::String (value));
        BareLv2Host host (bundle, rate, 1024);
        host.activate();
        host.control (port) = value;
        auto in = voice.samples;
        in.insert (in.end(), 40000, 0.0f);
        std::vector<float> left (in.size()), right (in.size());
        for (size_t pos = 0; pos < in.size(); pos += 1024)
            host.run (in.data() + pos, nullptr, left.data() + pos, right.data() + pos,
                      (int) std::min<size_t> (1024, in.size() - pos));
        EXPECT_GT (olvanto::test::rmsDb (right), -40.0);
        EXPECT_EQ (left, right);
    }
}

// The host owns the control ports. The plug-in uses their values from load on and takes every value the
// host changes. A second instance restored the way hosts do (its ports set to the stored values) uses
// the same values; a state restored while the ports hold other values (a session saved before the
// parameters were ports) stands until the host changes a port.
TEST (Lv2Ports, HostsShowTheValuesThePlugInUses)
{
    std::vector<float> in (512, 0.0f), out (512);
    const auto uses = [] (BareLv2Host& host) { return BareLv2Host::decode (host.store()).parameters; };

    BareLv2Host host (bundle, 48000.0, 512);
    host.activate();
    host.run (in.data(), out.data(), 512);
    for (const auto& port : parameterPorts())
        EXPECT_EQ (uses (host)[port.symbol], port.defaultValue) << port.symbol;

    host.control (vnk::params::amount.id) = 40.0f;
    host.control (vnk::params::key.id) = 9.0f;
    host.control (vnk::params::scale.id) = 1.0f;
    host.run (in.data(), out.data(), 512);
    EXPECT_EQ (uses (host)[vnk::params::amount.id], 40.0f);
    EXPECT_EQ (uses (host)[vnk::params::key.id], 9.0f);
    EXPECT_EQ (uses (host)[vnk::params::scale.id], 1.0f);
    const auto stored = host.store();

    host.control (vnk::params::amount.id) = 25.0f;
    host.run (in.data(), out.data(), 512);
    const auto stored25 = host.store();

    BareLv2Host other (bundle, 48000.0, 512);
    other.control (vnk::params::amount.id) = 40.0f;
    other.control (vnk::params::key.id) = 9.0f;
    other.control (vnk::params::scale.id) = 1.0f;
    other.restore (stored);
    other.activate();
    other.run (in.data(), out.data(), 512);
    EXPECT_EQ (uses (other)[vnk::params::amount.id], 40.0f);
    EXPECT_EQ (uses (other)[vnk::params::key.id], 9.0f);
    EXPECT_EQ (uses (other)[vnk::params::scale.id], 1.0f);

    other.restore (stored25);
    other.run (in.data(), out.data(), 512);
    EXPECT_EQ (uses (other)[vnk::params::amount.id], 25.0f) << "a restored value stands while the port stays as it was";
    other.control (vnk::params::amount.id) = 60.0f;
    other.run (in.data(), out.data(), 512);
    EXPECT_EQ (uses (other)[vnk::params::amount.id], 60.0f);

    BareLv2Host older (bundle, 48000.0, 512); // ports at their defaults, as in a session from before
    older.restore (stored);
    older.activate();
    older.run (in.data(), out.data(), 512);
    EXPECT_EQ (uses (older)[vnk::params::amount.id], 40.0f);
    EXPECT_EQ (uses (older)[vnk::params::key.id], 9.0f);
}

// A sung phrase with two off-key notes is tuned with Bypass off, then played again with Bypass on. The
// bypassed pass is the input exactly one latency later, and so is the breath between the tuned notes,
// whatever the block lengths (fixed, random from 0 to 1024, or long ones as in a bounce), whether the
// host deactivates and activates the plug-in between the passes (which starts it afresh: silence for
// one latency), and with the host's own bypass too.
TEST (Lv2Timing, SampleExactWithBypassOnAndOffWhateverTheBlocks)
{
    const double rate = 48000.0;
    const auto voice = VoiceMaker (rate, 7)
                           .vowel (Vowel::a)
                           .silence (0.3)
                           .note (1.0, 5740.0)
                           .breath (0.5, -35.0)
                           .vowel (Vowel::o)
                           .note (1.0, 6170.0)
                           .silence (0.4)
                           .build();
    const int breathFrom = voice.at (1.5), breathTo = voice.at (1.75);

    struct Case
    {
        const char* name;
        int maxBlock;
        std::function<int (std::mt19937&)> nextBlock;
        bool activateAgain;
        const char* bypassPort; // the port that bypasses, and its value for "on"
        float bypassOn;
    } cases[] = {
        { "512 each", 512, [] (std::mt19937&) { return 512; }, false, vnk::params::bypass.id, 1.0f },
        { "0 to 1024 at random", 1024, [] (std::mt19937& r) { return (int) (r() % 1025); }, false,
          vnk::params::bypass.id, 1.0f },
        { "8192 each, activated again", 8192, [] (std::mt19937&) { return 8192; }, true, vnk::params::bypass.id, 1.0f },
        { "0 to 1024 at random, activated again", 1024, [] (std::mt19937& r) { return (int) (r() % 1025); }, true,
          vnk::params::bypass.id, 1.0f },
        { "host's bypass, 0 to 1024 at random", 1024, [] (std::mt19937& r) { return (int) (r() % 1025); }, false,
          "enabled", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BareLv2Host host (bundle, rate, c.maxBlock);
        host.activate();
        std::mt19937 random (11);
        const auto play = [&] (const std::vector<float>& in) {
            std::vector<float> out (in.size());
            for (size_t pos = 0; pos < in.size();)
            {
                const auto n = std::min<size_t> ((size_t) c.nextBlock (random), in.size() - pos);
                host.run (in.data() + pos, out.data() + pos, (int) n);
                pos += n;
            }
            return out;
        };

        auto in = voice.samples;
        const auto tuned = play (in);
        const int latency = host.latency();
        ASSERT_EQ (latency, 33712);
        EXPECT_LT (belowInput (in, tuned, latency, breathFrom, breathTo), -100.0) << "the breath between tuned notes";
        EXPECT_GT (belowInput (in, tuned, latency, voice.at (0.6), voice.at (1.1)), -40.0) << "the first note is tuned";

        if (c.activateAgain)
        {
            host.deactivate();
            host.activate();
        }
        host.control (c.bypassPort) = c.bypassOn;
        in.insert (in.end(), (size_t) latency, 0.0f);
        const auto bypassed = play (in);
        EXPECT_LT (belowInput (in, bypassed, latency, 0, voice.size()), -120.0) << "the bypassed pass";
        if (c.activateAgain)
        {
            EXPECT_EQ (olvanto::test::rmsDb (bypassed.data(), latency), -200.0)
                << "nothing of the pass before activation";
        }
    }
}

// Hosts send time:Position when the transport changes, not in every cycle. A phrase played after one
// message gives the plug-in the same note map, at the same timeline positions, as with a message in
// every cycle.
TEST (Lv2Transport, PositionLastsBetweenTheHostsMessages)
{
    const double rate = 48000.0;
    const auto voice = VoiceMaker (rate, 3)
                           .vowel (Vowel::e)
                           .silence (0.3)
                           .note (0.6, 5700.0)
                           .silence (0.2)
                           .note (0.6, 5900.0)
                           .silence (0.2)
                           .note (0.6, 6100.0)
                           .silence (1.0)
                           .build();
    const int64_t start = 96000;

    std::vector<int64_t> notes[2];
    for (int everyCycle = 0; everyCycle < 2; ++everyCycle)
    {
        BareLv2Host host (bundle, rate, 1000);
        host.activate();
        auto in = voice.samples;
        in.insert (in.end(), 40000, 0.0f);
        std::vector<float> out (1000);
        host.setTransport (true, start);
        for (size_t pos = 0; pos < in.size(); pos += 1000)
        {
            if (everyCycle == 1)
                host.setTransport (true, start + (int64_t) pos);
            host.run (in.data() + pos, out.data(), (int) std::min<size_t> (1000, in.size() - pos));
        }
        notes[everyCycle] = BareLv2Host::decode (host.store()).noteStarts;
    }

    ASSERT_EQ (notes[1].size(), 3u);
    EXPECT_EQ (notes[0], notes[1]);
    EXPECT_NEAR ((double) notes[1][0], (double) (start + voice.at (0.3)), 0.03 * rate);
}
