#pragma once

namespace vnk
{

// The lagged products of one frame, r(tau) = sum_{j<W} x[j] x[j+tau] for tau = 0...N-W, the heart of
// the pitch detector's difference function, for a frame of N = 2^order samples and W of them summed.
//
// Two complex transforms do it, one of size N and one of N / 2: the frame and its first W samples go
// in as the real and the imaginary part of one sequence z, whose spectrum Z holds both spectra,
// X[k] = (Z[k] + conj Z[N-k]) / 2 and A[k] = (Z[k] - conj Z[N-k]) / 2i. Their cross spectrum X conj A is
// then Im (Z[k] Z[N-k]) / 2 + i (|Z[k]|^2 - |Z[N-k]|^2) / 4, and its inverse transform is r. As r is real,
// its even and odd samples ride as one complex sequence of half the length through the inverse. The
// transforms are circular, but no product reaches past sample (W - 1) + (N - W) = N - 1, so nothing
// wraps around and the frame needs no zero padding.
//
// FFTW's plans are made once, without measuring (the same plan, so the same figures, every time), on
// buffers of the correlator's own; run() then neither allocates nor locks, so the audio thread can use it.
class Correlator
{
public:
    Correlator (int order, int width); // order >= 2; allocates and plans: not for the audio thread
    ~Correlator();
    Correlator (const Correlator&) = delete;
    Correlator& operator= (const Correlator&) = delete;

    int size() const noexcept { return n; }
    int width() const noexcept { return w; }
    int maxLag() const noexcept { return n - w; }

    // The products of the frame x (size() samples, left as they are) for every lag 0...maxLag().
    void run (const float* x) noexcept;

    // r(tau) of the last run, 0 <= tau <= maxLag().
    float at (int tau) const noexcept { return seq[tau]; }

private:
    int n, w;
    float* seq = nullptr;      // z (N complex values, real and imaginary parts interleaved), then r
    float* spec = nullptr;     // Z, then the half-length spectrum of the products
    float* twiddles = nullptr; // e^(2 pi i k / N), k <= N / 4
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

} // namespace vnk
