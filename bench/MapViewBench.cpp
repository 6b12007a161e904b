// The note map view's painting with a full session: 8000 notes over 40 minutes (some edited, ignored
// or split) and both curves voiced all along. A paint of the small view and of a large one showing
// 8 s (the default), 120 s, any span from a second to three hours and the whole session, the small
// view repainted inside the editor, the live history while a phrase plays, a tick of the 33 ms timer
// when nothing changed (at 8 s and at long spans), which should paint nothing at all, the same two
// with a scale file's lanes, and the steps of a note drag across the session.
#include "Session.h"
#include "mapview/TuneDisplay.h"
#include "shell/BigMapWindow.h"
#include "shell/TuneWindow.h"
#include "support/ProcessorProbe.h"

#include <Phrase.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

// JUCE's GUI for the whole run. It is never shut down: the process ends first, so JUCE's singletons
// never outlive the pools they were made from during exit.
void startGui()
{
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

struct Fixture
{
    Fixture (int width, int height, double span)
    {
        startGui();
        static auto* shared = [] // one session for every benchmark, built once
        {
            auto* p = new TuneProcessor();
            olvanto::bench::fillSession (*p);
            return p;
        }();
        proc = shared;
        view = std::make_unique<TuneDisplay> (*shared);
        view->setBounds (0, 0, width, height);
        view->viewState().viewport().setStart (1200.0);
        view->viewState().viewport().setSpan (span);
        view->viewState().selection().setPrimary (proc->noteMap().noteIdAt ((int64_t) (1202.1 * rate)));
        view->viewState().setCursor (1203.0);
        view->syncSel();
        // Over a backdrop image, as in the editor: the panel has drawn it there before the view paints.
        backdrop = juce::Image (juce::Image::ARGB, width, height, false);
        {
            juce::Graphics bg (backdrop);
            bg.setGradientFill ({ juce::Colour (0xff09111a), 0.0f, 0.0f, juce::Colour (0xff15122a), (float) width,
                                  (float) height, false });
            bg.fillAll();
        }
        view->setBackdropPixels ([this] { return std::pair { backdrop, juce::Point<int>() }; });
        image = backdrop.createCopy();
    }

    void paint()
    {
        juce::Graphics g (image);
        view->paintEntireComponent (g, true);
    }

    TuneProcessor* proc = nullptr;
    std::unique_ptr<TuneDisplay> view;
    juce::Image backdrop, image;
};

// With OLVANTO_BENCH_PICTURES set to a folder, the first paint of each benchmark is written there.
void keepPicture (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("OLVANTO_BENCH_PICTURES", {});
    if (folder.isEmpty())
        return;
    juce::File (folder).createDirectory();
    juce::FileOutputStream out (juce::File (folder).getChildFile (name + ".png"));
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Showing `span` seconds from 20:00, the session's middle, or from its start.
void paintView (benchmark::State& state, int width, int height, double span, bool fromStart = false)
{
    Fixture f (width, height, span);
    if (fromStart)
        f.view->viewState().viewport().setStart (0.0);
    f.paint();
    keepPicture (f.image, "map-" + juce::String (width) + "x" + juce::String (height) + "-" + juce::String (span) + "s"
                              + (fromStart ? "-from-0" : ""));
    for (auto _ : state)
        f.paint();
}
} // namespace

static void MapView_Paint620x250 (benchmark::State& state)
{
    paintView (state, 620, 250, 8.0);
}
BENCHMARK (MapView_Paint620x250)->Unit (benchmark::kMillisecond);

static void MapView_Paint620x250Span120s (benchmark::State& state)
{
    paintView (state, 620, 250, 120.0);
}
BENCHMARK (MapView_Paint620x250Span120s)->Unit (benchmark::kMillisecond);

static void MapView_Paint1600x900 (benchmark::State& state)
{
    paintView (state, 1600, 900, 8.0);
}
BENCHMARK (MapView_Paint1600x900)->Unit (benchmark::kMillisecond);

static void MapView_Paint1600x900Span120s (benchmark::State& state)
{
    paintView (state, 1600, 900, 120.0);
}
BENCHMARK (MapView_Paint1600x900Span120s)->Unit (benchmark::kMillisecond);

// Any span from a second to three hours, from the session's middle: beyond 20 minutes part of the
// plot is past the session's end.
static void everySpan (benchmark::internal::Benchmark* b)
{
    for (const int seconds : { 1, 8, 120, 600, 2400, 10800 })
        b->Arg (seconds);
}

static void MapView_Paint1600x900AtSpan (benchmark::State& state)
{
    paintView (state, 1600, 900, (double) state.range (0));
}
BENCHMARK (MapView_Paint1600x900AtSpan)->Apply (everySpan)->Unit (benchmark::kMillisecond);

// The whole session (40 minutes) across the plot: every pixel column holds notes and curves.
static void MapView_Paint1600x900WholeSession (benchmark::State& state)
{
    paintView (state, 1600, 900, 2400.0, true);
}
BENCHMARK (MapView_Paint1600x900WholeSession)->Unit (benchmark::kMillisecond);

// What a whole repaint of the small view costs inside the editor: the panel's backdrop behind it, the
// view and its buttons, as on every tick while notes are being captured.
static void MapView_RepaintInEditor (benchmark::State& state)
{
    Fixture f (620, 250, 8.0); // builds the session
    auto window = TuneWindow::create (*f.proc);
    window->setVisible (true);
    auto& map = window->mapView();
    map.viewState().viewport().setStart (1200.0);
    juce::Image image (juce::Image::ARGB, window->getWidth(), window->getHeight(), true);
    const auto paint = [&] (juce::Rectangle<int> area) {
        juce::Graphics g (image);
        g.reduceClipRegion (area);
        window->paintEntireComponent (g, true);
    };
    paint (window->getLocalBounds());
    for (auto _ : state)
        paint (map.getBoundsInParent());
}
BENCHMARK (MapView_RepaintInEditor)->Unit (benchmark::kMillisecond);

// LIVE mode, 7 s into the demo singer's phrase: four curves of 1200 frames.
static void MapView_PaintLive1600x900 (benchmark::State& state)
{
    startGui();
    TuneProcessor proc;
    proc.setRateAndBufferSizeDetails (rate, 512);
    proc.prepareToPlay (rate, 512);
    auto phrase = olvanto::phrase::synthesise (rate);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (size_t at = 0; at + 512 <= (size_t) (7.0 * rate); at += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, phrase.samples.data() + at, 512);
        proc.processBlock (block, midi);
    }
    TuneDisplay view (proc);
    view.setMap (false);
    view.setBounds (0, 0, 1600, 900);
    juce::Image image (juce::Image::ARGB, 1600, 900, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        view.paintEntireComponent (g, true);
    }
}
BENCHMARK (MapView_PaintLive1600x900)->Unit (benchmark::kMillisecond);

