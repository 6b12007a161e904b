#pragma once

// A band-pass biquad with 0 dB at its centre (transposed direct form II), for breath, aspiration and
// consonant noise. Centres above 0.45 of the sample rate are held there.

#include <algorithm>
#include <cmath>

namespace olvanto::voice
{

class BandPass
{
public:
    // The band by its quality: bandwidth = freq / q.
    BandPass& setQ (double freq, double q, double rate)
    {
        const double w = centre (freq, rate);
        return set (w, std::sin (w) / (2.0 * q));
    }

    // The band by its width in Hz.
    BandPass& setBandwidth (double freq, double bandwidth, double rate)
    {
        const double w = centre (freq, rate);
        return set (w, std::sin (w) * bandwidth / (2.0 * freq));
    }

    double operator() (double x)
    {
        const double y = b0 * x + z1;
        z1 = -a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

private:
    static double centre (double freq, double rate)
    {
        return 6.283185307179586476925286766559 * std::min (freq, 0.45 * rate) / rate;
    }

    BandPass& set (double w, double alpha)
    {
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
        return *this;
    }

    double b0 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;
};

} // namespace olvanto::voice
