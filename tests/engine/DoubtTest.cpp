// Doubtful notes: the automatic decisions that were close calls carry a flag. Measured on generated
// phrases sung 30 to 49 cents off the meant notes with a wide vibrato: every decision that misses the
// meant note is flagged, and at most one in ten of those that hit it.
#include "NoteStages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace olvanto::test;

namespace
{
struct Meant
{
    int64_t from, len;
    float note;   // the note meant, cents
    float centre; // what was sung, as the vibrato's centre
    float extent; // the vibrato's depth, cents either way
    double rate;  // Hz
    double phase;
};

struct Tally
{
    int notes = 0, uncorrected = 0, wrong = 0, wrongFlagged = 0, right = 0, rightFlagged = 0;
};

// One phrase of `count` notes of C major through the note stages, tallied against what was meant.
void sing (uint32_t seed, int count, Tally& tally)
{
    std::mt19937 random (seed);
    const auto uniform = [&] (double lo, double hi) {
        return std::uniform_real_distribution<double> (lo, hi) (random);
    };
    const int scaleNotes[] = { 0, 2, 4, 5, 7, 9, 11 };
    std::vector<Meant> notes;
    int64_t at = 20;
    for (int i = 0; i < count; ++i)
    {
        Meant m;
        m.from = at;
        m.len = (int64_t) uniform (70, 240); // 0.35 to 1.2 s
        m.note = 100.0f * (float) (60 + 12 * (int) uniform (0, 2) + scaleNotes[(int) uniform (0, 7) % 7]);
        m.centre = m.note + (uniform (0, 1) < 0.5 ? -1.0f : 1.0f) * (float) uniform (30, 49.99);
        m.extent = (float) uniform (35, 50); // beyond, the segmentation may cut a note at its swings
        m.rate = uniform (4.8, 6.8);
        m.phase = uniform (0, 2 * pi);
        notes.push_back (m);
        at += m.len + (int64_t) uniform (12, 40);
    }

    auto t = prepared();
    setScale (*t, 0, 0);
    const double frameSeconds = (double) t->geometry().hop / t->geometry().sampleRate;
    runPass (
        *t, (int) at + 20,
        [&] (int64_t f) {
            for (const auto& m : notes)
                if (f >= m.from && f < m.from + m.len)
                    return m.centre
                           + m.extent
                                 * (float) std::sin (2.0 * pi * m.rate * (double) (f - m.from) * frameSeconds
                                                     + m.phase);
            return none;
        },
        offset);

    for (const auto& n : mapOf (*t))
    {
        const auto frame = (n.start - offset) / t->geometry().hop;
        const Meant* meant = nullptr;
        for (const auto& m : notes)
            if (std::abs (frame - m.from) <= 2)
                meant = &m;
        if (meant == nullptr)
            continue;
        ++tally.notes;
        if (n.autoTarget == 0.0f && n.frozenTarget == 0.0f)
        {
            ++tally.uncorrected; // left as sung (a glide, say): no target to be wrong
            continue;
        }
        const bool wrong = n.autoTarget != meant->note || n.frozenTarget != meant->note;
        if (wrong)
        {
            ++tally.wrong;
            tally.wrongFlagged += n.doubt;
        }
        else
        {
            ++tally.right;
            tally.rightFlagged += n.doubt;
        }
    }
}
} // namespace

TEST (Doubt, EveryWrongDecisionIsFlaggedAndFewRightOnes)
{
    Tally tally;
    for (uint32_t seed = 1; seed <= 60; ++seed)
        sing (seed, 20, tally);
    std::printf ("doubtful notes: %d notes, %d decided wrong (%d flagged), %d right (%d flagged, %.1f %%)\n",
                 tally.notes, tally.wrong, tally.wrongFlagged, tally.right, tally.rightFlagged,
                 100.0 * tally.rightFlagged / std::max (1, tally.right));
    EXPECT_GT (tally.notes, 1000);
    EXPECT_GT (tally.wrong, 0);
    EXPECT_EQ (tally.wrongFlagged, tally.wrong);
    EXPECT_LE (10 * tally.rightFlagged, tally.right);
}

// Plain notes sung in tune are never doubtful; a note sung halfway between two allowed notes is.
TEST (Doubt, InTuneNotesAreSureAndHalfwayOnesAreNot)
{
    struct Case
    {
        const char* name;
        float sung;
        bool doubtful;
    } cases[] = {
        { "on C", 6000.0f, false },
        { "20 ct above D", 6220.0f, false },
        { "halfway from E to F", 6450.0f, true },
        { "4 ct under halfway from B to C", 7146.0f, true },
        { "25 ct under F", 6475.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto t = prepared();
        setScale (*t, 0, 0);
        runPass (*t, 200, melody ({ { 20, 120, c.sung } }), offset);
        const auto m = mapOf (*t);
        ASSERT_EQ (m.size(), 1u);
        EXPECT_EQ (m[0].doubt != 0, c.doubtful);
    }
}
