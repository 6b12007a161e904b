// The panel's painting. The 33 ms meter tick repaints only the meter's neighbourhood and every
// paint after the first draws the backdrop from its cache, so both must stay far below a frame; the
// first paint at a new size renders the glows and streaks once.
#include "shell/TuneWindow.h"
#include "support/ProcessorProbe.h"
#include "support/TunerProbe.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
struct Fixture
{
    Fixture()
    {
        static juce::ScopedJuceInitialiser_GUI gui;
        window = TuneWindow::create (proc);
        window->setVisible (true);
        image = juce::Image (juce::Image::ARGB, window->getWidth(), window->getHeight(), true);
    }

    void paint (juce::Rectangle<int> area)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (area);
        window->paintEntireComponent (g, true);
    }

    TuneProcessor proc;
    std::unique_ptr<TuneWindow> window;
    juce::Image image;
};
} // namespace

static void Editor_FirstPaint (benchmark::State& state)
{
    Fixture f;
    for (auto _ : state)
    {
        f.window->panel().setNeonBackdrop (true);
        f.paint (f.window->getLocalBounds());
    }
}
BENCHMARK (Editor_FirstPaint)->Unit (benchmark::kMillisecond);

static void Editor_CachedPaint (benchmark::State& state)
{
    Fixture f;
    f.paint (f.window->getLocalBounds());
    for (auto _ : state)
        f.paint (f.window->getLocalBounds());
}
BENCHMARK (Editor_CachedPaint)->Unit (benchmark::kMillisecond);

static void Editor_MeterTick (benchmark::State& state)
{
    Fixture f;
    f.paint (f.window->getLocalBounds());
    auto& panel = f.window->panel();
    const auto m = panel.getMeterBounds();
    float cents = -80.0f;
    for (auto _ : state)
    {
        vnk::TunerProbe::setCorrectionNow (vnk::ProcessorProbe::tuner (f.proc), cents);
        cents = cents > 80.0f ? -80.0f : cents + 7.0f;
        panel.timerCallback();
        f.paint ({ m.getX() - 30, m.getY() - 22, m.getWidth() + 60, m.getHeight() + 44 });
    }
}
BENCHMARK (Editor_MeterTick)->Unit (benchmark::kMicrosecond);
