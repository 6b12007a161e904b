#include "Signals.h"

#include <algorithm>
#include <cmath>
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

double rmsDb (const std::vector<float>& x) { return rmsDb (x.data(), (int) x.size()); }

double residualDb (const std::vector<float>& a, const std::vector<float>& b, int from, int n)
{
    std::vector<float> diff ((size_t) n);
    for (int i = 0; i < n; ++i)
        diff[(size_t) i] = a[(size_t) (from + i)] - b[(size_t) (from + i)];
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

} // namespace olvanto::test