// The 33 ms tick with the host stopped and nothing edited: it copies and compares, and paints nothing.
static void MapView_TickUnchanged (benchmark::State& state)
{
    Fixture f (1600, 900, (double) state.range (0));
    f.paint();
    f.view->timerCallback();
    for (auto _ : state)
        f.view->timerCallback();
    if (! f.view->lastRepaint().isEmpty())
        state.SkipWithError ("an unchanged view asked to be repainted");
}
BENCHMARK (MapView_TickUnchanged)->Arg (8)->Arg (2400)->Arg (10800)->Unit (benchmark::kMicrosecond);

// With a scale file of n equal steps an octave the lanes are its pitches: a paint of the small view,
// and the tick that finds nothing changed, which copies the targets and compares them.
namespace
{
struct ScaleFileLoaded
{
    ScaleFileLoaded (TuneProcessor& p, int steps) : proc (p)
    {
        juce::String scl = "! equal\n" + juce::String (steps) + " equal steps\n" + juce::String (steps) + "\n";
        for (int i = 1; i < steps; ++i)
            scl << juce::String (1200.0 * i / steps, 5) << "\n";
        loaded = proc.loadScaleFile (scl + "2/1\n").isEmpty();
    }
    ~ScaleFileLoaded() { proc.clearScaleFile(); }
    TuneProcessor& proc;
    bool loaded = false;
};
} // namespace

