#include "RealFft.h"

#include <fftw3.h>

#include <mutex>
#include <vector>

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
    // Planned on arrays of their own with FFTW_UNALIGNED, the plans may run on any arrays of the
    // right size; FFTW_ESTIMATE leaves the arrays untouched while planning.
    std::vector<float> real ((size_t) n);
    std::vector<std::complex<float>> bins ((size_t) n / 2 + 1);
    auto* complexBins = reinterpret_cast<fftwf_complex*> (bins.data());
    const std::lock_guard<std::mutex> lock (plannerMutex());
    forwardPlan = fftwf_plan_dft_r2c_1d (n, real.data(), complexBins,
                                         FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
    inversePlan = fftwf_plan_dft_c2r_1d (n, complexBins, real.data(),
                                         FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_DESTROY_INPUT);
}

RealFft::~RealFft()
{
    const std::lock_guard<std::mutex> lock (plannerMutex());
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
}

void RealFft::forward (const float* in, std::complex<float>* out) const noexcept
{
    // The plan preserves its input; FFTW's signature just does not say so.
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (in),
                           reinterpret_cast<fftwf_complex*> (out));
}

void RealFft::inverse (std::complex<float>* in, float* out) const noexcept
{
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (in), out);
    const float scale = 1.0f / (float) n;
    for (int i = 0; i < n; ++i)
        out[i] *= scale;
}

} // namespace vnk
