// Pitch marks and resynthesis: transparency one latency late with no correction, latency to
// the sample, mark spacing, pitch shifting by corrFinal, and the grain rules on hand-placed marks.
#include "support/Signals.h"
#include "support/TestOutput.h"
#include "support/TunerProbe.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
std::vector<float> padded (std::vector<float> x, int extra)
{
    x.insert (x.end(), (size_t) extra, 0.0f);
    return x;
}

// Output against the input delayed by `latency`, over input samples [from, to).
struct Residual
{
    double signalDb = -200.0;   // input level (dBFS RMS)
    double outputDb = -200.0;   // output level over the same (delayed) stretch
    double residualDb = -200.0; // level of output - delayed input (dBFS RMS)
    double belowSignal() const { return residualDb - signalDb; }
};

Residual residual (const std::vector<float>& in, const std::vector<float>& out, int latency, int from, int to)
{
    std::vector<float> a, d, o;
    for (int s = from; s < to; ++s)
    {
        const float y = out[(size_t) (s + latency)];
        a.push_back (in[(size_t) s]);
        o.push_back (y);
        d.push_back (y - in[(size_t) s]);
    }
    return { rmsDb (a), rmsDb (o), rmsDb (d) };
}

double medianOf (std::vector<float> v)
{
    v.erase (std::remove_if (v.begin(), v.end(), [] (float x) { return std::isnan (x); }), v.end());
    if (v.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The median pitch of `x` over samples [from, to), measured every 10 ms by the tests' own estimator
// around `expected` cents; an unmeasurable window counts as far off.
double independentMedian (const std::vector<float>& x, double rate, int from, int to, double expected)
{
    std::vector<float> cents;
    for (int s = from; s < to; s += (int) (0.01 * rate))
    {
        const double c = measureCents (x, s, expected, rate);
        cents.push_back (std::isnan (c) ? 0.0f : (float) c);
    }
    return medianOf (cents);
}

// Runs `in` through a Tuner whose corrFinal is forced to `cents`, in blocks of 256.
std::vector<float> shifted (const std::vector<float>& in, double rate, float cents, Tuner& t)
{
    t.prepare (rate);
    vnk::TunerProbe::set (t, [&] (auto& s) { s.amount = 0.0f; });
    std::vector<float> out (in.size());
    std::vector<float> block (256);
    for (size_t pos = 0; pos < in.size(); pos += block.size())
    {
        const size_t n = std::min (block.size(), in.size() - pos);
        std::copy (in.begin() + (long) pos, in.begin() + (long) (pos + n), block.begin());
        float* ch[1] = { block.data() };
        TunerProbe::processWithCorrection (t, ch, 1, (int) n, [cents] (int64_t) { return cents; });
        std::copy (block.begin(), block.begin() + (long) n, out.begin() + (long) pos);
    }
    return out;
}

} // namespace

//==============================================================================
// With no correction the output is the input exactly `latency` samples later, up to the rounding of the
// windows: measured on a steady vowel, a vibrato phrase, a glide, jumps with jitter, noise, breath and silence.
TEST (Synthesis, UncorrectedVoicePassesUnchangedOneLatencyLate)
{
    std::ostringstream table;
    table << "| rate | signal | level dBFS | residual dB below signal |\n|---|---|---|---|\n";
    double worst = -300.0;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        struct Case
        {
            const char* name;
            Voice voice;
        };
        const Case cases[] = {
            { "steady vowel (a, 220 Hz)",
              VoiceMaker (rate, 1).vowel (Vowel::a).silence (0.1).note (2.0, 5700.0).silence (0.2).build() },
            { "vibrato phrase (±50 c, 5.5 Hz)", VoiceMaker (rate, 2)
                                                    .vowel (Vowel::e)
                                                    .vibrato (50.0, 5.5)
                                                    .silence (0.1)
                                                    .note (0.7, 6000.0)
                                                    .glide (0.1, 6000.0, 6200.0)
                                                    .note (0.7, 6200.0)
                                                    .silence (0.15)
                                                    .vowel (Vowel::o)
                                                    .note (0.8, 5500.0)
                                                    .silence (0.2)
                                                    .build() },
            { "glide 150 -> 600 Hz", VoiceMaker (rate, 3)
                                         .vowel (Vowel::i)
                                         .silence (0.1)
                                         .glide (2.0, hzToCents (150.0), hzToCents (600.0))
                                         .silence (0.2)
                                         .build() },
            { "octave jumps with jitter", VoiceMaker (rate, 4)
                                              .vowel (Vowel::u)
                                              .jitter (10.0)
                                              .silence (0.1)
                                              .note (0.5, 4800.0)
                                              .note (0.5, 6000.0)
                                              .note (0.5, 4800.0)
                                              .silence (0.2)
                                              .build() },
            { "white noise -20 dBFS", VoiceMaker (rate, 5).noise (2.0, -20.0).build() },
            { "breath -30 dBFS", VoiceMaker (rate, 6).silence (0.1).breath (1.0, -30.0).silence (0.1).build() },
        };

        for (const auto& c : cases)
        {
            auto probe = std::make_unique<Tuner>();
            probe->prepare (rate);
            const int latency = probe->geometry().latency;
            const auto in = padded (c.voice.samples, latency + (int) rate / 2);
            const auto run = runEngine (in, rate, 512);
            ASSERT_EQ (run.latency, latency);
            const int from = (int) (0.05 * rate), to = c.voice.size();
            const auto r = residual (in, run.out[0], latency, from, to);
            char line[200];
            std::snprintf (line, sizeof (line), "| %.0f | %s | %.1f | %.1f |\n", rate, c.name, r.signalDb,
                           r.belowSignal());
            table << line;
            worst = std::max (worst, r.belowSignal());
            EXPECT_LT (r.belowSignal(), -120.0) << c.name << " at " << rate;
            EXPECT_NEAR (r.outputDb, r.signalDb, 0.001) << c.name << " at " << rate;
        }

        // Silence in, silence out: exactly zero.
        const std::vector<float> silent ((size_t) (3 * rate), 0.0f);
        const auto run = runEngine (silent, rate, 512);
        const bool allZero = std::all_of (run.out[0].begin(), run.out[0].end(), [] (float v) { return v == 0.0f; });
        EXPECT_TRUE (allZero) << rate;
        char line[120];
        std::snprintf (line, sizeof (line), "| %.0f | silence | -inf | output exactly 0: %s |\n", rate,
                       allZero ? "yes" : "no");
        table << line;
    }

    std::printf ("%s", table.str().c_str());
    std::printf ("worst residual: %.1f dB below the signal\n", worst);
    std::ofstream (outputDir() + "/transparency.md") << table.str();
}

