// Speed, Transpose, Formant and Mix on whole voices through the engine, measured from the output with
// the tests' own pitch estimator and formant tracker.
#include "engine/Scale.h"
#include "engine/Tuner.h"
#include "support/Signals.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

using namespace olvanto::test;
using vnk::Tuner;

namespace
{
constexpr double rate = 48000.0;

struct Controls
{
    float speed = Tuner::defaultSpeed, transpose = 0.0f, formant = 0.0f, mix = 1.0f;
    float vibrato = 1.0f;
    bool live = false; // Mode Live: the low-latency path
};

// `in` through a fresh engine with every note a target, in blocks of 512; the output is moved back by
// the latency so that it lines up with the input.
std::vector<float> tune (const std::vector<float>& in, const Controls& c, double at = rate)
{
    auto t = std::make_unique<Tuner>();
    t->prepare (at);
    auto s = t->currentSettings();
    for (int j = 0; j < 12; ++j)
        s.targets.weights[(size_t) j] = vnk::decisionWeight (j, 0, vnk::chromaticScale);
    s.vibratoKeep = c.vibrato;
    s.speed = c.speed;
    s.transpose = c.transpose;
    s.formant = c.formant;
    s.mix = c.mix;
    s.live = c.live;
    t->setSettings (s);
    const int latency = t->outputLatency();
    std::vector<float> x (in);
    x.resize (in.size() + (size_t) latency + 512, 0.0f);
    for (size_t pos = 0; pos < x.size(); pos += 512)
    {
        float* ch[1] = { x.data() + pos };
        t->process (ch, 1, (int) std::min<size_t> (512, x.size() - pos));
    }
    return { x.begin() + latency, x.begin() + latency + (long) in.size() };
}

// One sung note of a phrase: its stretch in seconds and the target it is tuned to.
struct Note
{
    double from, to, target;
};

// The output's pitch every millisecond over [from, to) seconds, NaN where unmeasurable.
std::vector<double> pitchCurve (const std::vector<float>& y, double from, double to, double expected)
{
    std::vector<double> p;
    for (double s = from; s < to; s += 0.001)
        p.push_back (measureCents (y, (int64_t) std::lround (s * rate), expected, rate));
    return p;
}

// What remains of a note: the mean of its measured pitch, and its vibrato at `hz` as an RMS in cents
// (a sine fitted to the pitch curve, so the estimator's own scatter is left out).
struct Steady
{
    double mean = 0.0, vibratoRms = 0.0;
    double spread = 0.0; // RMS distance from the mean, vibrato and all
};

Steady steady (const std::vector<float>& y, double from, double to, double expected, double hz)
{
    double s[3][4] = {}, squares = 0.0;
    for (double t = from; t < to; t += 0.001)
    {
        const double p = measureCents (y, (int64_t) std::lround (t * rate), expected, rate);
        if (std::isnan (p))
            continue;
        squares += p * p;
        const double row[4] = { std::sin (2.0 * M_PI * hz * t), std::cos (2.0 * M_PI * hz * t), 1.0, p };
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                s[i][j] += row[i] * row[j];
    }
    // The normal equations by Cramer's rule.
    const auto det = [&s] (int replace) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i][j] = j == replace ? s[i][3] : s[i][j];
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
               + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det (-1), n = std::max (1.0, s[2][2]), mean = s[2][3] / n;
    return { det (2) / d, std::hypot (det (0) / d, det (1) / d) / std::sqrt (2.0),
             std::sqrt (std::max (0.0, squares / n - mean * mean)) };
}

// The estimator's window in ms at a pitch: it spreads a sudden step over about this long.
double windowMs (double cents)
{
    return 3000.0 / centsToHz (cents);
}

