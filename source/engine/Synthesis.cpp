// Pitch marks and resynthesis: analysis marks one period apart on voiced material (every hop
// otherwise), two-period grains under asymmetric Hann windows, laid down again closer together or farther
// apart by the pitch ratio 2^(corrFinal/1200) and added into the output rings.
#include "Tuner.h"

#include <algorithm>
#include <cmath>

namespace vnk
{

namespace
{
// Floor division for a positive divisor.
inline int64_t floorDiv (int64_t a, int64_t b) noexcept
{
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
} // namespace

//==============================================================================
void Tuner::addMark (int64_t p) noexcept
{
    if (! marks.empty() && marks.back() >= p)
        return;
    marks.push_back (p);
    while (marks.size() > 3000)
    {
        marks.pop_front();
        ++marksBase;
    }
}

// The frame whose centre is nearest sample s, never before frame 0, in exact integer arithmetic.
int64_t Tuner::nearestFrame (int64_t s) const noexcept
{
    const int64_t f = floorDiv (2 * (s - frameSize / 2) + hop, 2 * (int64_t) hop);
    return std::max<int64_t> (0, f);
}

bool Tuner::voicedAt (int64_t s, int64_t k) const noexcept
{
    const int64_t f = nearestFrame (s);
    return f <= k - islandDelay && ! std::isnan (pitchKept[(size_t) (f & frameRingMask)]);
}

double Tuner::periodOf (float cents) const noexcept
{
    const double p = sampleRate / (440.0 * std::exp2 (((double) cents - 6900.0) / 1200.0));
    return std::clamp (p, minPeriod, maxPeriod);
}

namespace
{
// The offset d in lo...hi whose `width` samples x[d...d + width) best match x[0...width), scored by
// their correlation over the candidate's norm (the first maximum wins). x holds hi + width samples.
// Built twice, for AVX2 and for any x86-64, and chosen once when the program starts: the eight partial
// sums map onto one AVX register, and both builds do the same arithmetic in the same order (AVX2 brings
// no fused multiply-add), so they give the same offsets. The choice is a plain function pointer rather
// than an ifunc, whose resolver runs before the sanitizers' runtimes are up. With `scores`, the score of
// each offset d goes to scores[d - lo].
[[gnu::always_inline]] inline int bestMatchBody (const float* x, int width, int lo, int hi, double* scores) noexcept
{
    // The candidate's energy slides along with d (in double, so it does not drift).
    double syy = 0.0;
    for (int i = 0; i < width; ++i)
        syy += (double) x[lo + i] * x[lo + i];

    int best = lo;
    double bestScore = -1.0e300;
    for (int d = lo; d <= hi; ++d)
    {
        if (d > lo)
            syy += (double) x[d + width - 1] * x[d + width - 1] - (double) x[d - 1] * x[d - 1];

        const float* y = x + d;
        // Eight partial sums let the compiler vectorise the product.
        float xy[8] = {};
        int i = 0;
        for (; i + 8 <= width; i += 8)
            for (int j = 0; j < 8; ++j)
                xy[j] += x[i + j] * y[i + j];
        double sxy = 0.0;
        for (int j = 0; j < 8; ++j)
            sxy += xy[j];
        for (; i < width; ++i)
            sxy += (double) x[i] * y[i];

        const double score = sxy / (std::sqrt (std::max (0.0, syy)) + 1.0e-12);
        if (scores != nullptr)
            scores[d - lo] = score;
        if (score > bestScore)
        {
            bestScore = score;
            best = d;
        }
    }
    return best;
}

int bestMatchPlain (const float* x, int width, int lo, int hi, double* scores) noexcept
{
    return bestMatchBody (x, width, lo, hi, scores);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx2"))) int bestMatchAvx2 (const float* x, int width, int lo, int hi, double* scores) noexcept
{
    return bestMatchBody (x, width, lo, hi, scores);
}

using BestMatch = int (*) (const float*, int, int, int, double*) noexcept;
const BestMatch bestMatch = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") ? &bestMatchAvx2 : &bestMatchPlain;
}();
#else
int bestMatch (const float* x, int width, int lo, int hi, double* scores) noexcept
{
    return bestMatchPlain (x, width, lo, hi, scores);
}
#endif
} // namespace

// While marks are tracked: the offset d in lo...hi whose period of `filtered` best matches the one
// around t. The live path's at every rate, the studio path's below 88.2 kHz (decimatedMarkOffset above).
int Tuner::bestMarkOffset (int64_t t, int half, int lo, int hi) noexcept
{
    if (hi < lo || half <= 0)
        return lo;

    // x[t - half ... t + hi + half) in contiguous memory, so the inner products run over it: in the ring
    // itself where it does not wrap, else a copy (what lies before sample 0 as silence).
    const int len = hi + 2 * half;
    if (len > (int) markWork.size())
        return lo; // cannot happen with periods clamped to maxPeriod
    const float* x = readRing (filtered, t - half, len, markWork.data());

    // From 88.2 kHz on, where a period spans many more samples than the band `filtered` keeps needs:
    // every step-th offset first, matched on every step-th sample (as fine as at 44.1 or 48 kHz), then
    // each offset within that step of the best of them, at full resolution. A fraction of the work of
    // trying every offset at full resolution, and the same offset wherever the match has one clear peak.
    const int step = std::max (1, decimation / 2), width = 2 * half;
    const int coarseLo = (lo + step - 1) / step, coarseHi = hi / step;
    if (step == 1 || coarseHi - coarseLo < 2 || width / step < 8)
        return bestMatch (x, width, lo, hi, nullptr);
    float* coarse = markCoarse.data();
    const int n = len / step;
    for (int i = 0; i < n; ++i)
        coarse[i] = x[step * i];
    const int near = step * bestMatch (coarse, width / step, coarseLo, coarseHi, nullptr);
    return bestMatch (x, width, std::max (lo, near - step), std::min (hi, near + step), nullptr);
}

namespace
{
// The match score of bestMatchBody at one offset d: x[d...d + width) against x[0...width), in eight
// partial sums.
double matchScore (const float* x, int width, int d) noexcept
{
    float xy[8] = {}, yy[8] = {};
    const float* y = x + d;
    int i = 0;
    for (; i + 8 <= width; i += 8)
        for (int j = 0; j < 8; ++j)
        {
            xy[j] += x[i + j] * y[i + j];
            yy[j] += y[i + j] * y[i + j];
        }
    double sxy = 0.0, syy = 0.0;
    for (int j = 0; j < 8; ++j)
    {
        sxy += xy[j];
        syy += yy[j];
    }
    for (; i < width; ++i)
    {
        sxy += (double) x[i] * y[i];
        syy += (double) y[i] * y[i];
    }
    return sxy / (std::sqrt (syy) + 1.0e-12);
}

// The vertex of the parabola through (-1, a), (0, b), (1, c) around a peak b, within one step of it.
double peakOffset (double a, double b, double c) noexcept
{
    const double den = a - 2.0 * b + c;
    return den < 0.0 ? std::clamp (0.5 * (a - c) / den, -1.0, 1.0) : 0.0;
}
} // namespace

int Tuner::decimatedMarkOffset (int64_t t, int half, int lo, int hi) noexcept
{
    // The search of bestMarkOffset on every decimation-th sample of the filtered input (the filters keep
    // nothing near the decimated rate's Nyquist frequency, so nothing is lost), from the decimated sample
    // nearest t - half; the best offset then to the sample by a parabola through its neighbours' scores.
    const int d = decimation;
    const int width = std::max (1, (2 * half + d / 2) / d);
    const int coarseLo = std::max (1, (lo + d - 1) / d), coarseHi = hi / d;
    if (hi < lo || half <= 0 || coarseHi < coarseLo)
        return lo; // cannot happen with periods of at least minPeriod
    const int64_t first = floorDiv (t - half + lowDelay + d / 2, d);
    const int len = coarseHi + 1 + width;
    if (len > (int) markWork.size())
        return lo; // cannot happen with periods clamped to maxPeriod
    const float* x = readRing (lowFiltered, first, len, markWork.data());
    double* const scores = markScores.data();
    const int c = bestMatch (x, width, coarseLo, coarseHi, scores);
    const auto score = [&] (int o) {
        return o >= coarseLo && o <= coarseHi ? scores[o - coarseLo] : matchScore (x, width, o);
    };
    const double delta = peakOffset (score (c - 1), scores[c - coarseLo], score (c + 1));
    return std::clamp ((int) std::lround (d * (c + delta)), lo, hi);
}

int64_t Tuner::decimatedPeak (int64_t from, int64_t to) noexcept
{
    // The highest decimated sample within [from, to), placed to the sample by a parabola.
    const int d = decimation;
    const int64_t a = floorDiv (from + lowDelay + d - 1, d), b = floorDiv (to - 1 + lowDelay, d);
    if (b < a)
        return from;
    const auto at = [this] (int64_t j) { return j < 0 ? 0.0f : lowFiltered[(size_t) (j & lowFilteredMask)]; };
    int64_t best = a;
    for (int64_t j = a + 1; j <= b; ++j)
        if (at (j) > at (best))
            best = j;
    const double delta = peakOffset (at (best - 1), at (best), at (best + 1));
    const auto m = (int64_t) std::llround (d * ((double) best + delta)) - lowDelay;
    return std::clamp<int64_t> (m, from, to - 1);
}

//==============================================================================
// Pitch marks up to h, the last sample whose surroundings are analysed.
void Tuner::placeMarks (int64_t k) noexcept
{
    const int64_t h = (int64_t) hop * (k - markDelay) + frameSize / 2;
    const int64_t step = std::max (1, hop / 4);

    for (int iter = 0; iter < 4000; ++iter)
    {
        if (tracking)
        {
            const int64_t t = lastMark;
            const int64_t ft = nearestFrame (t);
            const double p = voicedAt (t, k) ? periodOf (pitchKept[(size_t) (ft & frameRingMask)])
                                             : std::max ((double) period, minPeriod);
            period = (float) p;

            const int half = (int) std::floor (0.5 * p);
            const int lo = (int) std::floor (0.85 * p);
            const int hi = (int) std::floor (1.18 * p);
            if (t + half + hi + 1 > h)
                return;

            // The next period must be voiced.
            bool ok = true;
            for (int64_t s = t + 1; s <= t + lo && ok; s += step)
                ok = voicedAt (s, k);
            if (ok)
                ok = voicedAt (t + lo, k);
            if (! ok)
            {
                tracking = false;
                markCursor = t + hop;
                continue;
            }

            const int d = decimation == 1 ? bestMarkOffset (t, half, lo, hi) : decimatedMarkOffset (t, half, lo, hi);
            lastMark = t + d;
            addMark (t + d);
        }
        else
        {
            const int64_t z = markCursor;
            if (z > h - 2000)
                return;
            if (! voicedAt (z, k))
            {
                addMark (z);
                markCursor = z + hop;
                continue;
            }

            const double p = periodOf (pitchKept[(size_t) (nearestFrame (z) & frameRingMask)]);
            const int64_t whole = (int64_t) std::floor (p);
            int64_t j = z + whole + 1;
            for (int64_t s = z; s <= z + whole; ++s)
                if (! voicedAt (s, k))
                {
                    j = s;
                    break;
                }

            int64_t m = z;
            if (decimation > 1)
                m = decimatedPeak (z, j);
            else
            {
                float peak = filtered[(size_t) (z & ringMask)];
                for (int64_t s = z + 1; s < j; ++s)
                {
                    const float v = filtered[(size_t) (s & ringMask)];
                    if (v > peak)
                    {
                        peak = v;
                        m = s;
                    }
                }
            }

            if (marks.size() >= 2 && m - marks.back() < (int64_t) std::floor (0.5 * p))
                marks.pop_back();
            addMark (m);
            lastMark = m;
            tracking = true;
        }
    }
}

//==============================================================================
const float* Tuner::grainCosines (int64_t length) noexcept
{
    ++grainCosClock;
    CosineTable* oldest = &grainCos[0];
    for (auto& t : grainCos)
    {
        if (t.length == length)
        {
            t.used = grainCosClock;
            return t.values.data();
        }
        if (t.used < oldest->used)
            oldest = &t;
    }

    // The table used longest ago makes way (never the one the grain's other side has just asked for).
    oldest->length = length;
    oldest->used = grainCosClock;
    float* const values = oldest->values.data();
    if (decimation == 1)
    {
        const float step = juce::MathConstants<float>::pi / (float) length;
        for (int64_t j = 0; j < length; ++j)
            values[(size_t) j] = std::cos (step * (float) j);
        return values;
    }
    // At the high rates, whose grains are long: cos (j t) = 2 cos (4t) cos ((j - 4) t) - cos ((j - 8) t),
    // four recurrences side by side from eight cosines computed, in double (the error stays below 1e-9).
    const double step = juce::MathConstants<double>::pi / (double) length, twice = 2.0 * std::cos (4.0 * step);
    double c[8];
    for (int j = 0; j < 8; ++j)
        c[j] = std::cos (step * j);
    for (int64_t j = 0; j < length; j += 4)
        for (int m = 0; m < 4; ++m)
        {
            if (j + m < length)
                values[(size_t) (j + m)] = (float) c[m];
            const double next = twice * c[m + 4] - c[m];
            c[m] = c[m + 4];
            c[m + 4] = next;
        }
    return values;
}

// Grains up to t, the last sample whose correction is final.
void Tuner::synthesiseGrains (int64_t k) noexcept
{
    if (marks.size() < 4)
        return;

    const auto mark = [this] (int64_t i) { return marks[(size_t) (i - marksBase)]; };

    if (! synthStarted)
    {
        synthStarted = true;
        synthMark = marksBase + 1;
        synthPos = (double) marks[1];
    }

    const int64_t end = marksBase + (int64_t) marks.size();
    const double t = (double) hop * (double) (k - grainDelay) + frameSize / 2;
    const int halfFrame = frameSize / 2;

    // The output step reads position writePos - 1 - latency right after this frame; everything before it
    // has been read already. The latency keeps every grain at or after it: the guard only keeps a
    // stray grain (or one reaching before sample 0) from lingering in the ring for a whole ring length.
    const int64_t firstWritable = std::max<int64_t> (0, writePos - 1 - latency);
    formantRatio = settings.formant == 0.0f ? 1.0
                                            : std::exp2 ((double) std::clamp (settings.formant, -12.0f, 12.0f) / 12.0);

    for (int iter = 0; iter < 2000; ++iter)
    {
        if (synthMark <= marksBase)
        {
            synthMark = marksBase + 1;
            synthPos = std::max (synthPos, (double) marks[1]);
        }
        if (synthPos > t || synthMark + 2 >= end)
            return;

        while (std::abs ((double) mark (synthMark + 1) - synthPos) <= std::abs ((double) mark (synthMark) - synthPos))
        {
            ++synthMark;
            if (synthMark + 2 >= end)
                return;
        }

        const int64_t prev = mark (synthMark - 1), c = mark (synthMark), next = mark (synthMark + 1);
        const int64_t left = c - prev, right = next - c;
        if (left < 1 || left > maxGrain || right < 1 || right > maxGrain)
        {
            synthPos += 1.0;
            continue;
        }

        // The pitch of frame f is measured over the correlation window and the lag after it, whose
        // middle lies (maxLag - period) / 2 samples before the frame's centre: the correction of a voiced
        // grain is read there, so it lines up with the pitch it corrects. Unvoiced grains have no pitch
        // to line up with and read the frames' centres.
        double ratio = 1.0;
        const double ahead = voicedAt (c, k) ? 0.5 * (double) (maxLag - std::clamp<int64_t> (left, minLag, maxLag))
                                             : 0.0;
        const double ff = (synthPos - halfFrame + ahead) / hop;
        if (ff > 0.0)
        {
            const auto f = (int64_t) std::floor (ff);
            if (f < k - smoothingDelay)
            {
                const double phi = ff - (double) f;
                const double cents = corrFinal[(size_t) (f & frameRingMask)] * (1.0 - phi)
                                     + corrFinal[(size_t) ((f + 1) & frameRingMask)] * phi;
                ratio = std::exp2 (cents / 1200.0);
            }
        }

        // A correction lays grains up to half a period away from their marks, and with the ratio back at
        // 1 that offset would stay: everything after a corrected note would leave early or late. Where
        // nothing is corrected and no pitch sounds (silence, breath, consonants), each grain goes back
        // onto its own mark, so the output is again exactly the input one latency later.
        if (ratio == 1.0 && ! voicedAt (c, k))
            synthPos = (double) c;

        const float g = (float) (1.0 / ratio);
        const int64_t q = std::llround (synthPos);
        if (formantRatio != 1.0)
        {
            addScaledGrain (c, left, right, q, g, firstWritable);
            synthPos += (double) right / ratio;
            continue;
        }
        const int64_t base = q - left;
        const int64_t total = left + right;
        const float* const cosLeft = grainCosines (left);
        const float* const cosRight = grainCosines (right);
        // The grain in runs that wrap around neither ring, so each run is a plain loop over memory.
        for (int64_t i = std::max<int64_t> (0, firstWritable - base); i < total;)
        {
            const bool rising = i < left;
            const auto src = (size_t) ((prev + i) & ringMask), dst = (size_t) ((base + i) & ringMask);
            const auto run = (int) std::min ({ (rising ? left : total) - i, (int64_t) ((size_t) ringSize - src),
                                               (int64_t) ((size_t) ringSize - dst) });
            const float* cosines = rising ? cosLeft + i : cosRight + (i - left);
            const float *inLeft = inL.data() + src, *inRight = inR.data() + src;
            float *toLeft = outL.data() + dst, *toRight = outR.data() + dst;
            if (rising)
                for (int j = 0; j < run; ++j)
                {
                    const float w = 0.5f - 0.5f * cosines[j];
                    toLeft[j] += inLeft[j] * w * g;
                    toRight[j] += inRight[j] * w * g;
                }
            else
                for (int j = 0; j < run; ++j)
                {
                    const float w = 0.5f + 0.5f * cosines[j];
                    toLeft[j] += inLeft[j] * w * g;
                    toRight[j] += inRight[j] * w * g;
                }
            i += run;
        }

        synthPos += (double) right / ratio;
    }
}

//==============================================================================
// A grain for Formant: the input around mark c under the same two half-windows, squeezed in time by
// the formant ratio (stretched when below 1), so its spectral envelope moves up (down) by that ratio,
// while the grains keep their spacing and with it the pitch. The voice's pulses stay one per period,
// each with the resonances that follow it scaled. The squeezed grain carries less energy per pulse,
// which the square root of the ratio gives back.
void Tuner::addScaledGrain (int64_t c, int64_t left, int64_t right, int64_t q, float g, int64_t firstWritable) noexcept
{
    const double fr = formantRatio;
    const float gain = g * (float) std::sqrt (fr);
    const auto from = std::max (firstWritable, q - (int64_t) std::floor ((double) left / fr));
    const auto to = q + (int64_t) std::ceil ((double) right / fr);
    const double pi = juce::MathConstants<double>::pi;
    const auto sample = [this] (const std::vector<float>& ring, int64_t i0, float t) {
        const float p0 = ring[(size_t) ((i0 - 1) & ringMask)], p1 = ring[(size_t) (i0 & ringMask)];
        const float p2 = ring[(size_t) ((i0 + 1) & ringMask)], p3 = ring[(size_t) ((i0 + 2) & ringMask)];
        return p1
               + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
    };
    for (int64_t s = from; s < to; ++s)
    {
        const double u = (double) (s - q) * fr; // offset from the mark in input samples
        if (u <= -(double) left || u >= (double) right)
            continue;
        const float w = (float) (0.5 + 0.5 * std::cos (pi * u / (double) (u < 0.0 ? left : right))) * gain;
        const double at = (double) c + u;
        const auto i0 = (int64_t) std::floor (at);
        const auto t = (float) (at - (double) i0);
        const auto dst = (size_t) (s & ringMask);
        outL[dst] += w * sample (inL, i0, t);
        outR[dst] += w * sample (inR, i0, t);
    }
}

} // namespace vnk
