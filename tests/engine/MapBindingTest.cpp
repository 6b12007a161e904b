// Binding segments to the note map: capture, frozen targets, edited notes, skipped and short notes.
#include "NoteStages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace olvanto::test;

namespace
{
// Three notes of 160 frames (0.8 s) with 40 silent frames between, 20 to 40 cents off C major.
const std::vector<Sung> phrase { { 20, 160, 6030.0f }, { 220, 160, 6180.0f }, { 420, 160, 6420.0f } };
constexpr int phraseFrames = 620;
} // namespace

TEST (MapBinding, FirstPassCreatesOneNotePerSungNoteAndFreezesItsTarget)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    runPass (*t, phraseFrames, melody (phrase), offset);
    const auto m = mapOf (*t);
    ASSERT_EQ (m.size(), 3u);
    const float targets[] = { 6000.0f, 6200.0f, 6400.0f };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (m[i].start, timeOf (*t, phrase[i].from));
        EXPECT_EQ (m[i].end, timeOf (*t, phrase[i].from + phrase[i].len));
        EXPECT_EQ (m[i].state, TuneNote::automatic);
        EXPECT_FLOAT_EQ (m[i].sung, phrase[i].cents);
        EXPECT_FLOAT_EQ (m[i].sungFull, phrase[i].cents);
        EXPECT_EQ (m[i].autoTarget, targets[i]);
        EXPECT_EQ (m[i].frozenTarget, targets[i]);
        EXPECT_EQ (m[i].frozenHash, t->settingsHash());
        EXPECT_GT (m[i].id, 0);
        if (i > 0)
        {
            EXPECT_NE (m[i].id, m[i - 1].id);
        }
    }
}

// A held note is written back with the span that was sung, however long it is: notes longer than the
// frame history (4096 frames, 20.5 s) take their position from the segment, not from overwritten frames,
// and their sung pitch and frozen target from the frames still held.
TEST (MapBinding, HeldNotesOfAnyLengthAreCapturedWithTheirSpan)
{
    for (int64_t len : { 1000, 4000, 5000, 9000 })
    {
        SCOPED_TRACE (len);
        auto t = prepared();
        setScale (*t, 0, 0);
        // 20 cents sharp, drifting to 35 cents sharp over the note.
        runPass (
            *t, (int) len + 200,
            [len] (int64_t f) {
                return f >= 100 && f < 100 + len ? 6020.0f + 15.0f * (float) (f - 100) / (float) len : none;
            },
            offset);
        const auto m = mapOf (*t);
        ASSERT_EQ (m.size(), 1u);
        EXPECT_EQ (m[0].start, timeOf (*t, 100));
        EXPECT_EQ (m[0].end, timeOf (*t, 100 + len));
        EXPECT_GE (m[0].sungFull, 6020.0f);
        EXPECT_LE (m[0].sungFull, 6035.0f);
        EXPECT_EQ (m[0].frozenTarget, 6000.0f);
    }
}

TEST (MapBinding, WithTheHostStoppedTheMapDoesNotChange)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    const int version = t->mapVersion();
    const auto r = runPass (*t, phraseFrames, melody (phrase), -1);
    EXPECT_TRUE (mapOf (*t).empty());
    EXPECT_EQ (t->mapVersion(), version);
    EXPECT_NEAR (r.corrRaw[100], -30.0f, 1e-3f); // still corrected automatically
    EXPECT_EQ (std::count (t->sungCurve().begin(), t->sungCurve().end(), 0), (long) t->sungCurve().size());
}

