// Notes on hand-written pitch rings: segmentation, automatic decisions, binding to the
// note map with note capture, and the correction curve, each checked against the edge cases of its Part.
#include "engine/Tuner.h"
#include "support/TunerProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using vnk::TuneNote;
using vnk::Tuner;
using vnk::TunerProbe;
using Seg = Tuner::Seg;

namespace
{
constexpr float none = std::numeric_limits<float>::quiet_NaN();
constexpr double pi = 3.14159265358979323846;

std::unique_ptr<Tuner> prepared (double rate = 48000.0)
{
    auto t = std::make_unique<Tuner>();
    t->prepare (rate);
    return t;
}

// Key and scale as the audio path derives them: scale 0 major, 1 minor, 2 chromatic.
void setScale (Tuner& t, int key, int scale)
{
    static constexpr bool maj[12] = { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 };
    static constexpr bool mnr[12] = { 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0 };
    t.weights.fill (0.0f);
    for (int j = 0; j < 12; ++j)
    {
        const int d = ((j - key) % 12 + 12) % 12;
        t.allowed[(size_t) j] = scale == 2 || (scale == 0 ? maj[d] : mnr[d]);
    }
    if (scale < 2)
    {
        t.weights[(size_t) key] = 12.0f;
        t.weights[(size_t) ((key + (scale == 0 ? 4 : 3)) % 12)] = 6.0f;
        t.weights[(size_t) ((key + 7) % 12)] = 6.0f;
    }
}

// Writes the same pitch into the kept and smoothed rings.
void writePitch (Tuner& t, int64_t f, float p)
{
    TunerProbe::pitchKept (t, f) = p;
    TunerProbe::pitchSmooth (t, f) = p;
}

// Feeds one smoothed frame to the segmentation as the median stage does (newest frame c + 39).
void segmentFrame (Tuner& t, int64_t c, float p, int64_t time = -1)
{
    t.frameIndex = c + 39;
    TunerProbe::pitchSmooth (t, c) = p;
    TunerProbe::frameTime (t, c) = time;
    if (std::isnan (p))
        TunerProbe::segmentUnvoiced (t, c);
    else
        TunerProbe::segmentVoiced (t, c, p);
}

std::vector<std::pair<int64_t, int64_t>> segments (Tuner& t)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    auto& s = TunerProbe::segs (t);
    for (size_t i = 0; i < s.size(); ++i)
        out.emplace_back (s[i].start, s[i].end);
    return out;
}

using Span = std::pair<int64_t, int64_t>;

//==============================================================================
// A pass of the note stages over a pitch function, with the timeline at `offset` + k hop (or stopped
// when offset < 0), recording each frame's raw and final correction and target.
struct Pass
{
    std::vector<float> corrRaw, corrFinal, target, vib;
};

Pass runPass (Tuner& t, int frames, const std::function<float (int64_t)>& pitch, int64_t offset, int64_t firstFrame = 0)
{
    Pass r;
    const int total = frames + 140;
    r.corrRaw.assign ((size_t) frames, 0.0f);
    r.corrFinal.assign ((size_t) frames, 0.0f);
    r.target.assign ((size_t) frames, none);
    r.vib.assign ((size_t) frames, 0.0f);
    for (int64_t i = 0; i < total; ++i)
    {
        const int64_t k = firstFrame + i;
        writePitch (t, k, i < frames ? pitch (i) : none);
        TunerProbe::frameTime (t, k) = offset < 0 ? -1 : offset + i * t.hop;
        TunerProbe::runNoteStages (t, k);
        const int64_t n = i - 114, z = i - 130;
        if (n >= 0 && n < frames)
        {
            r.corrRaw[(size_t) n] = TunerProbe::corrRaw (t, k - 114);
            r.target[(size_t) n] = TunerProbe::targetTrack (t, k - 114);
            r.vib[(size_t) n] = TunerProbe::vibTerm (t, k - 114);
        }
        if (z >= 0 && z < frames)
            r.corrFinal[(size_t) z] = TunerProbe::corrFinal (t, k - 130);
    }
    return r;
}

// Notes: silence until `from`, then `len` frames at `cents`, as a pitch function piece.
struct Sung
{
    int64_t from, len;
    float cents;
};

std::function<float (int64_t)> melody (std::vector<Sung> notes)
{
    return [notes] (int64_t f)
    {
        for (const auto& n : notes)
            if (f >= n.from && f < n.from + n.len)
                return n.cents;
        return none;
    };
}

