#pragma once

#include <cmath>

namespace olvanto
{

// One vocal-tract resonance.
struct Formant
{
    double freq, bandwidth;
};

// Magnitude at `f` Hz of a cascade of two-pole resonators, each of unit gain at 0 Hz. Shared by the
// demo singer and the test voices so both colour their harmonics the same way.
template <typename FormantList>
double formantGain (const FormantList& formants, double f)
{
    double g = 1.0;
    for (const Formant& r : formants)
    {
        const double hb = 0.5 * r.bandwidth;
        const double num = r.freq * r.freq + hb * hb;
        const double den = std::sqrt (((f - r.freq) * (f - r.freq) + hb * hb) * ((f + r.freq) * (f + r.freq) + hb * hb));
        g *= num / den;
    }
    return g;
}

} // namespace olvanto
