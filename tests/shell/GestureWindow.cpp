// A user fixing a note with the mouse and taking it back with the keyboard, in a real window on a
// display, with real X events from xdotool. The demo singer's phrase is captured through the
// processor; the plug-in's editor opens in a window as a host shows it; one note is dragged up a
// semitone with the mouse; the next pass of the phrase must put that note 100 cents higher in the
// output (measured from the audio, independently of the engine) and leave the others where they were;
// ctrl+Z from the keyboard must bring the old pitch back on the pass after.
//
// xdotool stands for the user. Run it on a display of its own: xvfb-run -a gesture_window
#include "shell/CreateEditor.h"
#include "shell/ScaledEditor.h"
#include "shell/TuneWindow.h"
#include "support/DisplayScenario.h"
#include "support/HostFixture.h"
#include "support/Signals.h"
#include "support/TempHome.h"

#include <Phrase.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

using namespace olvanto::test;

namespace
{
constexpr double rate = 48000.0;
const char* const title = "Olvanto gesture test";

// Waits until `done` (asked on the message thread) holds, for at most `seconds`, nudging the pointer
// every half second.
bool waitFor (const std::function<bool()>& done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    for (int polls = 1; std::chrono::steady_clock::now() < until; ++polls)
    {
        bool ok = false;
        onMessage ([&] { ok = done(); });
        if (ok)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        if (polls % 25 == 0)
            nudgePointer();
    }
    return false;
}

// The pitch of the output over a note's steady middle, frame by frame every 10 ms (NaN where the
// measurement finds no clear period).
std::vector<double> pitchTrack (const std::vector<float>& out, const vnk::TuneNote& n, int latency, double expected)
{
    std::vector<double> track;
    for (int64_t s = n.start + (int64_t) (0.12 * rate); s < n.end - (int64_t) (0.08 * rate); s += 480)
        track.push_back (measureCents (out, s + latency, expected, rate));
    return track;
}

// The median of b - a over the frames measured in both; NaN when fewer than half of them are.
double medianShift (const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> d;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::isfinite (a[i]) && std::isfinite (b[i]))
            d.push_back (b[i] - a[i]);
    if (d.empty() || d.size() * 2 < a.size())
        return std::nan ("");
    std::nth_element (d.begin(), d.begin() + (std::ptrdiff_t) (d.size() / 2), d.end());
    return d[d.size() / 2];
}

