/*
 * Turns the key, scale, custom notes, scale file and reference pitch into one grid, then answers
 * which target a pitch belongs to and how clear that choice is. File targets stay unmoved in the
 * caller's table, which the grid only points to, so it must outlive the grid; the shift is added
 * on reading. Without a file, semitones are scanned and weights bias the choice.
 */
#include "TargetGrid.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vnk
{

TargetGrid targetGrid (const TargetChoice& c) noexcept
{
    TargetGrid g;
    const int key = std::clamp (c.key, 0, 11);
    const int scale = std::clamp (c.scale, 0, (int) customScale);
    for (size_t j = 0; j < 12; ++j)
    {
        g.allowed[j] = scale == customScale ? c.customNotes[j] : inScale ((int) j, key, scale);
        g.weights[j] = decisionWeight ((int) j, key, scale);
    }
    g.referenceShift = c.referenceCents;
    if (c.fileCents != nullptr && c.fileCount > 0)
    {
        g.fileCents = c.fileCents;
        g.fileCount = c.fileCount;
        g.fileId = c.fileId;
    }
    // Uses the clamped key: with key 2 and a reference of -10 cents, a following file moves by
    // 190.
    g.fileShift = c.referenceCents + (c.fileFollowsKey ? 100.0f * (float) key : 0.0f);
    return g;
}

std::pair<const float*, const float*> TargetGrid::fileSpan (float lo, float hi) const noexcept
{
    const float* first = fileCents;
    const float* last = first + std::max (0, fileCount);
    // The limits are moved back by the shift rather than the table forward, so the binary search
    // needs ascending targets.
    const float* from = std::lower_bound (first, last, std::max (lo, lowestCents) - fileShift);
    const float* to = std::upper_bound (from, last, std::min (hi, highestCents) - fileShift);
    return { from, std::max (from, to) };
}

bool TargetGrid::nearest (float x, float& target) const noexcept
{
    if (hasFile())
    {
        const auto [lo, hi] = fileSpan (lowestCents, highestCents);
        if (lo == hi)
            return false;
        const float* p = std::lower_bound (lo, hi, x - fileShift);
        // Step back when x lies above the last target or the lower neighbour is at least as near:
        // between 6000 and 6100, 6050 gives 6000.
        if (p == hi || (p != lo && x - (p[-1] + fileShift) <= (p[0] + fileShift) - x))
            --p;
        target = *p + fileShift;
        return true;
    }
    float bestCost = 1.0e9f;
    for (int m = lowestNote; m <= highestNote; ++m)
    {
        if (! allowed[(size_t) (m % 12)])
            continue;
        const float t = 100.0f * (float) m + referenceShift;
        // A weight of 20 lets 6000 win at 6055 over an unweighted 6100, 35 against 45.
        const float cost = std::abs (x - t) - weights[(size_t) (m % 12)];
        if (cost < bestCost)
        {
            bestCost = cost;
            target = t;
        }
    }
    return bestCost < 1.0e8f;
}

float TargetGrid::margin (float x) const noexcept
{
    float best = 1.0e9f, second = 1.0e9f;
    const auto consider = [&] (float cost) {
        if (cost < best)
        {
            second = best;
            best = cost;
        }
        else if (cost < second)
        {
            second = cost;
        }
    };
    if (hasFile())
    {
        forEach (lowestCents, highestCents, [&] (float t) { consider (std::abs (x - t)); });
    }
    else
    {
        for (int m = lowestNote; m <= highestNote; ++m)
            if (allowed[(size_t) (m % 12)])
                consider (std::abs (x - (100.0f * (float) m + referenceShift)) - weights[(size_t) (m % 12)]);
    }
    // With no targets both costs are still 1e9, giving 0.
    return second - best;
}

bool TargetGrid::surely (float y, float target, float cents) const noexcept
{
    float best = 1.0e9f, second = 1.0e9f, nearestTarget = 0.0f;
    forEach (lowestCents, highestCents, [&] (float t) {
        const float d = std::abs (y - t);
        if (d < best)
        {
            second = best;
            best = d;
            nearestTarget = t;
        }
        else if (d < second)
        {
            second = d;
        }
    });
    // Exact equality works because nearest() computes targets with the same sums. Moving y by c
    // changes the gap by 2c: at 6030 between 6000 and 6100 it is 40, enough for 20 cents.
    return best < 1.0e8f && nearestTarget == target && second - best >= 2.0f * cents;
}

std::array<bool, 12> TargetGrid::pitchClasses() const
{
    if (! hasFile())
        return allowed;
    std::array<bool, 12> out {};
    forEach (lowestCents, highestCents, [&out, this] (float t) {
        const auto semitone = (long) std::lround ((t - referenceShift) / 100.0f);
        // The second modulo keeps negative semitones in range: -1 becomes 11.
        out[(size_t) (((semitone % 12) + 12) % 12)] = true;
    });
    return out;
}

} // namespace vnk
