// The live path's resynthesis: pitch marks one period apart as soon as the input holds the search
// after them, and grains laid just before the output reads them. Each grain comes from the newest mark
// whose two periods the input already holds (the mark nearest the grain's place among those), so the
// output can leave 15 ms after the input even for a voice whose period is nearly that long: a low voice
// is resynthesised from marks up to about a period older than the grain's place, which only repeats
// or skips whole periods. The windows laid at each output sample are summed too; the grains are divided
// by that sum, and where it falls short (a note's start and end) the input one latency earlier takes the
// rest, so nothing corrected means exactly the input one latency later.
#include "Tuner.h"

#include <algorithm>
#include <cmath>

namespace vnk
{

void Tuner::liveMarks() noexcept
{
    auto& l = live;
    if (std::isnan (l.pitch))
    {
        l.tracking = false;
        return;
    }

    const double p = periodOf (l.pitch);
    const int half = (int) std::floor (0.5 * p);
    const int lo = (int) std::floor (0.85 * p);
    const int hi = (int) std::floor (1.18 * p);
    if (! l.tracking)
    {
        // The first mark: the peak of the newest whole period that has room for the search after it.
        const int whole = std::max (1, (int) std::floor (p));
        const int64_t z = writePos - 1 - (half + hi) - whole;
        if (z < 0)
            return;
        int64_t m = z;
        float peak = filtered[(size_t) (z & ringMask)];
        for (int64_t s = z + 1; s < z + whole; ++s)
        {
            const float v = filtered[(size_t) (s & ringMask)];
            if (v > peak)
            {
                peak = v;
                m = s;
            }
        }
        l.marks.clear();
        l.marks.push_back ({ m, (int) std::lround (p), (double) m, p });
        l.tracking = true;
    }

    for (int iter = 0; iter < 64; ++iter)
    {
        const auto& last = l.marks.back();
        const int64_t t = last.pos;
        if (t + half + hi + 1 > writePos)
            break;
        // While the tracker holds the period, the search looks within 4 % of it (a third of the
        // work); an offset found on that narrow range's edge is looked for again over the whole one.
        const bool held = std::abs (last.period - p) <= 0.03 * p;
        const int nlo = std::max (lo, (int) std::floor (0.96 * last.period)),
                  nhi = std::min (hi, (int) std::ceil (1.04 * last.period));
        int d = held && nlo < nhi ? bestMarkOffset (t, half, nlo, nhi) : bestMarkOffset (t, half, lo, hi);
        if (held && nlo < nhi && (d == nlo || d == nhi))
            d = bestMarkOffset (t, half, lo, hi);
        // The tracker: the mark it expects one period on, moved a quarter of the way to the one found,
        // and the period moved a twentieth of the way. Where the two part by more than the search's
        // rounding, or the pitch has moved on, it starts again from the mark found.
        const double expected = last.exact + last.period;
        const double error = (double) (t + d) - expected;
        if (std::abs (error) > 1.0 || std::abs (last.period - p) > 0.03 * p)
            l.marks.push_back ({ t + d, d, (double) (t + d), (double) d });
        else
            l.marks.push_back (
                { t + d, d, expected + 0.25 * error, std::clamp (last.period + 0.05 * error, minPeriod, maxPeriod) });
    }
}

bool Tuner::liveLayGrain (int64_t o) noexcept
{
    auto& l = live;
    // Formant squeezes (or stretches) each grain in time by its ratio; a squeezed grain reads that much
    // more input after its mark.
    const double fr = settings.formant == 0.0f
                          ? 1.0
                          : std::exp2 ((double) std::clamp (settings.formant, -12.0f, 12.0f) / 12.0);
    const double reach = std::max (1.0, fr);
    // The newest mark whose grain the input holds whole, then the one nearest the grain's place.
    int j = (int) l.marks.size() - 1;
    const auto whole = [this, &l, reach] (int i) {
        const auto& m = l.marks[(size_t) i];
        return std::max ((double) m.pos, m.exact) + m.half * reach + 2.0 <= (double) writePos;
    };
    while (j >= 0 && ! whole (j))
        --j;
    if (j < 0)
        return false;
    const double q = l.nextCentre;
    while (j > 0
           && std::abs ((double) l.marks[(size_t) (j - 1)].pos - q) < std::abs ((double) l.marks[(size_t) j].pos - q))
        --j;

    const auto mark = l.marks[(size_t) j];
    const int right = std::clamp (mark.half, 1, maxGrain);
    const auto centre = (int64_t) std::floor (q);
    // The rise begins no earlier than the sample the output reads now.
    const int rise = (int) std::clamp<int64_t> (centre - o, 1, right);
    if (fr != 1.0)
    {
        liveScaledGrain (mark.exact, right, rise, centre, q, o, fr);
        l.nextCentre = q + mark.period * std::exp2 (-(double) l.correction / 1200.0);
        // A stretched grain rises for longer: the next one is laid that much earlier.
        l.nextHalf = fr < 1.0 ? (int) std::ceil (right / fr) : right;
        return true;
    }
    const float* cosRise = grainCosines (rise);
    const float* cosFall = grainCosines (right);
    // Output sample centre + i comes from input position exact + (centre - q) + i, between two samples:
    // the grains keep the fractions of a sample of both the marks and their places.
    const double from = mark.exact + ((double) centre - q) - (double) rise;
    const auto src = (int64_t) std::floor (from);
    const auto frac = (float) (from - (double) src);
    const int64_t dst = centre - rise;
    for (int i = 0; i < rise + right; ++i)
    {
        const float w = i < rise ? 0.5f - 0.5f * cosRise[i] : 0.5f + 0.5f * cosFall[i - rise];
        const auto a = (size_t) ((src + i) & ringMask), a1 = (size_t) ((src + i + 1) & ringMask);
        const auto b = (size_t) ((dst + i) & l.ringMask);
        l.outL[b] += w * (inL[a] + frac * (inL[a1] - inL[a]));
        l.outR[b] += w * (inR[a] + frac * (inR[a1] - inR[a]));
        l.cover[b] += w;
    }

    // The next grain one tracked period on, shortened or stretched by the correction.
    l.nextCentre = q + mark.period * std::exp2 (-(double) l.correction / 1200.0);
    l.nextHalf = right;
    return true;
}

// A live grain for Formant, as the studio path squeezes its grains: output sample centre + i takes the
// input at `exact` + (centre - q + i) * fr under the input's half-windows of `right` samples. The windows
// summed for the fade to the input are those the grain would have unsqueezed, so the gaps between
// squeezed grains stay gaps (the voice's pulses with their shorter ringing) rather than filling with input.
void Tuner::liveScaledGrain (double exact, int right, int rise, int64_t centre, double q, int64_t o, double fr) noexcept
{
    auto& l = live;
    const double pi = juce::MathConstants<double>::pi;
    const double offset = (double) centre - q;
    const auto gain = (float) std::sqrt (fr);
    // The squeezed grain's extent in output samples; its rise never begins before the sample read now.
    const int before = (int) std::min<int64_t> (std::max<int64_t> (1, centre - o),
                                                (int64_t) std::ceil (right / fr) + 1);
    const int after = (int) std::ceil (right / fr) + 1;
    for (int i = -std::max (before, rise); i < std::max (after, right); ++i)
    {
        const auto b = (size_t) ((centre + i) & l.ringMask);
        // The unsqueezed grain's window, for the cover.
        if (i >= -rise && i < right)
            l.cover[b] += (float) (i < 0 ? 0.5 - 0.5 * std::cos (pi * (double) (i + rise) / rise)
                                         : 0.5 + 0.5 * std::cos (pi * (double) i / right));
        const double u = (offset + i) * fr; // input samples from the mark
        if (i < -before || u <= -(double) right || u >= (double) right)
            continue;
        const auto w = (float) (0.5 + 0.5 * std::cos (pi * u / right)) * gain;
        const double at = exact + u;
        const auto src = (int64_t) std::floor (at);
        const auto frac = (float) (at - (double) src);
        const auto a = (size_t) (src & ringMask), a1 = (size_t) ((src + 1) & ringMask);
        l.outL[b] += w * (inL[a] + frac * (inL[a1] - inL[a]));
        l.outR[b] += w * (inR[a] + frac * (inR[a1] - inR[a]));
    }
}

void Tuner::studioResume() noexcept
{
    // The studio grains go on from the first mark the output has not passed yet, into a clear ring.
    std::fill (outL.begin(), outL.end(), 0.0f);
    std::fill (outR.begin(), outR.end(), 0.0f);
    if (! synthStarted || marks.size() < 4)
        return;
    const int64_t from = std::max<int64_t> (0, writePos - 1 - latency);
    int64_t i = (int64_t) marks.size() - 1;
    while (i > 1 && marks[(size_t) (i - 1)] >= from)
        --i;
    synthMark = marksBase + i;
    synthPos = (double) marks[(size_t) i];
}

// The output step while the live path runs: the studio ring and the live grains both read (and cleared),
// heard crossed over by `mix`.
void Tuner::liveOutputStep (float* const* channels, int numChannels, int m) noexcept
{
    auto& l = live;

    // The studio path's own output step, into a sample pair; none while its grains wait (studioResume
    // clears its ring before they go on).
    float studioL = 0.0f, studioR = 0.0f;
    float* studio[2] = { &studioL, &studioR };
    if (! studioIdle)
        outputStep (studio, 2, 0);

    float liveL = 0.0f, liveR = 0.0f;
    const int64_t o = writePos - 1 - l.latency;
    if (o >= 0)
    {
        const bool wanted = l.tracking && (l.correction != 0.0f || settings.formant != 0.0f) && ! l.marks.empty();
        if (! l.laying && wanted)
        {
            l.laying = true;
            l.nextHalf = std::max (1, l.marks.back().half);
            l.nextCentre = (double) (o + l.nextHalf);
        }
        while (l.laying && l.nextCentre - l.nextHalf <= (double) o)
            if (! wanted || ! liveLayGrain (o))
                l.laying = false;

        const auto r = (size_t) (o & l.ringMask);
        const auto d = (size_t) (o & ringMask);
        liveL = inL[d];
        liveR = inR[d];
        const float c = l.cover[r];
        if (c > 0.0f)
        {
            const float b = std::min (1.0f, c / 0.7f);
            const float g = b / c;
            liveL = l.outL[r] * g + (1.0f - b) * liveL;
            liveR = l.outR[r] * g + (1.0f - b) * liveR;
        }
        l.outL[r] = 0.0f;
        l.outR[r] = 0.0f;
        l.cover[r] = 0.0f;
        // Mix, moved by the studio output step, with the input of the same moment.
        if (mixNow < 1.0f)
        {
            liveL = mixNow * liveL + (1.0f - mixNow) * inL[d];
            liveR = mixNow * liveR + (1.0f - mixNow) * inR[d];
        }
    }

    l.mix = settings.live ? std::min (1.0f, l.mix + l.mixStep) : std::max (0.0f, l.mix - l.mixStep);
    float left = liveL, right = liveR;
    if (l.mix <= 0.0f)
    {
        left = studioL;
        right = studioR;
        if (! settings.live)
            l.active = false;
    }
    else if (l.mix < 1.0f)
    {
        left = studioL + (liveL - studioL) * l.mix;
        right = studioR + (liveR - studioR) * l.mix;
    }

    channels[0][m] = left;
    for (int ch = 1; ch < numChannels; ++ch)
        channels[ch][m] = right;
}

} // namespace vnk
