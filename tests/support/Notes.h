#pragma once

#include "engine/TuneNote.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace olvanto::test
{

// A note of the map as capture leaves it: automatic, sung at `sung` and targeted there.
inline vnk::TuneNote makeNote (int64_t start, int64_t end, float sung = 6000.0f)
{
    vnk::TuneNote n;
    n.start = start;
    n.end = end;
    n.sung = sung;
    n.autoTarget = sung;
    return n;
}

// Every field of two notes is equal.
inline void expectSameNote (const vnk::TuneNote& a, const vnk::TuneNote& b)
{
    EXPECT_EQ (a.start, b.start);
    EXPECT_EQ (a.end, b.end);
    EXPECT_EQ (a.sung, b.sung);
    EXPECT_EQ (a.autoTarget, b.autoTarget);
    EXPECT_EQ (a.state, b.state);
    EXPECT_EQ (a.manualTarget, b.manualTarget);
    EXPECT_EQ (a.fine, b.fine);
    EXPECT_EQ (a.vibrato, b.vibrato);
    EXPECT_EQ (a.centering, b.centering);
    EXPECT_EQ (a.sungFull, b.sungFull);
    EXPECT_EQ (a.frozenTarget, b.frozenTarget);
    EXPECT_EQ (a.frozenHash, b.frozenHash);
    EXPECT_EQ (a.split, b.split);
    EXPECT_EQ (a.doubt, b.doubt);
}

} // namespace olvanto::test