std::vector<TuneNote> mapOf (Tuner& t)
{
    const juce::SpinLock::ScopedLockType sl (t.lock);
    return t.map;
}

template <typename Edit>
void editMap (Tuner& t, Edit edit)
{
    const juce::SpinLock::ScopedLockType sl (t.lock);
    edit (t.map);
    t.mapVersion.fetch_add (1);
}
} // namespace

//==============================================================================
// Segmentation.

TEST (Segmentation, SteadyNoteIsOneSegmentFromFirstToLastVoicedFrame)
{
    auto t = prepared();
    for (int64_t c = 0; c < 200; ++c)
        segmentFrame (*t, c, c >= 20 && c < 150 ? 6000.0f + 3.0f * (float) std::sin ((double) c) : none);
    EXPECT_EQ (segments (*t), (std::vector<Span> { { 20, 150 } }));
    EXPECT_FALSE (TunerProbe::segOpen (*t));
}

TEST (Segmentation, VibratoOf50CentsNeverSplits)
{
    auto t = prepared();
    for (int64_t c = 0; c < 700; ++c)
        segmentFrame (*t, c, c >= 10 && c < 650 ? 6000.0f + 50.0f * (float) std::sin (2.0 * pi * 5.5 * 0.005 * (double) c) : none);
    EXPECT_EQ (segments (*t), (std::vector<Span> { { 10, 650 } }));
}

struct StepCase
{
    int held;
    std::vector<Span> expected;
};

class SegmentationStep : public ::testing::TestWithParam<StepCase> {};

// A 100-cent step splits at its first frame once it has lasted 8 frames; 7 frames and back do not.
TEST_P (SegmentationStep, SplitsOnlyAfterEightDeviatingFrames)
{
    const auto c = GetParam();
    auto t = prepared();
    for (int64_t f = 0; f < 200; ++f)
    {
        float p = none;
        if (f >= 10 && f < 180)
            p = f >= 100 && f < 100 + c.held ? 6100.0f : 6000.0f;
        segmentFrame (*t, f, p);
    }
    EXPECT_EQ (segments (*t), c.expected);
}

INSTANTIATE_TEST_SUITE_P (Held, SegmentationStep,
                          ::testing::Values (StepCase { 7, { { 10, 180 } } },
                                             StepCase { 8, { { 10, 100 }, { 100, 108 }, { 108, 180 } } },
                                             StepCase { 80, { { 10, 100 }, { 100, 180 } } }));

TEST (Segmentation, SevenDeviatingFramesThenAReturnResetTheCount)
{
    auto t = prepared();
    for (int64_t f = 0; f < 60; ++f)
        segmentFrame (*t, f, f >= 30 && f < 37 ? 6100.0f : 6000.0f);
    EXPECT_EQ (TunerProbe::deviateCount (*t), 0);
    EXPECT_EQ (TunerProbe::segs (*t).size(), 1u);
}

struct MarkCase
{
    const char* name;
    int64_t mark;         // timeline sample of the split note
    bool playing;         // frameTime known
    std::vector<Span> expected;
};

class SegmentationMark : public ::testing::TestWithParam<MarkCase> {};

