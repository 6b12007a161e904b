// Cutting the smoothed pitch into segments: splits on held steps and split notes, pruning, lookup.
#include "NoteStages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace olvanto::test;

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
        segmentFrame (*t, c,
                      c >= 10 && c < 650 ? 6000.0f + 50.0f * (float) std::sin (2.0 * pi * 5.5 * 0.005 * (double) c)
                                         : none);
    EXPECT_EQ (segments (*t), (std::vector<Span> { { 10, 650 } }));
}

struct StepCase
{
    int held;
    std::vector<Span> expected;
};

class SegmentationStep : public ::testing::TestWithParam<StepCase>
{};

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
    int64_t mark; // timeline sample of the split note
    bool playing; // frameTime known
    std::vector<Span> expected;
};

class SegmentationMark : public ::testing::TestWithParam<MarkCase>
{};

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
    const int64_t songPos = 100000;
    for (int64_t f = 0; f < 100; ++f)
        segmentFrame (*t, f, f >= 10 && f < 90 ? 6000.0f : none, c.playing ? songPos + f * t->geometry().hop : -1);
    EXPECT_EQ (segments (*t), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Marks, SegmentationMark,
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
    // The sorted copy the median is read from holds the same 600 values.
    auto values = TunerProbe::segValues (*t);
    std::sort (values.begin(), values.end());
    EXPECT_EQ (TunerProbe::segSorted (*t), values);
    EXPECT_LE (TunerProbe::segSorted (*t).capacity(), capacity);
}

// The note centre of a window starts from the previous window's order: it must come out bit for bit as
// from a window with nothing before it, with unique values, ties, unvoiced frames, windows that grow and
// shrink, and a value changed behind the windows' back.
TEST (Segmentation, TheNoteCentreOfAWindowDoesNotDependOnTheWindowsBefore)
{
    auto slid = prepared();
    auto fresh = prepared();
    const auto value = [] (int64_t f) {
        if (f % 37 == 5)
            return none;
        const float v = 30.0f * (float) std::sin (0.3 * (double) f);
        return f < 150 ? 6000.0f + v + 0.001f * (float) f : 6000.0f + std::round (v / 4.0f) * 4.0f; // ties from 150 on
    };
    for (int64_t f = 0; f < 400; ++f)
        TunerProbe::pitchKept (*slid, f) = TunerProbe::pitchKept (*fresh, f) = value (f);
    for (int64_t f = 1000; f < 1088; ++f)
        TunerProbe::pitchKept (*fresh, f) = 7000.0f + (float) f; // a window far away, to forget the order

    for (int64_t lo = 0; lo < 300; ++lo)
    {
        if (lo == 120)
            TunerProbe::pitchKept (*slid, 150) = TunerProbe::pitchKept (*fresh, 150) = 5900.0f; // now the lowest
        const int64_t hi = lo + (lo % 50 < 40 ? 88 : 30 + lo % 50);
        const float offset = lo < 200 ? 5.0f : 5.5f;
        float unused = 0.0f, a = 0.0f, b = 0.0f;
        ASSERT_TRUE (TunerProbe::weightedKeptMedian (*fresh, 1000, 1088, (float) lo, unused)); // never the same
        ASSERT_TRUE (TunerProbe::weightedKeptMedian (*slid, lo, hi, offset, a));
        ASSERT_TRUE (TunerProbe::weightedKeptMedian (*fresh, lo, hi, offset, b));
        ASSERT_EQ (std::memcmp (&a, &b, sizeof a), 0) << "window " << lo << " to " << hi << ": " << a << " vs " << b;
    }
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
