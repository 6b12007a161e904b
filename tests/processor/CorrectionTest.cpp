// Sung phrases through the real processor, driven as a host drives it: notes 15 to 45 cents off the
// scale, with scoops, glides, breaths and vibrato, come out on the scale; the settings, the note map and its
// edits steer the correction. The output pitch is measured by the tests' own estimator (support/Signals.h),
// independently of the engine's detector.
#include "processor/TuneProcessor.h"
#include "support/HostFixture.h"
#include "support/Signals.h"
#include "support/TestOutput.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

using namespace olvanto::test;
using vnk::TuneNote;

namespace
{
constexpr double rate = 48000.0;
constexpr double nanD = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t songStart = 5 * 48000; // the passage starts 5 s into the song

//==============================================================================
// A phrase made with VoiceMaker, with the truth about every note: where it is sung (samples), the pitch
// it is sung at (without vibrato) and the scale note it should come out on.
struct NoteTruth
{
    int64_t begin = 0, end = 0; // the note itself, after any scoop or glide into it
    int64_t onset = 0;          // first sung sample of the note's segment: its scoop, or the glide into it
    int64_t glideEnd = -1;      // end of the glide out of the note into the next, if one follows
    double sung = 0.0, target = 0.0;
    double vibrato = 0.0; // ± cents
    bool afterSilence = false;
};

struct Phrase
{
    Voice voice;
    std::vector<NoteTruth> notes;
};

class PhraseMaker
{
public:
    explicit PhraseMaker (uint32_t seed) : maker (rate, seed) { maker.vowel (Vowel::a).level (-20.0); }

    PhraseMaker& silence (double s)
    {
        maker.silence (s);
        return advance (s, true);
    }
    PhraseMaker& breath (double s)
    {
        maker.breath (s, -42.0);
        return advance (s, true);
    }
    PhraseMaker& vibrato (double cents)
    {
        maker.vibrato (cents, 5.5);
        vib = cents;
        return *this;
    }

    // A scoop from `below` cents under the note that follows up to it.
    PhraseMaker& scoop (double s, double below, double sung) { return glide (s, sung - below, sung); }
    // A glide that the following note starts with.
    PhraseMaker& glide (double s, double from, double to)
    {
        onsetAt = pos;
        onsetAfterSilence = lastQuiet;
        maker.glide (s, from, to);
        advance (s, false);
        if (! notes.empty() && notes.back().end == onsetAt)
            notes.back().glideEnd = pos;
        return *this;
    }
    PhraseMaker& note (double s, double sung, double target)
    {
        NoteTruth n;
        n.onset = onsetAt >= 0 ? onsetAt : pos;
        n.afterSilence = onsetAt >= 0 ? onsetAfterSilence : lastQuiet;
        n.begin = pos;
        n.sung = sung;
        n.target = target;
        n.vibrato = vib;
        maker.note (s, sung);
        advance (s, false);
        n.end = pos;
        notes.push_back (n);
        onsetAt = -1;
        return *this;
    }

    Phrase build() const { return { maker.build(), notes }; }

private:
    PhraseMaker& advance (double s, bool quiet)
    {
        pos += std::lround (s * rate);
        lastQuiet = quiet;
        return *this;
    }