// A split note at t cuts at the first frame whose time is >= t and whose predecessor's is < t, if the
// segment is at least 4 frames old; with the host stopped marks are ignored.
TEST_P (SegmentationMark, SplitsAtTheFirstFrameAtOrAfterTheMark)
{
    const auto c = GetParam();
    auto t = prepared();
    editMap (*t, [&] (std::vector<TuneNote>& m) {
        TuneNote n;
        n.start = c.mark;
        n.split = 1;
        m.push_back (n);
    });
    TunerProbe::refreshSplitMarks (*t);
    const int64_t offset = 100000;
    for (int64_t f = 0; f < 100; ++f)
        segmentFrame (*t, f, f >= 10 && f < 90 ? 6000.0f : none, c.playing ? offset + f * t->hop : -1);
    EXPECT_EQ (segments (*t), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Marks, SegmentationMark,
                          ::testing::Values (MarkCase { "on frame 50", 100000 + 50 * 240, true, { { 10, 50 }, { 50, 90 } } },
                                             MarkCase { "between 49 and 50", 100000 + 49 * 240 + 1, true, { { 10, 50 }, { 50, 90 } } },
                                             MarkCase { "3 frames in: too young", 100000 + 13 * 240, true, { { 10, 90 } } },
                                             MarkCase { "4 frames in", 100000 + 14 * 240, true, { { 10, 14 }, { 14, 90 } } },
                                             MarkCase { "host stopped", 100000 + 50 * 240, false, { { 10, 90 } } }));

TEST (Segmentation, OnlyTheFirst512SplitNotesAreMarks)
{
    auto t = prepared();
    editMap (*t, [] (std::vector<TuneNote>& m) {
        for (int i = 0; i < 600; ++i)
        {
            TuneNote n;
            n.start = 1000 + 100 * i;
            n.split = (uint8_t) (i % 2 == 0 ? 1 : 0);
            m.push_back (n);
        }
    });
    TunerProbe::refreshSplitMarks (*t);
    const auto& marks = TunerProbe::splitMarks (*t);
    ASSERT_EQ (marks.size(), 300u);
    editMap (*t, [] (std::vector<TuneNote>& m) {
        for (auto& n : m)
            n.split = 1;
    });
    TunerProbe::runNoteStages (*t, 0); // the next frame sees the new map version
    ASSERT_EQ (marks.size(), 512u);
    EXPECT_EQ (marks.front(), 1000);
    EXPECT_EQ (marks.back(), 1000 + 100 * 511);
    EXPECT_TRUE (std::is_sorted (marks.begin(), marks.end()));
}

TEST (Segmentation, EndedSegmentsArePrunedOnlyByAnUnvoicedFrameMoreThan1239FramesLater)
{
    auto t = prepared();
    int64_t c = 0;
    for (; c < 100; ++c)
        segmentFrame (*t, c, c >= 10 && c < 50 ? 6000.0f : none); // segment [10, 50)
    for (; c < 1400; ++c)
        segmentFrame (*t, c, 6200.0f); // a long voiced stretch: nothing pruned
    EXPECT_EQ (TunerProbe::segs (*t).size(), 2u);
    // k = c + 39 > 50 + 1239: the unvoiced frame prunes the old segment, never the newest.
    segmentFrame (*t, c, none);
    ASSERT_EQ (TunerProbe::segs (*t).size(), 1u);
    EXPECT_EQ (TunerProbe::segs (*t).front().start, 100);
}

TEST (Segmentation, TheRunningMedianKeepsTheLast600Values)
{
    auto t = prepared();
    const auto capacity = TunerProbe::segValues (*t).capacity();
    for (int64_t c = 0; c < 900; ++c)
        segmentFrame (*t, c, 6000.0f + (float) (c % 5));
    EXPECT_EQ (TunerProbe::segValues (*t).size(), 600u);
    EXPECT_EQ (TunerProbe::segValues (*t).capacity(), capacity); // never grown on the audio thread
}

TEST (Segmentation, LookupFindsOpenAndClosedSegments)
{
    auto t = prepared();
    for (int64_t f = 0; f < 60; ++f)
        segmentFrame (*t, f, f >= 10 && f < 30 ? 6000.0f : (f >= 40 ? 6100.0f : none));
    EXPECT_EQ (TunerProbe::findSegment (*t, 5), -1);
    EXPECT_EQ (TunerProbe::findSegment (*t, 10), 0);
    EXPECT_EQ (TunerProbe::findSegment (*t, 29), 0);
    EXPECT_EQ (TunerProbe::findSegment (*t, 30), -1);
    EXPECT_EQ (TunerProbe::findSegment (*t, 40), 1);
    EXPECT_EQ (TunerProbe::findSegment (*t, 5000), 1); // open: every frame from its start on
}

//==============================================================================
// Automatic decisions.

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

class Decide : public ::testing::TestWithParam<DecideCase> {};

TEST_P (Decide, ChoosesTheNearestAllowedNoteWithTonicPreference)
{
    const auto c = GetParam();
    auto t = prepared();
    setScale (*t, c.key, c.scale);
    t->keepOutside = c.keepOutside;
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
    ::testing::Values (DecideCase { "C major, C4 + 40", 0, 0, false, 6040.0f, 100, 0.0f, 6000.0f, false },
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
    t->keepOutside = true;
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
        const auto pitch = [] (int64_t i) { return i < 9 ? 6000.0f : (i < 16 ? 6020.0f : (i < 23 ? 6050.0f : 6070.0f)); };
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

//==============================================================================
// Binding to the map and note capture.

namespace
{
constexpr int64_t offset = 480000; // the passage starts 10 s into the song
// Three notes of 160 frames (0.8 s) with 40 silent frames between, 20 to 40 cents off C major.
const std::vector<Sung> phrase { { 20, 160, 6030.0f }, { 220, 160, 6180.0f }, { 420, 160, 6420.0f } };
constexpr int phraseFrames = 620;
int64_t timeOf (const Tuner& t, int64_t frame) { return offset + frame * t.hop; }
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
        EXPECT_EQ (m[i].state, 0);
        EXPECT_FLOAT_EQ (m[i].sung, phrase[i].cents);
        EXPECT_FLOAT_EQ (m[i].sungFull, phrase[i].cents);
        EXPECT_EQ (m[i].autoTarget, targets[i]);
        EXPECT_EQ (m[i].frozenTarget, targets[i]);
        EXPECT_EQ (m[i].frozenHash, t->settingsHash());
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
        runPass (*t, (int) len + 200, [len] (int64_t f)
                 { return f >= 100 && f < 100 + len ? 6020.0f + 15.0f * (float) (f - 100) / (float) len : none; }, offset);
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
    const int version = t->mapVersion.load();
    const auto r = runPass (*t, phraseFrames, melody (phrase), -1);
    EXPECT_TRUE (mapOf (*t).empty());
    EXPECT_EQ (t->mapVersion.load(), version);
    EXPECT_NEAR (r.corrRaw[100], -30.0f, 1e-3f); // still corrected automatically
    EXPECT_EQ (std::count (t->curveSung.begin(), t->curveSung.end(), 0), (long) t->curveSung.size());
}

TEST (MapBinding, ASecondPassRefreshesWithoutAddingAndKeepsTheFrozenTarget)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    // The first note starts on C + 20 and ends a little above C + 50: judged from the start it is C, over
    // the whole note it is also C; its frozen target keeps it C on the second pass.
    runPass (*t, phraseFrames, melody (phrase), offset);
    const auto first = mapOf (*t);
    t->lastApplied = -1; // the host jumped back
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
    runPass (*t, 700, [] (int64_t f) { return f >= 20 && f < 620 ? 6040.0f : none; }, offset);
    auto m = mapOf (*t);
    ASSERT_EQ (m.size(), 1u);
    EXPECT_EQ (m[0].frozenTarget, 6000.0f);
    t->lastApplied = -1;
    TunerProbe::detune (*t) = 0.0f;
    const auto r = runPass (*t, 700, [] (int64_t f) { return f >= 20 && f < 620 ? (f < 400 ? 6070.0f : 6040.0f) : none; }, offset, 3000);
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
    t->lastApplied = -1;
    const auto r = runPass (*t, phraseFrames, melody (phrase), offset, 2000);
    EXPECT_EQ (r.target[300], 6100.0f);
    const auto m = mapOf (*t);
    EXPECT_EQ (m[1].frozenTarget, 6100.0f);
    EXPECT_EQ (m[1].frozenHash, t->settingsHash());
}

struct EditCase
{
    const char* name;
    int state;
    float manualTarget, fine;
    float expectedTarget; // targetTrack on the note; NaN none
    float expectedRaw;    // corrRaw on a steady frame
};

class MapEditDrivesCorrection : public ::testing::TestWithParam<EditCase> {};

// Amount 50 % and Max Shift 20 so a manual note shows it ignores both.
TEST_P (MapEditDrivesCorrection, OnTheNextPass)
{
    const auto c = GetParam();
    auto t = prepared();
    setScale (*t, 0, 0);
    t->amount = 0.5f;
    t->maxShift = 20.0f;
    runPass (*t, phraseFrames, melody (phrase), offset);
    editMap (*t, [&] (std::vector<TuneNote>& m) {
        m[1].state = c.state;
        m[1].manualTarget = c.manualTarget;
        m[1].fine = c.fine;
    });
    t->lastApplied = -1;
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
    ::testing::Values (EditCase { "automatic: half of +20, within Max Shift", 0, 0.0f, 0.0f, 6200.0f, 10.0f },
                       EditCase { "automatic with fine +30", 0, 0.0f, 30.0f, 6230.0f, 20.0f },
                       EditCase { "manual 6400: fully, past Amount and Max Shift", 1, 6400.0f, 0.0f, 6400.0f, 220.0f },
                       EditCase { "manual 6000 with fine -10", 1, 6000.0f, -10.0f, 5990.0f, -190.0f },
                       EditCase { "ignored: never moved", 2, 0.0f, 30.0f, none, 0.0f }));

TEST (MapBinding, SingingSomethingElseOverAnEditedNoteDiscardsTheEdits)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    runPass (*t, phraseFrames, melody (phrase), offset);
    editMap (*t, [] (std::vector<TuneNote>& m) {
        m[1].state = 1;
        m[1].manualTarget = 6400.0f;
    });
    t->lastApplied = -1;
    auto other = phrase;
    other[1].cents = 6500.0f; // 320 cents away
    const auto r = runPass (*t, phraseFrames, melody (other), offset, 2000);
    const auto m = mapOf (*t);
    ASSERT_EQ (m.size(), 3u);
    EXPECT_EQ (m[1].state, 0);
    EXPECT_EQ (m[1].autoTarget, 6500.0f);
    EXPECT_EQ (r.target[300], 6500.0f);
}

TEST (MapBinding, AnEditedNoteFollowsASingerWhoStartsUpTo250msAway)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    runPass (*t, phraseFrames, melody (phrase), offset);
    editMap (*t, [] (std::vector<TuneNote>& m) {
        m[1].state = 1;
        m[1].manualTarget = 6100.0f;
    });
    t->lastApplied = -1;
    auto late = phrase;
    late[1].from += 30; // 150 ms late, beyond the 80 ms of a plain match
    const auto r = runPass (*t, phraseFrames, melody (late), offset, 2000);
    const auto m = mapOf (*t);
    ASSERT_EQ (m.size(), 3u);
    EXPECT_EQ (m[1].start, timeOf (*t, late[1].from));
    EXPECT_EQ (m[1].state, 1);
    EXPECT_FLOAT_EQ (r.target[330], 6100.0f);
}