// Both channels are cut at the same marks, so a stereo input stays stereo; channels past the second get
// the second channel's signal.
TEST (Synthesis, StereoStaysStereoAndExtraChannelsCopyTheSecond)
{
    const double rate = 48000.0;
    const auto voice =
        VoiceMaker (rate, 21).vowel (Vowel::a).vibrato (40.0).silence (0.1).note (1.5, 5600.0).silence (0.1).build();
    const auto noise = whiteNoise (voice.size(), 0.05f, 9);
    auto probe = std::make_unique<Tuner>();
    probe->prepare (rate);
    const int latency = probe->geometry().latency;
    std::vector<float> left = padded (voice.samples, latency + 24000), right = left;
    for (size_t i = 0; i < noise.size(); ++i)
        right[i] = 0.5f * voice.samples[i] + noise[i];
    const auto run = runEngine ({ left, right, right }, rate, 333);
    const int from = 4800, to = voice.size();
    EXPECT_LT (residual (left, run.out[0], latency, from, to).belowSignal(), -120.0);
    EXPECT_LT (residual (right, run.out[1], latency, from, to).belowSignal(), -120.0);
    EXPECT_EQ (run.out[1], run.out[2]);
}

// The delay is exactly `latency` samples: 31122 at 44.1 kHz, 33712 at 48 kHz, 67424 at 96 kHz.
TEST (Synthesis, AClickLeavesExactlyOneLatencyLater)
{
    const struct
    {
        double rate;
        int latency;
    } cases[] = { { 44100.0, 31122 }, { 48000.0, 33712 }, { 96000.0, 67424 } };
    for (const auto& c : cases)
    {
        std::vector<float> x ((size_t) (c.latency + 3 * c.rate), 0.0f);
        const int at = (int) (1.3 * c.rate);
        x[(size_t) at] = 0.8f;
        const auto run = runEngine (x, c.rate, 64);
        EXPECT_EQ (run.latency, c.latency);
        const auto peak = std::max_element (run.out[0].begin(), run.out[0].end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ ((int) (peak - run.out[0].begin()), at + c.latency) << c.rate;
        EXPECT_NEAR (*peak, 0.8f, 1e-6f);
        // Nothing else leaves the engine.
        double rest = 0.0;
        for (size_t i = 0; i < run.out[0].size(); ++i)
            if ((int) i != at + c.latency)
                rest += std::abs (run.out[0][i]);
        EXPECT_LT (rest, 1e-5);
    }
}

// After a reset the first `latency` output samples are silence whatever comes in.
TEST (Synthesis, FirstLatencySamplesAreSilent)
{
    const auto x = whiteNoise (60000, 0.5f, 3);
    const auto run = runEngine (x, 48000.0, 500);
    for (int i = 0; i < run.latency; ++i)
        ASSERT_EQ (run.out[0][(size_t) i], 0.0f) << i;
    EXPECT_NE (run.out[0][(size_t) run.latency + 5000], 0.0f);
}

// A corrected note moves its grains by up to half a period; once the correction is over, the first
// unvoiced stretch (silence, breath) puts them back, so what follows leaves exactly one latency late.
TEST (Synthesis, TimingComesBackExactlyAfterACorrectedNote)
{
    struct Case
    {
        double rate;
        float cents;
        bool breath; // the gap between the notes: breath, else silence
    } cases[] = {
        { 48000.0, 100.0f, false }, { 48000.0, -100.0f, false }, { 48000.0, 37.0f, true },
        { 48000.0, -250.0f, true }, { 44100.0, 300.0f, false },  { 96000.0, -60.0f, true },
    };
    for (const auto& c : cases)
    {
        auto maker = VoiceMaker (c.rate, 51).vowel (Vowel::a).silence (0.2).note (1.0, 5700.0);
        if (c.breath)
            maker.breath (0.4, -35.0);
        else
            maker.silence (0.4);
        const auto v = maker.vowel (Vowel::e).note (1.0, 5900.0).silence (0.3).build();
        const int noteEnd = v.at (1.2), second = v.at (1.6);

        auto owner = std::make_unique<Tuner>();
        Tuner& t = *owner;
        t.prepare (c.rate);
        const int hop = t.geometry().hop, half = t.geometry().frameSize / 2;
        const auto in = padded (v.samples, t.geometry().latency + (int) c.rate);
        std::vector<float> out (in);
        for (size_t pos = 0; pos < out.size(); pos += 1000)
        {
            float* ch[1] = { out.data() + pos };
            const int n = (int) std::min<size_t> (1000, out.size() - pos);
            TunerProbe::processWithCorrection (t, ch, 1, n,
                                               [&] (int64_t f) { return f * hop + half < noteEnd ? c.cents : 0.0f; });
        }

        const auto r = residual (in, out, t.geometry().latency, second - (int) (0.1 * c.rate), v.size());
        EXPECT_LT (r.belowSignal(), -120.0)
            << c.rate << " Hz, " << c.cents << " cents, " << (c.breath ? "breath" : "silence");
    }
}

//==============================================================================
// Silence: marks every hop samples.
TEST (Synthesis, SilenceGetsAMarkEveryHop)
{
    auto owner = std::make_unique<Tuner>();
    Tuner& t = *owner;
    t.prepare (48000.0);
    std::vector<float> x (48000, 0.0f);
    float* ch[1] = { x.data() };
    t.process (ch, 1, (int) x.size());
    const auto marks = TunerProbe::marks (t);
    ASSERT_GT (marks.size(), 100u);
    EXPECT_EQ (marks[0], 0);
    for (size_t i = 1; i < marks.size(); ++i)
        EXPECT_EQ (marks[i] - marks[i - 1], 240) << i;
}

// A constant 200 Hz tone at 48 kHz: marks every 240 samples. With +100 cents the grains are laid every
// 240 / 1.0595 = 226.5 samples and the output sings at 211.9 Hz, at the input's level.
TEST (Synthesis, Tone200HzShiftedUpASemitone)
{
    const double rate = 48000.0;
    const auto x = sine (200.0, rate, (int) (4 * rate), 0.4f);

    auto owner = std::make_unique<Tuner>();
    Tuner& t = *owner;
    const auto y = shifted (x, rate, 100.0f, t);

    // Marks on the voiced part of the tone, one period apart.
    const auto marks = TunerProbe::marks (t);
    int periodic = 0, voicedMarks = 0;
    for (size_t i = 1; i < marks.size(); ++i)
        if (marks[i - 1] > 20000 && marks[i] < (int64_t) x.size() - 20000)
        {
            ++voicedMarks;
            periodic += marks[i] - marks[i - 1] == 240 ? 1 : 0;
        }
    EXPECT_GT (voicedMarks, 400);
    EXPECT_EQ (periodic, voicedMarks);

    // The output's pitch, by the engine's own detector.
    const int latency = t.geometry().latency;
    std::vector<float> out (y.begin() + latency, y.end());
    const auto run = runEngine (out, rate, 512);
    std::vector<float> middle (run.track.kept.begin() + 100, run.track.kept.begin() + 400);
    const double cents = medianOf (middle);
    const double expected = 1200.0 * std::log2 (200.0 * std::exp2 (100.0 / 1200.0) / 440.0) + 6900.0;
    std::printf ("200 Hz + 100 cents: output at %.2f cents (%.2f Hz), expected %.2f cents (211.89 Hz)\n", cents,
                 440.0 * std::exp2 ((cents - 6900.0) / 1200.0), expected);
    EXPECT_NEAR (cents, expected, 2.0);
    // and by the tests' own estimator
    const double independent = independentMedian (out, rate, (int) rate, 3 * (int) rate, expected);
    std::printf ("    independently: %.2f cents\n", independent);
    EXPECT_NEAR (independent, expected, 1.0);

    const double inDb = rmsDb (x.data() + 48000, 96000), outDb = rmsDb (out.data() + 48000, 96000);
    std::printf ("level: input %.2f dBFS, output %.2f dBFS\n", inDb, outDb);
    EXPECT_NEAR (outDb, inDb, 1.0);
}

// A sung vowel moved up and down by one and three semitones lands on the new pitch, near its level.
TEST (Synthesis, VoiceShiftedByCorrectionLandsOnTheNewPitch)
{
    for (double rate : { 44100.0, 96000.0 })
        for (float cents : { -300.0f, -100.0f, 100.0f, 300.0f })
        {
            const auto v =
                VoiceMaker (rate, 31).vowel (Vowel::o).silence (0.2).note (2.5, 5500.0).silence (0.2).build();
            auto owner = std::make_unique<Tuner>();
            Tuner& t = *owner;
            const auto y = shifted (padded (v.samples, (int) rate), rate, cents, t);
            std::vector<float> out (y.begin() + t.geometry().latency, y.begin() + t.geometry().latency + v.size());
            const auto run = runEngine (out, rate, 512);
            std::vector<float> kept;
            for (int k = 0; k < run.track.frames(); ++k)
                if (v.steady ((int64_t) k * run.hop, run.frameSize))
                    kept.push_back (run.track.kept[(size_t) k]);
            const double got = medianOf (kept);
            // Shifts this large leave the engine's own detector as the only judge unless the output is
            // also measured independently.
            const double independent = independentMedian (out, rate, v.at (0.4), v.at (2.6), 5500.0 + cents);
            std::printf ("%.0f Hz, shift %+.0f cents: output at %.2f cents, independently %.2f (want %.0f)\n", rate,
                         cents, got, independent, 5500.0 + cents);
            EXPECT_NEAR (got, 5500.0 + cents, 5.0) << rate << " " << cents;
            EXPECT_NEAR (independent, 5500.0 + cents, 3.0) << rate << " " << cents;
            // Grains laid 1/ratio apart and scaled by 1/ratio keep the level of coherent material; on a voice
            // the overlapping grains add partly out of phase, so upward shifts lose some level (measured:
            // up to 1 dB at +100 cents, up to 4.7 dB at +300 cents depending on the vowel).
            const int a = v.at (0.5), n = v.at (1.5);
            const double change = rmsDb (out.data() + a, n) - rmsDb (v.samples.data() + a, n);
            std::printf ("    level change %+.2f dB\n", change);
            EXPECT_NEAR (change, 0.0, std::abs (cents) <= 100.0f ? 1.5 : 5.5) << rate << " " << cents;
            EXPECT_TRUE (allFinite (y));
        }
}

//==============================================================================
// Voices from 70 to 800 Hz shifted by 60 cents come out as clean at 96 and 192 kHz as at 48 kHz: the
// marks follow the voice's period at every rate, so the output holds as little between its harmonics.
TEST (Synthesis, EveryRateShiftsLowAndHighVoicesEquallyCleanly)
{
    const double rates[] = { 48000.0, 96000.0, 192000.0 };
    const double freqs[] = { 70.0, 90.0, 120.0, 180.0, 260.0, 400.0, 600.0, 800.0 };
    std::ostringstream table;
    table << "| f0 Hz | 48 kHz dB | 96 kHz dB | 192 kHz dB |\n|---|---|---|---|\n";
    for (double hz : freqs)
    {
        double db[3] = {};
        for (int r = 0; r < 3; ++r)
        {
            const double rate = rates[r];
            const auto v =
                VoiceMaker (rate, 41).vowel (Vowel::a).silence (0.2).note (1.2, hzToCents (hz)).silence (0.2).build();
            auto owner = std::make_unique<Tuner>();
            Tuner& t = *owner;
            const auto y = shifted (padded (v.samples, (int) rate), rate, 60.0f, t);
            db[r] = offHarmonicDb (y, t.geometry().latency + v.at (0.6), v.at (0.4), hz * std::exp2 (60.0 / 1200.0),
                                   rate);
        }
        char line[128];
        std::snprintf (line, sizeof (line), "| %.0f | %.1f | %.1f | %.1f |\n", hz, db[0], db[1], db[2]);
        table << line;
        for (int r = 1; r < 3; ++r)
            EXPECT_LT (db[r], db[0] + 3.0) << hz << " Hz at " << rates[r] << " Hz";
        for (int r = 0; r < 3; ++r)
            EXPECT_LT (db[r], -25.0) << hz << " Hz at " << rates[r] << " Hz";
    }
    std::printf ("%s", table.str().c_str());
    std::ofstream (outputDir() + "/off-harmonic.md") << table.str();
}

//==============================================================================
// Marks closer than 1 or farther than 4000 samples apart never form a grain: the synthesis position
// creeps on one sample at a time until it reaches usable marks.
TEST (Synthesis, MarksTooFarApartFormNoGrain)
{
    auto owner = std::make_unique<Tuner>();
    Tuner& t = *owner;
    t.prepare (48000.0);
    for (int64_t s = 0; s < 20000; ++s)
        TunerProbe::inL (t, s) = TunerProbe::inR (t, s) = 1.0f;
    for (int64_t m : { 0, 100, 5000, 5100, 5200, 5300, 5400, 5500 })
        TunerProbe::addMark (t, m);
    TunerProbe::addMark (t, 5400); // not after the last mark: ignored
    EXPECT_EQ (TunerProbe::markCount (t), 8u);

    // Frame k whose grains end at hop (k - grainDelay) + N/2, far past the marks; each call makes at most 2000 steps.
    for (int i = 0; i < 4; ++i)
        TunerProbe::synthesiseGrains (t, 200);

    // The position crept from 100 to 5050, where 5100 became the nearest mark. Nothing is corrected and
    // nothing is voiced, so the grains of 5100, 5200 and 5300 are laid on their own marks; nothing at
    // all comes from the marks 0, 100 and 5000.
    for (int64_t s = 0; s < 5000; ++s)
        ASSERT_EQ (TunerProbe::outL (t, s), 0.0f) << s;
    for (int64_t s = 5100; s < 5300; ++s)
        EXPECT_NEAR (TunerProbe::outL (t, s), 1.0f, 1e-6f) << s;
    EXPECT_NEAR (TunerProbe::outR (t, 5200), 1.0f, 1e-6f);
    for (int64_t s = 5400; s < 6000; ++s)
        ASSERT_EQ (TunerProbe::outL (t, s), 0.0f) << s;
    // It waits for more marks: the mark after the next one must exist.
    EXPECT_EQ (TunerProbe::synthMark (t), 6);
    EXPECT_DOUBLE_EQ (TunerProbe::synthPos (t), 5400.0);
}

TEST (Synthesis, MarksKeepAtMost3000)
{
    auto owner = std::make_unique<Tuner>();
    Tuner& t = *owner;
    t.prepare (48000.0);
    for (int64_t m = 1; m <= 3500; ++m)
        TunerProbe::addMark (t, m * 10);
    EXPECT_EQ (TunerProbe::markCount (t), 3000u);
    EXPECT_EQ (TunerProbe::marksBase (t), 500);
    EXPECT_EQ (TunerProbe::mark (t, 0), 5010);
}

// A long voiced phrase with silences: marks stay strictly increasing, one period apart on steady voice,
// also from 88.2 kHz on, where they are found on the filtered, decimated input.
TEST (Synthesis, MarksFollowThePeriodOnAVoice)
{
    for (const double rate : { 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto v = VoiceMaker (rate, 41)
                           .vowel (Vowel::a)
                           .silence (0.3)
                           .note (1.0, 5300.0)
                           .silence (0.3)
                           .note (1.0, 6300.0)
                           .silence (0.5)
                           .build();
        auto owner = std::make_unique<Tuner>();
        Tuner& t = *owner;
        t.prepare (rate);
        auto x = v.samples;
        float* ch[1] = { x.data() };
        t.process (ch, 1, (int) x.size());
        const auto marks = TunerProbe::marks (t);
        const int64_t margin = (int64_t) (rate / 24.0); // 2000 samples at 48 kHz
        int steady = 0, onPeriod = 0;
        for (size_t i = 1; i < marks.size(); ++i)
        {
            ASSERT_GT (marks[i], marks[i - 1]);
            const int64_t a = marks[i - 1], b = marks[i];
            if (v.steady (a - margin, b - a + 2 * margin))
            {
                ++steady;
                const double period = rate / centsToHz (v.centsAt (a));
                onPeriod += std::abs ((double) (b - a) - period) <= 1.0 ? 1 : 0;
            }
        }
        EXPECT_GT (steady, 200);
        EXPECT_GE (onPeriod, steady * 99 / 100);
    }
}

// From 88.2 kHz on the studio path filters only the decimated input; the live path's marks need the
// full-rate filters, so switching to Mode Live while playing runs them again over the recent input:
// the live marks' search then reads what filtering every sample would have given.
TEST (Synthesis, LiveModeSwitchedOnFindsTheInputFiltered)
{
    for (const double rate : { 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto x = VoiceMaker (rate, 43).vowel (Vowel::a).note (1.0, 5700.0).build().samples;
        auto owner = std::make_unique<Tuner>();
        Tuner& t = *owner;
        t.prepare (rate);
        const int studio = (int) x.size() - 512;
        float* ch[1] = { x.data() };
        t.process (ch, 1, studio);
        TunerProbe::set (t, [] (auto& s) { s.live = true; });
        float* rest[1] = { x.data() + studio };
        t.process (rest, 1, 512);

        // The input filters sample by sample from the start, as inputSample runs them.
        auto in = VoiceMaker (rate, 43).vowel (Vowel::a).note (1.0, 5700.0).build().samples;
        const auto dc = (float) std::exp (-2.0 * M_PI * 60.0 / rate);
        const auto lp = (float) (1.0 - std::exp (-2.0 * M_PI * 800.0 / rate));
        float prev = 0.0f, dc1 = 0.0f, dc1Prev = 0.0f, dc2 = 0.0f, lp1 = 0.0f, lp2 = 0.0f, peak = 0.0f;
        std::vector<float> want (in.size());
        for (size_t i = 0; i < in.size(); ++i)
        {
            dc1 = dc * dc1 + (in[i] - prev);
            prev = in[i];
            dc2 = dc * dc2 + (dc1 - dc1Prev);
            dc1Prev = dc1;
            lp1 += lp * (dc2 - lp1);
            lp2 += lp * (lp1 - lp2);
            want[i] = lp2;
            peak = std::max (peak, std::abs (lp2));
        }
        const auto end = (int64_t) in.size();
        const auto from = end - (int64_t) std::ceil (3.0 * rate / 60.0); // three of the longest periods
        double worst = 0.0;
        for (int64_t s = from; s < end; ++s)
            worst = std::max (worst, (double) std::abs (TunerProbe::filtered (t, s) - want[(size_t) s]));
        EXPECT_LT (worst, 1.0e-3 * peak);
    }
}
