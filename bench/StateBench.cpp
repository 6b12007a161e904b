// Saving and restoring a full state: 8000 notes and 40 minutes of curves. Prints the time of each and
// the state's size; the time the audio thread may wait on the map lock is a small part of it.
#include "processor/TuneProcessor.h"
#include "support/ProcessorProbe.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
std::unique_ptr<TuneProcessor> fullInstance (double rate)
{
    // JUCE stays up until the process ends; shutting it down from an exit handler races its own statics.
    static auto* juceRunning = new juce::ScopedJuceInitialiser_GUI();
    (void) juceRunning;
    auto p = std::make_unique<TuneProcessor>();
    p->prepareToPlay (rate, 512);

    std::vector<vnk::TuneNote> notes;
    int64_t t = 48000;
    for (int i = 0; i < vnk::Tuner::maxNotes; ++i)
    {
        vnk::TuneNote n;
        n.start = t;
        n.end = t + 12000 + (i * 37) % 9000;
        n.sung = 5500.0f + (float) ((i * 131) % 1900);
        n.autoTarget = 100.0f * std::round (n.sung / 100.0f);
        n.state = (vnk::TuneNote::State) (i % 3);
        n.manualTarget = n.autoTarget + 100.0f;
        n.fine = (float) (i % 21 - 10);
        n.vibrato = 0.5f + (float) (i % 10) * 0.1f;
        n.centering = (float) (i % 5) * 0.25f;
        n.sungFull = n.sung + 2.0f;
        n.frozenTarget = i % 4 == 0 ? -1.0f : n.autoTarget;
        n.frozenHash = 0x2AB5;
        n.split = (uint8_t) (i % 9 == 0);
        notes.push_back (n);
        t = n.end + 2400;
    }
    p->noteMap().replaceMap (notes, rate);
    for (size_t i = 0; i < p->engine().sungCurve().size(); ++i)
        vnk::ProcessorProbe::tuner (*p).setCurvePoint (i, (int16_t) (5500 + (i * 7) % 1900),
                                                       (int16_t) (5500 + (i * 11) % 1900));
    return p;
}

void saveFullState (benchmark::State& state)
{
    auto p = fullInstance (48000.0);
    juce::MemoryBlock mb;
    for (auto _ : state)
    {
        p->getStateInformation (mb);
        benchmark::DoNotOptimize (mb.getData());
    }
    state.counters["state_bytes"] = (double) mb.getSize();
}

void restoreFullState (benchmark::State& state)
{
    auto source = fullInstance (44100.0);
    juce::MemoryBlock mb;
    source->getStateInformation (mb);

    // Restored at another rate, so every restore rescales the positions too.
    auto p = fullInstance (48000.0);
    for (auto _ : state)
    {
        p->setStateInformation (mb.getData(), (int) mb.getSize());
        benchmark::ClobberMemory();
    }
    state.counters["state_bytes"] = (double) mb.getSize();
    state.counters["notes"] = (double) p->noteMap().mapCounts().notes;
}

// A copy of the whole map as a save or a view takes it: sized first, then copied under the map's
// lock; the copy is what the audio thread can wait for.
void lockHeldBySave (benchmark::State& state)
{
    auto p = fullInstance (48000.0);
    for (auto _ : state)
    {
        auto notes = p->noteMap().notes();
        benchmark::DoNotOptimize (notes.data());
    }
}
} // namespace

BENCHMARK (saveFullState)->Unit (benchmark::kMillisecond);
BENCHMARK (restoreFullState)->Unit (benchmark::kMillisecond);
BENCHMARK (lockHeldBySave)->Unit (benchmark::kMicrosecond);