struct SkipCase
{
    const char* name;
    bool jump, editMiddle;
    size_t expectedNotes;
};

class MapSkippedNote : public ::testing::TestWithParam<SkipCase> {};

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
    t->lastApplied = -1;
    if (c.jump)
    {
        runPass (*t, phraseFrames, melody ({ phrase[0] }), offset, 1000);
        t->lastApplied = -1;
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
            n.state = kind == 1 ? 1 : 0;
            n.manualTarget = 6100.0f;
            n.sung = 6030.0f;
            n.split = (uint8_t) (kind == 2 ? 1 : 0);
            m.push_back (n);
        });
        const auto r = runPass (*t, 300, [] (int64_t f) { return f >= 100 && f < 112 ? 6030.0f : none; }, offset);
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
    const auto capacity = t->map.capacity();
    runPass (*t, phraseFrames, melody (phrase), offset);
    const auto m = mapOf (*t);
    EXPECT_EQ (m.size(), (size_t) Tuner::maxNotes);
    EXPECT_EQ (t->map.capacity(), capacity);
    const auto it = std::find_if (m.begin(), m.end(), [&] (const TuneNote& n) { return n.start == timeOf (*t, phrase[1].from); });
    ASSERT_NE (it, m.end());
    EXPECT_FLOAT_EQ (it->sung, 6180.0f);
    EXPECT_TRUE (std::is_sorted (m.begin(), m.end(), [] (const TuneNote& a, const TuneNote& b) { return a.start < b.start; }));
}

