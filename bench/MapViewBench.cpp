// The note map view's painting with a full session: 8000 notes over 40 minutes (some edited, ignored
// or split) and both curves voiced all along. A paint of the small view and of a large one showing
// 8 s (the default) and 120 s (zoomed out all the way), the small view repainted inside the editor,
// the live history while a phrase plays, and a tick of the 33 ms timer when nothing changed, which
// should paint nothing at all.
#include "Session.h"
#include "mapview/TuneDisplay.h"
#include "shell/TuneWindow.h"

#include <Phrase.h>
#include <benchmark/benchmark.h>

#include <memory>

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
        view = std::make_unique<TuneDisplay> (*shared);
        view->setBounds (0, 0, width, height);
        view->viewStart = 1200.0;
        view->viewSpan = span;
        view->selKey = (int64_t) (1202.1 * rate);
        view->cursor = 1203.0;
        view->syncSel();
        image = juce::Image (juce::Image::ARGB, width, height, true);
    }

    void paint()
    {
        juce::Graphics g (image);
        view->paintEntireComponent (g, true);
    }

    std::unique_ptr<TuneDisplay> view;
    juce::Image image;
};

void paintView (benchmark::State& state, int width, int height, double span)
{
    Fixture f (width, height, span);
    f.paint();
    for (auto _ : state)
        f.paint();
}
} // namespace

static void MapView_Paint620x250 (benchmark::State& state) { paintView (state, 620, 250, 8.0); }
BENCHMARK (MapView_Paint620x250)->Unit (benchmark::kMillisecond);

static void MapView_Paint620x250Span120s (benchmark::State& state) { paintView (state, 620, 250, 120.0); }
BENCHMARK (MapView_Paint620x250Span120s)->Unit (benchmark::kMillisecond);

static void MapView_Paint1600x900 (benchmark::State& state) { paintView (state, 1600, 900, 8.0); }
BENCHMARK (MapView_Paint1600x900)->Unit (benchmark::kMillisecond);

static void MapView_Paint1600x900Span120s (benchmark::State& state) { paintView (state, 1600, 900, 120.0); }
BENCHMARK (MapView_Paint1600x900Span120s)->Unit (benchmark::kMillisecond);

// What a whole repaint of the small view costs inside the editor: the panel's backdrop behind it, the
// view and its buttons, as on every tick while notes are being captured.
static void MapView_RepaintInEditor (benchmark::State& state)
{
    Fixture f (620, 250, 8.0); // builds the session
    auto window = TuneWindow::create (f.view->proc);
    window->setVisible (true);
    auto& map = window->mapView();
    map.viewStart = 1200.0;
    juce::Image image (juce::Image::ARGB, window->getWidth(), window->getHeight(), true);
    const auto paint = [&] (juce::Rectangle<int> area)
    {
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
    Fixture f (1600, 900, 8.0);
    f.paint();
    f.view->timerCallback();
    for (auto _ : state)
        f.view->timerCallback();
    if (! f.view->lastRepaint().isEmpty())
        state.SkipWithError ("an unchanged view asked to be repainted");
}
BENCHMARK (MapView_TickUnchanged)->Unit (benchmark::kMicrosecond);

// The big map window's view at 1920 x 1080 with its own full session (8000 notes) and 7 other
// instances of 2000 notes each over the same 40 minutes, all drawn behind it, with the overview strip
// of all of them: showing 8 s and 120 s, and 8 s without the others behind the map; and with this instance's map edited before every paint, so
// the overview's marks are made again each time, as while the user edits or the map is being captured.
namespace
{
struct BigFixture
{
    BigFixture (double span, bool others)
    {
        startGui();
        static auto* sessions = []
        {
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
        view = std::make_unique<TuneDisplay> (*own);
        view->big = true;
        view->setMap (true);
        view->showOthers = others; // all of them
        view->setBounds (0, 0, 1920, 1080);
        view->viewStart = 1200.0;
        view->viewSpan = span;
        view->selKey = (int64_t) (1202.1 * rate);
        view->cursor = 1203.0;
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
    std::unique_ptr<TuneDisplay> view;
    juce::Image image;
};

void paintBig (benchmark::State& state, double span, bool edited, bool others = true)
{
    BigFixture f (span, others);
    const int64_t key = f.own->notes()[4000].start;
    float fine = 0.0f;
    for (auto _ : state)
    {
        if (edited)
        {
            state.PauseTiming();
            fine = fine == 0.0f ? 5.0f : 0.0f;
            f.own->editNote (key, [fine] (vnk::TuneNote& n) { n.fine = fine; });
            state.ResumeTiming();
        }
        f.paint();
    }
}
} // namespace

static void BigView_Paint1920x1080 (benchmark::State& state) { paintBig (state, 8.0, false); }
BENCHMARK (BigView_Paint1920x1080)->Unit (benchmark::kMillisecond);

static void BigView_Paint1920x1080Span120s (benchmark::State& state) { paintBig (state, 120.0, false); }
BENCHMARK (BigView_Paint1920x1080Span120s)->Unit (benchmark::kMillisecond);

// For comparison: the others not drawn behind the map (the overview still shows them).
static void BigView_Paint1920x1080NoOthers (benchmark::State& state) { paintBig (state, 8.0, false, false); }
BENCHMARK (BigView_Paint1920x1080NoOthers)->Unit (benchmark::kMillisecond);

static void BigView_Paint1920x1080MapEdited (benchmark::State& state) { paintBig (state, 8.0, true); }
BENCHMARK (BigView_Paint1920x1080MapEdited)->Unit (benchmark::kMillisecond);
