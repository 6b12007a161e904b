// The key found from the notes sung, on melodies in several keys and modes, with the confidence it
// reports; notes on another reference pitch find the same key.
#include "engine/KeyFinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace vnk;

namespace
{
// A melody on the degrees of a mode (semitones above the tonic), starting and ending on the tonic,
// which it holds longest.
std::vector<SungNote> melody (int tonic, const std::vector<int>& degrees, float detune = 0.0f)
{
    std::vector<SungNote> notes;
    for (size_t i = 0; i < degrees.size(); ++i)
    {
        const bool tonicNote = degrees[i] % 12 == 0;
        notes.push_back ({ 6000.0f + 100.0f * (float) (tonic + degrees[i]) + detune,
                           tonicNote ? 0.9 : 0.35 + 0.1 * (double) (i % 3) });
    }
    return notes;
}

const std::vector<int> majorTune { 0, 2, 4, 5, 7, 4, 0, 7, 9, 7, 5, 4, 2, 11, 0 };
const std::vector<int> minorTune { 0, 3, 2, 3, 5, 7, 8, 7, 3, 5, 2, 10, 7, 3, 0 };
} // namespace

TEST (KeyFinder, FindsTheKeyAndModeOfMelodies)
{
    struct Case
    {
        int tonic, scale;
    };
    const Case cases[] = { { 0, 0 }, { 7, 0 }, { 3, 0 }, { 10, 0 }, { 9, 1 }, { 2, 1 }, { 6, 1 }, { 0, 1 } };
    for (const auto& c : cases)
    {
        const auto e = estimateKey (melody (c.tonic, c.scale == 0 ? majorTune : minorTune));
        std::printf ("| tonic %d | %s | found %d %s | correlation %.2f | confidence %.2f |\n", c.tonic,
                     c.scale == 0 ? "major" : "minor", e.key, e.scale == 0 ? "major" : "minor", e.correlation,
                     e.confidence);
        EXPECT_EQ (e.key, c.tonic);
        EXPECT_EQ (e.scale, c.scale);
        EXPECT_GE (e.confidence, 0.5f);
    }
}

TEST (KeyFinder, AnotherReferencePitchFindsTheSameKey)
{
    const float shift = -31.77f; // A4 = 432 Hz
    const auto e = estimateKey (melody (9, minorTune, shift + 35.0f), shift);
    EXPECT_EQ (e.key, 9);
    EXPECT_EQ (e.scale, 1);
}

TEST (KeyFinder, NothingToGoOnOrNoKeyAtAll)
{
    EXPECT_EQ (estimateKey ({}).key, -1);
    EXPECT_EQ (estimateKey ({ { 6000.0f, 0.0 }, { 0.0f, 1.0 }, { std::nanf (""), 1.0 } }).key, -1);

    // All twelve notes equally long: any key is as good as another.
    std::vector<SungNote> chromatic;
    for (int j = 0; j < 12; ++j)
        chromatic.push_back ({ 6000.0f + 100.0f * (float) j, 1.0 });
    EXPECT_LT (estimateKey (chromatic).confidence, 0.5f);
}