//==============================================================================
// The correction curve.

TEST (Correction, ASteadyFlatNoteIsCorrectedFromItsFirstVoicedFrameAndFadesAfter)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    const auto r = runPass (*t, 300, [] (int64_t f) { return f >= 50 && f < 200 ? 5970.0f : none; }, -1);
    for (size_t f = 50; f < 200; ++f)
    {
        ASSERT_FLOAT_EQ (r.corrRaw[f], 30.0f) << f;
        ASSERT_NEAR (r.corrFinal[f], 30.0f, 1e-3f) << f;
    }
    EXPECT_GT (r.corrFinal[49], 0.0f); // the unvoiced frame before takes the note's taps, over the whole window
    EXPECT_GT (r.corrFinal[200], 0.0f);
    EXPECT_NEAR (r.corrFinal[214], 0.0f, 1e-4f); // within 15 frames
    EXPECT_EQ (r.corrFinal[250], 0.0f);
}

struct ShiftCase
{
    const char* name;
    float amount, maxShift, sung;
    bool manual;
    float expected;
};

class CorrectionShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P (CorrectionShift, AmountAndMaxShiftScaleAndLimitAutomaticNotesOnly)
{
    const auto c = GetParam();
    auto t = prepared();
    setScale (*t, 0, 0);
    t->amount = c.amount;
    t->maxShift = c.maxShift;
    if (c.manual)
        editMap (*t, [&] (std::vector<TuneNote>& m) {
            TuneNote n;
            n.start = timeOf (*t, 50);
            n.state = 1;
            n.manualTarget = 6000.0f;
            n.sung = c.sung;
            m.push_back (n);
        });
    const auto r = runPass (*t, 300, [&] (int64_t f) { return f >= 50 && f < 200 ? c.sung : none; }, offset);
    EXPECT_NEAR (r.corrRaw[120], c.expected, 1e-3f) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Table, CorrectionShift,
    ::testing::Values (ShiftCase { "auto, 30 flat, 100 %", 1.0f, 100.0f, 5970.0f, false, 30.0f },
                       ShiftCase { "auto, 30 flat, 50 %", 0.5f, 100.0f, 5970.0f, false, 15.0f },
                       ShiftCase { "auto, 30 flat, 0 %", 0.0f, 100.0f, 5970.0f, false, 0.0f },
                       ShiftCase { "auto, 40 sharp, Max 20", 1.0f, 20.0f, 6040.0f, false, -20.0f },
                       ShiftCase { "manual 6000, sung 5850, Max 100", 1.0f, 100.0f, 5850.0f, true, 150.0f },
                       ShiftCase { "manual 6000, sung 6040, 0 %", 0.0f, 100.0f, 6040.0f, true, -40.0f }));

