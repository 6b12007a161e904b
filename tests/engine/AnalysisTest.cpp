// Pitch analysis: detection accuracy on synthetic voices, voicing on silence, noise and breath,
// and the cleaning stages on small fixtures written straight into the frame rings.
#include "engine/Correlator.h"
#include "support/Signals.h"
#include "support/TestOutput.h"
#include "support/TunerProbe.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

using namespace olvanto::test;
using vnk::Tuner;
using vnk::TunerProbe;

namespace
{
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

double percentile (std::vector<double> v, double q)
{
    if (v.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort (v.begin(), v.end());
    const double pos = q * (double) (v.size() - 1);
    const auto i = (size_t) std::floor (pos);
    const double frac = pos - (double) i;
    return i + 1 < v.size() ? v[i] * (1.0 - frac) + v[i + 1] * frac : v[i];
}

// Errors of a pitch track against the truth over the frames whose whole analysis window is steady.
struct Accuracy
{
    std::vector<double> errors; // |cents| of the steady frames that have a pitch
    int steadyFrames = 0;
    int missing = 0;      // steady frames without a pitch
    int octaveErrors = 0; // |error| > 600 cents

    double median() const { return percentile (errors, 0.5); }
    double p95() const { return percentile (errors, 0.95); }
    double worst() const { return errors.empty() ? 0.0 : *std::max_element (errors.begin(), errors.end()); }

    void add (const Accuracy& o)
    {
        errors.insert (errors.end(), o.errors.begin(), o.errors.end());
        steadyFrames += o.steadyFrames;
        missing += o.missing;
        octaveErrors += o.octaveErrors;
    }
};

Accuracy measure (const Voice& v, const std::vector<float>& track, int hop, int frameSize)
{
    Accuracy a;
    for (int k = 0; k < (int) track.size(); ++k)
    {
        const int64_t from = (int64_t) k * hop;
        if (! v.steady (from, frameSize))
            continue;
        ++a.steadyFrames;
        const float p = track[(size_t) k];
        if (std::isnan (p))
        {
            ++a.missing;
            continue;
        }
        const double e = std::abs ((double) p - v.meanCents (from, frameSize));
        a.errors.push_back (e);
        if (e > 600.0)
            ++a.octaveErrors;
    }
    return a;
}

// Frames with a pitch among those whose window holds nothing sung.
int pitchedUnsungFrames (const Voice& v, const std::vector<float>& track, int hop, int frameSize)
{
    int n = 0;
    for (int k = 0; k < (int) track.size(); ++k)
        if (v.unsung ((int64_t) k * hop, frameSize) && ! std::isnan (track[(size_t) k]))
            ++n;
    return n;
}

Vowel vowelFor (int i)
{
    return (Vowel) (i % 5);
}

std::unique_ptr<Tuner> prepared (double rate)
{
    auto t = std::make_unique<Tuner>();
    t->prepare (rate);
    return t;
}
} // namespace

//==============================================================================
// Accuracy table: steady notes from 80 to 800 Hz on five vowels at the studio rates (from 88.2 kHz on
// the detector works on a decimated input).
TEST (Analysis, SteadyVoicesAreTrackedWithinAFewCentsAtStudioRates)
{
    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    // The top of the range is 800 Hz, a period of exactly the shortest lag searched at 48 kHz (and at 96
    // and 192 kHz, decimated to 24).
    const double freqs[] = { 80.0, 98.0, 123.5, 155.6, 196.0, 246.9, 311.1, 392.0, 493.9, 622.3, 740.0, 790.0, 800.0 };

    std::ostringstream table;
    table << "| rate | f0 Hz | vowel | steady frames | kept: median / p95 / worst cents | smooth: median / p95 cents | "
             "missing | octave errors |\n";
    table << "|---|---|---|---|---|---|---|---|\n";

    Accuracy allKept, allSmooth;
    int cell = 0;
    for (double rate : rates)
    {
        Accuracy rateKept;
        for (double hz : freqs)
        {
            const Vowel vw = vowelFor (cell);
            const auto v = VoiceMaker (rate, (uint32_t) (100 + cell))
                               .vowel (vw)
                               .level (-18.0)
                               .silence (0.2)
                               .note (1.0, hzToCents (hz))
                               .silence (0.3)
                               .build();
            const auto run = runEngine (v.samples, rate, 512);
            const auto kept = measure (v, run.track.kept, run.hop, run.frameSize);
            const auto smooth = measure (v, run.track.smooth, run.hop, run.frameSize);

            char line[256];
            std::snprintf (line, sizeof (line),
                           "| %.0f | %.1f | %s | %d | %.2f / %.2f / %.2f | %.2f / %.2f | %d | %d |\n", rate, hz,
                           std::string (1, "aeiou"[(int) vw]).c_str(), kept.steadyFrames, kept.median(), kept.p95(),
                           kept.worst(), smooth.median(), smooth.p95(), kept.missing + smooth.missing,
                           kept.octaveErrors + smooth.octaveErrors);
            table << line;

            EXPECT_GT (kept.steadyFrames, 100) << rate << " Hz rate, " << hz << " Hz voice";
            EXPECT_EQ (kept.missing, 0) << rate << " Hz rate, " << hz << " Hz voice";
            EXPECT_EQ (smooth.missing, 0) << rate << " Hz rate, " << hz << " Hz voice";
            EXPECT_EQ (kept.octaveErrors + smooth.octaveErrors, 0) << rate << " Hz rate, " << hz << " Hz voice";
            EXPECT_LT (kept.worst(), 5.0) << rate << " Hz rate, " << hz << " Hz voice";
            rateKept.add (kept);
            allKept.add (kept);
            allSmooth.add (smooth);
            ++cell;
        }
        char line[160];
        std::snprintf (line, sizeof (line), "| %.0f | all | | %d | %.2f / %.2f / %.2f | | %d | %d |\n", rate,
                       rateKept.steadyFrames, rateKept.median(), rateKept.p95(), rateKept.worst(), rateKept.missing,
                       rateKept.octaveErrors);
        table << line;
    }
    char line[200];
    std::snprintf (line, sizeof (line), "| all | all | | %d | %.2f / %.2f / %.2f | %.2f / %.2f | %d | %d |\n",
                   allKept.steadyFrames, allKept.median(), allKept.p95(), allKept.worst(), allSmooth.median(),
                   allSmooth.p95(), allKept.missing + allSmooth.missing, allKept.octaveErrors + allSmooth.octaveErrors);
    table << line;

    std::printf ("%s", table.str().c_str());
    std::ofstream (outputDir() + "/pitch-accuracy.md") << table.str();

    EXPECT_LT (allKept.median(), 0.5);
    EXPECT_LT (allKept.p95(), 2.0);
    EXPECT_LT (allSmooth.median(), 0.5);
    EXPECT_LT (allSmooth.p95(), 2.0);
}

// The lag choice on hand-written difference functions: a dip at the shortest lag is found there (not
// at twice the period), and the parabolic refinement never leaves the neighbouring lags, also where the
// neighbours nearly tie with the chosen lag and a flat parabola would put its vertex far away.
TEST (Analysis, TheLagChoiceFindsEveryDipAndStaysNextToIt)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> values; // lag, value; every other lag is 1
        int best;
    };
    constexpr int lo = 60, hi = 685;
    const Case cases[] = {
        { "dip at the shortest lag, a deeper one at twice it",
          { { 59, 0.6f }, { 60, 0.05f }, { 61, 0.6f }, { 119, 0.5f }, { 120, 0.04f }, { 121, 0.5f } },
          60 },
        { "dip at the longest lag", { { 684, 0.3f }, { 685, 0.05f } }, 685 },
        { "period under the shortest lag, neighbours nearly in line",
          { { 59, 0.10f }, { 60, 0.20f }, { 61, 0.3001f } },
          60 },
        { "period under the shortest lag, a flat parabola opening down",
          { { 59, 0.10f }, { 60, 0.20f }, { 61, 0.29f } },
          60 },
        { "period under the shortest lag, a flat parabola opening up",
          { { 59, 0.10f }, { 60, 0.20f }, { 61, 0.31f } },
          60 },
        { "a dip whose neighbours tie with it", { { 199, 0.1001f }, { 200, 0.1000f }, { 201, 0.1000f } }, 200 },
        { "an ordinary dip", { { 239, 0.2f }, { 240, 0.05f }, { 241, 0.1f } }, 240 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> d ((size_t) hi + 2, 1.0f);
        d[0] = 1.0f;
        for (const auto& [lag, v] : c.values)
            d[(size_t) lag] = v;
        int best = -1;
        const double lag = Tuner::chooseLag (d.data(), lo, hi, best);
        EXPECT_EQ (best, c.best);
        EXPECT_GE (lag, c.best - 1.0);
        EXPECT_LE (lag, c.best + 1.0);
    }
}

