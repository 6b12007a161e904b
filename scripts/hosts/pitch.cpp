// pitch FILE FROM TO: FILE raw mono float32 at 48 kHz. Prints the median pitch in cents (A4 = 6900) over
// [FROM, TO) seconds, or "nan": 40 ms frames every 10 ms, each the lag of the highest normalised
// autocorrelation between 70 and 1000 Hz refined by a parabola; frames below 0.8 correlation do not count.
// pitch --offset REF TEST: prints the lag in samples (to 1 ms) at which TEST best matches REF, by their
// loudness over 1 ms steps within two seconds either way: TEST[i + lag] is REF[i].
#include "raw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Level in 1 ms steps, in dB above -80 dBFS (0 below it).
static std::vector<double> loudness (const std::vector<float>& x)
{
    std::vector<double> e;
    for (size_t s = 0; s + 48 <= x.size(); s += 48)
    {
        double sum = 0.0;
        for (size_t i = s; i < s + 48; ++i)
            sum += (double) x[i] * x[i];
        e.push_back (std::max (0.0, 10.0 * std::log10 (sum / 48.0 + 1e-30) + 80.0));
    }
    return e;
}

static int offset (const char* refPath, const char* testPath)
{
    const auto ref = loudness (loadRaw (refPath)), test = loudness (loadRaw (testPath));
    double best = -1.0;
    int bestLag = 0;
    for (int lag = -2000; lag <= 2000; ++lag)
    {
        double sum = 0.0;
        for (long i = 0; i < (long) ref.size(); ++i)
            if (i + lag >= 0 && i + lag < (long) test.size())
                sum += ref[(size_t) i] * test[(size_t) (i + lag)];
        if (sum > best)
            best = sum, bestLag = lag;
    }
    std::printf ("%d\n", bestLag * 48);
    return 0;
}

int main (int argc, char** argv)
{
    if (argc < 4)
        return 2;
    if (std::string (argv[1]) == "--offset")
        return offset (argv[2], argv[3]);
    const auto x = loadRaw (argv[1]);
    const double rate = 48000.0;
    const long from = std::lround (std::atof (argv[2]) * rate), to = std::lround (std::atof (argv[3]) * rate);
    const int frame = 1920, minLag = 48, maxLag = 686;

    std::vector<double> cents;
    for (long s = std::max (0L, from); s + frame + maxLag + 1 < std::min ((long) x.size(), to + maxLag); s += 480)
    {
        std::vector<double> r (maxLag + 2);
        for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        {
            double xy = 0.0, xx = 0.0, yy = 0.0;
            for (int i = 0; i < frame; ++i)
            {
                const double a = x[(size_t) (s + i)], b = x[(size_t) (s + i + lag)];
                xy += a * b, xx += a * a, yy += b * b;
            }
            r[(size_t) lag] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
        }
        // the first lag whose correlation comes within 0.03 of the best, so octaves below do not win
        const double top = *std::max_element (r.begin() + minLag, r.begin() + maxLag + 1);
        int best = minLag;
        while (best < maxLag && ! (r[(size_t) best] >= top - 0.03 && r[(size_t) best] >= r[(size_t) best + 1]))
            ++best;
        if (top < 0.8 || best <= minLag || best >= maxLag)
            continue;
        const double a = r[(size_t) best - 1], b = r[(size_t) best], c = r[(size_t) best + 1];
        const double d = a - 2.0 * b + c;
        const double lag = best + (d < 0.0 ? 0.5 * (a - c) / d : 0.0);
        cents.push_back (6900.0 + 1200.0 * std::log2 (rate / lag / 440.0));
    }
    if (cents.empty())
    {
        std::printf ("nan\n");
        return 0;
    }
    std::nth_element (cents.begin(), cents.begin() + (long) cents.size() / 2, cents.end());
    std::printf ("%.1f\n", cents[cents.size() / 2]);
}