TEST (Correction, AnAutomaticNote150CentsBelowIsLimitedToMaxShift)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    t->maxShift = 100.0f;
    // An automatic target 150 cents above what is sung: the note is D (6200) by the map's frozen target.
    editMap (*t, [&] (std::vector<TuneNote>& m) {
        TuneNote n;
        n.start = timeOf (*t, 50);
        n.sung = 6050.0f;
        n.frozenTarget = 6200.0f;
        n.frozenHash = t->settingsHash();
        m.push_back (n);
    });
    const auto r = runPass (*t, 300, [] (int64_t f) { return f >= 50 && f < 200 ? 6050.0f : none; }, offset);
    EXPECT_FLOAT_EQ (r.target[120], 6200.0f);
    EXPECT_FLOAT_EQ (r.corrRaw[120], 100.0f);
}

namespace
{
// Spread (max - min) of sung + correction over frames [from, to).
float tunedSpread (const Pass& r, const std::function<float (int64_t)>& pitch, size_t from, size_t to, bool final)
{
    float lo = 1e9f, hi = -1e9f;
    for (size_t f = from; f < to; ++f)
    {
        const float v = pitch ((int64_t) f) + (final ? r.corrFinal[f] : r.corrRaw[f] + r.vib[f]);
        lo = std::min (lo, v);
        hi = std::max (hi, v);
    }
    return hi - lo;
}
} // namespace

// The Vibrato setting keeps its share of a ±40-cent vibrato, from none to all of it, at 4.5, 5.5 and 7 Hz:
// the note's centre holds next to nothing of the vibrato, so the spread of the tuned pitch is the share
// kept, within 5 % of the sung spread either way.
TEST (Correction, TheVibratoSettingKeepsItsShareOfTheVibrato)
{
    for (double hz : { 4.5, 5.5, 7.0 })
        for (float keep : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << hz << " Hz, keep " << keep);
            const auto pitch = [hz] (int64_t f)
            { return f >= 20 && f < 420 ? 6020.0f + 40.0f * (float) std::sin (2.0 * pi * hz * 0.005 * (double) f) : none; };
            auto t = prepared();
            setScale (*t, 0, 0);
            t->vibratoKeep = keep;
            const auto r = runPass (*t, 500, pitch, -1);
            const float sungSpread = tunedSpread (Pass { std::vector<float> (500), {}, {}, std::vector<float> (500) }, pitch, 150, 300, false);
            const float spread = tunedSpread (r, pitch, 150, 300, true);
            EXPECT_NEAR (spread, keep * sungSpread, 0.05f * sungSpread);
        }
}