// Vibrato, jitter, glides and octave jumps: the cleaned pitch follows the truth without octave errors.
TEST (Analysis, MovingPitchHasNoOctaveErrors)
{
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        const auto v = VoiceMaker (rate, 7)
                           .vowel (Vowel::a)
                           .silence (0.2)
                           .vibrato (50.0, 5.5)
                           .note (1.2, 5700.0) // A3 with ±50 cents at 5.5 Hz
                           .vibrato (0.0)
                           .jitter (8.0)
                           .note (0.6, 6200.0)
                           .jitter (0.0)
                           .glide (0.5, 6200.0, 6700.0) // a fourth up in 0.5 s
                           .note (0.5, 5500.0)          // jump down an octave and a fourth
                           .note (0.5, 6700.0)          // and an octave up again
                           .vowel (Vowel::u)
                           .note (0.6, 4500.0) // 110 Hz on u
                           .note (0.6, 5700.0) // octave jump up
                           .silence (0.3)
                           .build();
        const auto run = runEngine (v.samples, rate, 256);

        int voicedFrames = 0, pitched = 0;
        double worst = 0.0;
        std::vector<double> errors;
        for (int k = 0; k < run.track.frames(); ++k)
        {
            const int64_t from = (int64_t) k * run.hop;
            // Frames whose window is sung throughout, away from the jumps (the window spans both sides there).
            const double lo = v.centsAt (from), hi = v.centsAt (from + run.frameSize - 1);
            if (! v.steady (from, run.frameSize, 60.0) || std::abs (hi - lo) > 100.0)
                continue;
            ++voicedFrames;
            const float p = run.track.kept[(size_t) k];
            if (std::isnan (p))
                continue;
            ++pitched;
            const double e = std::abs ((double) p - v.centsAt (from + run.frameSize / 2));
            errors.push_back (e);
            worst = std::max (worst, e);
        }
        std::printf (
            "moving pitch at %.0f Hz: %d of %d sung frames pitched, error median %.1f, p95 %.1f, worst %.1f cents\n",
            rate, pitched, voicedFrames, percentile (errors, 0.5), percentile (errors, 0.95), worst);
        EXPECT_GT (voicedFrames, 600);
        EXPECT_GE (pitched, voicedFrames * 98 / 100) << rate;
        EXPECT_LT (worst, 100.0) << "no octave errors at " << rate;
        EXPECT_LT (percentile (errors, 0.5), 10.0);
    }
}