TEST (MapBinding, ASecondPassRefreshesWithoutAddingAndKeepsTheFrozenTarget)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    // The first note starts on C + 20 and ends a little above C + 50: judged from the start it is C, over
    // the whole note it is also C; its frozen target keeps it C on the second pass.
    runPass (*t, phraseFrames, melody (phrase), offset);
    const auto first = mapOf (*t);
    vnk::TunerProbe::lastApplied (*t) = -1; // the host jumped back
    runPass (*t, phraseFrames, melody (phrase), offset, 2000);
    const auto second = mapOf (*t);
    ASSERT_EQ (second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        EXPECT_EQ (second[i].start, first[i].start);
        EXPECT_EQ (second[i].frozenTarget, first[i].frozenTarget);
        EXPECT_EQ (second[i].autoTarget, first[i].frozenTarget);
    }
}

TEST (MapBinding, TheFrozenTargetHoldsWhereAPartialViewWouldDiffer)
{
    auto t = prepared();
    setScale (*t, 0, 2);
    // A 600-frame note at C + 40 goes to C. The second pass sings its first part at C + 70: judged from
    // that part alone it is C#, but it is within 80 cents of the note's sung pitch, so the frozen C holds.
    runPass (
        *t, 700, [] (int64_t f) { return f >= 20 && f < 620 ? 6040.0f : none; }, offset);
    auto m = mapOf (*t);
    ASSERT_EQ (m.size(), 1u);
    EXPECT_EQ (m[0].frozenTarget, 6000.0f);
    vnk::TunerProbe::lastApplied (*t) = -1;
    TunerProbe::detune (*t) = 0.0f;
    const auto r = runPass (
        *t, 700, [] (int64_t f) { return f >= 20 && f < 620 ? (f < 400 ? 6070.0f : 6040.0f) : none; }, offset, 3000);
    // |sung - Q| = 30 <= 80: the frozen target holds.
    EXPECT_EQ (r.target[200], 6000.0f);
}

TEST (MapBinding, ChangingTheKeyUnfreezesAndRefreezes)
{
    auto t = prepared();
    setScale (*t, 0, 0); // C major: 6180 goes to D (6200)
    runPass (*t, phraseFrames, melody (phrase), offset);
    ASSERT_EQ (mapOf (*t)[1].frozenTarget, 6200.0f);
    setScale (*t, 1, 0); // C# major: 6180 goes to C# (6100) as D is out
    vnk::TunerProbe::lastApplied (*t) = -1;
    const auto r = runPass (*t, phraseFrames, melody (phrase), offset, 2000);
    EXPECT_EQ (r.target[300], 6100.0f);
    const auto m = mapOf (*t);
    EXPECT_EQ (m[1].frozenTarget, 6100.0f);
    EXPECT_EQ (m[1].frozenHash, t->settingsHash());
}

struct EditCase
{
    const char* name;
    TuneNote::State state;
    float manualTarget, fine;
    float expectedTarget; // targetTrack on the note; NaN none
    float expectedRaw;    // corrRaw on a steady frame
};

class MapEditDrivesCorrection : public ::testing::TestWithParam<EditCase>
{};

