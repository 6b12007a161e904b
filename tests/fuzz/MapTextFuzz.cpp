// Reads arbitrary bytes as the note map's saved text. Aborts when the map read is one the engine cannot
// rely on (unsorted, too many notes, reversed spans, values out of their ranges), or when what was
// read does not write and read back to the same notes and the same text.
#include "engine/Tuner.h"
#include "processor/MapText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "map_text_fuzz: %s\n", what);
    std::abort();
}

void check (const std::vector<vnk::TuneNote>& notes, double rate)
{
    if (notes.size() > (size_t) vnk::Tuner::maxNotes)
        fail ("more than 8000 notes");
    if (rate != 0.0 && ! (rate >= 1000.0 && rate <= 768000.0))
        fail ("a rate the engine cannot run at");
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        if (i > 0 && notes[i - 1].start > n.start)
            fail ("not sorted by start");
        if (n.start < 0 || n.end < n.start || n.end > vnk::TuneNote::maxPosition)
            fail ("span out of range");
        for (const float v : { n.sung, n.autoTarget, n.manualTarget, n.sungFull })
            if (! (v >= 0.0f && v <= vnk::maxSavedCents))
                fail ("pitch out of range");
        for (const float v : { n.fine, n.vibrato, n.centering, n.frozenTarget })
            if (! std::isfinite (v))
                fail ("value not finite");
        if (n.state < vnk::TuneNote::automatic || n.state > vnk::TuneNote::ignored)
            fail ("unknown state");
        if (n.split > 1 || n.doubt > 1)
            fail ("flag not 0 or 1");
        if (n.state == vnk::TuneNote::manual && ! n.hasManualTarget())
            fail ("a manual note without a target");
    }
}

bool sameNotes (const std::vector<vnk::TuneNote>& a, const std::vector<vnk::TuneNote>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].state != b[i].state || a[i].split != b[i].split
            || a[i].doubt != b[i].doubt || a[i].frozenHash != b[i].frozenHash)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<vnk::TuneNote> notes;
    double rate = 0.0;
    vnk::parseMap (reinterpret_cast<const char*> (data), size, notes, rate);
    check (notes, rate);

    // Once read, a map is written and read back as it is: the same notes, the same text.
    const auto text = vnk::formatMap (notes, rate);
    std::vector<vnk::TuneNote> again;
    double rateAgain = 0.0;
    vnk::parseMap (text.data(), text.size(), again, rateAgain);
    check (again, rateAgain);
    // A rate comes back to six significant digits; the notes, read from whole numbers, exactly.
    const auto twice = vnk::formatMap (again, rateAgain);
    std::vector<vnk::TuneNote> third;
    double rateThird = 0.0;
    vnk::parseMap (twice.data(), twice.size(), third, rateThird);
    if (! sameNotes (again, third) || vnk::formatMap (third, rateThird) != twice)
        fail ("written map text does not read back to the same map");
    if (notes.size() != again.size())
        fail ("notes lost when written and read back");
    return 0;
}
