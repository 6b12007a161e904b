// Automatic note decisions: the nearest allowed note with the tonic, third and fifth preferred, Keep
// Outside, transitions, glides and detune.
#include "NoteStages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace olvanto::test;

namespace
{
// A closed segment [s0, s0 + len) whose pitch follows `pitch`, decided with `now` far ahead.
Seg decided (Tuner& t, int64_t s0, int64_t len, const std::function<float (int64_t)>& pitch)
{
    for (int64_t f = s0; f < s0 + len; ++f)
        writePitch (t, f, pitch (f - s0));
    Seg s;
    s.start = s0;
    s.end = s0 + len;
    TunerProbe::decideAuto (t, s, s0 + len + 100);
    return s;
}
} // namespace

struct DecideCase
{
    const char* name;
    int key, scale;
    bool keepOutside;
    float sung;
    int64_t len;
    float detune;
    float expected; // NaN: no target
    bool keep;
};

class Decide : public ::testing::TestWithParam<DecideCase>
{};

TEST_P (Decide, ChoosesTheNearestAllowedNoteWithTonicPreference)
{
    const auto c = GetParam();
    auto t = prepared();
    setScale (*t, c.key, c.scale);
    vnk::TunerProbe::set (*t, [&] (auto& s) { s.keepOutside = c.keepOutside; });
    TunerProbe::detune (*t) = c.detune;
    const auto s = decided (*t, 100, c.len, [&] (int64_t) { return c.sung; });
    EXPECT_TRUE (s.decided) << c.name;
    if (std::isnan (c.expected))
        EXPECT_TRUE (std::isnan (s.target)) << c.name << ": " << s.target;
    else
        EXPECT_EQ (s.target, c.expected) << c.name;
    EXPECT_EQ (s.keep, c.keep) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Table, Decide,
    ::testing::Values (
        DecideCase { "C major, C4 + 40", 0, 0, false, 6040.0f, 100, 0.0f, 6000.0f, false },
        DecideCase { "C major, C4 + 52: the tonic wins", 0, 0, false, 6052.0f, 100, 0.0f, 6000.0f, false },
        DecideCase { "chromatic, C4 + 52", 0, 2, false, 6052.0f, 100, 0.0f, 6100.0f, false },
        DecideCase { "chromatic, exactly between: the lower note", 0, 2, false, 6050.0f, 100, 0.0f, 6000.0f, false },
        DecideCase { "12 frames: no target", 0, 2, false, 6000.0f, 12, 0.0f, none, false },
        DecideCase { "15 frames: no target", 0, 2, false, 6000.0f, 15, 0.0f, none, false },
        DecideCase { "16 frames: decided", 0, 2, false, 6010.0f, 16, 0.0f, 6000.0f, false },
        DecideCase { "keep outside, 6150 in C major goes to D", 0, 0, true, 6150.0f, 100, 0.0f, 6200.0f, false },
        DecideCase { "keep outside, 6130 in C major stays", 0, 0, true, 6130.0f, 100, 0.0f, none, false },
        DecideCase { "detune 15, chromatic, C + 55 goes to C", 0, 2, false, 6055.0f, 100, 15.0f, 6000.0f, false },
        DecideCase { "detune 0, chromatic, C + 55 goes to C#", 0, 2, false, 6055.0f, 100, 0.0f, 6100.0f, false },
        DecideCase { "G major, F#4 - 30", 7, 0, false, 6570.0f, 100, 0.0f, 6600.0f, false },
        DecideCase { "A minor, G#4 - 20 is out: G", 9, 1, false, 6780.0f, 100, 0.0f, 6700.0f, false },
        DecideCase { "A minor, 6795: the tonic A though G is nearer", 9, 1, false, 6795.0f, 100, 0.0f, 6900.0f, false },
        DecideCase { "D minor, 7295: the tonic D though C is nearer", 2, 1, false, 7295.0f, 100, 0.0f, 7400.0f, false },
        DecideCase { "D minor, 7290: C", 2, 1, false, 7290.0f, 100, 0.0f, 7200.0f, false }));