int scenario()
{
    TempHome home; // the window-size file stays out of the user's folder
    std::unique_ptr<Host> host;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
    TuneDisplay* view = nullptr;
    std::vector<float> song;
    std::vector<vnk::TuneNote> captured;
    vnk::TuneNote note;
    int latency = 0;

    const auto pass = [&] {
        std::vector<float> out;
        onMessage ([&] {
            host->playHead().timeInSamples = 0;
            out = host->runMono (song, 512, true);
            host->idle (512, 512); // the host stops: no play position for the view to follow
        });
        return out;
    };

    // Capture the phrase, in A minor, and play it once more through the captured map.
    onMessage ([&] {
        vnk::installEditor();
        host = std::make_unique<Host> (rate, 512);
        auto& proc = host->processor();
        for (const auto& [id, value] :
             { std::pair<const char*, float> { vnk::params::key.id, 9.0f }, { vnk::params::scale.id, 1.0f } })
            proc.parameterTree().getParameter (id)->setValueNotifyingHost (
                proc.parameterTree().getParameter (id)->convertTo0to1 (value));
        song = olvanto::phrase::synthesise (rate).samples;
        song.resize (song.size() + (size_t) (1.5 * rate), 0.0f);
        host->runMono (song, 512, true);
        captured = proc.noteMap().notes();
        latency = host->latency();
    });
    const auto before = pass();

    // The note to fix: the longest automatic one away from the phrase's ends.
    for (size_t i = 1; i + 1 < captured.size(); ++i)
        if (captured[i].state == vnk::TuneNote::automatic && captured[i].autoTarget > 0.0f
            && captured[i].end - captured[i].start > note.end - note.start)
            note = captured[i];
    if (note.end - note.start < (int64_t) (0.3 * rate))
    {
        std::printf ("FAIL: no note of the captured phrase is long enough (%zu notes)\n", captured.size());
        return 1;
    }
    std::printf ("%zu notes captured; dragging the one at %.2f s, %.0f cents\n", captured.size(),
                 (double) note.start / rate, note.autoTarget);

    // The editor in a window, its map showing the note.
    onMessage ([&] {
        editor.reset (host->processor().createEditor());
        auto& outer = dynamic_cast<vnk::ScaledEditor&> (*editor);
        view = &dynamic_cast<TuneWindow&> (outer.getInner()).mapView();
        view->setMap (true);
        view->viewState().viewport().setStart (std::max (0.0, (double) note.start / rate - 3.0));
        window = std::make_unique<HostWindow> (title);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (40, 40);
        window->setVisible (true);
    });
    if (! run ({ "timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", title }))
    {
        std::printf ("FAIL: the window did not show\n");
        return 1;
    }

    // Where the note is on the screen once the view has painted (its lanes centre on what it shows).
    juce::Point<int> at;
    float semitone = 0.0f;
    // Settled: the same centre for 300 ms, several of the view's ticks even on a busy machine.
    float lastMid = -1.0f;
    int stillPolls = 0;
    const bool settled = waitFor (
        [&] {
            const float mid = view->viewState().viewport().pitchMid();
            stillPolls = mid > 0.0f && mid == lastMid ? stillPolls + 1 : 0;
            lastMid = mid;
            return stillPolls >= 15;
        },
        15.0);
    onMessage ([&] {
        const auto& port = view->viewState().viewport();
        const juce::Point<float> local { port.xOfTime ((double) (note.start + note.end) * 0.5 / rate),
                                         port.yOfPitch (vnk::shownPitch (note)) };
        at = view->localPointToGlobal (local).roundToInt();
        semitone = port.semitoneHeight();
    });
    if (! settled)
        std::printf ("the view's centre had not settled\n");

    // Drag it up one semitone with the mouse.
    const auto move = [] (juce::Point<int> p) {
        return run ({ "xdotool", "mousemove", "--sync", juce::String (p.x), juce::String (p.y) });
    };
    const int up = juce::roundToInt (semitone);
    const bool ok = move (at) && run ({ "xdotool", "mousedown", "1" }) && move (at.translated (0, -up / 3))
                    && move (at.translated (0, -2 * up / 3)) && move (at.translated (0, -up))
                    && run ({ "xdotool", "mouseup", "1" });
    const auto moved = [&] // and the view's next tick has lit UNDO
    {
        vnk::TuneNote n;
        return host->processor().noteMap().noteById (note.id, n) && n.state == vnk::TuneNote::manual
               && view->controls().button (vnk::MapControls::Control::undo).isEnabled();
    };
    if (! ok || ! waitFor (moved, 15.0))
    {
        std::printf ("FAIL: the drag did not move the note\n");
        return 1;
    }
    vnk::TuneNote dragged;
    onMessage ([&] { host->processor().noteMap().noteById (note.id, dragged); });
    std::printf ("the note is now manual at %.0f cents\n", dragged.manualTarget);
    const juce::File pictures (OLVANTO_TEST_OUTPUT);
    pictures.createDirectory();
    run ({ "import", "-window", "root", pictures.getChildFile ("gesture-window.png").getFullPathName() });
    const auto after = pass();

    // Take it back with the keyboard.
    const auto restored = [&] {
        vnk::TuneNote n;
        return host->processor().noteMap().noteById (note.id, n) && n.state == vnk::TuneNote::automatic;
    };
    // not a parameter: xdotool's command
    if (! run ({ "xdotool", "key", "ctrl+z" }) || ! waitFor (restored, 15.0))
    {
        std::printf ("FAIL: ctrl+Z did not bring the note back\n");
        return 1;
    }
    const auto undone = pass();

    // Listen with numbers: every note's pitch shift from the pass before the drag.
    int failures = 0;
    if (dragged.manualTarget != note.autoTarget + 100.0f)
    {
        std::printf ("FAIL: the note went to %.0f cents, not one semitone above %.0f\n", dragged.manualTarget,
                     note.autoTarget);
        ++failures;
    }
    for (const auto& n : captured)
    {
        if (n.end - n.start < (int64_t) (0.25 * rate) || vnk::shownPitch (n) <= 0.0f)
            continue; // too short for a steady middle, or left uncorrected
        const bool isDragged = n.start == note.start;
        const double expected = vnk::shownPitch (n);
        const auto a = pitchTrack (before, n, latency, expected);
        const double shifted = medianShift (a, pitchTrack (after, n, latency, expected + (isDragged ? 100.0 : 0.0)));
        const double back = medianShift (a, pitchTrack (undone, n, latency, expected));
        const double want = isDragged ? 100.0 : 0.0;
        const bool good = std::abs (shifted - want) <= 5.0 && std::abs (back) <= 5.0;
        std::printf ("%s note at %6.2f s, %5.0f ct: %+7.1f ct after the drag, %+6.1f ct after ctrl+Z%s\n",
                     isDragged ? "dragged" : "other  ", (double) n.start / rate, expected, shifted, back,
                     good ? "" : "   <- FAIL");
        failures += good ? 0 : 1;
    }

    onMessage ([&] {
        window.reset();
        editor.reset();
        host.reset();
    });
    std::printf (failures == 0 ? "the dragged note moved up a semitone and came back\n" : "FAIL\n");
    return failures == 0 ? 0 : 1;
}

struct App : ScenarioApp
{
    App() : ScenarioApp (title, scenario) {}
};
} // namespace

START_JUCE_APPLICATION (App)