    VoiceMaker maker;
    std::vector<NoteTruth> notes;
    int64_t pos = 0, onsetAt = -1;
    double vib = 0.0;
    bool lastQuiet = true, onsetAfterSilence = true;
};

// Six notes sung `off[i]` cents from the scale notes `degrees[i]` semitones above `tonic`: a scoop into
// the first, glides between the next ones, a breath, two notes with vibrato, a last one after a rest.
Phrase standardPhrase (double tonic, const std::array<int, 6>& degrees, const std::array<double, 6>& off, uint32_t seed,
                       double vib = 35.0)
{
    const auto target = [&] (int i) { return tonic + 100.0 * degrees[(size_t) i]; };
    const auto sung = [&] (int i) { return target (i) + off[(size_t) i]; };
    PhraseMaker p (seed);
    p.silence (0.25)
        .vibrato (0.0)
        .scoop (0.08, 150.0, sung (0))
        .note (0.45, sung (0), target (0))
        .glide (0.08, sung (0), sung (1))
        .note (0.45, sung (1), target (1))
        .glide (0.1, sung (1), sung (2))
        .note (0.45, sung (2), target (2))
        .breath (0.25)
        .vibrato (vib)
        .scoop (0.06, 120.0, sung (3))
        .note (0.6, sung (3), target (3))
        .glide (0.08, sung (3), sung (4))
        .note (0.6, sung (4), target (4))
        .vibrato (0.0)
        .silence (0.15)
        .note (0.45, sung (5), target (5))
        .silence (0.3);
    return p.build();
}

// The singer's deviation from the note's sung pitch (vibrato) averaged over the measurement window.
double vibratoAt (const Voice& v, const NoteTruth& n, int64_t centre)
{
    const double period = rate / centsToHz (n.sung);
    const auto half = (int64_t) std::lround (2.5 * period);
    return v.meanCents (centre - half, 2 * half) - n.sung;
}

struct Frame
{
    size_t note;
    double in, out, expectedIn, expectedOut;
};

// Measures the steady part of every note (0.2 s after its start to 0.1 s before its end, every 10 ms),
// in the input and one latency later in the output. `outTarget(n)` is where note n should come out
// (its vibrato added on top when `vibratoKept`).
std::vector<Frame> measure (const Phrase& p, const std::vector<float>& in, const std::vector<float>& out, int latency,
                            const std::function<double (size_t)>& outTarget, bool vibratoKept = true)
{
    std::vector<Frame> frames;
    for (size_t i = 0; i < p.notes.size(); ++i)
    {
        const auto& n = p.notes[i];
        for (int64_t s = n.begin + (int64_t) (0.2 * rate); s < n.end - (int64_t) (0.1 * rate); s += 480)
        {
            const double vib = vibratoAt (p.voice, n, s);
            Frame f;
            f.note = i;
            f.expectedIn = n.sung + vib;
            f.expectedOut = outTarget (i) + (vibratoKept ? vib : 0.0);
            f.in = measureCents (in, s, f.expectedIn, rate);
            f.out = measureCents (out, s + latency, f.expectedOut, rate);
            frames.push_back (f);
        }
    }
    return frames;
}

struct Stats
{
    double median = nanD, p95 = nanD;
    int count = 0, unmeasured = 0;
};

Stats stats (std::vector<double> d)
{
    Stats s;
    s.count = (int) d.size();
    for (auto& v : d)
        if (std::isnan (v))
        {
            ++s.unmeasured;
            v = 1200.0; // an unmeasurable frame counts as far off
        }
    if (d.empty())
        return s;
    std::sort (d.begin(), d.end());
    s.median = d[d.size() / 2];
    s.p95 = d[std::min (d.size() - 1, (size_t) std::ceil (0.95 * (double) d.size()) - 1)];
    return s;
}

// Distances of the input ("before") and the output ("after") from where the output should be.
Stats before (const std::vector<Frame>& f, const std::function<bool (const Frame&)>& pick = {})
{
    std::vector<double> d;
    for (const auto& x : f)
        if (! pick || pick (x))
            d.push_back (std::abs (x.in - x.expectedOut));
    return stats (d);
}

Stats after (const std::vector<Frame>& f, const std::function<bool (const Frame&)>& pick = {})
{
    std::vector<double> d;
    for (const auto& x : f)
        if (! pick || pick (x))
            d.push_back (std::abs (x.out - x.expectedOut));
    return stats (d);
}

std::function<bool (const Frame&)> onNote (size_t i)
{
    return [i] (const Frame& f) { return f.note == i; };
}

std::function<bool (const Frame&)> besideNote (size_t i)
{
    return [i] (const Frame& f) { return f.note != i; };
}

//==============================================================================
void setParam (TuneProcessor& p, const char* id, float plain)
{
    auto* param = p.parameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

struct Settings
{
    int key = 0, scale = 0; // scale 0 major, 1 minor, 2 chromatic
    float amount = 100.0f, vib = 100.0f, maxShift = 100.0f;
    bool bypass = false, keep = false;
};

void apply (TuneProcessor& p, const Settings& s)
{
    setParam (p, vnk::params::key.id, (float) s.key);
    setParam (p, vnk::params::scale.id, (float) s.scale);
    setParam (p, vnk::params::amount.id, s.amount);
    setParam (p, vnk::params::vibrato.id, s.vib);
    setParam (p, vnk::params::maxShift.id, s.maxShift);
    setParam (p, vnk::params::bypass.id, s.bypass ? 1.0f : 0.0f);
    setParam (p, vnk::params::keepOutside.id, s.keep ? 1.0f : 0.0f);
}

// One pass of the host over the passage: the play head jumps to its start and moves while playing, in
// blocks of varying size, with the processor's timer between blocks. The input is padded so the whole
// phrase leaves the plug-in. Returns the output (left channel).
std::vector<float> pass (Host& h, const Phrase& p)
{
    auto in = p.voice.samples;
    in.resize (in.size() + (size_t) h.latency() + (size_t) (0.3 * rate), 0.0f);
    h.playHead().timeInSamples = songStart;
    return h.run ({ in, in }, { 512, 160, 1024, 333, 96, 800 })[0];
}

std::vector<float> padded (const Phrase& p, const Host& h)
{
    auto in = p.voice.samples;
    in.resize (in.size() + (size_t) h.latency() + (size_t) (0.3 * rate), 0.0f);
    return in;
}

std::vector<TuneNote> mapOf (TuneProcessor& p)
{
    return p.noteMap().notes();
}

// An edit as the map view makes it: through the processor's note edit, found by the note's id.
void editNote (TuneProcessor& p, size_t index, const std::function<void (TuneNote&)>& change)
{
    const auto map = p.noteMap().notes();
    ASSERT_LT (index, map.size());
    p.noteMap().editNote (map[index].id, change);
}

std::string row (const char* name, const Stats& b, const Stats& a)
{
    char line[256];
    std::snprintf (line, sizeof (line), "| %s | %d | %.1f | %.1f | %.2f | %.2f |\n", name, a.count, b.median, b.p95,
                   a.median, a.p95);
    return line;
}
} // namespace

//==============================================================================
// At Amount 100 % the steady part of every note lands on its scale note, in every scale and several keys.

struct ScaleCase
{
    const char* name;
    int key, scale;
    std::array<int, 6> degrees;
    std::array<double, 6> off;
};

class TunedOutput : public ::testing::TestWithParam<ScaleCase>
{};

TEST_P (TunedOutput, SteadyNotesLandOnTheScale)
{
    const auto c = GetParam();
    SCOPED_TRACE (c.name);
    Host h (rate, 1024);
    Settings s;
    s.key = c.key;
    s.scale = c.scale;
    apply (h.processor(), s);

    // The tonic between A3 and G#4.
    const double tonic = 5700.0 + 100.0 * (double) (((c.key - 9) % 12 + 12) % 12);
    const auto p = standardPhrase (tonic, c.degrees, c.off, (uint32_t) (c.key + 10 * c.scale + 1));
    const auto in = padded (p, h);
    const auto out = pass (h, p);
    const auto f = measure (p, in, out, h.latency(), [&] (size_t i) { return p.notes[i].target; });

    // Steady notes against their scale note; notes with vibrato against the scale note plus the singer's
    // vibrato (Vibrato 100 % keeps it), and their centre against the scale note.
    const auto steady = [&] (const Frame& x) { return p.notes[x.note].vibrato == 0.0; };
    const auto vibrato = [&] (const Frame& x) { return p.notes[x.note].vibrato != 0.0; };
    const auto bs = before (f, steady), as = after (f, steady), bv = before (f, vibrato), av = after (f, vibrato);
    const auto name = std::string (c.name);
    // One table row pair per case, in a file of its own (ctest runs the cases as separate processes).
    std::string file = "correction-" + name + ".md";
    std::replace_if (
        file.begin(), file.end(), [] (char ch) { return ch == ' ' || ch == ',' || ch == '#'; }, '-');
    std::ofstream table (outputDir() + "/" + file);
    table << "| case | frames | before median | before p95 | after median | after p95 |\n|---|---|---|---|---|---|\n";
    table << row ((name + ", steady notes").c_str(), bs, as) << row ((name + ", vibrato notes").c_str(), bv, av);
    std::printf ("%s%s", row ((name + ", steady notes").c_str(), bs, as).c_str(),
                 row ((name + ", vibrato notes").c_str(), bv, av).c_str());

    EXPECT_GE (bs.median, 15.0);
    EXPECT_LE (as.median, 3.0);
    EXPECT_LE (as.p95, 6.0);
    EXPECT_LE (av.median, 3.0);
    EXPECT_EQ (as.unmeasured + av.unmeasured, 0);
    for (size_t i = 0; i < p.notes.size(); ++i)
    {
        double centre = 0.0;
        int n = 0;
        for (const auto& x : f)
            if (x.note == i && ! std::isnan (x.out))
            {
                centre += x.out - x.expectedOut;
                ++n;
            }
        ASSERT_GT (n, 5) << "note " << i;
        EXPECT_LE (std::abs (centre / n), 3.0) << "note " << i << ": its mean pitch is off the scale note";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Scales, TunedOutput,
    ::testing::Values (ScaleCase { "C major, sharp", 0, 0, { 0, 4, 7, 9, 5, 2 }, { 30, 40, 25, 20, 15, 35 } },
                       ScaleCase { "G major, flat", 7, 0, { 0, 4, 7, 9, 5, 2 }, { -25, -35, -15, -40, -20, -30 } },
                       ScaleCase { "Eb major, mixed", 3, 0, { 7, 4, 0, 2, 9, 11 }, { 35, -30, 20, -25, 15, -20 } },
                       ScaleCase { "A minor, flat", 9, 1, { 0, 3, 7, 8, 5, 2 }, { -30, -40, -20, -35, -15, -25 } },
                       ScaleCase { "F# minor, sharp", 6, 1, { 0, 3, 7, 10, 5, 2 }, { 25, 35, 40, 15, 20, 30 } },
                       ScaleCase { "D minor, mixed", 2, 1, { 7, 3, 0, 2, 8, 10 }, { -20, 30, -35, 25, -15, 40 } },
                       ScaleCase { "chromatic from C, sharp", 0, 2, { 0, 1, 3, 6, 8, 11 }, { 40, 30, 35, 15, 20, 45 } },
                       ScaleCase {
                           "chromatic from E, flat", 4, 2, { 0, 2, 3, 5, 6, 10 }, { -45, -30, -25, -20, -15, -35 } }),
    [] (const auto& param) { return "case" + std::to_string (param.index); });

//==============================================================================
// Amount 0 % and bypass leave automatic notes as sung, but a manual note still goes to its target.

class NoAutomaticCorrection : public ::testing::TestWithParam<bool>
{};

TEST_P (NoAutomaticCorrection, LeavesAutomaticNotesButMovesAManualOne)
{
    const bool bypass = GetParam();
    Host h (rate, 1024);
    Settings s;
    s.amount = bypass ? 100.0f : 0.0f;
    s.bypass = bypass;
    apply (h.processor(), s);
    const auto p = standardPhrase (6000.0, { 0, 4, 7, 9, 5, 2 }, { 30, 40, 25, 20, 15, 35 }, 3);
    const auto in = padded (p, h);

    pass (h, p);
    ASSERT_EQ (mapOf (h.processor()).size(), p.notes.size());
    const double manual = 6500.0; // note 1 (E, sung +40) moved up to F
    editNote (h.processor(), 1, [&] (TuneNote& n) {
        n.state = TuneNote::manual;
        n.manualTarget = (float) manual;
    });
    const auto out = pass (h, p);
    const auto f = measure (p, in, out, h.latency(), [&] (size_t i) { return i == 1 ? manual : p.notes[i].sung; });
    const auto untouched = after (f, besideNote (1)), moved = after (f, onNote (1));
    const char* what = bypass ? "bypass" : "amount 0"; // not a parameter: the case's name
    std::printf ("%s: automatic notes %.2f / %.2f, manual note %.2f / %.2f (median / p95 cents)\n", what,
                 untouched.median, untouched.p95, moved.median, moved.p95);
    EXPECT_LE (untouched.median, 3.0);
    EXPECT_LE (untouched.p95, 8.0);
    EXPECT_LE (moved.median, 3.0);
}

INSTANTIATE_TEST_SUITE_P (Settings, NoAutomaticCorrection, ::testing::Values (false, true), [] (const auto& param) {
    // not a parameter: the cases' names
    return param.param ? std::string ("bypass") : std::string ("amount0");
});

//==============================================================================
// Amount moves every note that part of the way from where it was sung to its scale note.

class PartialAmount : public ::testing::TestWithParam<float>
{};

TEST_P (PartialAmount, MovesNotesThatPartOfTheWay)
{
    const float amount = GetParam();
    Host h (rate, 1024);
    Settings s;
    s.amount = amount;
    apply (h.processor(), s);
    const auto p = standardPhrase (6000.0, { 0, 4, 7, 9, 5, 2 }, { 30, 40, 25, 20, 15, 35 }, 11, 0.0);
    const auto in = padded (p, h);
    const auto out = pass (h, p);
    const auto part = [&] (size_t i) {
        return p.notes[i].sung + amount / 100.0 * (p.notes[i].target - p.notes[i].sung);
    };
    const auto f = measure (p, in, out, h.latency(), part);
    const auto a = after (f);
    std::printf ("amount %.0f %%: %.2f / %.2f cents from the part-way pitch\n", amount, a.median, a.p95);
    EXPECT_LE (a.median, 3.0);
    EXPECT_LE (a.p95, 8.0);
    EXPECT_EQ (a.unmeasured, 0);
}

INSTANTIATE_TEST_SUITE_P (Settings, PartialAmount, ::testing::Values (25.0f, 50.0f, 75.0f), [] (const auto& param) {
    return "amount" + std::to_string ((int) param.param); // not a parameter: the cases' names
});

//==============================================================================
// Per-note states, Max Shift and Keep Outside at Amount 100 %.

TEST (Correction, AnIgnoredNoteIsNeverMoved)
{
    Host h (rate, 1024);
    apply (h.processor(), {});
    const auto p = standardPhrase (6000.0, { 0, 4, 7, 9, 5, 2 }, { 30, 40, 25, 20, 15, 35 }, 4);
    const auto in = padded (p, h);
    pass (h, p);
    editNote (h.processor(), 2, [] (TuneNote& n) {
        n.state = TuneNote::ignored;
        n.fine = 50.0f; // an ignored note takes nothing from the note
    });
    const auto out = pass (h, p);
    const auto f = measure (p, in, out, h.latency(),
                            [&] (size_t i) { return i == 2 ? p.notes[i].sung : p.notes[i].target; });
    EXPECT_LE (after (f, onNote (2)).median, 3.0);
    EXPECT_LE (after (f, besideNote (2)).median, 3.0);
}

TEST (Correction, MaxShiftCapsTheCorrection)
{
    Host h (rate, 1024);
    Settings s;
    s.maxShift = 20.0f;
    apply (h.processor(), s);
    const auto p = standardPhrase (6000.0, { 0, 4, 7, 9, 5, 2 }, { 30, 40, 25, 20, 15, 35 }, 5, 0.0);
    const auto in = padded (p, h);
    const auto out = pass (h, p);
    // Each note moves 20 cents towards its target, or all the way when it is closer than that.
    const auto f = measure (p, in, out, h.latency(), [&] (size_t i) {
        const auto& n = p.notes[i];
        return n.sung + std::clamp (n.target - n.sung, -20.0, 20.0);
    });
    const auto a = after (f);
    std::printf ("max shift 20: %.2f / %.2f cents from the capped pitch\n", a.median, a.p95);
    EXPECT_LE (a.median, 3.0);
    EXPECT_LE (a.p95, 8.0);
}

class KeepOutside : public ::testing::TestWithParam<bool>
{};

// F# + 20 in C major is 80 cents from G and 120 from F: Keep Outside leaves it, otherwise it goes to G.
// The notes around it are corrected either way.
TEST_P (KeepOutside, LeavesClearlyOutOfScaleNotesAlone)
{
    const bool keep = GetParam();
    Host h (rate, 1024);
    Settings s;
    s.keep = keep;
    apply (h.processor(), s);
    PhraseMaker m (6);
    m.silence (0.25)
        .note (0.5, 6430.0, 6400.0)
        .silence (0.12)
        .note (0.6, 6620.0, keep ? 6620.0 : 6700.0)
        .silence (0.12)
        .note (0.5, 6175.0, 6200.0)
        .silence (0.3);
    const auto p = m.build();
    const auto in = padded (p, h);
    const auto out = pass (h, p);
    const auto f = measure (p, in, out, h.latency(), [&] (size_t i) { return p.notes[i].target; });
    for (size_t i = 0; i < 3; ++i)
        EXPECT_LE (after (f, onNote (i)).median, 3.0) << "note " << i << (keep ? " keep" : "");
}

INSTANTIATE_TEST_SUITE_P (Settings, KeepOutside, ::testing::Values (false, true),
                          [] (const auto& param) { return param.param ? std::string ("on") : std::string ("off"); });

//==============================================================================
// Vibrato 0 % flattens a ±50-cent vibrato around the target; 100 % keeps it as sung, no wider and no
// narrower; the knob's middle keeps a part of it, more the further it is turned.

TEST (Correction, TheVibratoKnobFlattensOrKeepsVibrato)
{
    const auto make = [] {
        PhraseMaker m (7);
        m.silence (0.25)
            .vibrato (50.0)
            .note (1.2, 6020.0, 6000.0)
            .vibrato (0.0)
            .silence (0.15)
            .vibrato (50.0)
            .note (1.2, 6580.0, 6500.0)
            .vibrato (0.0)
            .silence (0.3);
        return m.build();
    };
    const auto p = make();
    const float knob[] = { 0.0f, 50.0f, 75.0f, 100.0f };
    constexpr int count = (int) std::size (knob);
    double extent[count] = {}, centre[count] = {}, inputExtent = 0.0;
    for (int k = 0; k < count; ++k)
    {
        Host h (rate, 1024);
        Settings s;
        s.vib = knob[k];
        apply (h.processor(), s);
        const auto in = padded (p, h);
        const auto out = pass (h, p);
        const auto f = measure (
            p, in, out, h.latency(), [&] (size_t i) { return p.notes[i].target; }, false);
        // Spread of the output around the target (RMS), and its mean offset.
        double sum = 0.0, sq = 0.0, inSq = 0.0;
        int n = 0;
        for (const auto& x : f)
            if (! std::isnan (x.out) && ! std::isnan (x.in))
            {
                sum += x.out - x.expectedOut;
                sq += (x.out - x.expectedOut) * (x.out - x.expectedOut);
                const double v = x.in - p.notes[x.note].sung;
                inSq += v * v;
                ++n;
            }
        ASSERT_GT (n, 100);
        centre[k] = sum / n;
        extent[k] = std::sqrt (sq / n - centre[k] * centre[k]);
        inputExtent = std::sqrt (inSq / n);
    }
    std::printf ("vibrato RMS: input %.1f, Vibrato 0 %% %.1f, 50 %% %.1f, 75 %% %.1f, 100 %% %.1f cents; "
                 "centre %.1f / %.1f / %.1f / %.1f\n",
                 inputExtent, extent[0], extent[1], extent[2], extent[3], centre[0], centre[1], centre[2], centre[3]);
    const double low = extent[0], high = extent[count - 1];
    EXPECT_LT (low, 0.35 * inputExtent);
    EXPECT_GT (high, 0.95 * inputExtent);
    EXPECT_LT (high, 1.05 * inputExtent);
    // Every step up of the knob keeps more of the vibrato.
    for (int k = 1; k < count; ++k)
        EXPECT_GT (extent[k] - extent[k - 1], 0.1 * (high - low))
            << "Vibrato " << knob[k - 1] << " to " << knob[k] << " %";
    for (int k = 0; k < count; ++k)
        EXPECT_LT (std::abs (centre[k]), 4.0) << "Vibrato " << knob[k] << " %";
}

//==============================================================================
// The note map: one note per sung note after one pass, refreshed not duplicated by a second, and an
// edited note drives the correction of the next pass.

TEST (NoteCapture, OnePassMapsEverySungNoteAtItsPosition)
{
    Host h (rate, 1024);
    apply (h.processor(), {});
    const auto p = standardPhrase (6000.0, { 0, 4, 7, 9, 5, 2 }, { 30, 40, 25, 20, 15, 35 }, 8);
    pass (h, p);
    const auto map = mapOf (h.processor());
    const auto& t = h.processor().engine();
    ASSERT_EQ (map.size(), p.notes.size());
    for (size_t i = 0; i < map.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& n = p.notes[i];
        const auto& m = map[i];
        // A note's position is that of its first frame; the frame's centre lies frameSize / 2 later.
        const int64_t centre = m.start + t.geometry().frameSize / 2;
        const int64_t onset = songStart + n.onset;
        if (n.afterSilence)
            EXPECT_NEAR ((double) centre, (double) onset, 2.0 * t.geometry().hop) << "onset " << onset;
        else
        {
            // Split from the glide before it: somewhere on the glide.
            EXPECT_GE (centre, onset - 2 * t.geometry().hop);
            EXPECT_LE (centre, songStart + n.begin + 2 * t.geometry().hop);
        }
        // It ends at the first unvoiced frame, or where the glide out of it splits it from the next note.
        EXPECT_GE (m.end, songStart + n.end - 2 * t.geometry().hop);
        EXPECT_LE (m.end, songStart + std::max (n.end, n.glideEnd) + 2 * t.geometry().hop);
        // The median of the note's middle part: with vibrato, within a part of its extent.
        EXPECT_NEAR (m.sung, n.sung, n.vibrato == 0.0 ? 3.0 : 0.5 * n.vibrato);
        EXPECT_EQ (m.autoTarget, n.target);
        EXPECT_EQ (m.frozenTarget, n.target);
        EXPECT_EQ (m.state, TuneNote::automatic);
    }
}

TEST (NoteCapture, ASecondPassRefreshesRatherThanDuplicates)
{
    Host h (rate, 1024);
    apply (h.processor(), {});
    const auto p = standardPhrase (6000.0, { 0, 4, 7, 9, 5, 2 }, { 30, 40, 25, 20, 15, 35 }, 9);
    pass (h, p);
    const auto first = mapOf (h.processor());
    const int version = h.processor().engine().mapVersion();
    pass (h, p);
    const auto second = mapOf (h.processor());
    EXPECT_GT (h.processor().engine().mapVersion(), version); // refreshed
    ASSERT_EQ (second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        EXPECT_EQ (second[i].start, first[i].start);
        EXPECT_NEAR ((double) second[i].end, (double) first[i].end, 2.0 * h.processor().engine().geometry().hop);
        EXPECT_NEAR (second[i].sung, first[i].sung, 4.0f);
        EXPECT_EQ (second[i].autoTarget, first[i].autoTarget);
    }
}

TEST (NoteCapture, EditedNotesDriveTheNextPass)
{
    Host h (rate, 1024);
    apply (h.processor(), {});
    const auto p = standardPhrase (6000.0, { 0, 4, 7, 9, 5, 2 }, { 30, 40, 25, 20, 15, 35 }, 10);
    const auto in = padded (p, h);
    pass (h, p);
    // Note 1 (E, sung 40 sharp) dragged up to F, 10 cents sharp; note 3 (A, with vibrato) stays automatic
    // but 10 cents flat and without its vibrato.
    editNote (h.processor(), 1, [] (TuneNote& n) {
        n.state = TuneNote::manual;
        n.manualTarget = 6500.0f;
        n.fine = 10.0f;
    });
    editNote (h.processor(), 3, [] (TuneNote& n) {
        n.fine = -10.0f;
        n.vibrato = 0.0f;
    });
    const auto out = pass (h, p);
    const auto f = measure (p, in, out, h.latency(),
                            [&] (size_t i) { return i == 1 ? 6510.0 : (i == 3 ? 6890.0 : p.notes[i].target); });
    std::vector<double> flat;
    for (const auto& x : f)
        if (x.note == 3)
            flat.push_back (std::abs (x.out - 6890.0));
    const auto moved = after (f, onNote (1)), flattened = stats (flat);
    std::printf ("manual note: %.2f / %.2f cents from 6510; vibrato 0: %.2f / %.2f cents from 6890 (sung ±%.0f)\n",
                 moved.median, moved.p95, flattened.median, flattened.p95, p.notes[3].vibrato);
    EXPECT_LE (moved.median, 3.0);
    EXPECT_LE (moved.p95, 6.0);
    // The vibrato is cancelled up to what the correction's smoothing lets through.
    EXPECT_LE (flattened.median, 8.0);
    EXPECT_LE (flattened.p95, 0.5 * p.notes[3].vibrato);
    EXPECT_LE (after (f, [] (const Frame& x) { return x.note != 1 && x.note != 3 && x.note != 4; }).median, 3.0);
    EXPECT_EQ (mapOf (h.processor()).size(), p.notes.size());
}

//==============================================================================
// A restored manual note whose target is missing or unreadable is automatic; one whose target lies far
// from what is sung moves the voice at most an octave. Either way the output stays near the input's level
// and the correction the resynthesis works with stays bounded.

TEST (Correction, AManualNoteNeverBlowsUpTheLevel)
{
    struct Case
    {
        const char* name;
        const char* target;    // the manual target field as stored
        TuneNote::State state; // the note's state once restored
        double shift;          // the shift heard, cents
    };
    const Case cases[] = {
        { "missing target", "", TuneNote::automatic, 0.0 },
        { "unreadable target", "high", TuneNote::automatic, 0.0 },
        { "target 0", "0", TuneNote::automatic, 0.0 },
        { "target 30000", "30000", TuneNote::manual, 1200.0 },
        { "two octaves down", "3600", TuneNote::manual, -1200.0 },
        { "a fifth up", "6700", TuneNote::manual, 700.0 },
    };
    PhraseMaker m (12);
    m.silence (0.25).note (1.2, 6000.0, 6000.0).silence (0.3);
    const auto p = m.build();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Host h (rate, 256);
        apply (h.processor(), {});
        const auto in = padded (p, h);
        pass (h, p);
        const auto captured = mapOf (h.processor());
        ASSERT_EQ (captured.size(), 1u);

        juce::XmlElement state ("Olvanto");
        state.setAttribute ("map", "48000;" + juce::String (captured[0].start) + "," + juce::String (captured[0].end)
                                       + ",6000,6000,1," + c.target + ",0,100,0,-1,0,100,0;");
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (state, bytes);
        h.processor().setStateInformation (bytes.getData(), (int) bytes.getSize());
        ASSERT_EQ (mapOf (h.processor()).size(), 1u);
        EXPECT_EQ (mapOf (h.processor())[0].state, c.state);

        const auto out = pass (h, p);
        const int from = (int) (p.notes[0].begin + (int64_t) (0.2 * rate)), n = (int) (0.8 * rate);
        const double gain = rmsDb (out.data() + from + h.latency(), n) - rmsDb (in.data() + from, n);
        float inPeak = 0.0f, outPeak = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            inPeak = std::max (inPeak, std::abs (in[(size_t) (from + i)]));
            outPeak = std::max (outPeak, std::abs (out[(size_t) (from + i + h.latency())]));
        }
        const double peakGain = 20.0 * std::log10 (outPeak / inPeak);
        std::printf ("%s: level %+.1f dB, peak %+.1f dB, pitch %.1f cents\n", c.name, gain, peakGain,
                     measureCents (out, from + h.latency() + n / 2, 6000.0 + c.shift, rate));
        EXPECT_LT (gain, 3.5);
        EXPECT_LT (peakGain, 6.5);
        EXPECT_NEAR (measureCents (out, from + h.latency() + n / 2, 6000.0 + c.shift, rate), 6000.0 + c.shift, 5.0);
    }
}