TEST (Correction, NoteVibratoFactorScalesTheFastDeviation)
{
    const auto pitch = [] (int64_t f) { return f >= 50 && f < 450 ? 6010.0f + 30.0f * (float) std::sin (2.0 * pi * 5.0 * 0.005 * (double) f) : none; };
    for (float factor : { 0.0f, 1.0f, 2.0f })
    {
        SCOPED_TRACE (factor);
        auto t = prepared();
        setScale (*t, 0, 0);
        editMap (*t, [&] (std::vector<TuneNote>& m) {
            TuneNote n;
            n.start = timeOf (*t, 50);
            n.sung = 6010.0f;
            n.vibrato = factor;
            m.push_back (n);
        });
        const auto r = runPass (*t, 550, pitch, offset);
        const float spread = tunedSpread (r, pitch, 200, 350, false);
        if (factor == 0.0f)
            EXPECT_LT (spread, 10.0f);
        else if (factor == 1.0f)
            EXPECT_NEAR (spread, 60.0f, 12.0f);
        else
            EXPECT_NEAR (spread, 120.0f, 24.0f);
    }
}

TEST (Correction, CenteringZeroMovesOnlyTheNotesOffsetAndKeepsTheDrift)
{
    const auto pitch = [] (int64_t f) { return f >= 50 && f < 250 ? 5980.0f + 40.0f * (float) (f - 50) / 200.0f : none; };
    auto t = prepared();
    setScale (*t, 0, 0);
    editMap (*t, [&] (std::vector<TuneNote>& m) {
        TuneNote n;
        n.start = timeOf (*t, 50);
        n.sung = 6000.0f;
        n.sungFull = 6010.0f; // measured on an earlier pass
        n.centering = 0.0f;
        m.push_back (n);
    });
    const auto r = runPass (*t, 400, pitch, offset);
    for (size_t f = 50; f < 250; ++f)
        ASSERT_NEAR (r.corrRaw[f], -10.0f, 1e-3f) << f;
}

TEST (Correction, UncorrectedSegmentsHaveNoTargetAndZeroRawCorrection)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    t->keepOutside = true;
    // C + 30, then F# - 30 (6570: 70 from G, 170 from F): kept, then C + 30 again.
    const auto pitch = melody ({ { 20, 100, 6030.0f }, { 120, 100, 6570.0f }, { 220, 100, 6030.0f } });
    const auto r = runPass (*t, 420, pitch, -1);
    for (size_t f = 140; f < 200; ++f)
    {
        EXPECT_TRUE (std::isnan (r.target[f])) << f;
        EXPECT_EQ (r.corrRaw[f], 0.0f) << f;
    }
    EXPECT_NEAR (r.corrRaw[60], -30.0f, 1e-3f);
    EXPECT_LT (r.corrFinal[121], -5.0f); // the neighbour's correction still reaches into its edge
}

TEST (Correction, CurvesAndLiveHistoryFollowTheTimeline)
{
    auto t = prepared();
    setScale (*t, 0, 0);
    const int start = t->liveIndex;
    runPass (*t, 300, [] (int64_t f) { return f >= 50 && f < 200 ? 5970.0f : none; }, offset);
    const int64_t point = (timeOf (*t, 100) + t->frameSize / 2) / t->curveStep;
    EXPECT_EQ (t->curveSung[(size_t) point], 5970);
    EXPECT_NEAR (t->curveTuned[(size_t) point], 6000, 1);
    const int64_t silent = (timeOf (*t, 250) + t->frameSize / 2) / t->curveStep;
    EXPECT_EQ (t->curveSung[(size_t) silent], 0);
    EXPECT_EQ (t->liveIndex, (start + 312) % Tuner::liveSize); // frames 0 to 311 were smoothed
    const int last = (t->liveIndex + Tuner::liveSize - 1) % Tuner::liveSize; // frame 311: silent
    EXPECT_EQ (t->liveSung[(size_t) last].load(), 0.0f);
    const int mid = (start + 100) % Tuner::liveSize;
    EXPECT_FLOAT_EQ (t->liveSung[(size_t) mid].load(), 5970.0f);
    EXPECT_NEAR (t->liveTuned[(size_t) mid].load(), 6000.0f, 1e-3f);
    EXPECT_FLOAT_EQ (t->liveTarget[(size_t) mid].load(), 6000.0f);
    EXPECT_NEAR (t->correctionNow.load(), 0.0f, 1e-6f);
}
