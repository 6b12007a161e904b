#pragma once

// The vocal tract of the synthetic voices: the formants of each vowel and the gain with which they colour
// a harmonic. Shared by the demo singer, the test voices and the benchmarks.

#include <array>
#include <cmath>

namespace olvanto::voice
{

// One vocal-tract resonance.
struct Formant
{
    double freq, bandwidth;
};

// Magnitude at `f` Hz of a cascade of two-pole resonators, each of unit gain at 0 Hz.
template <typename FormantList>
double formantGain (const FormantList& formants, double f)
{
    double g = 1.0;
    for (const Formant& r : formants)
    {
        const double hb = 0.5 * r.bandwidth;
        const double num = r.freq * r.freq + hb * hb;
        const double den = std::sqrt (((f - r.freq) * (f - r.freq) + hb * hb)
                                      * ((f + r.freq) * (f + r.freq) + hb * hb));
        g *= num / den;
    }
    return g;
}

// m is the nasal murmur a singer hums before opening into a vowel.
enum class Vowel
{
    a,
    e,
    i,
    o,
    u,
    m
};

// The vowels of two voices, in the order of Vowel. The test voices use four formants of averaged figures
// for an adult voice; the demo singer has five, a slightly different i and u, and a murmur to open with.
inline std::array<Formant, 4> testVoiceFormants (Vowel v) noexcept
{
    static constexpr std::array<Formant, 4> table[] = {
        { { { 730, 80 }, { 1090, 90 }, { 2440, 120 }, { 3400, 200 } } },
        { { { 530, 60 }, { 1840, 100 }, { 2480, 120 }, { 3400, 200 } } },
        { { { 270, 60 }, { 2290, 100 }, { 3010, 120 }, { 3400, 200 } } },
        { { { 570, 70 }, { 840, 80 }, { 2410, 120 }, { 3400, 200 } } },
        { { { 300, 60 }, { 870, 80 }, { 2240, 120 }, { 3400, 200 } } },
        { { { 250, 60 }, { 1100, 300 }, { 2300, 300 }, { 3300, 300 } } },
    };
    return table[(int) v];
}

inline std::array<Formant, 5> singerFormants (Vowel v) noexcept
{
    static constexpr std::array<Formant, 5> table[] = {
        { { { 730, 80 }, { 1090, 90 }, { 2440, 120 }, { 3300, 200 }, { 3750, 250 } } },
        { { { 530, 60 }, { 1840, 100 }, { 2480, 120 }, { 3300, 200 }, { 3750, 250 } } },
        { { { 300, 60 }, { 2250, 100 }, { 2950, 120 }, { 3400, 200 }, { 3900, 250 } } },
        { { { 570, 70 }, { 840, 80 }, { 2410, 120 }, { 3300, 200 }, { 3750, 250 } } },
        { { { 320, 60 }, { 870, 80 }, { 2240, 120 }, { 3300, 200 }, { 3750, 250 } } },
        { { { 250, 60 }, { 1100, 300 }, { 2300, 300 }, { 3300, 300 }, { 3750, 300 } } },
    };
    return table[(int) v];
}

} // namespace olvanto::voice