// Amount 50 % and Max Shift 20 so a manual note shows it ignores both.
TEST_P (MapEditDrivesCorrection, OnTheNextPass)
{
    const auto c = GetParam();
    auto t = prepared();
    setScale (*t, 0, 0);
    vnk::TunerProbe::set (*t, [&] (auto& s) { s.amount = 0.5f; });
    vnk::TunerProbe::set (*t, [&] (auto& s) { s.maxShift = 20.0f; });
    runPass (*t, phraseFrames, melody (phrase), offset);
    editMap (*t, [&] (std::vector<TuneNote>& m) {
        m[1].state = c.state;
        m[1].manualTarget = c.manualTarget;
        m[1].fine = c.fine;
    });
    vnk::TunerProbe::lastApplied (*t) = -1;
    const auto r = runPass (*t, phraseFrames, melody (phrase), offset, 2000);
    const size_t f = 300; // middle of the second note, sung at 6180
    if (std::isnan (c.expectedTarget))
        EXPECT_TRUE (std::isnan (r.target[f])) << c.name;
    else
        EXPECT_FLOAT_EQ (r.target[f], c.expectedTarget) << c.name;
    EXPECT_NEAR (r.corrRaw[f], c.expectedRaw, 1e-3f) << c.name;
    EXPECT_NEAR (r.corrFinal[f], c.expectedRaw, 1e-3f) << c.name;
    EXPECT_EQ (mapOf (*t).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P (
    Table, MapEditDrivesCorrection,
    ::testing::Values (
        EditCase { "automatic: half of +20, within Max Shift", TuneNote::automatic, 0.0f, 0.0f, 6200.0f, 10.0f },
        EditCase { "automatic with fine +30", TuneNote::automatic, 0.0f, 30.0f, 6230.0f, 20.0f },
        EditCase { "manual 6400: fully, past Amount and Max Shift", TuneNote::manual, 6400.0f, 0.0f, 6400.0f, 220.0f },
        EditCase { "manual 6000 with fine -10", TuneNote::manual, 6000.0f, -10.0f, 5990.0f, -190.0f },
        EditCase { "ignored: never moved", TuneNote::ignored, 0.0f, 30.0f, none, 0.0f }));

TEST (MapBinding, SingingSomethingElseOverAnEditedNoteDiscardsTheEdits)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    runPass (*t, phraseFrames, melody (phrase), offset);
    editMap (*t, [] (std::vector<TuneNote>& m) {
        m[1].state = TuneNote::manual;
        m[1].manualTarget = 6400.0f;
    });
    const auto edited = mapOf (*t)[1].id;
    vnk::TunerProbe::lastApplied (*t) = -1;
    auto other = phrase;
    other[1].cents = 6500.0f; // 320 cents away
    const auto r = runPass (*t, phraseFrames, melody (other), offset, 2000);
    const auto m = mapOf (*t);
    ASSERT_EQ (m.size(), 3u);
    EXPECT_EQ (m[1].state, TuneNote::automatic);
    EXPECT_NE (m[1].id, edited); // another note now: an undo of the edit finds nothing to change
    EXPECT_GT (m[1].id, 0);
    EXPECT_EQ (m[1].autoTarget, 6500.0f);
    EXPECT_EQ (r.target[300], 6500.0f);
}

TEST (MapBinding, AnEditedNoteFollowsASingerWhoStartsUpTo250msAway)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    runPass (*t, phraseFrames, melody (phrase), offset);
    editMap (*t, [] (std::vector<TuneNote>& m) {
        m[1].state = TuneNote::manual;
        m[1].manualTarget = 6100.0f;
    });
    const auto ids = mapOf (*t);
    vnk::TunerProbe::lastApplied (*t) = -1;
    auto late = phrase;
    late[1].from += 30; // 150 ms late, beyond the 80 ms of a plain match
    const auto r = runPass (*t, phraseFrames, melody (late), offset, 2000);
    const auto m = mapOf (*t);
    ASSERT_EQ (m.size(), 3u);
    EXPECT_EQ (m[1].start, timeOf (*t, late[1].from));
    // Moved, it is the same note: the selection and the history follow it by its id.
    for (size_t i = 0; i < m.size(); ++i)
        EXPECT_EQ (m[i].id, ids[i].id) << i;
    EXPECT_EQ (m[1].state, TuneNote::manual);
    EXPECT_FLOAT_EQ (r.target[330], 6100.0f);
}

struct SkipCase
{
    const char* name;
    bool jump, editMiddle;
    size_t expectedNotes;
};

class MapSkippedNote : public ::testing::TestWithParam<SkipCase>
{};