// Silence, white noise and breath at several levels give no pitch; a voice under a noise floor still does.
TEST (Analysis, SilenceNoiseAndBreathGiveNoPitch)
{
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        const auto v = VoiceMaker (rate, 11)
                           .vowel (Vowel::a)
                           .silence (0.5)
                           .noise (0.8, -12.0)
                           .silence (0.3)
                           .noise (0.8, -40.0)
                           .breath (0.8, -30.0)
                           .vowel (Vowel::i)
                           .breath (0.6, -20.0)
                           .note (0.8, 5900.0)
                           .vowel (Vowel::o)
                           .breath (0.7, -35.0)
                           .noise (0.8, -60.0)
                           .silence (0.5)
                           .build();
        const auto run = runEngine (v.samples, rate, 512);
        EXPECT_EQ (pitchedUnsungFrames (v, run.track.kept, run.hop, run.frameSize), 0) << rate;
        EXPECT_EQ (pitchedUnsungFrames (v, run.track.smooth, run.hop, run.frameSize), 0) << rate;
        const auto sung = measure (v, run.track.kept, run.hop, run.frameSize);
        EXPECT_GT (sung.steadyFrames, 100);
        EXPECT_EQ (sung.missing, 0);
        EXPECT_LT (sung.worst(), 5.0);

        int rawNoise = 0;
        for (int k = 0; k < run.track.frames(); ++k)
            if (v.unsung ((int64_t) k * run.hop, run.frameSize) && ! std::isnan (run.track.raw[(size_t) k]))
                ++rawNoise;
        std::printf ("noise and breath at %.0f Hz: %d raw pitched frames, none after cleaning\n", rate, rawNoise);
    }

    // A voice 30 dB above a white noise floor keeps its pitch.
    const auto noisy = VoiceMaker (48000.0, 12)
                           .level (-18.0)
                           .noiseFloor (-48.0)
                           .silence (0.3)
                           .note (1.0, 5300.0)
                           .silence (0.3)
                           .build();
    const auto run = runEngine (noisy.samples, 48000.0, 512);
    const auto acc = measure (noisy, run.track.kept, run.hop, run.frameSize);
    EXPECT_EQ (acc.missing, 0);
    EXPECT_LT (acc.p95(), 3.0);
    EXPECT_EQ (pitchedUnsungFrames (noisy, run.track.kept, run.hop, run.frameSize), 0);
}

