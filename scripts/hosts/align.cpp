// align REF TEST: raw mono float32 files at 48 kHz, TEST being what a host made of REF.
// Prints the lag (|lag| <= 400) at which TEST best matches REF over the whole file with the residual
// there, and how many 100 ms windows carrying signal are exact (residual below -100 dB) at which lags.
#include "raw.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

// Squared error of TEST[i] against REF[i - lag] over [from, to), and REF's energy there.
static void compare (const std::vector<float>& ref, const std::vector<float>& test, long from, long to, int lag,
                     double& err, double& energy)
{
    err = energy = 0.0;
    for (long i = from; i < to; ++i)
    {
        const double r = ref[(size_t) (i - lag)], t = test[(size_t) i];
        err += (t - r) * (t - r);
        energy += r * r;
    }
}

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const auto ref = loadRaw (argv[1]), test = loadRaw (argv[2]);
    const int maxLag = 400, window = 4800;
    const long n = (long) std::min (ref.size(), test.size());
    if (n < 2 * maxLag + window)
        return 1;

    double best = 1e300, bestEnergy = 1.0;
    int bestLag = 0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double err, energy;
        compare (ref, test, maxLag, n - maxLag, lag, err, energy);
        if (err < best)
            best = err, bestEnergy = energy, bestLag = lag;
    }

    int windows = 0, exact = 0;
    std::map<int, int> exactLags;
    for (long s = maxLag; s + window + maxLag < n; s += window)
    {
        double err, energy;
        compare (ref, test, s, s + window, 0, err, energy);
        if (energy / window < 1e-8) // below -80 dBFS: nothing to align
            continue;
        ++windows;
        double wBest = 1e300;
        int wLag = 0;
        for (int lag = -maxLag; lag <= maxLag; ++lag)
        {
            compare (ref, test, s, s + window, lag, err, energy);
            if (err < wBest)
                wBest = err, wLag = lag;
        }
        if (10.0 * std::log10 (wBest / energy + 1e-30) < -100.0)
            ++exact, ++exactLags[wLag];
    }

    std::printf ("lag %+d samples, residual %.1f dB; %d of %d windows exact", bestLag,
                 10.0 * std::log10 (best / bestEnergy + 1e-30), exact, windows);
    for (const auto& [lag, count] : exactLags)
        std::printf (", %d at lag %+d", count, lag);
    std::printf ("\n");
}
