// pitch FILE FROM TO: FILE raw mono float32 at 48 kHz. Prints the median pitch in cents (A4 = 6900) over
// [FROM, TO) seconds, or "nan": 40 ms frames every 10 ms, each the lag of the highest normalised
// autocorrelation between 70 and 1000 Hz refined by a parabola; frames below 0.8 correlation do not count.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main (int argc, char** argv)
{
    if (argc < 4)
        return 2;
    std::vector<float> x;
    if (FILE* f = std::fopen (argv[1], "rb"))
    {
        float buf[4096];
        size_t n;
        while ((n = std::fread (buf, sizeof (float), 4096, f)) > 0)
            x.insert (x.end(), buf, buf + n);
        std::fclose (f);
    }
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
