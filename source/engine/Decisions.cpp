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

    // Nearest target to the detuned pitch: a MIDI key held while the note was sung, else the grid's
    // (a target of the scale file, or the nearest allowed note with its preference).
    const float x = p65 - detune;
    float o = 0.0f;
    const bool fromKeys = nearestHeldKey (i0, limit, x, o);
    const bool found = fromKeys || settings.targets.nearest (x, o);

    // A key the player holds is wanted even when it lies outside the scale.
    if (! found || (! fromKeys && settings.keepOutside && std::abs (p65 - o) > 60.0f))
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
    // halfway between two targets, or is nearest to another target. A short piece cut from its
    // neighbour by a change of pitch, not by silence, may be a swing of a wide vibrato rather than a
    // note of its own. A key held decides by itself.
    if (! fromKeys)
    {
        const auto& grid = settings.targets;
        bool sure = grid.margin (x) >= 2.0f * doubtCents;
        for (const float y : { median, 0.5f * (p15 + p85), p65 })
            sure = sure && grid.surely (y, o, doubtCents) && grid.surely (y - detune, o, doubtCents);
        seg.doubtful = ! sure || (touching && len < 40);
    }

    detune = std::clamp (detune + 0.25f * (std::clamp (dev, -50.0f, 50.0f) - detune), -20.0f, 20.0f);

    if (settings.keepOutside && ! fromKeys)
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
        const float t = 100.0f * (float) k + settings.targets.referenceShift;
        if (keys.has (k) && std::abs (x - t) < best)
        {
            best = std::abs (x - t);
            o = t;
        }
    }
    return true;
}

} // namespace vnk
