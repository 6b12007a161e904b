// The built plug-ins driven the way Ardour 7 drives a plug-in with latency, as measured in Ardour: a
// bounce reports the position of the input it hands over; playing and exporting start with a pre-roll
// of twice the latency and then report the position of the plug-in's output, handing over the track
// one latency ahead of it (playing from where the transport stood, which loses the latency after it;
// exporting from one latency before it). The LV2 build hears this through time:Position (a pre-roll
// before the session's start as a stopped transport at negative frames), the VST3 build through JUCE's
// VST3 wrapper (which turns negative positions into 0). Either way the note map holds the phrase's
// notes where they lie in the session, and a bounce followed by a play leaves one copy.
#include "BareLv2Host.h"
#include "support/Voice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using namespace olvanto::hosting;
using olvanto::test::VoiceMaker;
using olvanto::test::Vowel;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 33712;
constexpr int preRoll = 67584; // Ardour's: twice the latency, in whole cycles of 1024

// A take on a track, `takeAt` samples into the session.
struct Session
{
    olvanto::test::Voice voice = VoiceMaker (rate, 5)
                                     .vowel (Vowel::a)
                                     .silence (0.3)
                                     .note (0.6, 5700.0)
                                     .silence (0.2)
                                     .note (0.6, 5900.0)
                                     .silence (0.2)
                                     .note (0.6, 6100.0)
                                     .silence (0.5)
                                     .build();
    int64_t takeAt = 48000;
    int64_t end() const { return takeAt + voice.size(); }
    std::vector<int64_t> sung() const
    {
        return { takeAt + voice.at (0.3), takeAt + voice.at (1.1), takeAt + voice.at (1.9) };
    }
    float at (int64_t t) const { return t >= takeAt && t < end() ? voice.samples[(size_t) (t - takeAt)] : 0.0f; }
};

// One cycle as the plug-in gets it: the transport, and where on the timeline its input comes from
// (-1: silence).
struct Cycle
{
    bool playing;
    int64_t reported, input;
    int length;
};

// A bounce of the take: the input's own positions, in chunks of 8192, one latency past its end.
std::vector<Cycle> bounce (const Session& s)
{
    std::vector<Cycle> cycles;
    for (int64_t t = s.takeAt; t < s.end() + latency; t += 8192)
        cycles.push_back ({ true, t, t, 8192 });
    return cycles;
}

// Playing (from the session's start) or exporting (from the take's): standing there, the pre-roll
// (stopped while before the session's start through LV2, playing through VST3), then the track one
// latency ahead of the reported position; a play hands over silence until the point where it stood.
std::vector<Cycle> roll (const Session& s, bool exporting, bool vst3)
{
    const int64_t from = exporting ? s.takeAt : 0;
    std::vector<Cycle> cycles;
    for (int i = 0; i < 4; ++i)
        cycles.push_back ({ false, from, -1, 1024 });
    for (int64_t t = from - preRoll; t < s.end() + 24000; t += 1024)
        cycles.push_back ({ vst3 || t >= 0, t, exporting || t >= from ? t + latency : -1, 1024 });
    return cycles;
}

void fill (juce::AudioBuffer<float>& buffer, const Session& s, const Cycle& c)
{
    buffer.setSize (2, c.length, false, false, true);
    for (int i = 0; i < c.length; ++i)
        buffer.setSample (0, i, c.input < 0 ? 0.0f : s.at (c.input + i));
    buffer.copyFrom (1, 0, buffer, 0, 0, c.length);
}

// The LV2 build in a bare host that sends time:Position when the transport does not go on as before.
struct Lv2Player
{
    BareLv2Host host { juce::File (OLVANTO_LV2_BUNDLE), rate, 8192 };
    bool sent = false, playing = false;
    int64_t next = 0;

    Lv2Player() { host.activate(); }

    void run (const Session& s, const std::vector<Cycle>& cycles)
    {
        juce::AudioBuffer<float> buffer;
        std::vector<float> out (8192);
        for (const auto& c : cycles)
        {
            if (! sent || c.playing != playing || c.reported != next)
                host.setTransport (c.playing, c.reported);
            sent = true;
            playing = c.playing;
            next = c.reported + (c.playing ? c.length : 0);
            fill (buffer, s, c);
            host.run (buffer.getReadPointer (0), out.data(), c.length);
        }
    }

    std::vector<int64_t> notes() { return BareLv2Host::decode (host.store()).noteStarts; }
};

// The VST3 build through JUCE's VST3 hosting, with a play head that reports what Ardour reports.
struct Vst3Player : juce::AudioPlayHead
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    PositionInfo position;

    Vst3Player()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::File (OLVANTO_VST3_BINARY)
                                               .getParentDirectory()
                                               .getParentDirectory()
                                               .getParentDirectory()
                                               .getFullPathName());
        if (types.isEmpty())
            return;
        juce::String error;
        plugin = format.createInstanceFromDescription (*types[0], rate, 8192, error);
        if (plugin == nullptr)
            return;
        plugin->setPlayConfigDetails (2, 2, rate, 8192);
        plugin->setPlayHead (this);
        plugin->prepareToPlay (rate, 8192);
    }

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void run (const Session& s, const std::vector<Cycle>& cycles)
    {
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        for (const auto& c : cycles)
        {
            position.setIsPlaying (c.playing);
            position.setTimeInSamples (c.reported);
            fill (buffer, s, c);
            plugin->processBlock (buffer, midi);
        }
    }

    std::vector<int64_t> notes()
    {
        // JUCE's VST3 hosting wraps the plug-in's own state in XML of its own.
        juce::MemoryBlock state, component;
        plugin->getStateInformation (state);
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
            if (auto* element = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (element->getAllSubText());
        return readSavedState (component).noteStarts;
    }
};

template <typename Player>
void checkEveryWayAgrees (bool vst3)
{
    const Session s;
    const auto notesAfter = [&s] (std::initializer_list<std::vector<Cycle>> passes) {
        Player p;
        for (const auto& cycles : passes)
            p.run (s, cycles);
        return p.notes();
    };
    const auto bounced = notesAfter ({ bounce (s) });
    const auto played = notesAfter ({ roll (s, false, vst3) });
    const auto exported = notesAfter ({ roll (s, true, vst3) });
    const auto both = notesAfter ({ bounce (s), roll (s, false, vst3) });

    const auto sung = s.sung();
    ASSERT_EQ (bounced.size(), sung.size());
    ASSERT_EQ (played.size(), sung.size());
    ASSERT_EQ (exported.size(), sung.size());
    EXPECT_EQ (both.size(), sung.size()) << "a bounce and a play leave one copy of the take";
    for (size_t i = 0; i < sung.size(); ++i)
    {
        EXPECT_NEAR ((double) bounced[i], (double) sung[i], 0.03 * rate) << "note " << i;
        EXPECT_NEAR ((double) played[i], (double) bounced[i], 0.01 * rate) << "note " << i;
        EXPECT_NEAR ((double) exported[i], (double) bounced[i], 0.01 * rate) << "note " << i;
    }
}
} // namespace

TEST (ArdourTransport, Lv2NotesSitWhereTheyWereSungWhenPlayedExportedOrBounced)
{
    checkEveryWayAgrees<Lv2Player> (false);
}

TEST (ArdourTransport, Vst3NotesSitWhereTheyWereSungWhenPlayedExportedOrBounced)
{
    Vst3Player probe;
    ASSERT_NE (probe.plugin, nullptr);
    checkEveryWayAgrees<Vst3Player> (true);
}