static void MapView_Paint620x250ScaleFile (benchmark::State& state)
{
    Fixture f (620, 250, 8.0);
    ScaleFileLoaded file (*f.proc, (int) state.range (0));
    if (! file.loaded)
        state.SkipWithError ("the scale file was refused");
    f.paint();
    for (auto _ : state)
        f.paint();
}
BENCHMARK (MapView_Paint620x250ScaleFile)->Arg (19)->Arg (1024)->Unit (benchmark::kMillisecond);

static void MapView_TickUnchangedScaleFile (benchmark::State& state)
{
    Fixture f (1600, 900, 8.0);
    ScaleFileLoaded file (*f.proc, (int) state.range (0));
    f.paint();
    f.view->timerCallback();
    for (auto _ : state)
        f.view->timerCallback();
    if (! file.loaded || ! f.view->lastRepaint().isEmpty())
        state.SkipWithError ("the scale file was refused, or an unchanged view asked to be repainted");
}
BENCHMARK (MapView_TickUnchangedScaleFile)->Arg (19)->Arg (1024)->Unit (benchmark::kMicrosecond);

//==============================================================================
namespace
{
// What a mouse source delivers for a press at `down` and a drag to `at` (left button).
juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at, juce::Point<float> down)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now, 1,
                             at != down);
}

// How long another thread waits for the map's lock while the message thread works: a thread that, like
// the audio thread, takes the lock briefly (a note lookup) every 20 microseconds and times each time.
// A machine shared with other work now and then stops a thread for milliseconds, also one holding the
// lock, so the high percentiles tell the lock's own cost and the longest wait tells the machine.
struct LockProbe
{
    explicit LockProbe (TuneProcessor& p) : proc (p)
    {
        waits.resize (1 << 22);
        thread = std::thread ([this] { run(); });
    }
    ~LockProbe() { stop(); }
    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }
    void run()
    {
        vnk::TuneNote n;
        while (! done.load() && count < waits.size())
        {
            const auto t0 = std::chrono::steady_clock::now();
            proc.noteMap().noteById (1, n);
            const auto t1 = std::chrono::steady_clock::now();
            waits[count++] = (float) std::chrono::duration<double, std::micro> (t1 - t0).count();
            while (std::chrono::steady_clock::now() - t1 < std::chrono::microseconds (20))
            {}
        }
    }
    // The wait below which a share `q` of the probes stayed.
    double percentile (double q)
    {
        stop();
        if (count == 0)
            return 0.0;
        const auto k = std::min (count - 1, (size_t) (q * (double) count));
        std::nth_element (waits.begin(), waits.begin() + (std::ptrdiff_t) k, waits.begin() + (std::ptrdiff_t) count);
        return waits[k];
    }

    TuneProcessor& proc;
    std::vector<float> waits;
    size_t count = 0;
    std::atomic<bool> done { false };
    std::thread thread;
};
} // namespace