// How long the output takes from one note to the next: from the last moment within 5 cents of the
// first target to the first one within 5 cents of the second.
double transitionMs (const std::vector<float>& y, const Note& a, const Note& b)
{
    const double mid = 0.5 * (a.target + b.target);
    const double from = a.to - 0.25, to = b.from + 0.3;
    const auto p = pitchCurve (y, from, to, mid);
    int leave = -1, arrive = -1;
    for (int i = 0; i < (int) p.size() && from + 0.001 * i < b.from; ++i)
        if (std::abs (p[(size_t) i] - a.target) < 5.0)
            leave = i;
    for (int i = std::max (0, leave); i < (int) p.size() && arrive < 0; ++i)
        if (std::abs (p[(size_t) i] - b.target) < 5.0)
            arrive = i;
    return leave < 0 || arrive < 0 ? 1.0e9 : (double) (arrive - leave);
}

// A phrase of three notes sung off their targets, with vibrato, each reached through a scoop from below
// or above, and the notes as the engine tunes them (every note a target).
struct Phrase
{
    Voice voice;
    std::vector<Note> notes;
};

Phrase scoopedPhrase()
{
    Phrase p;
    p.voice = VoiceMaker (rate, 7)
                  .vowel (Vowel::a)
                  .silence (0.2)
                  .vibrato (40.0, 5.5)
                  .note (0.7, 6715.0)
                  .vibrato (0.0)
                  .glide (0.05, 6715.0, 6910.0)
                  .glide (0.1, 6910.0, 6985.0)
                  .vibrato (40.0, 5.5)
                  .note (0.7, 6985.0)
                  .vibrato (0.0)
                  .glide (0.05, 6985.0, 6590.0)
                  .glide (0.1, 6590.0, 6510.0)
                  .vibrato (40.0, 5.5)
                  .note (0.7, 6510.0)
                  .silence (0.2)
                  .build();
    p.notes = { { 0.2, 0.9, 6700.0 }, { 1.05, 1.75, 7000.0 }, { 1.9, 2.6, 6500.0 } };
    return p;
}
} // namespace

//==============================================================================
// Speed 0 is the hard-tuned sound: each note flat on its target whatever the Vibrato setting, and the
// voice stepping from one to the next within an analysis frame.
TEST (SoundControls, SpeedZeroHoldsEveryNoteFlatOnItsTargetAndStepsBetweenThem)
{
    const auto p = scoopedPhrase();
    for (float vibrato : { 1.0f, 0.0f })
    {
        Controls c;
        c.speed = 0.0f;
        c.vibrato = vibrato;
        const auto y = tune (p.voice.samples, c);
        for (size_t i = 0; i < p.notes.size(); ++i)
        {
            const auto& n = p.notes[i];
            const auto s = steady (y, n.from + 0.15, n.to - 0.05, n.target, 5.5);
            std::printf ("Speed 0, Vibrato %.0f %%: note at %.0f off by %+.2f ct, vibrato %.2f ct RMS\n",
                         100.0 * vibrato, n.target, s.mean - n.target, s.vibratoRms);
            EXPECT_NEAR (s.mean, n.target, 1.0) << i;
            EXPECT_LT (s.vibratoRms, 3.0) << i;
            if (i + 1 < p.notes.size())
            {
                // Less the estimator's own spreading of a step.
                const double ms = transitionMs (y, n, p.notes[i + 1])
                                  - windowMs (0.5 * (n.target + p.notes[i + 1].target));
                std::printf ("    to the next note in %.1f ms\n", ms);
                EXPECT_LT (ms, 10.0) << i;
            }
        }
    }
}