//==============================================================================
// A steady 220 Hz tone at 44100 Hz is near 5700 cents in every frame.
TEST (Analysis, Tone220HzAt44kIsNear5700CentsInEveryFrame)
{
    const auto x = sine (220.0, 44100.0, 44100, 0.5f);
    const auto run = runEngine (x, 44100.0, 441);
    ASSERT_GT (run.track.frames(), 180);
    for (int k = 0; k < run.track.frames(); ++k)
    {
        EXPECT_NEAR (run.track.raw[(size_t) k], 5700.0f, 0.5f) << "frame " << k;
        EXPECT_NEAR (run.track.kept[(size_t) k], 5700.0f, 0.5f) << "frame " << k;
    }
}

// Silence gives no pitch and computes nothing, and the level decays by 0.99975 per frame.
TEST (Analysis, SilenceDecaysTheLevel)
{
    auto owner = prepared (48000.0);
    Tuner& t = *owner;
    auto tone = sine (300.0, 48000.0, 48000, 0.5f);
    std::vector<float> silence (48000, 0.0f);
    float* ch[1] = { tone.data() };
    t.process (ch, 1, (int) tone.size());
    const float peak = TunerProbe::level (t);
    EXPECT_NEAR (peak, 0.5f / std::sqrt (2.0f), 0.01f);

    const int64_t before = vnk::TunerProbe::frameIndex (t);
    ch[0] = silence.data();
    t.process (ch, 1, (int) silence.size());
    const int64_t frames = vnk::TunerProbe::frameIndex (t) - before;
    EXPECT_EQ (frames, 200);
    // The first frames still hold the tone's tail; the silent ones decay the level frame by frame.
    for (int64_t f = vnk::TunerProbe::frameIndex (t) - 150; f <= vnk::TunerProbe::frameIndex (t); ++f)
        EXPECT_TRUE (std::isnan (TunerProbe::pitchRaw (t, f))) << f;
    EXPECT_NEAR (TunerProbe::level (t), peak * std::pow (0.99975f, (float) frames), 1e-4f);
}

// A frame 40 dB under the decaying peak is unvoiced however periodic; 30 dB under is voiced.
TEST (Analysis, QuietFramesUnderTheLevelAreUnvoiced)
{
    const double rate = 48000.0;
    auto x = sine (250.0, rate, 48000, 0.5f);
    auto quiet = sine (250.0, rate, 48000, 0.5f * 0.006f);   // -44.4 dB, rms 2.1e-3 > 2e-4
    auto softer = sine (250.0, rate, 48000, 0.5f * 0.0316f); // -30 dB
    x.insert (x.end(), quiet.begin(), quiet.end());
    x.insert (x.end(), softer.begin(), softer.end());
    const auto run = runEngine (x, rate, 480);
    const int hop = run.hop, n = run.frameSize;
    for (int k = 0; k < run.track.frames(); ++k)
    {
        const int64_t from = (int64_t) k * hop, to = from + n;
        if (from >= 48000 && to <= 96000)
        {
            EXPECT_TRUE (std::isnan (run.track.raw[(size_t) k])) << "frame " << k;
        }
        if (from >= 96000 && to <= 144000)
        {
            EXPECT_NEAR (run.track.raw[(size_t) k], 1200.0f * std::log2 (250.0f / 440.0f) + 6900.0f, 1.0f)
                << "frame " << k;
        }
    }
}