// A note drag over the full 8000-note session, as the mouse moves: every event of the drag moves the
// dragged notes to the next semitone (up four and back down, then again), through the view's own
// handler with its edit (editNote for one note, editNotes for a group), the selection's sync and the
// tone. range(0) is the number of notes dragged together: one, a rubber band across a 120 s view, or
// every note of the map; 0 drags a rubber band over empty plot instead, which edits nothing (for the
// lock waits the machine gives anyway). Also reports how long another thread waited for the map's lock,
// and how long the undo of the whole drag took.
static void MapView_DragStep (benchmark::State& state)
{
    Fixture f (1600, 900, 120.0);
    auto& view = *f.view;
    auto& proc = *f.proc;
    vnk::ProcessorProbe::undoStack (proc).clear();
    vnk::ProcessorProbe::redoStack (proc).clear();

    const auto notes = proc.noteMap().notes();
    const auto first = (size_t) (1200.0 / 0.3); // the note at 1200 s, the view's start
    const auto count = (size_t) state.range (0);
    std::vector<int64_t> group;
    for (size_t i = 0; i < count; ++i)
        group.push_back (notes[(first + i) % notes.size()].id);
    const auto& pressed = notes[first];
    view.viewState().selection().set (count > 0 ? pressed.id : -1, count > 1 ? group : std::vector<int64_t> {});
    view.syncSel();
    const float pitch = vnk::shownPitch (pressed) > 0.0f ? vnk::shownPitch (pressed) : pressed.sung;
    view.viewState().viewport().setPitchMid (pitch);
    juce::Point<float> down { view.viewState().viewport().xOfTime ((double) (pressed.start + pressed.end) * 0.5 / rate),
                              view.viewState().viewport().yOfPitch (pitch) };
    vnk::TuneNote hit;
    for (float y = 32.0f; count == 0 && view.gestures().noteAt (down, hit) >= 0 && y < 800.0f; y += 3.0f)
        down.y = y; // above or below every note there
    view.mouseDown (mouseEvent (view, down, down));
    using Drag = vnk::MapGestures::Drag;
    if (view.gestures().drag() != (count == 0 ? Drag::band : Drag::notes)
        || view.gestures().dragOrigins().size() != count)
        state.SkipWithError ("the press did not pick up the notes");

    const int path[] = { 1, 2, 3, 4, 3, 2, 1, 0 };
    size_t step = 0;
    LockProbe probe (proc);
    for (auto _ : state)
    {
        const float dy = -(float) path[step++ % 8] * view.viewState().viewport().semitoneHeight();
        view.mouseDrag (mouseEvent (view, down.translated (0.0f, dy), down));
        // The next event comes a little later, as a mouse's do, so the lock is held as often as in use.
        state.PauseTiming();
        std::this_thread::sleep_for (std::chrono::microseconds (500));
        state.ResumeTiming();
    }
    state.counters["lock_wait_p99_us"] = probe.percentile (0.99);
    state.counters["lock_wait_p99.9_us"] = probe.percentile (0.999);
    state.counters["lock_wait_p99.99_us"] = probe.percentile (0.9999);
    state.counters["lock_wait_max_us"] = probe.percentile (1.0);
    state.counters["undo_entries"] = (double) vnk::ProcessorProbe::undoStack (proc).size();
    view.mouseUp (mouseEvent (view, down, down));
    if (count > 0)
    {
        const auto t0 = std::chrono::steady_clock::now();
        proc.noteMap().undo(); // the session as it was, for what runs next
        state.counters["undo_us"] = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0)
                                        .count();
    }
}
BENCHMARK (MapView_DragStep)
    ->Arg (0)
    ->Arg (1)
    ->Arg (400)
    ->Arg (8000)
    ->Iterations (4000)
    ->Unit (benchmark::kMicrosecond);

// The big map window's view at 1920 x 1080 with its own full session (8000 notes) and 7 other
// instances of 2000 notes each over the same 40 minutes, all drawn behind it, with the overview strip
// of all of them: showing 8 s and 120 s, any span and the whole session (also while every track plays),
// and 8 s without the others behind the map; and with this instance's map edited before every paint, so
// the overview's marks are made again each time, as while the user edits or the map is being captured.
namespace
{
struct BigFixture
{
    BigFixture (double span, bool others)
    {
        startGui();
        static auto* sessions = [] {
            auto* list = new std::vector<std::unique_ptr<TuneProcessor>>();
            list->push_back (std::make_unique<TuneProcessor>());
            olvanto::bench::fillSession (*list->back());
            for (unsigned i = 0; i < 7; ++i)
            {
                list->push_back (std::make_unique<TuneProcessor>());
                olvanto::bench::fillSession (*list->back(), 2000, 10 + i);
            }
            return list;
        }();
        own = sessions->front().get();
        for (const auto& p : *sessions)
            all.push_back (p.get());
        view = std::make_unique<TuneDisplay> (*own);
        view->setBig (true);
        view->setMap (true);
        view->setBackdrop (juce::Colour (BigContent::backgroundArgb)); // as the big window paints it
        view->showOthers (others);                                     // all of them
        view->setBounds (0, 0, 1920, 1080);
        view->viewState().viewport().setStart (1200.0);
        view->viewState().viewport().setSpan (span);
        view->viewState().selection().setPrimary (own->noteMap().noteIdAt ((int64_t) (1202.1 * rate)));
        view->viewState().setCursor (1203.0);
        view->syncSel();
        image = juce::Image (juce::Image::ARGB, 1920, 1080, true);
        paint();
        view->layoutPanel();
    }

