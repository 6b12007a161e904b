// The built VST3 hosted by JUCE with its editor in the host's window, as a JUCE-based host shows it
// (the plug-in's window embedded in the host's): a click in the note map and the space key, as real X
// events from xdotool, must reach the map view through the host's window, so that space starts the
// playback of what was captured and stops it again. Nothing of Olvanto's code is linked in: the
// plug-in is only heard. Run it on a display of its own: xvfb-run -a hosted_keys
#include "support/DisplayScenario.h"

#include <Phrase.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace
{
using olvanto::test::nudgePointer;
using olvanto::test::onMessage;
using olvanto::test::run;

constexpr double rate = 48000.0;
constexpr int block = 512;
const char* const title = "Olvanto hosted keys test";

// The window that has the X keyboard focus.
juce::String focusWindow()
{
    juce::String id;
    run ({ "xdotool", "getwindowfocus", "-f" }, &id);
    return id;
}

struct Head : juce::AudioPlayHead
{
    int64_t time = 0;
    bool playing = true;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (time);
        info.setIsPlaying (playing);
        return info;
    }
};

std::unique_ptr<juce::AudioPluginInstance> retired; // the plug-in, once the scenario is done with it

int scenario()
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<olvanto::test::HostWindow> window;
    juce::AudioPluginFormatManager formats;
    Head head;

    // Plays `input` (silence when empty, for `seconds`) through the plug-in and returns the output's
    // level in dB.
    const auto play = [&] (const std::vector<float>& input, double seconds) {
        double sum = 0.0;
        int64_t count = 0;
        onMessage ([&] {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            const auto total = input.empty() ? (int64_t) (seconds * rate) : (int64_t) input.size();
            for (int64_t at = 0; at < total; at += block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (ch, i, at + i < (int64_t) input.size() ? input[(size_t) (at + i)] : 0.0f);
                plugin->processBlock (buffer, midi);
                if (head.playing)
                    head.time += block;
                for (int i = 0; i < block; ++i)
                    sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
                count += block;
            }
        });
        return 10.0 * std::log10 (std::max (1e-20, sum / (double) std::max<int64_t> (1, count)));
    };

    onMessage ([&] {
        formats.addDefaultFormats();
        juce::OwnedArray<juce::PluginDescription> types;
        juce::VST3PluginFormat vst3;
        // Olvanto.vst3/Contents/x86_64-linux/Olvanto.so -> Olvanto.vst3
        const auto bundle =
            juce::File (OLVANTO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
        vst3.findAllTypesForFile (types, bundle.getFullPathName());
        juce::String error;
        if (! types.isEmpty())
            plugin = formats.createPluginInstance (*types[0], rate, block, error);
        if (plugin == nullptr)
        {
            std::printf ("%d types found in %s: %s\n", types.size(), OLVANTO_VST3_BINARY, error.toRawUTF8());
            return;
        }
        plugin->setPlayHead (&head);
        plugin->setPlayConfigDetails (2, 2, rate, block);
        plugin->prepareToPlay (rate, block);
    });
    if (plugin == nullptr)
    {
        std::printf ("FAIL: the VST3 did not load\n");
        return 1;
    }

    // The host plays the phrase (and a tail for the last notes to be captured), then stops.
    auto phrase = olvanto::phrase::synthesise (rate).samples;
    phrase.resize (phrase.size() + (size_t) (1.5 * rate), 0.0f);
    play (phrase, 0.0);
    head.playing = false;
    const double stopped = play ({}, 1.0);

    // Its editor in the host's window.
    onMessage ([&] {
        editor.reset (plugin->createEditorIfNeeded());
        if (editor == nullptr)
            return;
        window = std::make_unique<olvanto::test::HostWindow> (title);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (40, 40);
        window->setVisible (true);
    });
    if (editor == nullptr
        || ! run ({ "timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", title }))
    {
        std::printf ("FAIL: the editor's window did not show\n");
        return 1;
    }

    // A click in the map's plot near its start (the editor at 100 %: a 26 px strip above the panel,
    // the map view at (192, 50) in the panel and its plot at (38, 30) in the view), then space.
    juce::Point<int> at;
    onMessage ([&] { at = editor->localPointToGlobal (juce::Point<int> (192 + 38 + 40, 26 + 50 + 30 + 6)); });
    // not a parameter: xdotool's command
    const auto key = [] (const char* name) { return run ({ "xdotool", "key", name }); };
    // The output's level once it has become loud (or quiet), waiting for the key to reach the
    // plug-in and for what was playing to leave it, for at most 30 s of wall time (a sanitized build
    // on a loaded machine takes a while to play a quarter of a second), the pointer nudged meanwhile.
    const auto levelOnce = [&] (bool loud) {
        double level = loud ? -200.0 : 0.0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        for (int plays = 1; (loud ? level < -50.0 : level > -90.0) && std::chrono::steady_clock::now() < giveUp;
             ++plays)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            level = play ({}, 0.25);
            if (plays % 4 == 0)
                nudgePointer();
        }
        return level;
    };
    // The click moves the keyboard focus from the host's window into the plug-in's: the keys go there.
    const auto hostFocus = focusWindow();
    bool clicked = run ({ "xdotool", "mousemove", "--sync", juce::String (at.x), juce::String (at.y) })
                   && run ({ "xdotool", "click", "1" });
    const auto focusDeadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    for (int tries = 1; clicked && focusWindow() == hostFocus; ++tries)
    {
        if (std::chrono::steady_clock::now() > focusDeadline)
        {
            std::printf ("the keyboard focus stayed in the host's window 30 s after the click\n");
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        if (tries % 10 == 0)
            nudgePointer();
    }
    const double playing = clicked && key ("space") ? levelOnce (true) : -200.0;

    // Space again stops it: after a latency, silence.
    const double stoppedAgain = key ("space") ? levelOnce (false) : 0.0;

    std::printf ("output level stopped %.1f dB, after space %.1f dB, after space again %.1f dB\n", stopped, playing,
                 stoppedAgain);
    // The plug-in is destroyed once the event loop has stopped (App::shutdown): JUCE 7's VST3 host
    // calls the plug-in's display handlers through a run loop that goes with the last plug-in, and a
    // pass of the event loop may still call a handler it collected before the plug-in went.
    onMessage ([&] {
        window.reset();
        editor.reset();
        plugin->setPlayHead (nullptr);
        retired = std::move (plugin);
    });
    const bool ok = stopped < -90.0 && playing > -50.0 && stoppedAgain < -90.0;
    std::printf (ok ? "the host's window passed the keys to the map view\n" : "FAIL\n");
    return ok ? 0 : 1;
}

struct App : olvanto::test::ScenarioApp
{
    App() : ScenarioApp (title, scenario) {}
    void shutdown() override
    {
        ScenarioApp::shutdown();
        retired.reset();
    }
};
} // namespace

START_JUCE_APPLICATION (App)
