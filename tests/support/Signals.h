#pragma once

#include <cstdint>
#include <vector>

namespace olvanto::test
{

std::vector<float> sine (double freq, double rate, int numSamples, float gain = 0.5f, double phase = 0.0);
std::vector<float> whiteNoise (int numSamples, float gain, uint32_t seed = 1);

// Level of a signal in dB full scale (RMS); -200 for silence.
double rmsDb (const float* x, int n);
double rmsDb (const std::vector<float>& x);

// Level of a - b over [from, from + n), in dB relative to the level of b over the same range.
double residualDb (const std::vector<float>& a, const std::vector<float>& b, int from, int n);

// Delay of `y` against `x` in samples, by the best cross-correlation within maxLag.
int estimateDelay (const std::vector<float>& x, const std::vector<float>& y, int maxLag);

bool allFinite (const std::vector<float>& x);

// The pitch in cents of `x` around sample `centre`, measured independently of the engine's detector:
// normalised autocorrelation over three periods at lags within ±350 cents of `expectedCents`, the best
// lag refined by a parabola. NaN when the best lag lies on the search's edge, the window is not periodic
// (correlation below 0.8) or it does not fit into `x`, so a wrong pitch cannot pass for a right one.
double measureCents (const std::vector<float>& x, int64_t centre, double expectedCents, double rate);

// Level of what a steady voice's output holds between its harmonics, in dB below the whole: the
// output's fundamental is found to a tenth of a cent near `f0`, each harmonic below 5 kHz is fitted
// under a Hann window over [from, from + n), and the rest is measured.
double offHarmonicDb (const std::vector<float>& y, int from, int n, double f0, double rate);

// The formant frequencies (Hz, ascending) of a voiced stretch [from, from + n) of `x`, by linear
// prediction: the stretch low-passed and decimated to about 11 kHz, pre-emphasised, under a Hann
// window, an all-pole model of order 12 fitted by autocorrelation, and the angles of its complex poles
// whose bandwidth is below 400 Hz.
std::vector<double> lpcFormants (const std::vector<float>& x, int from, int n, double rate);

} // namespace olvanto::test