//==============================================================================
// Cleaning stages on hand-written rings.
namespace
{
void fill (Tuner& t, float& (*ring) (Tuner&, int64_t), int64_t from, int64_t to, float v)
{
    for (int64_t f = from; f < to; ++f)
        ring (t, f) = v;
}
} // namespace

TEST (Analysis, OctaveFixMovesFramesMoreThan700CentsFromTheMedian)
{
    auto owner = prepared (48000.0);
    Tuner& t = *owner;
    fill (t, TunerProbe::pitchOct, 0, 40, 6000.0f);
    TunerProbe::pitchOct (t, 15) = 7250.0f; // 1250 above
    TunerProbe::pitchOct (t, 25) = 6650.0f; // 650 above
    TunerProbe::pitchOct (t, 30) = 3500.0f; // 2500 below
    TunerProbe::pitchOct (t, 33) = kNan;
    for (int64_t c = 0; c <= 30; ++c)
        TunerProbe::octaveFix (t, c);
    EXPECT_FLOAT_EQ (TunerProbe::pitchOct (t, 15), 6050.0f);
    EXPECT_FLOAT_EQ (TunerProbe::pitchOct (t, 25), 6650.0f);
    EXPECT_FLOAT_EQ (TunerProbe::pitchOct (t, 30), 5900.0f);
    EXPECT_TRUE (std::isnan (TunerProbe::pitchOct (t, 33)));
    EXPECT_FLOAT_EQ (TunerProbe::pitchOct (t, 0), 6000.0f);
}

TEST (Analysis, OutlierStageRemovesIsolatedAndDistantFrames)
{
    auto owner = prepared (48000.0);
    Tuner& t = *owner;
    // Frame 20: voiced, but only one voiced frame among the six on each side.
    TunerProbe::pitchOct (t, 20) = 6000.0f;
    TunerProbe::pitchOct (t, 16) = 6000.0f;
    TunerProbe::pitchOct (t, 24) = 6000.0f;
    // Frames 40-60 at 6000, frame 50 at 6300 (300 away on both sides), frame 45 at 6200 (200 away).
    fill (t, TunerProbe::pitchOct, 40, 61, 6000.0f);
    TunerProbe::pitchOct (t, 50) = 6300.0f;
    TunerProbe::pitchOct (t, 45) = 6200.0f;
    // Frame 80: a jump; the window after it agrees, the window before does not.
    fill (t, TunerProbe::pitchOct, 70, 80, 6000.0f);
    fill (t, TunerProbe::pitchOct, 80, 90, 6500.0f);
    // Frame 0: nothing before it, two voiced frames after agree.
    fill (t, TunerProbe::pitchOct, 0, 3, 5000.0f);

    for (int64_t c = 0; c < 100; ++c)
        TunerProbe::stageOutlier (t, c);
    EXPECT_TRUE (std::isnan (TunerProbe::pitchClean (t, 16)));
    EXPECT_TRUE (std::isnan (TunerProbe::pitchClean (t, 20)));
    EXPECT_TRUE (std::isnan (TunerProbe::pitchClean (t, 24)));
    EXPECT_TRUE (std::isnan (TunerProbe::pitchClean (t, 50)));
    EXPECT_FLOAT_EQ (TunerProbe::pitchClean (t, 45), 6200.0f);
    EXPECT_FLOAT_EQ (TunerProbe::pitchClean (t, 80), 6500.0f);
    EXPECT_FLOAT_EQ (TunerProbe::pitchClean (t, 0), 5000.0f);
    EXPECT_TRUE (std::isnan (TunerProbe::pitchClean (t, 99)));
}

TEST (Analysis, IslandsShorterThanSixFramesDisappear)
{
    auto owner = prepared (48000.0);
    Tuner& t = *owner;
    fill (t, TunerProbe::pitchClean, 10, 15, 6000.0f); // 5 frames
    fill (t, TunerProbe::pitchClean, 30, 36, 6100.0f); // 6 frames
    fill (t, TunerProbe::pitchClean, 0, 3, 5800.0f);   // 3 frames at the start: not before frame 0
    for (int64_t c = 0; c < 50; ++c)
        TunerProbe::removeIsland (t, c);
    for (int64_t c = 10; c < 15; ++c)
        EXPECT_TRUE (std::isnan (TunerProbe::pitchKept (t, c))) << c;
    for (int64_t c = 30; c < 36; ++c)
        EXPECT_FLOAT_EQ (TunerProbe::pitchKept (t, c), 6100.0f) << c;
    for (int64_t c = 0; c < 3; ++c)
        EXPECT_TRUE (std::isnan (TunerProbe::pitchKept (t, c))) << c;
}

