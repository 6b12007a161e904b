#pragma once

#include <complex>

namespace vnk
{

// Real-input FFT of one power-of-two size, done by FFTW out of place. FFTW's in-place real transforms
// (the form juce::dsp::FFT uses) take a scratch buffer from the heap on every call; out-of-place plans
// made once here run without touching the heap, so the audio thread can use them.
class RealFft
{
public:
    explicit RealFft (int order); // makes the plans: allocates, not for the audio thread
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int size() const noexcept { return n; }

    // size() real samples in, size() / 2 + 1 bins out; the input is left as it was.
    void forward (const float* in, std::complex<float>* out) const noexcept;

    // size() / 2 + 1 bins in (used as scratch, so changed), size() real samples out, scaled by
    // 1 / size() so that inverse (forward (x)) == x.
    void inverse (std::complex<float>* in, float* out) const noexcept;

private:
    int n;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

} // namespace vnk
