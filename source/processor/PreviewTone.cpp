/*
 * Mixes a short decaying tone into the buffer, restarting its pitch, length and envelopes whenever
 * the request count has changed since the last block.
 */
#include "PreviewTone.h"

#include <cmath>

namespace vnk
{

void PreviewTone::addTo (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, double rate) noexcept
{
    // The count is read before the pitch because request() stores them the other way round, so a
    // new count never comes with an older pitch.
    const int count = requestCount.load();
    if (count != lastCount)
    {
        lastCount = count;
        // Cents count from 6900 at 440 Hz: 5700 gives 2^-1, or 220 Hz.
        step = juce::MathConstants<double>::twoPi * 440.0 * std::pow (2.0, (requestedCents.load() - 6900.0) / 1200.0)
               / rate;
        // phase is never reset, so a NaN step would stay in it for later tones.
        if (! std::isfinite (step))
            step = 0.0;
        left = (int) std::floor (0.9 * rate);
        envelope = 1.0f;
        rise = 0.0f;
    }

    const float riseStep = (float) (1.0 / (0.006 * rate));
    // After the full 0.9 s this has fallen to about 0.017.
    const float decay = (float) std::exp (-1.0 / (0.22 * rate));
    float* out0 = buffer.getWritePointer (0);
    float* out1 = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples && left > 0; ++i, --left)
    {
        phase += step;
        if (phase > juce::MathConstants<double>::twoPi)
            phase -= juce::MathConstants<double>::twoPi;
        rise = juce::jmin (1.0f, rise + riseStep);
        envelope *= decay;
        const double phi = phase;
        const float y = (float) (std::sin (phi) + 0.35 * std::sin (2.0 * phi) + 0.12 * std::sin (3.0 * phi)) * 0.14f
                        * rise * envelope;
        out0[i] += y;
        if (out1 != nullptr)
            out1[i] += y;
    }
}

} // namespace vnk