TEST (Analysis, MedianSmoothingStopsAtUnvoicedFrames)
{
    auto owner = prepared (48000.0);
    Tuner& t = *owner;
    // A run of 10 frames at 6000 with a dip at frame 14; frame 20 is unvoiced, then 7000 after it.
    fill (t, TunerProbe::pitchKept, 10, 20, 6000.0f);
    TunerProbe::pitchKept (t, 14) = 5900.0f;
    fill (t, TunerProbe::pitchKept, 21, 60, 7000.0f);
    for (int64_t c = 0; c < 45; ++c)
        TunerProbe::smoothPitch (t, c);
    EXPECT_FLOAT_EQ (TunerProbe::pitchSmooth (t, 14), 6000.0f);
    EXPECT_FLOAT_EQ (TunerProbe::pitchSmooth (t, 19), 6000.0f); // the 7000s past the gap do not count
    EXPECT_TRUE (std::isnan (TunerProbe::pitchSmooth (t, 20)));
    EXPECT_FLOAT_EQ (TunerProbe::pitchSmooth (t, 21), 7000.0f);
    EXPECT_TRUE (std::isnan (TunerProbe::pitchSmooth (t, 5)));
}

// Non-finite input enters as silence: no pitch from it and a finite output.
TEST (Analysis, NonFiniteInputIsSilence)
{
    auto x = sine (200.0, 48000.0, 96000, 0.3f);
    for (int i = 20000; i < 30000; i += 7)
        x[(size_t) i] = (i % 2) != 0 ? std::numeric_limits<float>::infinity() : kNan;
    const auto run = runEngine (x, 48000.0, 512);
    EXPECT_TRUE (allFinite (run.out[0]));
    for (int k = 0; k < run.track.frames(); ++k)
        EXPECT_FALSE (std::isinf (run.track.raw[(size_t) k]));
    // Far from the damaged stretch the tone is still tracked.
    EXPECT_NEAR (run.track.kept[300], 1200.0f * std::log2 (200.0f / 440.0f) + 6900.0f, 1.0f);
}

// The lagged products against direct sums: the frame sizes and widths of 8, 48 and 192 kHz, the
// extremes of one lag (W = N) and of one product per lag (W = 1), and frames so short that the spectrum's
// bins pair up only at its ends. Every sample of the noise is nonzero, so a product wrapping around the
// frame or a lag off by one shows.
TEST (Correlator, MatchesTheDirectSums)
{
    const std::pair<int, int> cases[] = { { 9, 398 }, { 11, 1363 }, { 13, 5450 }, { 6, 64 },
                                          { 6, 1 },   { 2, 3 },     { 4, 9 } };
    for (const auto& [order, width] : cases)
    {
        SCOPED_TRACE (testing::Message() << "order " << order << ", width " << width);
        vnk::Correlator r (order, width);
        const int n = 1 << order;
        ASSERT_EQ (r.maxLag(), n - width);
        auto x = whiteNoise (n, 0.5f, (uint32_t) (order + width));
        for (auto& v : x)
            v += v >= 0.0f ? 0.01f : -0.01f;
        const auto before = x;
        r.run (x.data());
        EXPECT_EQ (x, before);

        double energy = 0.0;
        for (float v : x)
            energy += (double) v * v;
        for (int tau = 0; tau <= r.maxLag(); ++tau)
        {
            double direct = 0.0;
            for (int j = 0; j < width; ++j)
                direct += (double) x[(size_t) j] * x[(size_t) (j + tau)];
            ASSERT_NEAR (r.at (tau), direct, 2.0e-6 * energy) << "lag " << tau;
        }
    }
}

