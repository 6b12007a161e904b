#pragma once

// Random numbers for the synthetic voices, drawn the same way with every standard library (the
// distributions of <random> are not), so a voice is the same for its seed everywhere.

#include <cmath>
#include <cstdint>
#include <random>

namespace olvanto::voice
{

class Random
{
public:
    explicit Random (uint32_t seed) : rng (seed) {}

    // Uniform in (0, 1), never 0 or 1.
    double uniform() { return ((double) rng() + 0.5) / 4294967296.0; }
    double between (double lo, double hi) { return lo + (hi - lo) * uniform(); }
    bool chance (double p) { return uniform() < p; }

    // Standard normal, by Box-Muller in pairs.
    double gauss()
    {
        if (hasSpare)
        {
            hasSpare = false;
            return spare;
        }
        const double r = std::sqrt (-2.0 * std::log (uniform()));
        const double a = 6.283185307179586476925286766559 * uniform();
        spare = r * std::sin (a);
        hasSpare = true;
        return r * std::cos (a);
    }

private:
    std::mt19937 rng;
    double spare = 0.0;
    bool hasSpare = false;
};

} // namespace olvanto::voice
