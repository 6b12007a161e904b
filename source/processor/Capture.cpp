// The captured input: 16-bit samples in the store's chunks by timeline position (see CaptureStore),
// written and read on the audio thread, with a bit for each stretch that holds material.
#include "Capture.h"

#include <algorithm>
#include <cmath>

namespace vnk
{

void Capture::prepare (double newRate)
{
    if (rate > 0.0 && std::abs (rate - newRate) > 0.5 && capturedLength > 0)
    {
        std::fill (material.begin(), material.end(), 0);
        capturedLength = 0;
        droppedFlag.store (true);
    }
    rate = newRate;
}

void Capture::keepAround (int64_t playhead, int64_t r)
{
    // Clamped so that absurd host positions cannot overflow the window arithmetic below.
    const int64_t p = juce::jlimit<int64_t> (-limit, 2 * limit, playhead);
    const int64_t low = p - r;
    const int64_t high = p + (int64_t) ((double) r * 30.0);
    if (high < 0 || low >= limit)
        chunks.want (0, -1, -1);
    else
        chunks.want (0, juce::jmax<int64_t> (0, low), juce::jmin (high, limit - 1));
    chunks.prepareWanted();
}

void Capture::write (const juce::AudioBuffer<float>& buffer, int engineChannels, int numSamples, int64_t pos) noexcept
{
    constexpr int chunkSamples = CaptureStore::chunkSamples;
    const float* a = buffer.getReadPointer (0);
    const float* b = buffer.getReadPointer (engineChannels - 1);
    bool stored = false;
    int16_t* chunk = nullptr;
    int64_t chunkStart = -1;
    for (int i = 0; i < numSamples; ++i)
    {
        const int64_t q = pos + i;
        if (q < 0)
            continue;
        if (q >= limit)
        {
            if (! pastTheStore.load (std::memory_order_relaxed))
                pastTheStore.store (true);
            break;
        }
        if (q / chunkSamples != chunkStart)
        {
            chunkStart = q / chunkSamples;
            chunk = chunks.chunkForWriting (q);
        }
        if (chunk == nullptr)
            continue;

        float v = 0.5f * (a[i] + b[i]);
        if (! std::isfinite (v))
            v = 0.0f; // a broken sample is stored as silence rather than a full-scale click
        const float scaled = v < -1.0f ? -32767.0f : 32767.0f * juce::jmin (v, 1.0f);
        chunk[q % chunkSamples] = (int16_t) std::nearbyint (scaled);
        const int64_t block = q / materialBlock;
        material[(size_t) (block / 64)] |= uint64_t { 1 } << (block % 64);
        if (q >= capturedLength)
            capturedLength = q + 1;
        stored = true;
    }
    if (stored && droppedFlag.load (std::memory_order_relaxed))
        droppedFlag.store (false);
}

float Capture::sample (int64_t pos) const noexcept
{
    if (pos < 0 || pos >= limit)
        return 0.0f;
    const int16_t* chunk = chunks.chunkForReading (pos);
    return chunk != nullptr ? (float) chunk[pos % CaptureStore::chunkSamples] * (1.0f / 32767.0f) : 0.0f;
}

bool Capture::hasMaterial (int64_t pos) const noexcept
{
    if (pos < 0 || pos >= limit)
        return false;
    const int64_t b = pos / materialBlock;
    return (material[(size_t) (b / 64)] >> (b % 64) & 1u) != 0;
}

} // namespace vnk