// The detector's difference function against the one summed directly, (x[j] - x[j+tau])^2 over the
// first W samples, cumulatively normalised, on the first frame of a voice in noise at 8, 48 and 192 kHz
// (there the frame analysed is the decimated input).
TEST (Analysis, DifferenceFunctionMatchesTheDirectSum)
{
    for (double rate : { 8000.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto t = prepared (rate);
        const auto g = t->geometry();
        const int n = g.frameSize, w = g.detectWidth;
        auto input = sine (187.0, rate, n, 0.4f);
        const auto noise = whiteNoise (n, 0.05f, 3);
        for (int i = 0; i < n; ++i)
            input[(size_t) i] += noise[(size_t) i] + 0.1f * std::sin (0.37 * i);
        float* ch[1] = { input.data() };
        t->process (ch, 1, n); // the first frame fires on its last sample
        ASSERT_EQ (vnk::TunerProbe::frameIndex (*t), 0);

        const auto& x = TunerProbe::detectedFrame (*t);
        ASSERT_EQ ((int) x.size(), g.detectFrame);
        const auto& d = TunerProbe::cmndf (*t);
        double sum = 0.0, worst = 0.0;
        for (int tau = 1; tau <= g.detectMaxLag; ++tau)
        {
            double dt = 0.0;
            for (int j = 0; j < w; ++j)
            {
                const double diff = (double) x[(size_t) j] - x[(size_t) (j + tau)];
                dt += diff * diff;
            }
            sum += dt;
            worst = std::max (worst, std::abs (d[(size_t) tau] - tau * dt / sum));
        }
        EXPECT_LT (worst, 1.0e-4);
        std::printf ("difference function at %.0f Hz: worst deviation %.2g\n", rate, worst);
    }
}

// From 88.2 kHz on the detector reads the input low-passed and decimated to 22.05...44.1 kHz: a tone in
// its band arrives whole and in time (a fraction of a millisecond late), one at 0.65 of the analysis
// rate, which would fold back into the band (to 0.35 of it), is gone. Below 88.2 kHz the frame is the
// input itself.
TEST (Analysis, TheDetectorReadsTheInputDecimatedAtHighRates)
{
    struct Case
    {
        double rate;
        int decimation;
    };
    const Case cases[] = { { 8000.0, 1 },  { 48000.0, 1 },  { 88199.0, 1 },  { 88200.0, 4 },
                           { 96000.0, 4 }, { 176400.0, 8 }, { 192000.0, 8 }, { 384000.0, 16 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto t = prepared (c.rate);
        const auto g = t->geometry();
        EXPECT_EQ (g.decimation, c.decimation);
        EXPECT_EQ (g.detectFrame * g.decimation, g.frameSize);
        const double low = c.rate / g.decimation;
        EXPECT_EQ (g.detectMinLag, (int) std::floor (low / 800.0));
        EXPECT_EQ (g.detectMaxLag, (int) std::floor (low / 70.0));

        // Five frames of a 1 kHz tone (the last frame, 4 hops on, is analysed), then of the tone plus
        // one at 0.65 of the analysis rate.
        const int total = g.frameSize + 4 * g.hop;
        const double alias = 0.65 * low;
        for (const bool withAlias : { false, true })
        {
            if (withAlias && g.decimation == 1)
                continue;
            t->reset();
            auto x = sine (1000.0, c.rate, total, 0.5f);
            if (withAlias)
            {
                const auto high = sine (alias, c.rate, total, 0.5f);
                for (int i = 0; i < total; ++i)
                    x[(size_t) i] += high[(size_t) i];
            }
            float* ch[1] = { x.data() };
            t->process (ch, 1, total);
            ASSERT_EQ (TunerProbe::frameIndex (*t), 4);

            // Against the 1 kHz tone alone from the frame's first sample, at most 0.6 ms late (half the low-pass).
            const auto& f = TunerProbe::detectedFrame (*t);
            const int64_t d = g.decimation, first = (4 * (int64_t) g.hop + d - 1) / d * d;
            double bestError = 1.0e9;
            for (int lateBy = 0; lateBy <= (int) std::ceil (6.0e-4 * c.rate); ++lateBy)
            {
                double e = 0.0;
                for (int i = 0; i < g.detectFrame; ++i)
                {
                    const auto s = (double) (first + d * i - lateBy);
                    const double want = 0.5 * std::sin (2.0 * M_PI * 1000.0 * s / c.rate);
                    e = std::max (e, std::abs ((double) f[(size_t) i] - want));
                }
                bestError = std::min (bestError, e);
            }
            EXPECT_LT (bestError, 2.0e-3) << (withAlias ? "with a tone above the analysis band" : "");
        }
    }
}
