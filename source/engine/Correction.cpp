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
    devTrack[at (n)] = 0.0f;
    removeShare[at (n)] = 0.0f;
    factorShare[at (n)] = 0.0f;

    const int si = findSegment (n);
    const float sung = pitchKept[at (n)];
    if (std::isnan (sung))
        return;
    // The share of the fast deviation a Speed other than the default removes: faster Speeds keep less
    // of the vibrato, and 0 keeps none of it whatever the settings.
    const auto speedShare = [this] (float strength) {
        if (settings.speed <= 0.0f)
            return 1.0f;
        return strength
               * (1.0f
                  - std::clamp (settings.vibratoKeep, 0.0f, 1.0f) * std::min (1.0f, settings.speed / defaultSpeed));
    };
    if (si < 0)
    {
        // A sung frame between notes follows the glide between the notes on either side.
        removeShare[at (n)] = speedShare (settings.amount);
        return;
    }
    Seg& seg = segs[(size_t) si];

    if (! seg.decided)
    {
        decideAuto (seg, k - 46);
        applyMap (seg, k - 46);
    }
    captureNote (seg, k);

    if (std::isnan (seg.target) || seg.keep)
    {
        if (seg.between && ! seg.keep)
            removeShare[at (n)] = speedShare (settings.amount);
        return;
    }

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

    // What a Speed other than the default needs.
    devTrack[at (n)] = dev;
    if (settings.speed <= 0.0f)
        return void (removeShare[at (n)] = 1.0f);
    removeShare[at (n)] = seg.vibrato * speedShare (strength);
    factorShare[at (n)] = 1.0f - seg.vibrato;
}

void Tuner::updateGlide() noexcept
{
    glideSpeed = settings.speed;
    const int taps = std::clamp ((int) std::lround (settings.speed / 5.0f), 1, maxGlideTaps);
    glideTaps = taps;
    // Centred where the look-ahead allows it; longer glides reach further back.
    const int ahead = std::min ((taps - 1) / 2, smoothingDelay - correctionDelay);
    glideBehind = taps - 1 - ahead;
    for (int j = 0; j < taps; ++j)
        glideHann[(size_t) j] = 0.5f
                                - 0.5f
                                      * std::cos (2.0f * juce::MathConstants<float>::pi * (float) (j + 1)
                                                  / (float) (taps + 1));
}

// The correction of frame z as the voice glides from target to target within the Speed's time:
// the centre correction is smoothed over that time, and the removed share of the fast deviation is
// taken against the targets glided over that time rather than the stepping ones, so the corrected
// voice moves to a new note in the Speed's time whatever the singer's transition did.
float Tuner::speedCorrection (int64_t z, bool voiced, float sung) noexcept
{
    if (glideSpeed != settings.speed)
        updateGlide();

    // The target each frame's voice heads for: its note's, or for a sung frame between notes the
    // nearer note's, so the step (or glide) between two notes falls in the middle of the transition.
    constexpr int ahead = smoothingDelay - correctionDelay;
    const auto pathTarget = [this, z] (int64_t f) {
        const float tt = targetTrack[at (f)];
        if (! std::isnan (tt) || removeShare[at (f)] <= 0.0f)
            return tt;
        for (int d = 1; d <= ahead; ++d)
        {
            if (f - d >= 0 && ! std::isnan (targetTrack[at (f - d)]))
                return targetTrack[at (f - d)];
            if (f + d <= z + ahead && ! std::isnan (targetTrack[at (f + d)]))
                return targetTrack[at (f + d)];
        }
        return tt;
    };

    float num = 0.0f, den = 0.0f, total = 0.0f;
    float targetSum = 0.0f, devSum = 0.0f, devWeight = 0.0f;
    int targets = 0;
    for (int j = 0; j < glideTaps; ++j)
    {
        const int64_t f = z - glideBehind + j;
        const float w = glideHann[(size_t) j];
        total += w;
        if (f < 0 || std::isnan (pitchKept[at (f)]))
            continue;
        num += w * corrRaw[at (f)];
        den += w;
        const float tt = pathTarget (f);
        if (std::isnan (tt))
            continue;
        targetSum += tt;
        ++targets;
        devSum += w * devTrack[at (f)];
        devWeight += w;
    }
    if (! (den > 0.0f && voiced))
        den = total;
    const float centre = num / den;

    if (! voiced || targets == 0 || std::isnan (pathTarget (z)))
        return centre;

    const float glided = targetSum / (float) targets;
    // A frame's kept pitch describes the voice about 1.5 ms before the grains that read the frame's
    // correction: read a third of a frame ahead, the removal lines up with what it removes (measured:
    // the least vibrato left, and the cleanest steps).
    const float next = pitchKept[at (z + 1)];
    const float heard = std::isnan (next) ? sung : sung + 0.3f * (next - sung);
    const float fast = std::clamp (heard - glided - devSum / devWeight, -maxCorrection, maxCorrection);
    // Max Shift limits the centre's correction only: what is removed around the centre (vibrato, scoops,
    // the singer's own transition) never moves the note's centre.
    return centre - (factorShare[at (z)] + removeShare[at (z)]) * fast;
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
    // Transpose moves every sung frame; next to them it fades out with the voiced share of the window.
    const float shift = settings.transpose == 0.0f ? 0.0f
                                                   : 100.0f * settings.transpose * (voiced ? 1.0f : den / hann.total);
    if (! (den > 0.0f && voiced))
        den = hann.total;
    float corr = num / den;

    float vs = z == 0 ? vibTerm[0] : 0.25f * vibTerm[at (z - 1)] + 0.5f * vibTerm[at (z)] + 0.25f * vibTerm[at (z + 1)];
    if (settings.speed != defaultSpeed)
    {
        corr = speedCorrection (z, voiced, sung);
        vs = 0.0f;
    }
    // Whatever the notes ask for, the correction moves the voice at most an octave: the resynthesis
    // sounds well within it, the level stays near the input's and a frame's grains stay few. Transpose
    // comes on top, so an octave's transposition still leaves the notes their correction.
    float fin = std::clamp (corr + vs, -maxCorrection, maxCorrection);
    if (shift != 0.0f)
        fin += shift;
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

    // While the live path runs it publishes the correction and the live history itself, as it sounds.
    if (live.active)
        return;
    correctionOut.store (fin);
    const float target = targetTrack[at (z)];
    publishLive (voiced ? sung : 0.0f, voiced ? sung + fin : 0.0f,
                 std::isnan (target) ? 0.0f : target + 100.0f * settings.transpose);
}

void Tuner::publishLive (float sung, float tuned, float target) noexcept
{
    const int index = liveIndex.load (std::memory_order_relaxed);
    const auto li = (size_t) index;
    liveSung[li].store (sung, std::memory_order_relaxed);
    liveTuned[li].store (tuned, std::memory_order_relaxed);
    liveTarget[li].store (target, std::memory_order_relaxed);
    liveIndex.store ((index + 1) % liveSize, std::memory_order_release);
}

} // namespace vnk