// A later pass sings the first and last notes but not the middle one: continuous playback deletes the
// skipped note unless it was edited; a jump in between (lastApplied -1) deletes nothing.
TEST_P (MapSkippedNote, IsDeletedOnlyByContinuousPlaybackWhenUnedited)
{
    const auto c = GetParam();
    auto t = prepared();
    setScale (*t, 0, 0);
    runPass (*t, phraseFrames, melody (phrase), offset);
    if (c.editMiddle)
        editMap (*t, [] (std::vector<TuneNote>& m) { m[1].fine = 5.0f; });
    vnk::TunerProbe::lastApplied (*t) = -1;
    if (c.jump)
    {
        runPass (*t, phraseFrames, melody ({ phrase[0] }), offset, 1000);
        vnk::TunerProbe::lastApplied (*t) = -1;
        runPass (*t, phraseFrames, melody ({ phrase[2] }), offset, 2000);
    }
    else
    {
        runPass (*t, phraseFrames, melody ({ phrase[0], phrase[2] }), offset, 2000);
    }
    const auto m = mapOf (*t);
    ASSERT_EQ (m.size(), c.expectedNotes) << c.name;
    EXPECT_EQ (m.front().start, timeOf (*t, phrase[0].from));
    EXPECT_EQ (m.back().start, timeOf (*t, phrase[2].from));
}

INSTANTIATE_TEST_SUITE_P (Table, MapSkippedNote,
                          ::testing::Values (SkipCase { "continuous, unedited", false, false, 2 },
                                             SkipCase { "continuous, edited", false, true, 3 },
                                             SkipCase { "jump, unedited", true, false, 3 }));

TEST (MapBinding, ShortSegmentsBindOnlyToSplitOrManualNotesWithin20ms)
{
    for (int kind = 0; kind < 3; ++kind)
    {
        SCOPED_TRACE (kind);
        auto t = prepared();
        setScale (*t, 0, 2);
        editMap (*t, [&] (std::vector<TuneNote>& m) {
            TuneNote n;
            n.start = timeOf (*t, 100) + 500; // 10 ms after the segment's start
            n.state = kind == 1 ? TuneNote::manual : TuneNote::automatic;
            n.manualTarget = 6100.0f;
            n.sung = 6030.0f;
            n.split = (uint8_t) (kind == 2 ? 1 : 0);
            m.push_back (n);
        });
        const auto r = runPass (
            *t, 300, [] (int64_t f) { return f >= 100 && f < 112 ? 6030.0f : none; }, offset);
        const auto m = mapOf (*t);
        ASSERT_EQ (m.size(), 1u);
        if (kind == 0)
        {
            EXPECT_EQ (m[0].end, 0); // not bound
            EXPECT_TRUE (std::isnan (r.target[105]));
        }
        else
        {
            EXPECT_EQ (m[0].end, timeOf (*t, 112));
        }
        if (kind == 1)
        {
            EXPECT_FLOAT_EQ (r.target[105], 6100.0f);
        }
    }
}

TEST (MapBinding, AFullMapCreatesNoMoreNotesButStillRefreshes)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    editMap (*t, [&] (std::vector<TuneNote>& m) {
        for (int i = 0; i < Tuner::maxNotes - 1; ++i)
        {
            TuneNote n;
            n.start = i < 7998 ? (int64_t) i * 10 : timeOf (*t, phrase[1].from);
            m.push_back (n);
        }
        TuneNote last;
        last.start = 100000000;
        m.push_back (last);
    });
    const auto capacity = vnk::TunerProbe::map (*t).capacity();
    runPass (*t, phraseFrames, melody (phrase), offset);
    const auto m = mapOf (*t);
    EXPECT_EQ (m.size(), (size_t) Tuner::maxNotes);
    EXPECT_EQ (vnk::TunerProbe::map (*t).capacity(), capacity);
    const auto it = std::find_if (m.begin(), m.end(),
                                  [&] (const TuneNote& n) { return n.start == timeOf (*t, phrase[1].from); });
    ASSERT_NE (it, m.end());
    EXPECT_FLOAT_EQ (it->sung, 6180.0f);
    EXPECT_TRUE (
        std::is_sorted (m.begin(), m.end(), [] (const TuneNote& a, const TuneNote& b) { return a.start < b.start; }));
}