// Longer Speeds glide from note to note in their time, whatever the singer's own transition.
TEST (SoundControls, SpeedSetsHowLongTheVoiceGlidesToTheNextNote)
{
    const auto p = scoopedPhrase();
    for (float speed : { 50.0f, 200.0f, 400.0f })
    {
        Controls c;
        c.speed = speed;
        c.vibrato = 0.0f;
        const auto y = tune (p.voice.samples, c);
        for (size_t i = 0; i + 1 < p.notes.size(); ++i)
        {
            const double ms = transitionMs (y, p.notes[i], p.notes[i + 1]);
            std::printf ("Speed %.0f ms: from %.0f to %.0f in %.1f ms\n", speed, p.notes[i].target,
                         p.notes[i + 1].target, ms);
            EXPECT_NEAR (ms, speed, 0.2 * speed) << i;
        }
    }
}
//==============================================================================
// Transpose moves every note by its semitones after the decisions: each lands on its transposed target.
TEST (SoundControls, TransposeMovesEveryNoteToItsTransposedTarget)
{
    const auto v = VoiceMaker (rate, 11)
                       .vowel (Vowel::e)
                       .silence (0.2)
                       .vibrato (30.0, 5.5)
                       .note (0.8, 5715.0)
                       .note (0.8, 5985.0)
                       .note (0.8, 5490.0)
                       .silence (0.2)
                       .build();
    const std::vector<Note> notes { { 0.2, 1.0, 5700.0 }, { 1.0, 1.8, 6000.0 }, { 1.8, 2.6, 5500.0 } };
    for (float transpose : { -12.0f, -7.0f, -1.0f, 1.0f, 7.0f, 12.0f })
    {
        Controls c;
        c.transpose = transpose;
        const auto y = tune (v.samples, c);
        for (const auto& n : notes)
        {
            const double want = n.target + 100.0 * transpose;
            const auto s = steady (y, n.from + 0.2, n.to - 0.1, want, 5.5);
            std::printf ("Transpose %+.0f: note at %.0f lands %+.2f ct off %.0f\n", transpose, n.target, s.mean - want,
                         want);
            EXPECT_NEAR (s.mean, want, 2.0) << transpose << " " << n.target;
        }
    }
}

// A low voice an octave down and a high one an octave up: every 10 ms of their notes measures at the
// transposed pitch (a period doubled or halved would not), and what lies between the harmonics stays low.
TEST (SoundControls, AnOctaveDownOrUpHasNoOctaveErrorsAndNoCrackle)
{
    struct Case
    {
        double sung;
        float transpose;
    };
    for (const auto& k :
         { Case { 4300.0, -12.0f }, Case { 4700.0, -12.0f }, Case { 6700.0, 12.0f }, Case { 6900.0, 12.0f } })
    {
        const auto v = VoiceMaker (rate, 5).vowel (Vowel::o).silence (0.2).note (1.6, k.sung).silence (0.2).build();
        Controls c;
        c.transpose = k.transpose;
        const auto y = tune (v.samples, c);
        const double want = k.sung + 100.0 * k.transpose;
        int measured = 0, wrong = 0;
        for (double t = 0.4; t < 1.7; t += 0.01)
        {
            const auto at = (int64_t) std::lround (t * rate);
            const double p = measureCents (y, at, want, rate);
            ++measured;
            wrong += std::isnan (p) || std::abs (p - want) > 10.0
                     || ! std::isnan (measureCents (y, at, want + 1200.0, rate));
        }
        const double inDb = offHarmonicDb (v.samples, v.at (0.6), v.at (0.8), centsToHz (k.sung), rate);
        const double outDb = offHarmonicDb (y, v.at (0.6), v.at (0.8), centsToHz (want), rate);
        std::printf ("%.0f Hz transposed %+.0f: %d of %d frames off the pitch; between the harmonics %.1f dB "
                     "(input %.1f dB)\n",
                     centsToHz (k.sung), k.transpose, wrong, measured, outDb, inDb);
        EXPECT_EQ (wrong, 0) << k.sung;
        EXPECT_LT (outDb, -25.0) << k.sung;
    }
}

