// The note map view's painting with a full session: 8000 notes over 40 minutes (some edited, ignored
// or split) and both curves voiced all along. A paint of the small view inside the editor, of a large
// view showing 8 s and 120 s, of the live history while a phrase plays, and a tick of the 33 ms timer
// when nothing changed, which should paint nothing at all.
#include "mapview/TuneDisplay.h"

#include <Phrase.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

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

// 8000 notes of 0.25 s every 0.3 s, and voiced curves under all of them.
void fillSession (TuneProcessor& proc)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> pitch (5500.0f, 7000.0f), detune (-40.0f, 40.0f);
    std::vector<vnk::TuneNote> notes (vnk::Tuner::maxNotes);
    std::vector<int16_t> sung ((size_t) vnk::Tuner::curvePoints), tuned (sung.size());
    const int step = proc.curveStep();
    for (size_t i = 0; i < notes.size(); ++i)
    {
        auto& n = notes[i];
        n.start = (int64_t) ((double) i * 0.3 * rate);
        n.end = n.start + (int64_t) (0.25 * rate);
        const float target = 100.0f * std::round (pitch (rng) / 100.0f);
        n.sung = target + detune (rng);
        n.autoTarget = target;
        if (i % 7 == 3)
        {
            n.state = vnk::TuneNote::manual;
            n.manualTarget = target + 100.0f;
            n.vibrato = 0.5f;
        }
        n.state = i % 11 == 5 ? vnk::TuneNote::ignored : n.state;
        n.fine = i % 13 == 2 ? 12.0f : 0.0f;
        n.split = i % 17 == 9 ? 1 : 0;
        for (int64_t p = n.start / step; p < (n.start + (int64_t) (0.3 * rate)) / step && p < (int64_t) sung.size(); ++p)
        {
            const float vib = 25.0f * std::sin ((float) p * 0.35f);
            sung[(size_t) p] = (int16_t) (n.sung + vib);
            tuned[(size_t) p] = (int16_t) (target + 0.4f * vib);
        }
    }
    proc.replaceMap (notes, rate);
    proc.replaceCurves (sung, tuned);
}

struct Fixture
{
    Fixture (int width, int height, double span)
    {
        startGui();
        static auto* shared = [] // one session for every benchmark, built once
        {
            auto* p = new TuneProcessor();
            fillSession (*p);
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

static void MapView_Paint1600x900 (benchmark::State& state) { paintView (state, 1600, 900, 8.0); }
BENCHMARK (MapView_Paint1600x900)->Unit (benchmark::kMillisecond);

static void MapView_Paint1600x900Span120s (benchmark::State& state) { paintView (state, 1600, 900, 120.0); }
BENCHMARK (MapView_Paint1600x900Span120s)->Unit (benchmark::kMillisecond);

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
