#pragma once

#include "engine/TuneNote.h"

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

} // namespace olvanto::test
