// The correction curve: per frame, the opposite of how far the sung pitch lies from the note's
// target, measured as a median over a short window (whose length, set by Vibrato, decides whether vibrato
// survives), blended with the whole note's offset by the note's centering, scaled by Amount and limited by
// Max Shift; then smoothed, published as curves and live history, and handed to the resynthesis.
#include "Tuner.h"

#include <algorithm>
#include <cmath>

namespace vnk
{

namespace
{
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
inline size_t at (int64_t f) noexcept { return (size_t) (f & Tuner::frameRingMask); }

// A 29-tap Hann window, single precision.
struct Hann29
{
    std::array<float, 29> w {};
    float total = 0.0f;

    Hann29() noexcept
    {
        for (int j = 0; j < 29; ++j)
        {
            w[(size_t) j] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) (j + 1) / 30.0f);
            total += w[(size_t) j];
        }
    }
};

const Hann29 hann;
} // namespace

void Tuner::correctionStage (int64_t n) noexcept
{
    const int64_t k = frameIndex;
    corrRaw[at (n)] = 0.0f;
    vibTerm[at (n)] = 0.0f;
    targetTrack[at (n)] = nanf;

    const int si = findSegment (n);
    const float sung = pitchKept[at (n)];
    if (si < 0 || std::isnan (sung))
        return;
    Seg& seg = segs[(size_t) si];

    if (! seg.decided)
    {
        decideAuto (seg, k - 46);
        applyMap (seg, k - 46);
    }
    captureNote (seg, k);

    if (std::isnan (seg.target) || seg.keep)
        return;

    const float tt = seg.target + seg.fine;
    targetTrack[at (n)] = tt;

    // The note span: touching segments with the same target count as one note.
    int64_t a = seg.start;
    int64_t b = seg.end >= 0 ? seg.end : k - 45;
    for (int i = (int) segs.size() - 1; i >= 0; --i)
    {
        const Seg& s = segs[(size_t) i];
        if (s.end == a && s.decided && s.target == seg.target && ! s.keep)
            a = s.start;
    }
    for (size_t i = 0; i < segs.size(); ++i)
    {
        Seg& s = segs[i];
        if (s.start != b)
            continue;
        if (! s.decided)
        {
            if (s.end < 0 && b > k - 110)
                continue; // too young to judge
            decideAuto (s, k - 46);
            applyMap (s, k - 46);
        }
        if (s.target == seg.target && ! s.keep)
            b = s.end >= 0 ? s.end : k - 45;
    }

    // Local deviation: a median over W frames around n, kept inside the note span.
    const int64_t w = std::max<int64_t> (3, (int64_t) std::lround (windowMs / 5.0f));
    const int64_t lo = std::min (std::max (a, b - w), std::max (a, n - w / 2));
    const int64_t hi = std::min (lo + w, b);
    float dl = 0.0f;
    if (! keptMedian (lo, hi, tt, dl))
        return;

    float dev = dl;
    const float c = seg.centering;
    if (c < 0.999f)
    {
        const int64_t lim = std::min (seg.start + 800, seg.end >= 0 ? seg.end : k - 45);
        if (seg.sungFull > 0.0f)
        {
            seg.wholeDev = seg.sungFull - tt;
        }
        else if (seg.wholeDevEnd != lim)
        {
            float whole = 0.0f;
            if (keptMedian (seg.start, lim, tt, whole))
                seg.wholeDev = whole;
            seg.wholeDevEnd = lim;
        }
        dev = c * dl + (1.0f - c) * seg.wholeDev;
    }

    const float limit = std::max (0.0f, maxShift);
    corrRaw[at (n)] = seg.manual ? -dev : std::clamp (-amount * dev, -limit, limit);

    const float v = seg.vibrato;
    if (std::abs (v - 1.0f) > 0.001f)
        vibTerm[at (n)] = -(1.0f - v) * std::clamp (sung - tt - dev, -200.0f, 200.0f);
}

void Tuner::smoothingStage (int64_t z) noexcept
{
    // Hann average of the raw correction over the voiced frames around z; at unvoiced frames it fades out.
    float num = 0.0f, den = 0.0f;
    for (int j = 0; j < 29; ++j)
    {
        const int64_t f = z - 14 + j;
        if (f < 0 || std::isnan (pitchKept[at (f)]))
            continue;
        num += hann.w[(size_t) j] * corrRaw[at (f)];
        den += hann.w[(size_t) j];
    }
    const float sung = pitchKept[at (z)];
    const bool voiced = ! std::isnan (sung);
    if (! (den > 0.0f && voiced))
        den = hann.total;
    const float corr = num / den;

    const float vs = z == 0 ? vibTerm[0]
                            : 0.25f * vibTerm[at (z - 1)] + 0.5f * vibTerm[at (z)] + 0.25f * vibTerm[at (z + 1)];
    const float fin = corr + vs;
    corrFinal[at (z)] = fin;

    const int64_t t = frameTime[at (z)];
    if (t >= 0)
    {
        const int64_t i = (t + frameSize / 2) / curveStep;
        if (i < (int64_t) curveSung.size() && i < (int64_t) curveTuned.size())
        {
            const auto point = [] (float p) { return (int16_t) std::clamp (p, 1.0f, 30000.0f); };
            storePoint (curveSung[(size_t) i], voiced ? point (sung) : (int16_t) 0);
            storePoint (curveTuned[(size_t) i], voiced ? point (sung + fin) : (int16_t) 0);
        }
    }

    correctionNow.store (fin);

    const int index = liveIndex.load (std::memory_order_relaxed);
    const auto li = (size_t) index;
    liveSung[li].store (voiced ? sung : 0.0f, std::memory_order_relaxed);
    liveTuned[li].store (voiced ? sung + fin : 0.0f, std::memory_order_relaxed);
    const float target = targetTrack[at (z)];
    liveTarget[li].store (std::isnan (target) ? 0.0f : target, std::memory_order_relaxed);
    liveIndex.store ((index + 1) % liveSize, std::memory_order_release);
}

} // namespace vnk