// Keep Outside's second test: a note whose nearest allowed pitch is close enough for the first test (60)
// but whose kept pitch is more than 65 cents from it as a whole is kept as sung.
TEST (Decide, KeepOutsideKeepsANoteWhoseKeptPitchIsFarFromTheNote)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    vnk::TunerProbe::set (*t, [&] (auto& s) { s.keepOutside = true; });
    // The decision reads pitchSmooth after the attack (6150: D is 50 away); the kept pitch, over the
    // whole note, mostly lies 70 cents off D.
    for (int64_t f = 100; f < 200; ++f)
    {
        TunerProbe::pitchSmooth (*t, f) = 6150.0f;
        TunerProbe::pitchKept (*t, f) = 6130.0f;
    }
    Seg s;
    s.start = 100;
    s.end = 200;
    TunerProbe::decideAuto (*t, s, 300);
    EXPECT_EQ (s.target, 6200.0f);
    EXPECT_TRUE (s.keep);
}

TEST (Decide, AShortTouchingSpreadSegmentOffTheNoteIsATransition)
{
    for (bool touching : { false, true })
    {
        auto t = prepared();
        setScale (*t, 0, 0);
        // 30 frames; the 21 analysed after the attack: 7 at 6020, 7 at 6050, 7 at 6070 (median 50 off C,
        // p85 - p15 = 50).
        const auto pitch = [] (int64_t i) {
            return i < 9 ? 6000.0f : (i < 16 ? 6020.0f : (i < 23 ? 6050.0f : 6070.0f));
        };
        for (int64_t f = 100; f < 130; ++f)
            writePitch (*t, f, pitch (f - 100));
        Seg s;
        s.start = 100;
        s.end = 130;
        Seg next;
        next.start = touching ? 130 : 135;
        next.end = 200;
        TunerProbe::segs (*t).push_back (s);
        TunerProbe::segs (*t).push_back (next);
        auto& mine = TunerProbe::segs (*t)[0];
        TunerProbe::decideAuto (*t, mine, 300);
        if (touching)
            EXPECT_TRUE (std::isnan (mine.target));
        else
            EXPECT_EQ (mine.target, 6000.0f);
    }
}

TEST (Decide, ASlideIsAGlide)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    // 300 frames rising 225 cents: the last third's median is 150 above the first's, the median 60 off C.
    const auto s = decided (*t, 100, 300, [] (int64_t i) { return 5914.0f + 225.0f * (float) i / 300.0f; });
    EXPECT_TRUE (s.decided);
    EXPECT_TRUE (std::isnan (s.target));

    // The same rise over a note sung on its pitch is not refused (median within 45 of the note).
    auto u = prepared();
    setScale (*u, 0, 2);
    const auto s2 = decided (*u, 100, 300, [] (int64_t i) { return 5880.0f + 225.0f * (float) i / 300.0f; });
    EXPECT_FALSE (std::isnan (s2.target));
}

TEST (Decide, DetuneMovesAQuarterOfTheWayAndStaysWithin20)
{
    auto t = prepared();
    setScale (*t, 0, 2);
    float expected = 0.0f;
    for (int note = 0; note < 12; ++note)
    {
        decided (*t, 100 + note * 200, 100, [] (int64_t) { return 6015.0f; });
        expected += 0.25f * (15.0f - expected);
        EXPECT_NEAR (TunerProbe::detune (*t), expected, 1e-4f) << note;
    }
    for (int note = 0; note < 30; ++note)
        decided (*t, 3000 + note * 200, 100, [] (int64_t) { return 6045.0f; });
    EXPECT_NEAR (TunerProbe::detune (*t), 20.0f, 1e-4f); // 45 sharp, but never beyond 20
}
