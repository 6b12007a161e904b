/*
 * Makes repeatable test signals and turns audio into figures a test can compare: level, delay,
 * pitch, energy between harmonics and formants. The functions keep no state between calls, so
 * their order does not matter. Ranges are counted in samples, and the caller keeps [from, from +
 * n) inside the vectors. Pitch passes through the cents conversions of Voice.h, and the sums run
 * in double although the samples are float.
 */
#include "Signals.h"
#include "Voice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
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
    // The generator is local and seeded on each call, so equal arguments give equal noise whatever
    // ran before.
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
    // Full scale means a mean square of 1, so a sine of amplitude 0.5 (mean square 0.125) reads
    // about -9 dB. The test on e keeps log10 away from zero.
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
    // Equal ranges do not give minus infinity: with b at -18 dB the result is -200 + 18 = -182 dB.
    return rmsDb (diff.data(), n) - rmsDb (b.data() + from, n);
}

int estimateDelay (const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    int best = 0;
    // Starts below every realistic score, so lag 0 is taken even when its sum is negative. The
    // comparison is strict, so of equal scores the shortest lag wins, and silence gives 0. Only
    // delays of y behind x are tried.
    double bestScore = -1e300;
    const int n = (int) std::min (x.size(), y.size());
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double s = 0.0;
        for (int i = 0; i + lag < n; ++i)
            s += (double) x[(size_t) i] * y[(size_t) (i + lag)];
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
    // At 48 kHz and 440 Hz the period is 109.09 samples, so the lags run from 89 to 134, the
    // window is 327 samples long, and it starts 230 samples before the centre to put window and
    // longest lag around it.
    const int lagLo = (int) std::floor (period * std::exp2 (-350.0 / 1200.0));
    const int lagHi = (int) std::ceil (period * std::exp2 (350.0 / 1200.0));
    const int len = (int) std::lround (3.0 * period);
    const int64_t a = centre - (len + lagHi) / 2;
    // The extra sample and the minimum of 2 leave room for one lag beyond each end of the search,
    // which the parabola below needs.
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
        // Dividing by the energy of both windows makes a perfect repeat read 1 at any level, even
        // in a fade. Silence reads 0 and fails the 0.8 limit.
        r[(size_t) lag] = xy / std::sqrt (std::max (1e-30, e0 * e1));
    }
    int best = lagLo;
    for (int lag = lagLo; lag <= lagHi; ++lag)
        if (r[(size_t) lag] > r[(size_t) best])
            best = lag;
    if (best == lagLo || best == lagHi || r[(size_t) best] < 0.8)
        return none;
    // The peak of the parabola through three neighbours: 0.90, 1.00 and 0.94 give den = -0.16 and
    // a shift of 0.5 * -0.04 / -0.16 = 0.125 samples. As y1 is the largest, the shift stays within
    // half a sample.
    const double y0 = r[(size_t) best - 1], y1 = r[(size_t) best], y2 = r[(size_t) best + 1];
    const double den = y0 - 2.0 * y1 + y2;
    const double lag = best + (std::abs (den) > 1e-12 ? 0.5 * (y0 - y2) / den : 0.0);
    return hzToCents (rate / lag);
}

double offHarmonicDb (const std::vector<float>& y, int from, int n, double f0, double rate)
{
    std::vector<double> w ((size_t) n);
    double wSum = 0.0;
    for (int i = 0; i < n; ++i)
        wSum += w[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * (i + 0.5) / n);
    // Projects the windowed signal on each harmonic of f and returns the sum of their squared
    // amplitudes. Given `rest`, it also subtracts every harmonic found and hands back the
    // remainder. Harmonics are fitted one at a time, so the range must span enough periods for the
    // window to keep neighbours apart.
    const auto fit = [&] (double f, std::vector<double>* rest) {
        std::vector<double> e (y.begin() + from, y.begin() + from + n);
        double harmonic = 0.0;
        for (int h = 1; h * f < std::min (5000.0, 0.45 * rate); ++h)
        {
            // cos and sin of step * i by rotation, in double: far below the levels measured.
            const double step = 2.0 * M_PI * h * f / rate;
            const double cs = std::cos (step), sn = std::sin (step);
            double c = 1.0, s = 0.0, re = 0.0, im = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double wy = w[(size_t) i] * y[(size_t) (from + i)];
                re += wy * c;
                im += wy * s;
                const double c2 = c * cs - s * sn;
                s = s * cs + c * sn;
                c = c2;
            }
            // A cosine of amplitude A under the window sums to about A * wSum / 2, so this scale
            // restores A.
            re *= 2.0 / wSum;
            im *= 2.0 / wSum;
            harmonic += re * re + im * im;
            if (rest != nullptr)
            {
                c = 1.0;
                s = 0.0;
                for (int i = 0; i < n; ++i)
                {
                    e[(size_t) i] -= re * c + im * s;
                    const double c2 = c * cs - s * sn;
                    s = s * cs + c * sn;
                    c = c2;
                }
            }
        }
        if (rest != nullptr)
            *rest = e;
        return harmonic;
    };
    double best = f0;
    // Four rounds with spans of 20, 4, 0.8 and 0.16 cents, each trying eleven frequencies around
    // the last winner. The steps shrink from 4 to 0.032 cents, and the search can move about 25
    // cents from f0 at most.
    for (double span = 20.0; span > 0.1; span /= 5.0) // cents
    {
        double bestEnergy = -1.0, centre = best;
        for (int j = -5; j <= 5; ++j)
        {
            const double f = centre * std::exp2 (span * j / 5.0 / 1200.0);
            const double e = fit (f, nullptr);
            if (e > bestEnergy)
            {
                bestEnergy = e;
                best = f;
            }
        }
    }
    std::vector<double> rest;
    fit (best, &rest);
    double total = 0.0, off = 0.0;
    for (int i = 0; i < n; ++i)
    {
        total += w[(size_t) i] * y[(size_t) (from + i)] * y[(size_t) (from + i)];
        off += w[(size_t) i] * rest[(size_t) i] * rest[(size_t) i];
    }
    return 10.0 * std::log10 (std::max (1e-30, off) / std::max (1e-30, total));
}

