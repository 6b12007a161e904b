// The engine on a sung phrase: seconds of processing per second of audio (the real-time factor, shown
// as the counter "rtf"; 0.01 is one percent of one core) at 44.1, 48 and 96 kHz, mono and stereo, in
// blocks of 64 and 512 samples. The whole pipeline runs: analysis, the note and correction stages with
// the default settings (chromatic, amount 100 %), marks and grains; and the same with each sound control
// moved, and in Mode Live.
#include "engine/Tuner.h"
#include "support/Voice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
using olvanto::test::VoiceMaker;
using olvanto::test::Vowel;

// About 6 s: notes with vibrato, a glide, an octave jump, jitter, breaths and rests.
std::vector<float> phrase (double rate)
{
    return VoiceMaker (rate, 2024)
        .level (-16.0)
        .noiseFloor (-70.0)
        .silence (0.25)
        .vowel (Vowel::a)
        .vibrato (50.0, 5.5)
        .note (0.8, 5700.0)
        .vibrato (20.0, 5.0)
        .glide (0.15, 5700.0, 5900.0)
        .note (0.6, 5900.0)
        .breath (0.35, -38.0)
        .vowel (Vowel::o)
        .vibrato (0.0)
        .jitter (6.0)
        .note (0.5, 5500.0)
        .note (0.5, 6700.0)
        .jitter (0.0)
        .vowel (Vowel::e)
        .glide (0.6, 6700.0, 6200.0)
        .vibrato (40.0)
        .note (0.9, 6200.0)
        .silence (0.3)
        .vowel (Vowel::i)
        .vibrato (30.0)
        .note (0.7, 6400.0)
        .breath (0.3, -40.0)
        .silence (0.2)
        .build()
        .samples;
}

// 3 s of a low voice (75 Hz, near the bottom of the range), whose pitch marks cost the most: the search
// for the next mark grows with the square of the period in samples, so with the sample rate too.
std::vector<float> lowVoice (double rate)
{
    return VoiceMaker (rate, 75)
        .level (-16.0)
        .silence (0.2)
        .vowel (Vowel::a)
        .note (3.0, 4860.0)
        .silence (0.2)
        .build()
        .samples;
}

void run (benchmark::State& state, const std::vector<float>& voice, double rate, int channels, int block,
          int controls = 0)
{
    auto tuner = std::make_unique<vnk::Tuner>();
    tuner->prepare (rate);
    // The sound controls away from their defaults, one at a time (0: all at their defaults).
    auto s = tuner->currentSettings();
    switch (controls)
    {
        case 1: s.speed = 0.0f; break;
        case 2: s.speed = vnk::Tuner::maxSpeed; break;
        case 3: s.transpose = 12.0f; break;
        case 4: s.formant = 12.0f; break;
        case 5: s.formant = -12.0f; break;
        case 6: s.mix = 0.5f; break;
        case 7: s.live = true; break;
        default: break;
    }
    tuner->setSettings (s);

    std::vector<std::vector<float>> buffers ((size_t) channels, std::vector<float> ((size_t) block));
    std::vector<float*> ptrs;
    for (auto& b : buffers)
        ptrs.push_back (b.data());

    const auto runPhrase = [&] {
        for (size_t pos = 0; pos < voice.size(); pos += (size_t) block)
        {
            const int n = (int) std::min<size_t> ((size_t) block, voice.size() - pos);
            for (int ch = 0; ch < channels; ++ch)
                std::copy (voice.begin() + (long) pos, voice.begin() + (long) pos + n, buffers[(size_t) ch].begin());
            tuner->process (ptrs.data(), channels, n);
            benchmark::DoNotOptimize (buffers[0][0]);
        }
    };

    runPhrase(); // warm-up: every stage, marks and grains are running from here on

    for (auto _ : state)
        runPhrase();

    const double audioSeconds = (double) voice.size() / rate * (double) state.iterations();
    state.counters["rtf"] = benchmark::Counter (audioSeconds,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void engine (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    run (state, phrase (rate), rate, (int) state.range (1), (int) state.range (2));
}

// The phrase at 48 kHz in stereo, blocks of 512, with one sound control moved: 1 Speed 0, 2 Speed
// 400 ms, 3 Transpose +12, 4 Formant +12, 5 Formant -12, 6 Mix 50 % (0: the defaults, for comparison).
void engineSoundControls (benchmark::State& state)
{
    run (state, phrase (48000.0), 48000.0, 2, 512, (int) state.range (0));
}

void engineLowVoice (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    run (state, lowVoice (rate), rate, 1, 512);
}

// Mode Live beside Studio (the same phrase, settings and blocks; 0 Studio, 1 Live), at 48 kHz and
// 96 kHz, and the low voice, whose marks cost the most, at 48 kHz. In Live the studio path's analysis
// still runs (it fills the note map), its grains do not.
void engineModes (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const bool low = state.range (1) != 0;
    run (state, low ? lowVoice (rate) : phrase (rate), rate, 1, 512, state.range (2) != 0 ? 7 : 0);
}

// The detector's lagged products of one frame (N = 2048 at 44.1 and 48 kHz, 1024 at 96 kHz, where the
// detector works on the input decimated to 24 kHz), as the detector works them out once per 5 ms hop
// on a voiced frame.
void correlator (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto t = std::make_unique<vnk::Tuner>();
    t->prepare (rate);
    const auto g = t->geometry();
    int order = 0;
    while ((1 << order) < g.detectFrame)
        ++order;
    vnk::Correlator r (order, g.detectWidth);
    std::vector<float> frame ((size_t) g.detectFrame);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (float) ((i * 7919) % 1000) * 0.001f - 0.5f;
    for (auto _ : state)
    {
        r.run (frame.data());
        benchmark::DoNotOptimize (r.at (1));
    }
}
} // namespace

BENCHMARK (correlator)->ArgName ("rate")->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);

BENCHMARK (engine)
    ->ArgNames ({ "rate", "ch", "block" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 }, { 64, 512 } })
    ->Unit (benchmark::kMillisecond);

BENCHMARK (engineLowVoice)->ArgName ("rate")->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);

BENCHMARK (engineModes)
    ->ArgNames ({ "rate", "low", "live" })
    ->ArgsProduct ({ { 48000, 96000 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond);

BENCHMARK (engineSoundControls)->ArgName ("controls")->DenseRange (0, 6)->Unit (benchmark::kMillisecond);
