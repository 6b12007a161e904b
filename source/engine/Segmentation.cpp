// Note segmentation: cuts the smoothed pitch track into segments, one per sung note. A segment
// opens at the first voiced frame after silence, closes at the next unvoiced one, and is split where the
// pitch leaves the running median for 8 frames or where the user put a split mark in the map.
#include "Tuner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnk
{

namespace
{
inline size_t at (int64_t f) noexcept
{
    return (size_t) (f & Tuner::frameRingMask);
}
} // namespace

void Tuner::segmentUnvoiced (int64_t c) noexcept
{
    const int64_t k = frameIndex;

    if (segOpen)
    {
        segs.back().end = c;
        segOpen = false;
    }

    // Ended segments stay about 6.2 s so later stages can still look at their neighbours; the newest stays.
    while (segs.size() >= 2 && segs.front().end >= 0 && segs.front().end < k - 1239)
        segs.pop_front();
}

void Tuner::segmentVoiced (int64_t c, float pitch) noexcept
{
    const auto startSegment = [this] (int64_t first) {
        Seg s;
        s.start = first;
        s.time = frameTime[at (first)]; // kept here: a long note outlives the frame history
        segs.push_back (s);
    };

    if (! segOpen)
    {
        segOpen = true;
        startSegment (c);
        segmentValuesClear();
        segmentValuesPush (pitch);
        deviateCount = 0;
        return;
    }

    // A user split mark between the previous frame's and this frame's timeline positions.
    const int64_t t = frameTime[at (c)];
    const int64_t tPrev = frameTime[at (c - 1)];
    if (t >= 0 && tPrev >= 0 && t > tPrev && ! splitMarks.empty() && c - segs.back().start >= 4)
    {
        const auto mark = std::upper_bound (splitMarks.begin(), splitMarks.end(), tPrev);
        if (mark != splitMarks.end() && *mark <= t)
        {
            segs.back().end = c;
            startSegment (c);
            segmentValuesClear();
            segmentValuesPush (pitch);
            deviateCount = 0;
            return;
        }
    }

    // A pitch change: 8 frames in a row more than 60 cents from the running median split back 7 frames.
    const float m = segmentValuesMedian();
    if (std::abs (pitch - m) > 60.0f)
    {
        if (deviateCount++ >= 7)
        {
            const int64_t b = c - 7;
            segs.back().end = b;
            startSegment (b);
            segmentValuesClear();
            for (int64_t f = b; f < c; ++f)
                segmentValuesPush (pitchSmooth[at (f)]);
            deviateCount = 0;
        }
    }
    else
    {
        deviateCount = 0;
    }

    segmentValuesPush (pitch);
}

void Tuner::segmentValuesClear() noexcept
{
    segValues.clear();
    segSorted.clear();
}

// The running median covers the last 600 values (3 s): the oldest goes first, so neither vector grows
// past what the constructor reserved. The values are all voiced pitches (finite).
void Tuner::segmentValuesPush (float v) noexcept
{
    if ((int) segValues.size() >= maxSegValues)
    {
        segSorted.erase (std::lower_bound (segSorted.begin(), segSorted.end(), segValues.front()));
        segValues.erase (segValues.begin());
    }
    segValues.push_back (v);
    segSorted.insert (std::upper_bound (segSorted.begin(), segSorted.end(), v), v);
}

// The same value as med() of the values: which of equal values sits where does not change it.
float Tuner::segmentValuesMedian() const noexcept
{
    const auto n = segSorted.size();
    if (n == 0)
        return 0.0f;
    if (n % 2 == 1)
        return segSorted[n / 2];
    return 0.5f * (segSorted[n / 2] + segSorted[n / 2 - 1]);
}

int Tuner::findSegment (int64_t n) const noexcept
{
    // An open segment's end is -1, which compared unsigned contains every frame from its start on.
    for (int i = (int) segs.size() - 1; i >= 0; --i)
    {
        const Seg& s = segs[(size_t) i];
        if (s.start <= n && (uint64_t) n < (uint64_t) s.end)
            return i;
    }
    return -1;
}

bool Tuner::keptMedian (int64_t from, int64_t to, float offset, float& result) noexcept
{
    scratch.clear();
    for (int64_t f = std::max<int64_t> (0, from); f < to; ++f)
    {
        const float p = pitchKept[at (f)];
        if (! std::isnan (p))
            scratch.push_back (p - offset);
    }
    if (scratch.empty())
        return false;
    result = med (scratch);
    return true;
}

float Tuner::hannWeight (int64_t i, int64_t length) noexcept
{
    const auto weight = [] (int64_t j, int64_t n) {
        return 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * ((float) j + 0.5f) / (float) n);
    };
    // The windows of a note's centre are nearly always centreFrames long: their weights are kept.
    if (length > centreFrames)
        return weight (i, length);
    if (centreWindowLength != length)
    {
        centreWindowLength = length;
        for (int64_t j = 0; j < length; ++j)
            centreWindow[(size_t) j] = weight (j, length);
    }
    return centreWindow[(size_t) i];
}

