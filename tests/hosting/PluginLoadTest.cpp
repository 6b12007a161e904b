// The built VST3 and LV2 bundles, loaded through JUCE's plug-in hosting: the host sees Olvanto, its
// version, its seven parameters and its latency, processes audio through it, and saves and restores its state.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Loaded
{
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& fileOrId,
                                                 double rate, int block)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, fileOrId);
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, block, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// The LV2 host looks only in fixed folders under the home directory, so the bundle goes into a
// temporary home for the test's lifetime.
struct TemporaryLv2Home
{
    juce::TemporaryFile home;
    juce::String previous;

    TemporaryLv2Home()
    {
        previous = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        home.getFile().createDirectory();
        const auto bundle = juce::File (OLVANTO_LV2_BUNDLE);
        const auto target = home.getFile().getChildFile (".lv2").getChildFile (bundle.getFileName());
        target.getParentDirectory().createDirectory();
        bundle.copyDirectoryTo (target);
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryLv2Home()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        home.getFile().deleteRecursively();
    }
};

void checkInstance (juce::AudioPluginInstance& plugin, int hostParameters)
{
    const double rate = 48000.0;
    const int block = 512;
    EXPECT_EQ (plugin.getName(), "Olvanto");

    // Olvanto's parameters, and those the host adds of its own (JUCE's LV2 host one for the enabled port;
    // the VST3 wrapper adds no bypass, as the plug-in's Bypass is the host's); an LV2 host lists them in
    // an order of its own.
    const auto& params = plugin.getParameters();
    juce::StringArray seen;
    for (auto* p : params)
        seen.add (p->getName (64));
    const juce::StringArray names { "Bypass",    "Key",     "Scale",   "Amount", "Vibrato", "Max Shift", "Keep Outside",
                                    "Reference", "Note C",  "Note C#", "Note D", "Note D#", "Note E",    "Note F",
                                    "Note F#",   "Note G",  "Note G#", "Note A", "Note A#", "Note B",    "Speed",
                                    "Transpose", "Formant", "Mix",     "Mode" };
    for (const auto& name : names)
        EXPECT_TRUE (seen.contains (name)) << name;
    EXPECT_EQ (params.size(), names.size() + hostParameters);
    auto param = [&] (const char* name) { return params[seen.indexOf (name)]; };

    plugin.setPlayConfigDetails (2, 2, rate, block);
    plugin.prepareToPlay (rate, block);

    // a tone goes in; silence comes out for one latency, then the tone
    const int expectedLatency = 33712;
    const int total = expectedLatency + 24000;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int pos = 0; pos < total; pos += block)
    {
        // the plug-in reports its latency once prepared; the host hears of it on its message thread
        juce::MessageManager::getInstance()->runDispatchLoopUntil (pos == 0 ? 50 : 0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, 0.4f * (float) std::sin (2.0 * M_PI * 220.0 * (pos + i) / rate));
        plugin.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    const int latency = plugin.getLatencySamples();
    EXPECT_EQ (latency, expectedLatency);
    float early = 0.0f, late = 0.0f;
    for (int i = 0; i < latency - block; ++i)
        early = std::max (early, std::abs (out[(size_t) i]));
    for (int i = latency + 4000; i < total; ++i)
        late = std::max (late, std::abs (out[(size_t) i]));
    EXPECT_LT (early, 1e-6f);
    EXPECT_GT (late, 0.2f);
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));

    // state: change two parameters, save, change them back, restore
    auto* amount = param ("Amount");
    auto* key = param ("Key");
    amount->setValueNotifyingHost (0.25f);
    key->setValueNotifyingHost (9.0f / 11.0f); // "A"
    plugin.processBlock (buffer, midi);
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    amount->setValueNotifyingHost (1.0f);
    key->setValueNotifyingHost (0.0f);
    plugin.processBlock (buffer, midi);
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    // an LV2 host learns restored values from the plug-in's messages during the next blocks
    for (int i = 0; i < 2; ++i)
    {
        plugin.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    EXPECT_NEAR (amount->getValue(), 0.25f, 1e-4f);
    EXPECT_NEAR (key->getValue(), 9.0f / 11.0f, 1e-4f);
    plugin.releaseResources();
}
} // namespace

TEST (HostedPlugin, Vst3LoadsProcessesAndRestores)
{
    // Olvanto.vst3/Contents/x86_64-linux/Olvanto.so -> Olvanto.vst3
    const auto bundle = juce::File (OLVANTO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    juce::VST3PluginFormat format;
    auto plugin = load (format, bundle.getFullPathName(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr) << "could not load " << bundle.getFullPathName();
    checkInstance (*plugin, 0);
}

TEST (HostedPlugin, Lv2LoadsByUriProcessesAndRestores)
{
    TemporaryLv2Home home;
    juce::LV2PluginFormat format;
    auto plugin = load (format, OLVANTO_LV2_URI, 48000.0, 512);
    ASSERT_NE (plugin, nullptr) << "could not find " << OLVANTO_LV2_URI;
    checkInstance (*plugin, 1);
}

// The version set in CMake is the one hosts see: in the VST3's class info and in the LV2's description.
TEST (HostedPlugin, ReportsTheProjectVersion)
{
    const auto vst3 = juce::File (OLVANTO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, vst3.getFullPathName());
    ASSERT_FALSE (types.isEmpty());
    EXPECT_EQ (types[0]->version, OLVANTO_VERSION);

    const auto ttl = juce::File (OLVANTO_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_TRUE (ttl.contains ("doap:revision \"" OLVANTO_VERSION "\"")) << ttl;
}
