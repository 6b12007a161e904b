/*
 * Holds a pair of FFTW plans tied to two buffers the object owns: n = 2^order real samples and n /
 * 2 + 1 complex bins. forward() turns the samples into bins and leaves the samples intact;
 * inverse() goes back and may overwrite the bins.
 */
#include "RealFft.h"

#include <fftw3.h>

#include <mutex>
#include <new>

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

RealFft::RealFft (int order) : n (1 << order)
{
    real = fftwf_alloc_real ((size_t) n);
    auto* complexBins = fftwf_alloc_complex ((size_t) n / 2 + 1);
    spectrum = reinterpret_cast<std::complex<float>*> (complexBins);
    // The destructor does not run when a constructor throws, so whichever buffer was obtained is
    // released here.
    if (real == nullptr || complexBins == nullptr)
    {
        fftwf_free (real);
        fftwf_free (complexBins);
        throw std::bad_alloc();
    }

    // FFTW_ESTIMATE plans without writing to the buffers.
    const std::lock_guard<std::mutex> lock (plannerMutex());
    forwardPlan = fftwf_plan_dft_r2c_1d (n, real, complexBins, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    inversePlan = fftwf_plan_dft_c2r_1d (n, complexBins, real, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

RealFft::~RealFft()
{
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
        fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    }
    fftwf_free (real);
    fftwf_free (spectrum);
}

void RealFft::forward() const noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
}

void RealFft::inverse() const noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
    // FFTW leaves its transforms unscaled: without this, forward then inverse would return the
    // input n times too large.
    const float scale = 1.0f / (float) n;
    for (int i = 0; i < n; ++i)
        real[i] *= scale;
}

} // namespace vnk
