#include "Correlator.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vnk
{
namespace
{
// FFTW's planner is not thread-safe; instances prepared on different threads take turns.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

Correlator::Correlator (int order, int width)
    : n (1 << std::max (order, 2)), w (std::clamp (width, 1, 1 << std::max (order, 2)))
{
    auto* z = fftwf_alloc_complex ((size_t) n);
    auto* s = fftwf_alloc_complex ((size_t) n);
    auto* t = fftwf_alloc_complex ((size_t) n / 4 + 1);
    if (z == nullptr || s == nullptr || t == nullptr)
    {
        fftwf_free (z);
        fftwf_free (s);
        fftwf_free (t);
        throw std::bad_alloc();
    }
    seq = reinterpret_cast<float*> (z);
    spec = reinterpret_cast<float*> (s);
    twiddles = reinterpret_cast<float*> (t);
    for (int k = 0; k <= n / 4; ++k)
    {
        const double phase = 2.0 * M_PI * k / n;
        twiddles[2 * k] = (float) std::cos (phase);
        twiddles[2 * k + 1] = (float) std::sin (phase);
    }

    // FFTW_ESTIMATE plans without writing to the buffers. The inverse is half as long: it works on
    // the first half of the spectrum buffer and writes the first half of the sequence's.
    const std::lock_guard<std::mutex> lock (plannerMutex());
    forwardPlan = fftwf_plan_dft_1d (n, z, s, FFTW_FORWARD, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_1d (n / 2, s, z, FFTW_BACKWARD, FFTW_ESTIMATE);
}

Correlator::~Correlator()
{
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
        fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    }
    fftwf_free (seq);
    fftwf_free (spec);
    fftwf_free (twiddles);
}

void Correlator::run (const float* x) noexcept
{
    // z = x + i x[0...W).
    for (int j = 0; j < w; ++j)
    {
        seq[2 * j] = x[j];
        seq[2 * j + 1] = x[j];
    }
    for (int j = w; j < n; ++j)
    {
        seq[2 * j] = x[j];
        seq[2 * j + 1] = 0.0f;
    }
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));

    // The cross spectrum P, scaled by 1 / N, straight into the spectrum Y of the half-length sequence
    // y[u] = r[2u] + i r[2u+1], M = N / 2:
    //     Y[k] = (P[k] + P[k+M]) + i e^(2 pi i k / N) (P[k] - P[k+M]),   k < M.
    // Y[k] and Y[M-k] come from the same four bins Z[k], Z[N-k], Z[M+k] and Z[M-k], as P[M-k] and P[N-k]
    // are the conjugates of P[M+k] and P[k]: with S = P[k] + P[M+k] and D = e^(2 pi i k / N) (P[k] - P[M+k]),
    // Y[k] = S + i D and Y[M-k] = conj S + i conj D. Y[k] takes the place of Z[k], which nothing reads after.
    const int m = n / 2;
    const float half = 0.5f / (float) n, quarter = 0.25f / (float) n;
    float* const s = spec;
    const auto cross = [s, half, quarter] (int a, int b, float& re, float& im) {
        const float ar = s[2 * a], ai = s[2 * a + 1], br = s[2 * b], bi = s[2 * b + 1];
        re = (ar * bi + ai * br) * half;
        im = ((ar * ar + ai * ai) - (br * br + bi * bi)) * quarter;
    };
    {
        float p0, i0, pm, im;
        cross (0, 0, p0, i0); // Z[0] and Z[M] pair with themselves: P[0] and P[M] are real
        cross (m, m, pm, im);
        s[0] = p0 + pm;
        s[1] = p0 - pm;
    }
    int k = 1;
#if defined(__SSE2__)
    // Two k at a time: bins k, k + 1 and their partners N - k, N - k - 1 and M + k, M + k + 1 and
    // M - k, M - k - 1, the descending ones reversed to line up with the ascending ones.
    const __m128 scale = _mm_setr_ps (half, quarter, half, quarter);
    const __m128 negateReal = _mm_setr_ps (-1.0f, 1.0f, -1.0f, 1.0f);
    const __m128 negateImag = _mm_setr_ps (1.0f, -1.0f, 1.0f, -1.0f);
    const auto pairSum = [] (__m128 v) { return _mm_add_ps (v, _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1))); };
    const auto swapHalves = [] (__m128 v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2)); };
    const auto swapParts = [] (__m128 v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); };
    // P of two ascending bins a (at `up`) against two descending partners b (at `down`, stored ascending).
    const auto crossTwo = [&] (int up, int down) {
        const __m128 a = _mm_loadu_ps (s + 2 * up);
        const __m128 b = _mm_loadu_ps (s + 2 * down);
        const __m128 bPairs = swapHalves (b);                                  // br bi, reversed
        const __m128 bCross = _mm_shuffle_ps (b, b, _MM_SHUFFLE (0, 1, 2, 3)); // bi br, reversed
        const __m128 re = pairSum (_mm_mul_ps (a, bCross));
        const __m128 dm = _mm_sub_ps (pairSum (_mm_mul_ps (a, a)), pairSum (_mm_mul_ps (bPairs, bPairs)));
        const __m128 mixed = _mm_shuffle_ps (re, dm, _MM_SHUFFLE (2, 0, 2, 0)); // re re dm dm
        return _mm_mul_ps (_mm_shuffle_ps (mixed, mixed, _MM_SHUFFLE (3, 1, 2, 0)), scale);
    };
    for (; k + 1 < m - k - 1; k += 2)
    {
        const __m128 pk = crossTwo (k, n - k - 1);
        const __m128 pm = crossTwo (m + k, m - k - 1);
        const __m128 sum = _mm_add_ps (pk, pm);
        const __m128 diff = _mm_sub_ps (pk, pm);
        const __m128 t = _mm_loadu_ps (twiddles + 2 * k);
        const __m128 tr = _mm_shuffle_ps (t, t, _MM_SHUFFLE (2, 2, 0, 0));
        const __m128 ti = _mm_shuffle_ps (t, t, _MM_SHUFFLE (3, 3, 1, 1));
        const __m128 d = _mm_add_ps (_mm_mul_ps (tr, diff), _mm_mul_ps (_mm_mul_ps (ti, swapParts (diff)), negateReal));
        const __m128 dSwapped = swapParts (d); // D.im D.re
        const __m128 low = _mm_add_ps (sum, _mm_mul_ps (dSwapped, negateReal));
        const __m128 high = _mm_add_ps (_mm_mul_ps (sum, negateImag), dSwapped);
        _mm_storeu_ps (s + 2 * k, low);
        _mm_storeu_ps (s + 2 * (m - k - 1), swapHalves (high));
    }
#endif
    for (; k <= m - k; ++k)
    {
        float pr, pi, qr, qi;
        cross (k, n - k, pr, pi);
        cross (m + k, m - k, qr, qi);
        const float sr = pr + qr, si = pi + qi, er = pr - qr, ei = pi - qi;
        const float tr = twiddles[2 * k], ti = twiddles[2 * k + 1];
        const float dr = tr * er - ti * ei, di = tr * ei + ti * er;
        s[2 * k] = sr - di;
        s[2 * k + 1] = si + dr;
        s[2 * (m - k)] = sr + di;
        s[2 * (m - k) + 1] = dr - si;
    }
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
}

} // namespace vnk