    void paint()
    {
        juce::Graphics g (image);
        view->paintEntireComponent (g, true);
    }

    TuneProcessor* own = nullptr;
    std::vector<TuneProcessor*> all; // this instance first
    std::unique_ptr<TuneDisplay> view;
    juce::Image image;
};

void paintBig (benchmark::State& state, double span, bool edited, bool others = true, bool fromStart = false)
{
    BigFixture f (span, others);
    if (fromStart)
    {
        f.view->viewState().viewport().setStart (0.0);
        f.paint();
        f.view->layoutPanel();
    }
    if (! edited && others)
        keepPicture (f.image, "big-" + juce::String (span) + "s" + (fromStart ? "-from-0" : ""));
    const int64_t key = f.own->noteMap().notes()[4000].id;
    float fine = 0.0f;
    for (auto _ : state)
    {
        if (edited)
        {
            state.PauseTiming();
            fine = fine == 0.0f ? 5.0f : 0.0f;
            f.own->noteMap().editNote (key, [fine] (vnk::TuneNote& n) { n.fine = fine; });
            state.ResumeTiming();
        }
        f.paint();
    }
}
} // namespace

static void BigView_Paint1920x1080 (benchmark::State& state)
{
    paintBig (state, 8.0, false);
}
BENCHMARK (BigView_Paint1920x1080)->Unit (benchmark::kMillisecond);

static void BigView_Paint1920x1080Span120s (benchmark::State& state)
{
    paintBig (state, 120.0, false);
}
BENCHMARK (BigView_Paint1920x1080Span120s)->Unit (benchmark::kMillisecond);

static void BigView_Paint1920x1080AtSpan (benchmark::State& state)
{
    paintBig (state, (double) state.range (0), false);
}
BENCHMARK (BigView_Paint1920x1080AtSpan)->Apply (everySpan)->Unit (benchmark::kMillisecond);

static void BigView_Paint1920x1080WholeSession (benchmark::State& state)
{
    paintBig (state, 2400.0, false, true, true);
}
BENCHMARK (BigView_Paint1920x1080WholeSession)->Unit (benchmark::kMillisecond);

// The whole session while every track plays: before each paint, as at each tick of the view, every
// instance's engine is 33 ms further on (writing no new points here, so what lies behind the play
// positions stays as it was). Afterwards they stand where they stood, for the benchmarks after this one.
static void BigView_Paint1920x1080WholeSessionPlaying (benchmark::State& state)
{
    BigFixture f (2400.0, true);
    f.view->viewState().viewport().setStart (0.0);
    int64_t at = (int64_t) (1200.0 * rate);
    const auto playAt = [&f] (int64_t position) {
        for (auto* p : f.all)
            vnk::ProcessorProbe::tuner (*p).setTimeline (position);
    };
    playAt (at);
    f.paint();
    f.view->layoutPanel();
    for (auto _ : state)
    {
        playAt (at += 1600);
        f.paint();
    }
    playAt (-1);
}
BENCHMARK (BigView_Paint1920x1080WholeSessionPlaying)->Unit (benchmark::kMillisecond);

// For comparison: the others not drawn behind the map (the overview still shows them).
static void BigView_Paint1920x1080NoOthers (benchmark::State& state)
{
    paintBig (state, 8.0, false, false);
}
BENCHMARK (BigView_Paint1920x1080NoOthers)->Unit (benchmark::kMillisecond);

static void BigView_Paint1920x1080MapEdited (benchmark::State& state)
{
    paintBig (state, 8.0, true);
}
BENCHMARK (BigView_Paint1920x1080MapEdited)->Unit (benchmark::kMillisecond);
