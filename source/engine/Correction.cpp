// The correction curve: per frame, the opposite of how far the note's centre lies from its target
// (a weighted mean over 440 ms that leaves vibrato out), blended with the whole note's offset by the
// note's centering, scaled by Amount and limited by Max Shift; plus the share of the fast deviation around
// the centre that the Vibrato setting and the note's vibrato factor remove. Then smoothed, published as
// curves and live history, and handed to the resynthesis.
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

    // The note's centre around n: a Hann-weighted mean of the middle half of the sung deviation over
    // 440 ms (inside the note span, moved inside it near its ends). The window spans at least two periods of any vibrato
    // from 4.5 Hz up, so the centre carries next to nothing of the vibrato, and the weighting keeps
    // the scoops at a note's edges from pulling it.
    const int64_t lo = std::clamp<int64_t> (n - centreFrames / 2, a, std::max (a, b - centreFrames));
    const int64_t hi = std::min (lo + centreFrames, b);
    float dl = 0.0f;
    if (! weightedKeptMedian (lo, hi, tt, dl))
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

    const float limit = std::max (0.0f, settings.maxShift);
    const float centreCorr = seg.manual ? std::clamp (-dev, -maxCorrection, maxCorrection)
                                        : std::clamp (-settings.amount * dev, -limit, limit);
    corrRaw[at (n)] = centreCorr;

    // The fast deviation around the centre (vibrato, and whatever moves faster than the centre): the
    // Vibrato setting keeps `settings.vibratoKeep` of it and removes the rest, as strongly as the note is
    // corrected; the note's own vibrato factor then scales what is kept. It goes through the light
    // three-tap smoothing rather than the centre's, so a removed vibrato is removed whole.
    const float fast = std::clamp (sung - tt - dev, -200.0f, 200.0f);
    const float strength = seg.manual ? 1.0f : settings.amount;
    float removed = seg.vibrato * strength * (1.0f - std::clamp (settings.vibratoKeep, 0.0f, 1.0f)) * fast;
    if (! seg.manual)
        removed = std::clamp (removed, centreCorr - limit, centreCorr + limit); // |centre - removed| <= limit
    vibTerm[at (n)] = -(1.0f - seg.vibrato) * fast - removed;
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
    // Whatever the notes ask for, the voice moves at most an octave: the resynthesis sounds well within
    // it, the level stays near the input's and a frame's grains stay few.
    const float fin = std::clamp (corr + vs, -maxCorrection, maxCorrection);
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

    correctionOut.store (fin);

    const int index = liveIndex.load (std::memory_order_relaxed);
    const auto li = (size_t) index;
    liveSung[li].store (voiced ? sung : 0.0f, std::memory_order_relaxed);
    liveTuned[li].store (voiced ? sung + fin : 0.0f, std::memory_order_relaxed);
    const float target = targetTrack[at (z)];
    liveTarget[li].store (std::isnan (target) ? 0.0f : target, std::memory_order_relaxed);
    liveIndex.store ((index + 1) % liveSize, std::memory_order_release);
}

} // namespace vnk
