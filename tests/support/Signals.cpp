/*
 * Generates plain test signals and measures others for level, difference, delay and pitch. The
 * functions keep no state between calls, and noise repeats for the same seed. residualDb builds on
 * rmsDb, while measureCents works by autocorrelation and takes its cents conversions from Voice.h.
 */
#include "Signals.h"
#include "Voice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace olvanto::test
{

std::vector<float> sine (double freq, double rate, int numSamples, float gain, double phase)
{
    std::vector<float> out ((size_t) numSamples);
    const double step = 2.0 * M_PI * freq / rate;
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = gain * (float) std::sin (phase + step * i);
    return out;
}

std::vector<float> whiteNoise (int numSamples, float gain, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> out ((size_t) numSamples);
    for (auto& v : out)
        v = gain * dist (rng);
    return out;
}

double rmsDb (const float* x, int n)
{
    double e = 0.0;
    for (int i = 0; i < n; ++i)
        e += (double) x[i] * x[i];
    return e > 0.0 ? 10.0 * std::log10 (e / std::max (1, n)) : -200.0;
}

double rmsDb (const std::vector<float>& x)
{
    return rmsDb (x.data(), (int) x.size());
}

double residualDb (const std::vector<float>& a, const std::vector<float>& b, int from, int n)
{
    std::vector<float> diff ((size_t) n);
    for (int i = 0; i < n; ++i)
        diff[(size_t) i] = a[(size_t) (from + i)] - b[(size_t) (from + i)];
    // With a silent b the second term is -200, so a difference at -20 dB reads as 180 rather than
    // infinity. The caller keeps from + n within both signals.
    return rmsDb (diff.data(), n) - rmsDb (b.data() + from, n);
}

int estimateDelay (const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    int best = 0;
    double bestScore = -1e300;
    const int n = (int) std::min (x.size(), y.size());
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double s = 0.0;
        for (int i = 0; i + lag < n; ++i)
            s += (double) x[(size_t) i] * y[(size_t) (i + lag)];
        // The strict comparison keeps the smallest lag on a tie, so silence or empty input gives
        // 0.
        if (s > bestScore)
        {
            bestScore = s;
            best = lag;
        }
    }
    return best;
}

bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}

double measureCents (const std::vector<float>& x, int64_t centre, double expectedCents, double rate)
{
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    const double period = rate / centsToHz (expectedCents);
    // For 6900 cents at 48000 Hz the period is 109.09 samples, giving lags 89 to 134 and a window
    // of 327. An octave error would need a lag near 55 or 218, outside the search.
    const int lagLo = (int) std::floor (period * std::exp2 (-350.0 / 1200.0));
    const int lagHi = (int) std::ceil (period * std::exp2 (350.0 / 1200.0));
    const int len = (int) std::lround (3.0 * period);
    const int64_t a = centre - (len + lagHi) / 2;
    // The correlation also reads one lag beyond each end of the search, so that the parabola has a
    // neighbour on both sides. The last sample read is a + len + lagHi, which must lie inside x.
    if (lagLo < 2 || a < 0 || a + len + lagHi + 1 >= (int64_t) x.size())
        return none;

    std::vector<double> r ((size_t) (lagHi + 2), 0.0);
    double e0 = 0.0;
    for (int i = 0; i < len; ++i)
        e0 += (double) x[(size_t) (a + i)] * x[(size_t) (a + i)];
    for (int lag = lagLo - 1; lag <= lagHi + 1; ++lag)
    {
        double xy = 0.0, e1 = 0.0;
        for (int i = 0; i < len; ++i)
        {
            const double u = x[(size_t) (a + i)], v = x[(size_t) (a + i + lag)];
            xy += u * v;
            e1 += v * v;
        }
        r[(size_t) lag] = xy / std::sqrt (std::max (1e-30, e0 * e1));
    }
    int best = lagLo;
    for (int lag = lagLo; lag <= lagHi; ++lag)
        if (r[(size_t) lag] > r[(size_t) best])
            best = lag;
    if (best == lagLo || best == lagHi || r[(size_t) best] < 0.8)
        return none;
    const double y0 = r[(size_t) best - 1], y1 = r[(size_t) best], y2 = r[(size_t) best + 1];
    const double den = y0 - 2.0 * y1 + y2;
    // Neighbours of 0.90 and 0.94 around a peak of 0.98 give den -0.12 and move the lag up by 0.17
    // samples; a flat top keeps the whole-number lag.
    const double lag = best + (std::abs (den) > 1e-12 ? 0.5 * (y0 - y2) / den : 0.0);
    return hzToCents (rate / lag);
}

} // namespace olvanto::test
