// Pitch analysis: a YIN-type cumulative mean normalised difference per frame, computed with
// FFT cross-correlation (see Correlator), then four cleaning stages (octave fix, outliers, short islands, median), each a
// fixed number of frames behind the newest frame so that it can look ahead.
#include "Tuner.h"

#include <algorithm>
#include <cmath>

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
void Tuner::detectPitch (int64_t k) noexcept
{
    const int n = frameSize;
    const int w = corrLength;
    const int64_t g = k * hop;
    const auto at = [] (int64_t f) { return (size_t) (f & frameRingMask); };

    // The frame, copied out of the ring in at most two pieces.
    const auto from = (size_t) (g & ringMask);
    const size_t first = std::min ((size_t) n, (size_t) ringSize - from);
    std::copy_n (mono.data() + from, first, frameBuf.data());
    std::copy_n (mono.data(), (size_t) n - first, frameBuf.data() + first);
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
        cmndf[0] = 1.0f;
        double slide = head, s = 0.0;
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            const double in = frame[tau + w - 1], out = frame[tau - 1];
            slide += in * in - out * out;
            const double d = head + slide - 2.0 * (double) r.at (tau);
            s += d;
            cmndf[(size_t) tau] = (float) ((double) tau * d / std::max (1.0e-12, s));
        }

        // The lag of the first dip near the global minimum, refined.
        int best = minLag;
        const double lag = chooseLag (cmndf.data(), minLag, maxLag, best);

        // Voiced when the dip is deep enough.
        if (1.0f - cmndf[(size_t) best] > 0.75f && lag > 0.0)
            pitch = (float) (1200.0 * std::log2 (sampleRate / lag / 440.0) + 6900.0);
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
    for (int64_t f = c - std::min<int64_t> (c, 10); f <= c + 10; ++f)
    {
        const float v = pitchOct[(size_t) (f & frameRingMask)];
        if (voiced (v))
            scratch.push_back (v);
    }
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
        for (int64_t f = std::max<int64_t> (0, from); f <= to; ++f)
        {
            const float x = pitchOct[(size_t) (f & frameRingMask)];
            if (voiced (x))
                scratch.push_back (x);
        }
        if (scratch.size() < 2)
            return false;
        return std::abs (v - med (scratch)) < 250.0f;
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
