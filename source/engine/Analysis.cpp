// Pitch analysis: a YIN-type cumulative mean normalised difference per frame, computed with
// FFT cross-correlation (see Correlator), then four cleaning stages (octave fix, outliers, short islands, median), each a
// fixed number of frames behind the newest frame so that it can look ahead.
#include "Tuner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnk
{

namespace
{
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

inline bool voiced (float p) noexcept
{
    return ! std::isnan (p);
}
} // namespace

//==============================================================================
double Tuner::chooseLag (const float* d, int lo, int hi, int& best) noexcept
{
    // The first dip within 0.05 of the global minimum over lo...hi. The scan covers the whole range
    // (d[lo - 1] exists), so a period of exactly lo samples is found at lo, not at twice it.
    // The global minimum: the smallest value in eight independent lanes (so the comparisons run side by
    // side), then the first lag holding it.
    float lanes[8] = { 1.0e9f, 1.0e9f, 1.0e9f, 1.0e9f, 1.0e9f, 1.0e9f, 1.0e9f, 1.0e9f };
    int tau = lo;
    for (; tau + 8 <= hi + 1; tau += 8)
        for (int j = 0; j < 8; ++j)
            lanes[j] = d[tau + j] < lanes[j] ? d[tau + j] : lanes[j];
    float gmin = 1.0e9f;
    for (; tau <= hi; ++tau)
        gmin = d[tau] < gmin ? d[tau] : gmin;
    for (const float v : lanes)
        gmin = v < gmin ? v : gmin;
    best = lo;
    for (tau = lo; tau <= hi && gmin < 1.0e9f; ++tau)
        if (d[tau] == gmin)
        {
            best = tau;
            break;
        }
    const float thr = gmin + 0.05f;
    for (tau = lo; tau <= hi - 1; ++tau)
    {
        const float v = d[tau];
        if (v <= thr && d[tau - 1] >= v && d[tau + 1] >= v)
        {
            best = tau;
            break;
        }
    }

    // A parabola through the dip and its neighbours (d[hi + 1] is not computed). Only a parabola opening upwards has a minimum,
    // and the refinement stays between the neighbouring lags: when they nearly tie with the dip, the
    // vertex of a flat parabola can lie far away and would report another period.
    double lag = best;
    if (best > 0 && best < hi)
    {
        const double a = d[best - 1], b = d[best], c = d[best + 1];
        const double den = a - 2.0 * b + c;
        if (den > 1.0e-12)
            lag = best + std::clamp (0.5 * (a - c) / den, -1.0, 1.0);
    }
    return lag;
}

//==============================================================================
void Tuner::prepareDetector()
{
    // Finding the period of a voice needs far less than the studio rates: at 88.2 kHz and above the
    // detector analyses the input low-passed and decimated by a power of two to 22.05...44.1 kHz, in
    // frames of the same length in time, and refines the period it finds on the full-rate frame. Its
    // cost stays below that of 44.1 or 48 kHz at every rate; below 88.2 kHz it analyses the input itself.
    decimation = 1;
    if (sampleRate >= 88200.0)
        while (sampleRate / decimation >= 44100.0)
            decimation *= 2;
    const double rate = sampleRate / decimation;
    detectFrame = frameSize / decimation;
    detectMinLag = (int) std::floor (rate / 800.0);
    detectMaxLag = (int) std::floor (rate / 70.0);
    detectWidth = detectFrame - detectMaxLag;
    int order = 0;
    while ((1 << order) < detectFrame)
        ++order;
    correlator = std::make_unique<Correlator> (order, detectWidth);
    frameBuf.resize ((size_t) detectFrame);
    cmndf.resize ((size_t) detectMaxLag + 2);
    diffs.resize ((size_t) detectMaxLag + 2);
    diffSums.resize ((size_t) detectMaxLag + 2);

    for (auto* v : { &lowTaps, &lowRing, &lowWork, &lowSplit, &lowOut })
        v->clear();
    if (decimation == 1)
        return;

    // A Kaiser-windowed sinc: flat to 0.3 of the analysis rate, 60 dB down from 0.6 of it on, so what
    // folds back lands above 0.4 of it, past the band that holds the pitch (a shorter filter than one
    // stopping at the analysis rate's Nyquist frequency).
    const double cutoff = 0.45 / decimation, transition = 0.3 / decimation, beta = 0.1102 * (60.0 - 8.7);
    int taps = (int) std::ceil ((60.0 - 8.0) / (2.285 * 2.0 * juce::MathConstants<double>::pi * transition)) + 1;
    taps |= 1;
    const auto besselI0 = [] (double x) {
        double sum = 1.0, term = 1.0;
        for (int m = 1; m < 40; ++m)
        {
            term *= (0.5 * x / m) * (0.5 * x / m);
            sum += term;
        }
        return sum;
    };
    std::vector<double> h ((size_t) taps);
    double total = 0.0;
    const int mid = taps / 2;
    for (int i = 0; i < taps; ++i)
    {
        const double t = i - mid, r = t / mid;
        const double sinc = t == 0.0 ? 2.0 * cutoff
                                     : std::sin (2.0 * juce::MathConstants<double>::pi * cutoff * t)
                                           / (juce::MathConstants<double>::pi * t);
        h[(size_t) i] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
        total += h[(size_t) i];
    }
    for (const double v : h)
        lowTaps.push_back ((float) (v / total)); // unit gain at DC

    int ring = 1;
    while (ring < 2 * detectFrame + taps)
        ring <<= 1;
    lowRing.assign ((size_t) ring, 0.0f);
    lowMask = ring - 1;
    lowWork.assign ((size_t) (frameSize + taps + 2 * decimation), 0.0f);
    lowSplit.assign (lowWork.size() + (size_t) decimation, 0.0f);
    lowOut.assign ((size_t) detectFrame + 2, 0.0f); // the most outputs at once: a frame's, at the first
}

void Tuner::copyFromRing (const std::vector<float>& ring, int64_t first, int len, float* to) noexcept
{
    // What lies before sample 0 is silence; the rest comes in at most two pieces of the ring.
    const int before = (int) std::clamp<int64_t> (-first, 0, len);
    std::fill_n (to, before, 0.0f);
    const auto from = (size_t) ((first + before) & (int64_t) (ring.size() - 1));
    const int piece = (int) std::min<size_t> ((size_t) (len - before), ring.size() - from);
    std::copy_n (ring.data() + from, piece, to + before);
    std::copy_n (ring.data(), len - before - piece, to + before + piece);
}

const float* Tuner::readRing (const std::vector<float>& ring, int64_t first, int len, float* work) noexcept
{
    // In place where the samples lie in one piece of the ring; otherwise a copy as copyFromRing makes.
    const auto from = (size_t) (first & (int64_t) (ring.size() - 1));
    if (first >= 0 && from + (size_t) len <= ring.size())
        return ring.data() + from;
    copyFromRing (ring, first, len, work);
    return work;
}

namespace
{
// The detector's inner loops (the normalisation at every rate, the low-pass and the refinement at high
// rates), built for AVX2 and for any x86-64 and chosen once when the program starts, as the mark
// search's are: both builds do the same arithmetic in the same order.

// y[j] += sum_i h[i] x[d j + i] for j < count, with x split into its d phases (x[d m + p] at
// split[p * stride + m]): each tap adds into all the outputs along contiguous memory.
// Four taps at a time, each output through the four in a register: the same sums in the same order.
[[gnu::always_inline]] inline void lowPassBody (float* y, int count, const float* split, int stride, const float* h,
                                                int taps, int d) noexcept
{
    const auto from = [split, stride, d] (int i) { return split + (i % d) * stride + i / d; };
    int i = 0;
    for (; i + 4 <= taps; i += 4)
    {
        const float *a = from (i), *b = from (i + 1), *c = from (i + 2), *e = from (i + 3);
        const float ha = h[i], hb = h[i + 1], hc = h[i + 2], he = h[i + 3];
        for (int j = 0; j < count; ++j)
        {
            float v = y[j];
            v += ha * a[j];
            v += hb * b[j];
            v += hc * c[j];
            v += he * e[j];
            y[j] = v;
        }
    }
    for (; i < taps; ++i)
    {
        const float* a = from (i);
        for (int j = 0; j < count; ++j)
            y[j] += h[i] * a[j];
    }
}

// sum_{j<n} (a[j] - b[j])^2, in eight partial sums so that the compiler vectorises it.
[[gnu::always_inline]] inline double squaredDistanceBody (const float* a, const float* b, int n) noexcept
{
    float part[8] = {};
    int j = 0;
    for (; j + 8 <= n; j += 8)
        for (int m = 0; m < 8; ++m)
        {
            const float e = a[j + m] - b[j + m];
            part[m] += e * e;
        }
    double sum = 0.0;
    for (const float v : part)
        sum += v;
    for (; j < n; ++j)
        sum += ((double) a[j] - b[j]) * ((double) a[j] - b[j]);
    return sum;
}

// The same for b - 1, b and b + 1 into out[0...2], in one pass over a: lane m of each vector holds
// partial sum m of squaredDistanceBody, so every sum adds up as it does there.
[[gnu::always_inline]] inline void squaredDistance3Body (const float* a, const float* b, int n, double* out) noexcept
{
    using Lanes = float __attribute__ ((vector_size (32)));
    Lanes before {}, at {}, after {};
    int j = 0;
    for (; j + 8 <= n; j += 8)
    {
        Lanes x, y0, y1, y2;
        std::memcpy (&x, a + j, sizeof (x));
        std::memcpy (&y0, b + j - 1, sizeof (y0));
        std::memcpy (&y1, b + j, sizeof (y1));
        std::memcpy (&y2, b + j + 1, sizeof (y2));
        const Lanes e0 = x - y0, e1 = x - y1, e2 = x - y2;
        before += e0 * e0;
        at += e1 * e1;
        after += e2 * e2;
    }
    const Lanes parts[3] = { before, at, after };
    for (int k = 0; k < 3; ++k)
    {
        double sum = 0.0;
        for (int m = 0; m < 8; ++m)
            sum += parts[k][m];
        const float* c = b + k - 1;
        for (int i = j; i < n; ++i)
            sum += ((double) a[i] - c[i]) * ((double) a[i] - c[i]);
        out[k] = sum;
    }
}

// out[tau] = tau d[tau] / s[tau] for 1 <= tau <= n (s at least 1e-12).
[[gnu::always_inline]] inline void normaliseBody (float* out, const double* d, const double* s, int n) noexcept
{
    for (int tau = 1; tau <= n; ++tau)
        out[tau] = (float) ((double) tau * d[tau] / std::max (1.0e-12, s[tau]));
}

void normalisePlain (float* out, const double* d, const double* s, int n) noexcept
{
    normaliseBody (out, d, s, n);
}

void lowPassPlain (float* y, int count, const float* split, int stride, const float* h, int taps, int d) noexcept
{
    lowPassBody (y, count, split, stride, h, taps, d);
}

double squaredDistancePlain (const float* a, const float* b, int n) noexcept
{
    return squaredDistanceBody (a, b, n);
}

void squaredDistance3Plain (const float* a, const float* b, int n, double* out) noexcept
{
    squaredDistance3Body (a, b, n, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx2"))) void lowPassAvx2 (float* y, int count, const float* split, int stride, const float* h,
                                                    int taps, int d) noexcept
{
    lowPassBody (y, count, split, stride, h, taps, d);
}

__attribute__ ((target ("avx2"))) void normaliseAvx2 (float* out, const double* d, const double* s, int n) noexcept
{
    normaliseBody (out, d, s, n);
}

__attribute__ ((target ("avx2"))) double squaredDistanceAvx2 (const float* a, const float* b, int n) noexcept
{
    return squaredDistanceBody (a, b, n);
}

__attribute__ ((target ("avx2"))) void squaredDistance3Avx2 (const float* a, const float* b, int n,
                                                             double* out) noexcept
{
    squaredDistance3Body (a, b, n, out);
}

const bool withAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
const auto lowPass = withAvx2 ? &lowPassAvx2 : &lowPassPlain;
const auto squaredDistance = withAvx2 ? &squaredDistanceAvx2 : &squaredDistancePlain;
const auto squaredDistance3 = withAvx2 ? &squaredDistance3Avx2 : &squaredDistance3Plain;
const auto normalise = withAvx2 ? &normaliseAvx2 : &normalisePlain;
#else
const auto normalise = &normalisePlain;
const auto lowPass = &lowPassPlain;
const auto squaredDistance = &squaredDistancePlain;
const auto squaredDistance3 = &squaredDistance3Plain;
#endif
} // namespace

namespace
{
// x[d m + p] into split[p * stride + m], for the decimations of the studio rates: a fixed d lets the
// compiler take d samples at a time apart in vector registers.
template <int d>
void splitPhases (const float* x, int len, float* split, int stride) noexcept
{
    const int whole = len / d;
    for (int m = 0; m < whole; ++m)
        for (int p = 0; p < d; ++p)
            split[p * stride + m] = x[d * m + p];
    for (int p = 0; p < len - d * whole; ++p)
        split[p * stride + whole] = x[d * whole + p];
}
} // namespace

void Tuner::decimateInput() noexcept
{
    // Low-passed sample j is the filter's output at input sample decimation * j, so it lags the input
    // by half the filter (a fraction of a millisecond); j runs up to the newest input sample.
    const int d = decimation, taps = (int) lowTaps.size();
    const int64_t last = (writePos - 1) / d;
    const int most = (int) lowOut.size();
    lowNext = std::max (lowNext, last + 1 - most);
    const int count = (int) (last + 1 - lowNext);
    if (count <= 0)
        return;

    // The input from d * lowNext - (taps - 1) on, split into its d phases.
    const int len = d * (count - 1) + taps, stride = (len + d - 1) / d;
    const float* x = readRing (mono, d * lowNext - (taps - 1), len, lowWork.data());
    float* split = lowSplit.data();
    switch (d)
    {
        case 2: splitPhases<2> (x, len, split, stride); break;
        case 4: splitPhases<4> (x, len, split, stride); break;
        case 8: splitPhases<8> (x, len, split, stride); break;
        default:
            for (int p = 0; p < d; ++p)
                for (int m = 0; d * m + p < len; ++m)
                    split[p * stride + m] = x[d * m + p];
    }

    float* y = lowOut.data();
    std::fill_n (y, count, 0.0f);
    lowPass (y, count, split, stride, lowTaps.data(), taps, d);
    for (int j = 0; j < count; ++j)
        lowRing[(size_t) ((lowNext + j) & lowMask)] = y[j];
    // The same samples through the input filters, for the studio marks.
    lowFilterRun (y, count);
    for (int j = 0; j < count; ++j)
        lowFiltered[(size_t) ((lowNext + j) & lowFilteredMask)] = y[j];
    lowNext = last + 1;
}

void Tuner::lowFilterRun (float* y, int n) noexcept
{
    // The input filters, each a one-pole recursion v = p v + u, two samples at a time: the second from
    // the state before the first, v2 = p^2 v0 + (p u1 + u2), so each recursion waits for one multiply
    // and one add per two samples.
    InputFilters f = lowFilters;
    const float c = dcLow, c2 = dcLow * dcLow, a = lpLow, q = 1.0f - lpLow, q2 = q * q;
    const auto pair = [] (float& v, float p, float p2, float u1, float u2, float& first) {
        first = p * v + u1;
        v = p2 * v + (p * u1 + u2);
    };
    int j = 0;
    for (; j + 2 <= n; j += 2)
    {
        // Each stage's first output of the pair; the second is its new state.
        const float x1 = y[j], x2 = y[j + 1];
        float dc1, dc2, lp1, lp2;
        pair (f.dc1, c, c2, x1 - f.in, x2 - x1, dc1);
        f.in = x2;
        pair (f.dc2, c, c2, dc1 - f.dc1Prev, f.dc1 - dc1, dc2);
        f.dc1Prev = f.dc1;
        pair (f.lp1, q, q2, a * dc2, a * f.dc2, lp1);
        pair (f.lp2, q, q2, a * lp1, a * f.lp1, lp2);
        y[j] = lp2;
        y[j + 1] = f.lp2;
        if (! std::isfinite (f.lp2))
            f = {}; // overflow from absurd levels: start the filters afresh
    }
    for (; j < n; ++j)
    {
        f.dc1 = c * f.dc1 + (y[j] - f.in);
        f.in = y[j];
        f.dc2 = c * f.dc2 + (f.dc1 - f.dc1Prev);
        f.dc1Prev = f.dc1;
        f.lp1 = q * f.lp1 + a * f.dc2;
        f.lp2 = q * f.lp2 + a * f.lp1;
        if (! std::isfinite (f.lp2))
            f = {};
        y[j] = f.lp2;
    }
    lowFilters = f;
}

double Tuner::refinePeriod (int64_t g, double estimate) noexcept
{
    // The period found on the decimated frame, refined on the full-rate frame from sample g: the
    // difference function tau * d(tau) (its cumulative mean changes little over three lags) at the
    // nearest lag and its neighbours, moved to a neighbour while that is lower, then a parabola.
    const int w = corrLength;
    int c = std::clamp ((int) std::lround (estimate), minLag, maxLag - 1);
    const float* x = readRing (mono, g, w + maxLag, lowWork.data());
    const auto score = [x, w] (int tau) { return tau * squaredDistance (x, x + tau, w); };
    double first[3];
    squaredDistance3 (x, x + c, w, first); // the three lags in one pass, each the same as score gives
    double a = (c - 1) * first[0], b = c * first[1], e = (c + 1) * first[2];
    for (int step = 0; step < decimation; ++step)
    {
        if (a < b && a <= e && c > minLag)
        {
            --c;
            e = b;
            b = a;
            a = score (c - 1);
        }
        else if (e < b && e < a && c < maxLag - 1)
        {
            ++c;
            a = b;
            b = e;
            e = score (c + 1);
        }
        else
            break;
    }
    const double den = a - 2.0 * b + e;
    if (den <= 0.0 || b > a || b > e)
        return estimate; // no clear dip at full rate: keep what the decimated frame found
    return c + std::clamp (0.5 * (a - e) / den, -1.0, 1.0);
}

void Tuner::detectPitch (int64_t k) noexcept
{
    const int n = detectFrame;
    const int w = detectWidth;
    const int64_t g = k * hop;
    const auto at = [] (int64_t f) { return (size_t) (f & frameRingMask); };

    // The frame: the input from sample g on, or its low-passed, decimated copy from the first of its
    // samples at or after g.
    if (decimation == 1)
        copyFromRing (mono, g, n, frameBuf.data());
    else
    {
        decimateInput();
        copyFromRing (lowRing, (g + decimation - 1) / decimation, n, frameBuf.data());
    }
    const float* frame = frameBuf.data();

    // The energy of the first W samples and of the whole frame; four running sums keep the additions
    // independent of one another instead of one long chain.
    const auto sumOfSquares = [frame] (int a, int b) {
        double part[4] = {};
        int i = a;
        for (; i + 4 <= b; i += 4)
            for (int j = 0; j < 4; ++j)
                part[j] += (double) frame[i + j] * (double) frame[i + j];
        for (; i < b; ++i)
            part[0] += (double) frame[i] * (double) frame[i];
        return (part[0] + part[1]) + (part[2] + part[3]);
    };
    const double head = sumOfSquares (0, w);
    const double e = head + sumOfSquares (w, n);
    const float rms = (float) std::sqrt (e / n);
    level = std::max (0.99975f * level, rms);

    // A frame is voiced only when loud enough, both absolutely and against the recent peak level: the
    // silence, the rests and the noise floor between phrases are not analysed at all.
    float pitch = nanf;
    if (rms > std::max (2.0e-4f, 0.01f * level))
    {
        // r(tau) = sum_{j<W} x[j] x[j+tau], lag by lag.
        correlator->run (frame);
        const Correlator& r = *correlator;

        // Cumulative mean normalised difference, d(tau) = sum_{j<W} (x[j] - x[j+tau])^2
        // = E(0...W) + E(tau...tau+W) - 2 r(tau), the window's energy E(tau...tau+W) sliding along with tau.
        // The sums run lag by lag; the divisions, which need nothing of one another, follow in one pass.
        cmndf[0] = 1.0f;
        double slide = head, s = 0.0;
        for (int tau = 1; tau <= detectMaxLag; ++tau)
        {
            const double in = frame[tau + w - 1], out = frame[tau - 1];
            slide += in * in - out * out;
            const double d = head + slide - 2.0 * (double) r.at (tau);
            s += d;
            diffs[(size_t) tau] = d;
            diffSums[(size_t) tau] = s;
        }
        normalise (cmndf.data(), diffs.data(), diffSums.data(), detectMaxLag);

        // The lag of the first dip near the global minimum, refined.
        int best = detectMinLag;
        const double lag = chooseLag (cmndf.data(), detectMinLag, detectMaxLag, best);

        // Voiced when the dip is deep enough.
        if (1.0f - cmndf[(size_t) best] > 0.75f && lag > 0.0)
        {
            const double samples = decimation == 1 ? lag : refinePeriod (g, decimation * lag);
            pitch = (float) (1200.0 * std::log2 (sampleRate / samples / 440.0) + 6900.0);
        }
    }

    // The frame's pitch (NaN when unvoiced) and timeline position, for the cleaning stages.
    pitchRaw[at (k)] = pitch;
    pitchOct[at (k)] = pitch;
    frameTime[at (k)] = timelineOffset == noTimeline ? -1 : timelineOffset + g;
}

//==============================================================================
void Tuner::octaveFix (int64_t c) noexcept
{
    float p = pitchOct[(size_t) (c & frameRingMask)];
    if (! voiced (p))
        return;

    scratch.clear();
    float lowest = p, highest = p;
    for (int64_t f = c - std::min<int64_t> (c, 10); f <= c + 10; ++f)
    {
        const float v = pitchOct[(size_t) (f & frameRingMask)];
        if (voiced (v))
        {
            scratch.push_back (v);
            lowest = std::min (lowest, v);
            highest = std::max (highest, v);
        }
    }
    // The median lies between the lowest and the highest value, as p does: within 700 cents of each
    // other, nothing moves.
    if (highest - lowest <= 700.0f)
        return;
    const float m = med (scratch);

    while (p - m > 700.0f)
        p -= 1200.0f;
    while (m - p > 700.0f)
        p += 1200.0f;
    pitchOct[(size_t) (c & frameRingMask)] = p;
}

void Tuner::stageOutlier (int64_t c) noexcept
{
    const float v = pitchOct[(size_t) (c & frameRingMask)];
    pitchClean[(size_t) (c & frameRingMask)] = v;
    if (! voiced (v))
        return;

    const auto windowTest = [this, v] (int64_t from, int64_t to) {
        scratch.clear();
        bool allNear = true;
        for (int64_t f = std::max<int64_t> (0, from); f <= to; ++f)
        {
            const float x = pitchOct[(size_t) (f & frameRingMask)];
            if (voiced (x))
            {
                scratch.push_back (x);
                allNear = allNear && std::abs (v - x) < 250.0f;
            }
        }
        if (scratch.size() < 2)
            return false;
        // The median lies among the values: with all of them near v, so is it.
        return allNear || std::abs (v - med (scratch)) < 250.0f;
    };

    if (! windowTest (c - 6, c - 1) && ! windowTest (c + 1, c + 6))
        pitchClean[(size_t) (c & frameRingMask)] = nanf;
}

void Tuner::removeIsland (int64_t c) noexcept
{
    const float v = pitchClean[(size_t) (c & frameRingMask)];
    if (! voiced (v))
    {
        pitchKept[(size_t) (c & frameRingMask)] = nanf;
        return;
    }

    int count = 1;
    for (int64_t f = c - 1; f >= std::max<int64_t> (0, c - 6); --f)
    {
        if (! voiced (pitchClean[(size_t) (f & frameRingMask)]))
            break;
        ++count;
    }
    for (int64_t f = c + 1; f <= c + 6; ++f)
    {
        if (! voiced (pitchClean[(size_t) (f & frameRingMask)]))
            break;
        ++count;
    }
    pitchKept[(size_t) (c & frameRingMask)] = count >= 6 ? v : nanf;
}

void Tuner::smoothPitch (int64_t c) noexcept
{
    const float v = pitchKept[(size_t) (c & frameRingMask)];
    if (! voiced (v))
    {
        pitchSmooth[(size_t) (c & frameRingMask)] = nanf;
        segmentUnvoiced (c);
        return;
    }

    scratch.clear();
    scratch.push_back (v);
    for (int64_t f = c - 1; f >= std::max<int64_t> (0, c - 15); --f)
    {
        const float x = pitchKept[(size_t) (f & frameRingMask)];
        if (! voiced (x))
            break;
        scratch.push_back (x);
    }
    for (int64_t f = c + 1; f <= c + 15; ++f)
    {
        const float x = pitchKept[(size_t) (f & frameRingMask)];
        if (! voiced (x))
            break;
        scratch.push_back (x);
    }
    const float s = med (scratch);
    pitchSmooth[(size_t) (c & frameRingMask)] = s;
    segmentVoiced (c, s);
}

} // namespace vnk