bool Tuner::weightedKeptMedian (int64_t from, int64_t to, float offset, float& result) noexcept
{
    // Each voiced frame weighs by a Hann window over [from, to).
    const int64_t length = to - from;
    int count = 0;
    float total = 0.0f;
    const auto gather = [&] (auto weightOf) {
        for (int64_t f = std::max<int64_t> (0, from); f < to && count < centreFrames; ++f)
        {
            const float p = pitchKept[at (f)];
            if (std::isnan (p))
                continue;
            const float w = weightOf (f - from);
            weightedFrame[(size_t) count] = f;
            weighted[(size_t) count++] = { p - offset, w };
            total += w;
        }
    };
    // The usual window reads its kept weights in a loop without calls, so the sums stay in registers.
    if (length > 0 && length <= centreFrames)
    {
        hannWeight (0, length);
        gather ([this] (int64_t i) { return centreWindow[(size_t) i]; });
    }
    else
        gather ([this, length] (int64_t i) { return hannWeight (i, length); });
    if (count == 0 || ! (total > 0.0f))
        return false;
    // The result depends on nothing but these pairs in this order (the sort is deterministic).
    if (count == lastWeightedCount
        && std::memcmp (weighted.data(), lastWeighted.data(), sizeof (weighted[0]) * (size_t) count) == 0)
    {
        result = lastWeightedResult;
        return true;
    }
    std::copy_n (weighted.begin(), count, lastWeighted.begin());
    lastWeightedCount = count;

    // The weighted mean of the middle half (by weight): as robust against a scoop or a stray frame as a
    // median, and, unlike the median, it does not magnify what little of a vibrato the window lets in.
    sortWeighted (count);
    const float from25 = 0.25f * total, to75 = 0.75f * total;
    float below = 0.0f, sum = 0.0f, weight = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const auto [v, w] = weighted[(size_t) i];
        const float inside = std::min (below + w, to75) - std::max (below, from25);
        if (inside > 0.0f)
        {
            sum += inside * v;
            weight += inside;
        }
        below += w;
    }
    result = weight > 0.0f ? sum / weight : weighted[(size_t) count / 2].first;
    lastWeightedResult = result;
    return true;
}

// The gathered pairs in ascending order of value, as std::sort orders them. Without equal values there
// is only one such order, so it may be found any way: from the previous window's order, where the frames
// still inside keep their places and the new ones go in by insertion. Equal values (their order changes
// how the weights add up) and anything else the quick way cannot vouch for take std::sort itself.
void Tuner::sortWeighted (int count) noexcept
{
    // Where each frame's pair was gathered (frames rise from the first one; none means not gathered).
    constexpr uint8_t none = 0xff;
    std::array<uint8_t, centreFrames> slot;
    slot.fill (none);
    const int64_t first = weightedFrame[0];
    for (int j = 0; j < count; ++j)
        if (const int64_t d = weightedFrame[(size_t) j] - first; d < centreFrames)
            slot[(size_t) d] = (uint8_t) j;

    std::array<uint8_t, centreFrames> order {};
    std::array<bool, centreFrames> placed {};
    int n = 0;
    for (int i = 0; i < sortedCount; ++i)
    {
        const int64_t d = sortedFrames[(size_t) i] - first;
        if (d < 0 || d >= centreFrames || slot[(size_t) d] == none)
            continue;
        const uint8_t j = slot[(size_t) d];
        order[(size_t) n++] = j;
        placed[j] = true;
    }
    for (int j = 0; j < count; ++j)
        if (! placed[(size_t) j])
            order[(size_t) n++] = (uint8_t) j;
    for (int i = 1; i < n; ++i)
    {
        const uint8_t j = order[(size_t) i];
        const float v = weighted[j].first;
        int k = i;
        for (; k > 0 && v < weighted[order[(size_t) k - 1]].first; --k)
            order[(size_t) k] = order[(size_t) k - 1];
        order[(size_t) k] = j;
    }

    // Kept as the next window's starting order, whether or not this one is used.
    for (int i = 0; i < n; ++i)
        sortedFrames[(size_t) i] = weightedFrame[order[(size_t) i]];
    sortedCount = n;

    bool strict = true;
    for (int i = 1; i < n && strict; ++i)
        strict = weighted[order[(size_t) i - 1]].first < weighted[order[(size_t) i]].first;
    if (strict)
    {
        std::array<std::pair<float, float>, centreFrames> sorted;
        for (int i = 0; i < n; ++i)
            sorted[(size_t) i] = weighted[order[(size_t) i]];
        std::copy_n (sorted.begin(), n, weighted.begin());
        return;
    }
    std::sort (weighted.begin(), weighted.begin() + count,
               [] (const auto& x, const auto& y) { return x.first < y.first; });
}

} // namespace vnk
