// Automatic note decisions: the nearest allowed note to what was sung, with a small preference
// for the tonic, third and fifth, and refusals for short notes, transitions, glides and (with Keep Outside)
// notes clearly outside the scale. A running detune estimate keeps a singer's constant offset out of it.
#include "Tuner.h"

#include <algorithm>
#include <cmath>

namespace vnk
{

namespace
{
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
inline size_t at (int64_t f) noexcept
{
    return (size_t) (f & Tuner::frameRingMask);
}
} // namespace

void Tuner::decideAuto (Seg& seg, int64_t now) noexcept
{
    seg.decided = true;
    seg.between = false;
    seg.doubtful = false;
    const int64_t s0 = seg.start;
    const int64_t e = seg.end >= 0 ? seg.end : now + 1;
    const int64_t len = e - s0;

    if (len <= 15)
    {
        seg.target = nanf; // under 80 ms: never corrected automatically
        seg.between = true;
        return;
    }

    // Skip the attack: the first 30 % of the note (of at most its first 2 s).
    const int64_t limit = std::min (e, s0 + 400);
    const int64_t i0 = s0 + (int64_t) std::floor (0.3 * (double) std::min<int64_t> (len, 400));
    scratch.clear();
    for (int64_t f = i0; f < limit; ++f)
    {
        const float p = pitchSmooth[at (f)];
        if (! std::isnan (p))
            scratch.push_back (p);
    }
    if (scratch.empty())
    {
        seg.target = nanf;
        return;
    }

    std::sort (scratch.begin(), scratch.end());
    const int n = (int) scratch.size();
    const float p65 = scratch[(size_t) std::min ((int) std::floor (0.65f * (float) n), n - 1)];
    const float median = scratch[(size_t) (n / 2)];
    const float p85 = scratch[(size_t) (int) std::floor (0.85f * (float) (n - 1))];
    const float p15 = scratch[(size_t) (int) std::floor (0.15f * (float) (n - 1))];

    // Nearest target to the detuned pitch: a MIDI key held while the note was sung, else a target of
    // the scale file, else the nearest allowed note with its preference; on equal cost the lower wins.
    const float x = p65 - detune;
    float bestCost = 1.0e9f, secondCost = 1.0e9f;
    float o = 0.0f;
    const bool fromKeys = nearestHeldKey (i0, limit, x, o);
    if (fromKeys || (fileTargets != nullptr && nearestFileTarget (x, o)))
    {
        bestCost = 0.0f;
    }
    else if (fileTargets == nullptr)
    {
        for (int m = 24; m <= 108; ++m)
        {
            if (! allowed[(size_t) (m % 12)])
                continue;
            const float t = 100.0f * (float) m + referenceShift;
            const float cost = std::abs (x - t) - weights[(size_t) (m % 12)];
            if (cost < bestCost)
            {
                secondCost = bestCost;
                bestCost = cost;
                o = t;
            }
            else if (cost < secondCost)
            {
                secondCost = cost;
            }
        }
    }

    // A key the player holds is wanted even when it lies outside the scale.
    if (bestCost > 1.0e8f || (! fromKeys && keepOutside && std::abs (p65 - o) > 60.0f))
    {
        seg.target = nanf;
        return;
    }
    seg.target = o;

    // Transition: a short closed segment glued to a neighbour, off the note and spread out.
    bool touching = false;
    for (size_t i = 0; i < segs.size() && ! touching; ++i)
    {
        const Seg& s = segs[i];
        if (&s == &seg)
            continue;
        touching = (seg.end >= 0 && s.start == seg.end) || s.end == s0;
    }
    const float dev = median - o;
    if (seg.end >= 0 && len < 40 && touching && std::abs (dev) > 45.0f && p85 - p15 > 35.0f)
    {
        seg.target = nanf;
        seg.between = true;
        return;
    }

    // Glide: the first and last thirds more than a semitone apart while the middle is off the note.
    const int64_t w = limit - s0;
    const int64_t a = w / 3;
    if (w >= 3)
    {
        float first = 0.0f, last = 0.0f;
        const bool hasFirst = keptMedian (s0, s0 + a, 0.0f, first);
        const bool hasLast = keptMedian (s0 + w - a, s0 + w, 0.0f, last);
        if (hasFirst && hasLast && std::abs (first - last) > 100.0f && std::abs (dev) > 45.0f)
        {
            seg.target = nanf;
            seg.between = true;
            return;
        }
    }

    // A close call: the pitch judged, or another reading of what was sung (its median, the middle of
    // its vibrato, each with and without the singer's running offset), lies within a few cents of
    // halfway between two allowed notes, or is nearest to another note. A key held decides by itself.
    if (! fromKeys)
    {
        // Whether `y` is nearest to o, and not within doubtCents of halfway to another allowed note.
        const auto surelyO = [this, o] (float y) {
            float near = 0.0f;
            if (fileTargets != nullptr)
            {
                if (! nearestFileTarget (y, near) || near != o)
                    return false;
                float other = 0.0f;
                return ! nearestFileTarget (y + (y >= o ? 2.0f : -2.0f) * doubtCents, other) || other == o;
            }
            float best = 1.0e9f, second = 1.0e9f;
            for (int m = 24; m <= 108; ++m)
            {
                const float t = 100.0f * (float) m + referenceShift;
                const float d = std::abs (y - t);
                if (! allowed[(size_t) (m % 12)])
                    continue;
                if (d < best)
                {
                    second = best;
                    best = d;
                    near = t;
                }
                else if (d < second)
                {
                    second = d;
                }
            }
            return near == o && second - best >= 2.0f * doubtCents;
        };
        const float middle = 0.5f * (p15 + p85);
        bool sure = secondCost - bestCost >= 2.0f * doubtCents;
        for (const float y : { median, middle, p65 })
            sure = sure && surelyO (y) && surelyO (y - detune);
        // A short piece cut from its neighbour by a change of pitch, not by silence, may be a swing
        // of a wide vibrato rather than a note of its own.
        seg.doubtful = ! sure || (touching && len < 40);
    }

    detune = std::clamp (detune + 0.25f * (std::clamp (dev, -50.0f, 50.0f) - detune), -20.0f, 20.0f);

    if (keepOutside && ! fromKeys)
    {
        float d = 0.0f;
        keptMedian (s0, limit, o, d);
        if (std::abs (d) > 65.0f)
        {
            seg.keep = true; // clearly outside the scale: left as sung
            seg.doubtful = false;
        }
    }
}

bool Tuner::nearestHeldKey (int64_t from, int64_t to, float x, float& o) const noexcept
{
    KeySet keys;
    for (int64_t f = std::max (from, to - (int64_t) frameRingSize + 1); f < to; ++f)
        keys |= heldByFrame[at (f)];
    if (keys.empty())
        return false;
    float best = 1.0e9f;
    for (int k = 0; k < 128; ++k)
    {
        const float t = 100.0f * (float) k + referenceShift;
        if (keys.has (k) && std::abs (x - t) < best)
        {
            best = std::abs (x - t);
            o = t;
        }
    }
    return true;
}

bool Tuner::nearestFileTarget (float x, float& o) const noexcept
{
    // Only the targets that lie within notes 24...108 once moved, like the notes of a key.
    const float* first = fileTargets->cents.data();
    const float* last = first + std::clamp (fileTargets->count, 0, TargetTable::capacity);
    const float* lo = std::lower_bound (first, last, 2400.0f - fileShift);
    const float* hi = std::upper_bound (lo, last, 10800.0f - fileShift);
    if (lo == hi)
        return false;
    const float* p = std::lower_bound (lo, hi, x - fileShift);
    if (p == hi || (p != lo && x - (p[-1] + fileShift) <= (p[0] + fileShift) - x))
        --p;
    o = *p + fileShift;
    return true;
}

} // namespace vnk
