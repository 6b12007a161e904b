// Reads arbitrary bytes as a scale file and a keyboard mapping (the bytes before the first zero byte
// are the scale, the rest the mapping; a missing mapping is none), and builds the targets. Aborts when
// something accepted breaks the readers' promises: degrees within their limits, a mapping within MIDI's
// keys, targets ascending, finite and within the range and the capacity asked for.
#include "engine/ScaleFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "scale_file_fuzz: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 2 * vnk::ScaleLimits::maxBytes + 2)
        return 0;
    const char* text = reinterpret_cast<const char*> (data);
    const void* zero = std::memchr (text, 0, size);
    const size_t split = zero != nullptr ? (size_t) (static_cast<const char*> (zero) - text) : size;
    const std::string scl (text, split);
    const bool hasMap = zero != nullptr;
    const std::string kbm = hasMap ? std::string (text + split + 1, size - split - 1) : std::string();

    vnk::ScalaScale scale;
    if (! vnk::parseScala (scl, scale).empty())
        return 0;
    if (scale.cents.empty() || (int) scale.cents.size() > vnk::ScaleLimits::maxNotes)
        fail ("a scale of no degrees, or too many, accepted");
    for (size_t i = 0; i < scale.cents.size(); ++i)
    {
        const double c = scale.cents[i];
        if (! std::isfinite (c) || c < vnk::ScaleLimits::minCents || c > vnk::ScaleLimits::maxCents)
            fail ("a degree out of its limits accepted");
    }

    vnk::KeyboardMap map;
    const bool mapped = hasMap && vnk::parseKeyboardMap (kbm, (int) scale.cents.size(), map).empty();
    if (mapped)
    {
        if (map.firstNote < 0 || map.lastNote > 127 || map.middleNote < 0 || map.middleNote > 127
            || map.referenceNote < 0 || map.referenceNote > 127 || ! std::isfinite (map.referenceHz)
            || map.referenceHz <= 0.0)
            fail ("a mapping out of MIDI's range accepted");
        if ((int) map.mapping.size() != map.mapSize)
            fail ("a mapping whose size is not its pattern's");
        for (const int d : map.mapping) // a degree past the scale's lies in a later period
            if (d < -1 || d > 10 * (int) scale.cents.size())
                fail ("a mapped degree out of its limits");
    }

    const int tonic = size > 0 ? data[0] % 12 : 0;
    constexpr size_t capacity = 4096;
    std::vector<float> targets;
    if (! vnk::scaleTargets (scale, mapped ? &map : nullptr, tonic, 2400.0, 10800.0, capacity, targets).empty())
        return 0;
    if (targets.size() > capacity)
        fail ("more targets than asked for");
    for (size_t i = 0; i < targets.size(); ++i)
    {
        if (! std::isfinite (targets[i]) || targets[i] < 2400.0f || targets[i] > 10800.0f)
            fail ("a target outside the range asked for");
        if (i > 0 && targets[i] < targets[i - 1])
            fail ("targets not ascending");
    }
    return 0;
}
