/*
 * Adds up how long each pitch class is sung, then correlates those twelve sums with a major and a
 * minor profile turned to each of the twelve tonics. Candidates 0 to 11 are major and 12 to 23
 * minor, so the remainder by 12 gives the tonic and the quotient the scale. The winner's lead over
 * keys with other notes becomes the confidence.
 */
#include "KeyFinder.h"
#include "Scale.h"

#include <algorithm>
#include <cmath>

namespace vnk
{

namespace
{
// Tonal profiles of major and minor keys from listening experiments, tonic first.
constexpr double majorProfile[12] = { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr double minorProfile[12] = { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

double correlate (const double* profile, const double* counts, int key)
{
    double mp = 0.0, mc = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        mp += profile[i];
        mc += counts[i];
    }
    mp /= 12.0;
    mc /= 12.0;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        const double a = profile[i] - mp;
        // Turns the counts so that the tonic meets profile entry 0: for key 7, i = 5 reads pitch
        // class 0.
        const double b = counts[(i + key) % 12] - mc;
        sxy += a * b;
        sxx += a * a;
        syy += b * b;
    }
    // Equal counts have no variance; returning 0 then avoids a division by zero.
    return sxx > 0.0 && syy > 0.0 ? sxy / std::sqrt (sxx * syy) : 0.0;
}

// The set of notes of a key as twelve bits.
int noteSet (int key, int scale)
{
    int bits = 0;
    for (int j = 0; j < 12; ++j)
        if (inScale (j, key, scale))
            bits |= 1 << j;
    return bits;
}
} // namespace

KeyEstimate estimateKey (const std::vector<SungNote>& notes, float referenceCents)
{
    double counts[12] = {};
    double total = 0.0;
    for (const auto& n : notes)
    {
        if (! std::isfinite (n.cents) || n.cents <= 0.0f || ! std::isfinite (n.length) || n.length <= 0.0)
            continue;
        const auto semitone = (long) std::lround ((n.cents - referenceCents) / 100.0f);
        // The second modulo lifts negative remainders: semitone -1 gives 11, while 69 gives 9.
        counts[((semitone % 12) + 12) % 12] += n.length;
        total += n.length;
    }
    KeyEstimate e;
    if (total <= 0.0)
        return e;

    double r[24];
    int best = 0;
    for (int k = 0; k < 24; ++k)
    {
        r[k] = correlate (k < 12 ? majorProfile : minorProfile, counts, k % 12);
        if (r[k] > r[best])
            best = k;
    }
    const int bestSet = noteSet (best % 12, best / 12);
    double other = -1.0;
    for (int k = 0; k < 24; ++k)
        if (noteSet (k % 12, k / 12) != bestSet)
            other = std::max (other, r[k]);

    e.key = best % 12;
    e.scale = best / 12;
    e.correlation = (float) r[best];
    // A lead of 0.1 gives 0.4; 0.25 or more gives 1.
    e.confidence = (float) std::clamp ((r[best] - other) / 0.25, 0.0, 1.0);
    return e;
}

} // namespace vnk
