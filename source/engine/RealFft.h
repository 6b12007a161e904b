#pragma once

#include <complex>

namespace vnk
{

// Real-input FFT of one power-of-two size, done by FFTW out of place on buffers of its own. FFTW's
// in-place real transforms (the form juce::dsp::FFT uses) take a scratch buffer from the heap on every
// call; out-of-place plans made once here run without touching the heap, so the audio thread can use
// them, and on aligned buffers they use FFTW's vector code (about twice as fast).
class RealFft
{
public:
    explicit RealFft (int order); // allocates and plans: not for the audio thread
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int size() const noexcept { return n; }

    // The transform's buffers: size() samples and size() / 2 + 1 bins.
    float* samples() const noexcept { return real; }
    std::complex<float>* bins() const noexcept { return spectrum; }

    // samples() to bins(); the samples are left as they were.
    void forward() const noexcept;

    // bins() to samples(), scaled by 1 / size() so that a forward and an inverse give the samples
    // back; the bins are used as scratch and changed.
    void inverse() const noexcept;

private:
    int n;
    float* real = nullptr;
    std::complex<float>* spectrum = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

} // namespace vnk