//==============================================================================
// Formant moves the spectral envelope by its semitones and leaves the pitch where Formant 0 puts it, in
// either mode.
TEST (SoundControls, FormantMovesTheFirstTwoFormantsAndKeepsThePitch)
{
    for (const bool live : { false, true })
        for (const auto vowel : { Vowel::a, Vowel::o })
        {
            const auto v = VoiceMaker (rate, 3).vowel (vowel).silence (0.2).note (1.6, 4300.0).silence (0.2).build();
            const auto formantsOf = [&] (const std::vector<float>& y) {
                // The median of each formant over windows of 50 ms across the note.
                std::vector<double> f1, f2;
                for (double t = 0.5; t < 1.6; t += 0.05)
                {
                    const auto f = lpcFormants (y, v.at (t), v.at (0.05), rate);
                    if (f.size() >= 2)
                    {
                        f1.push_back (f[0]);
                        f2.push_back (f[1]);
                    }
                }
                const auto median = [] (std::vector<double> x) {
                    std::sort (x.begin(), x.end());
                    return x.empty() ? 0.0 : x[x.size() / 2];
                };
                return std::pair<double, double> { median (f1), median (f2) };
            };
            Controls none;
            none.live = live;
            const auto plain = tune (v.samples, none);
            const auto [p1, p2] = formantsOf (plain);
            const double pitch = steady (plain, 0.5, 1.6, 4300.0, 5.5).mean;
            for (float st : { -12.0f, -3.0f, 3.0f, 12.0f })
            {
                Controls c = none;
                c.formant = st;
                const auto y = tune (v.samples, c);
                const auto [f1, f2] = formantsOf (y);
                const double want = std::exp2 (st / 12.0);
                const double moved = steady (y, 0.5, 1.6, 4300.0, 5.5).mean;
                const double level = rmsDb (y.data() + v.at (0.5), v.at (1.0))
                                     - rmsDb (plain.data() + v.at (0.5), v.at (1.0));
                std::printf (
                    "%s vowel %d, Formant %+.0f: F1 %.0f -> %.0f Hz (x%.3f), F2 %.0f -> %.0f Hz (x%.3f), want x%.3f; "
                    "pitch %+.2f ct, level %+.1f dB\n",
                    live ? "Live" : "Studio", (int) vowel, st, p1, f1, f1 / p1, p2, f2, f2 / p2, want, moved - pitch,
                    level);
                EXPECT_NEAR (f1 / p1, want, 0.1 * want) << st;
                EXPECT_NEAR (f2 / p2, want, 0.1 * want) << st;
                EXPECT_NEAR (moved, pitch, 2.0) << st;
                EXPECT_NEAR (level, 0.0, 2.0) << st; // the squeezed grains keep the voice's level
                std::printf ("    between the harmonics %.1f dB\n",
                             offHarmonicDb (y, v.at (0.6), v.at (0.4), centsToHz (moved), rate));
            }
        }
}

