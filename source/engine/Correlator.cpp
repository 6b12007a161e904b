#include "Correlator.h"

#include <fftw3.h>

#include <algorithm>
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

Correlator::Correlator (int order, int width) : n (1 << order), w (std::clamp (width, 1, 1 << order))
{
    auto* z = fftwf_alloc_complex ((size_t) n);
    auto* s = fftwf_alloc_complex ((size_t) n);
    if (z == nullptr || s == nullptr)
    {
        fftwf_free (z);
        fftwf_free (s);
        throw std::bad_alloc();
    }
    seq = reinterpret_cast<float*> (z);
    spec = reinterpret_cast<float*> (s);

    // FFTW_ESTIMATE plans without writing to the buffers.
    const std::lock_guard<std::mutex> lock (plannerMutex());
    forwardPlan = fftwf_plan_dft_1d (n, z, s, FFTW_FORWARD, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_1d (n, s, z, FFTW_BACKWARD, FFTW_ESTIMATE);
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

    // The cross spectrum, scaled by 1 / N so that the unscaled inverse gives r itself. Bins k and N - k
    // are worked out together from Z[k] and Z[N - k]; bins 0 and N / 2 pair with themselves.
    const float half = 0.5f / (float) n, quarter = 0.25f / (float) n;
    float* const s = spec;
    s[0] = 2.0f * s[0] * s[1] * half; // Im (Z[0]^2) / 2
    s[1] = 0.0f;
    s[n] = 2.0f * s[n] * s[n + 1] * half;
    s[n + 1] = 0.0f;
    int k = 1, m = n - 1;
#if defined(__SSE2__)
    // Two pairs at a time: Z[k], Z[k + 1] and Z[m - 1], Z[m], the second reversed to line up with the first.
    // Each lane does the scalar loop's arithmetic in its order, so both give the same figures.
    const __m128 scaleLow = _mm_setr_ps (half, quarter, half, quarter);
    const __m128 scaleHigh = _mm_setr_ps (half, -quarter, half, -quarter);
    for (; k + 1 < m - 1; k += 2, m -= 2)
    {
        const __m128 a = _mm_loadu_ps (s + 2 * k);                             // ar ai of k, k + 1
        const __m128 b = _mm_loadu_ps (s + 2 * (m - 1));                       // br bi of m - 1, m
        const __m128 bPairs = _mm_shuffle_ps (b, b, _MM_SHUFFLE (1, 0, 3, 2)); // br bi of m, m - 1
        const __m128 bCross = _mm_shuffle_ps (b, b, _MM_SHUFFLE (0, 1, 2, 3)); // bi br of m, m - 1
        const auto pairSum = [] (__m128 v) { return _mm_add_ps (v, _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1))); };
        const __m128 re = pairSum (_mm_mul_ps (a, bCross));
        const __m128 dm = _mm_sub_ps (pairSum (_mm_mul_ps (a, a)), pairSum (_mm_mul_ps (bPairs, bPairs)));
        const __m128 mixed = _mm_shuffle_ps (re, dm, _MM_SHUFFLE (2, 0, 2, 0));     // re k, re k + 1, dm k, dm k + 1
        const __m128 low = _mm_shuffle_ps (mixed, mixed, _MM_SHUFFLE (3, 1, 2, 0)); // re dm of k, k + 1
        const __m128 high = _mm_shuffle_ps (low, low, _MM_SHUFFLE (1, 0, 3, 2));    // re dm of k + 1, k
        _mm_storeu_ps (s + 2 * k, _mm_mul_ps (low, scaleLow));
        _mm_storeu_ps (s + 2 * (m - 1), _mm_mul_ps (high, scaleHigh));
    }
#endif
    for (; k < m; ++k, --m)
    {
        const float ar = s[2 * k], ai = s[2 * k + 1], br = s[2 * m], bi = s[2 * m + 1];
        const float re = (ar * bi + ai * br) * half;
        const float im = ((ar * ar + ai * ai) - (br * br + bi * bi)) * quarter;
        s[2 * k] = re;
        s[2 * k + 1] = im;
        s[2 * m] = re;
        s[2 * m + 1] = -im;
    }
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
}

} // namespace vnk
