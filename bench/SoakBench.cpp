// Soak: ten minutes of a sung phrase through the processor at 48 kHz in 128-sample blocks while
// another thread edits, undoes and redoes the note map, as a user working in the editor would. Reports
// the worst single block against the block's real-time budget.
#include "processor/TuneProcessor.h"
#include "support/Voice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
struct SoakHead : juce::AudioPlayHead
{
    int64_t time = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (time);
        info.setIsPlaying (true);
        return info;
    }
};

void BM_SoakWorstBlock (benchmark::State& state)
{
    using namespace olvanto::test;
    const double rate = 48000.0;
    const int block = 128;
    const double minutes = 10.0;

    // a 20-second phrase looped: notes off the scale with vibrato, scoops, breaths
    auto voice = VoiceMaker (rate, 3).vowel (Vowel::a).silence (0.3)
                     .vibrato (30.0).note (1.2, 5730.0).glide (0.15, 5730.0, 5915.0).note (1.0, 5915.0)
                     .breath (0.4, -45.0).vibrato (45.0).note (1.5, 6020.0).glide (0.2, 6020.0, 6180.0)
                     .note (1.2, 6180.0).silence (0.5).vowel (Vowel::o).note (2.0, 5890.0).breath (0.3, -45.0)
                     .vibrato (20.0).note (1.0, 5745.0).glide (0.3, 5745.0, 6440.0).note (1.5, 6440.0)
                     .silence (0.6).vowel (Vowel::e).note (2.5, 6315.0).glide (0.25, 6315.0, 6120.0)
                     .note (2.0, 6120.0).breath (0.5, -45.0).note (2.0, 5915.0).silence (0.6)
                     .build();

    for (auto _ : state)
    {
        auto proc = std::make_unique<TuneProcessor>();
        SoakHead head;
        proc->setPlayHead (&head);
        proc->setRateAndBufferSizeDetails (rate, block);
        proc->prepareToPlay (rate, block);

        // the editor's thread: edits every few milliseconds, and the processor's 200 ms timer
        std::atomic<bool> done { false };
        std::atomic<long> edits { 0 };
        std::thread editor ([&]
        {
            int step = 0;
            while (! done.load())
            {
                int64_t key = -1;
                {
                    const juce::SpinLock::ScopedLockType sl (proc->tuner.lock);
                    if (! proc->tuner.map.empty())
                        key = proc->tuner.map[(size_t) step % proc->tuner.map.size()].start;
                }
                if (key >= 0)
                {
                    switch (step % 4)
                    {
                        case 0: proc->editNote (key, [] (vnk::TuneNote& n) { n.state = 1; n.manualTarget = 6000.0f; }); break;
                        case 1: proc->editNote (key, [] (vnk::TuneNote& n) { n.fine += 5.0f; }); break;
                        case 2: proc->undo(); break;
                        default: proc->redo(); break;
                    }
                    ++edits;
                }
                if (step % 40 == 0)
                    proc->timerCallback();
                ++step;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });

        juce::AudioBuffer<float> buf (2, block);
        juce::MidiBuffer midi;
        const auto totalBlocks = (int64_t) (minutes * 60.0 * rate / block);
        std::vector<double> micros;
        micros.reserve ((size_t) totalBlocks);
        int64_t src = 0;
        for (int64_t b = 0; b < totalBlocks; ++b)
        {
            for (int i = 0; i < block; ++i, ++src)
            {
                const float v = voice.samples[(size_t) (src % voice.size())];
                buf.setSample (0, i, v);
                buf.setSample (1, i, v);
            }
            head.time = b * block;
            const auto t0 = std::chrono::steady_clock::now();
            proc->processBlock (buf, midi);
            const auto t1 = std::chrono::steady_clock::now();
            micros.push_back (std::chrono::duration<double, std::micro> (t1 - t0).count());
        }
        done = true;
        editor.join();

        const double budget = 1e6 * block / rate;
        std::sort (micros.begin(), micros.end());
        const double worst = micros.back();
        state.counters["budget_us"] = budget;
        state.counters["worst_us"] = worst;
        state.counters["p99.9_us"] = micros[(size_t) (0.999 * (double) (micros.size() - 1))];
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["worst_of_budget_%"] = 100.0 * worst / budget;
        state.counters["edits"] = (double) edits.load();
        state.counters["notes"] = (double) proc->tuner.map.size();
    }
}
} // namespace

BENCHMARK (BM_SoakWorstBlock)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