//==============================================================================
// Mix adds the input of the same moment: at 0 the output is the input one latency late, at 50 % half of
// each, both exact to far below -120 dB.
TEST (SoundControls, MixBlendsTheTunedVoiceWithTheInputOfTheSameMoment)
{
    const auto p = scoopedPhrase();
    const auto& x = p.voice.samples;
    Controls c;
    c.speed = 0.0f;
    c.transpose = 3.0f;
    const auto wet = tune (x, c);
    c.mix = 0.0f;
    const auto dry = tune (x, c);
    c.mix = 0.5f;
    const auto half = tune (x, c);
    std::vector<float> blend (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        blend[i] = 0.5f * wet[i] + 0.5f * x[i];
    const int from = p.voice.at (0.1), n = p.voice.size() - from;
    const double dryDb = residualDb (dry, x, from, n), halfDb = residualDb (half, blend, from, n);
    std::printf ("Mix 0: %.1f dB from the input; Mix 50 %%: %.1f dB from half of each\n", dryDb, halfDb);
    EXPECT_LT (dryDb, -120.0);
    EXPECT_LT (halfDb, -120.0);
    EXPECT_GT (residualDb (wet, x, from, n), -10.0); // the tuned voice is not the input
}

// At every rate from 8 to 192 kHz the controls at their extremes give a finite voice near the input's
// level, an octave up where Transpose puts it.
TEST (SoundControls, EveryRateTakesTheControlsAtTheirExtremes)
{
    for (double r : { 8000.0, 44100.0, 192000.0 })
    {
        const auto v = VoiceMaker (r, 9).vowel (Vowel::a).silence (0.2).note (1.2, 5500.0).silence (0.2).build();
        for (const float formant : { -12.0f, 0.0f, 12.0f })
        {
            Controls c;
            c.speed = 0.0f;
            c.transpose = 12.0f;
            c.formant = formant;
            c.mix = 0.75f;
            const auto wet = tune (v.samples, c, r);
            c.mix = 1.0f;
            const auto y = tune (v.samples, c, r);
            ASSERT_TRUE (allFinite (wet) && allFinite (y)) << r;
            const int a = v.at (0.5), n = v.at (0.6);
            const double level = rmsDb (y.data() + a, n) - rmsDb (v.samples.data() + a, n);
            double sum = 0.0;
            int count = 0;
            for (double t = 0.5; t < 1.2; t += 0.01)
                if (const double p = measureCents (y, v.at (t), 6700.0, r); ! std::isnan (p))
                {
                    sum += p;
                    ++count;
                }
            ASSERT_GT (count, 50) << r << " " << formant;
            const double pitch = sum / count;
            std::printf ("%.0f Hz, Formant %+.0f: level %+.1f dB, pitch %.1f ct\n", r, formant, level, pitch);
            EXPECT_NEAR (level, 0.0, 6.0) << r << " " << formant;
            // At 8 kHz the output's period is ten samples, which the estimator resolves to a few cents only.
            EXPECT_NEAR (pitch, 6700.0, r < 10000.0 ? 10.0 : 3.0) << r << " " << formant;
        }
    }
}

// Mode Live takes Transpose, Speed and Mix too: notes land on their transposed targets, Speed 0 removes
// the vibrato whatever Vibrato says (the live path hears the pitch only once sung: it removes the
// vibrato where it will be, and more than Vibrato 0 % does there), and Mix 0 is the input one (live)
// latency late.
TEST (SoundControls, LiveModeTakesTransposeSpeedAndMix)
{
    const auto p = scoopedPhrase();
    Controls c;
    c.live = true;
    c.vibrato = 0.0f;
    const auto plain = tune (p.voice.samples, c);
    c.vibrato = 1.0f;
    c.transpose = 7.0f;
    c.speed = 0.0f;
    const auto y = tune (p.voice.samples, c);
    for (const auto& n : p.notes)
    {
        const double want = n.target + 700.0;
        const auto s = steady (y, n.from + 0.15, n.to - 0.05, want, 5.5);
        const auto r = steady (plain, n.from + 0.15, n.to - 0.05, n.target, 5.5);
        std::printf ("Live, Speed 0, Transpose +7: note at %.0f off by %+.2f ct, vibrato %.2f ct RMS, spread %.2f ct "
                     "(Vibrato 0 %% at the default Speed: vibrato %.2f, spread %.2f)\n",
                     n.target, s.mean - want, s.vibratoRms, s.spread, r.vibratoRms, r.spread);
        EXPECT_NEAR (s.mean, want, 3.0);
        EXPECT_LT (s.vibratoRms, 5.0);
        EXPECT_LT (s.spread, r.spread);
    }
    c.mix = 0.0f;
    const auto dry = tune (p.voice.samples, c);
    const int from = p.voice.at (0.1), n = p.voice.size() - from;
    const double dryDb = residualDb (dry, p.voice.samples, from, n);
    std::printf ("Live, Mix 0: %.1f dB from the input\n", dryDb);
    EXPECT_LT (dryDb, -120.0);
}