std::vector<double> lpcFormants (const std::vector<float>& x, int from, int n, double rate)
{
    // Low-pass at 0.42 of the decimated rate (a Hann-windowed sinc), then every `step`-th sample.
    const int step = std::max (1, (int) std::floor (rate / 11000.0));
    // At 48 kHz step is 4, so fs is 12 kHz and the filter has 65 taps, 32 on each side of its
    // centre.
    const double fs = rate / step;
    const int taps = 16 * step + 1, half = taps / 2;
    std::vector<double> h ((size_t) taps);
    const double cut = 0.42 / step; // cycles per input sample
    for (int i = 0; i < taps; ++i)
    {
        const double m = i - half;
        const double sinc = m == 0 ? 2.0 * cut : std::sin (2.0 * M_PI * cut * m) / (M_PI * m);
        h[(size_t) i] = sinc * (0.5 - 0.5 * std::cos (2.0 * M_PI * (i + 0.5) / taps));
    }
    std::vector<double> y;
    // The filter's right half stays inside the stretch, while its left half may reach before
    // `from`; samples before the start of x count as zero.
    for (int s = from; s + half < from + n; s += step)
    {
        double acc = 0.0;
        for (int i = 0; i < taps; ++i)
        {
            const int at = s + i - half;
            if (at >= 0 && at < (int) x.size())
                acc += h[(size_t) i] * x[(size_t) at];
        }
        y.push_back (acc);
    }
    const int m = (int) y.size();
    if (m < 64)
        return {};
    // Runs backwards so that each sample subtracts its neighbour's value from before the
    // pre-emphasis.
    for (int i = m - 1; i > 0; --i)
        y[(size_t) i] -= 0.9 * y[(size_t) i - 1];
    for (int i = 0; i < m; ++i)
        y[(size_t) i] *= 0.5 - 0.5 * std::cos (2.0 * M_PI * (i + 0.5) / m);

    // Autocorrelation and Levinson-Durbin.
    constexpr int order = 12;
    std::array<double, order + 1> r {}, a {}, prev {};
    for (int lag = 0; lag <= order; ++lag)
        for (int i = lag; i < m; ++i)
            r[(size_t) lag] += y[(size_t) i] * y[(size_t) (i - lag)];
    if (! (r[0] > 0.0))
        return {};
    // The tiny lift keeps the prediction error above zero for a nearly perfectly predictable
    // signal; the recursion divides by it.
    r[0] *= 1.0 + 1e-9;
    a[0] = 1.0;
    double err = r[0];
    for (int i = 1; i <= order; ++i)
    {
        double acc = r[(size_t) i];
        for (int j = 1; j < i; ++j)
            acc += a[(size_t) j] * r[(size_t) (i - j)];
        const double k = -acc / err;
        // The update reads coefficients from both ends, so it needs the previous order's values
        // untouched.
        prev = a;
        for (int j = 1; j < i; ++j)
            a[(size_t) j] = prev[(size_t) j] + k * prev[(size_t) (i - j)];
        a[(size_t) i] = k;
        err *= 1.0 - k * k;
    }

    // The roots of z^order + a1 z^(order-1) + ... + a_order, by Durand-Kerner iteration.
    using C = std::complex<double>;
    std::array<C, order> z {};
    // The quarter step keeps the starting points off the real axis and from mirroring each other
    // across it; a mirrored start would stay mirrored and could not settle on every set of real
    // roots.
    for (int i = 0; i < order; ++i)
        z[(size_t) i] = std::polar (0.9, 2.0 * M_PI * (i + 0.25) / order);
    const auto poly = [&a] (C v) {
        C p = 1.0;
        for (int j = 1; j <= order; ++j)
            p = p * v + a[(size_t) j];
        return p;
    };
    for (int iter = 0; iter < 2000; ++iter)
    {
        double moved = 0.0;
        for (int i = 0; i < order; ++i)
        {
            C den = 1.0;
            for (int j = 0; j < order; ++j)
                if (j != i)
                    den *= z[(size_t) i] - z[(size_t) j];
            const C d = poly (z[(size_t) i]) / den;
            z[(size_t) i] -= d;
            moved = std::max (moved, std::abs (d));
        }
        if (moved < 1e-12)
            break;
    }

    std::vector<double> formants;
    for (const auto& p : z)
    {
        // The coefficients are real, so complex roots come in conjugate pairs, and the upper one
        // stands for both.
        if (p.imag() <= 0.0)
            continue;
        // At fs = 12 kHz an angle of 30 degrees is 1000 Hz. A radius of 0.95 means a bandwidth of
        // about 196 Hz and is kept; 0.90 means about 402 Hz and is dropped.
        const double f = std::arg (p) * fs / (2.0 * M_PI);
        const double bw = -std::log (std::abs (p)) * fs / M_PI;
        if (f > 90.0 && f < 0.5 * fs - 100.0 && bw < 400.0)
            formants.push_back (f);
    }
    std::sort (formants.begin(), formants.end());
    return formants;
}

} // namespace olvanto::test
