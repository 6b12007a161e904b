// The capture store: the input kept by timeline position in chunks of 16-bit samples (see
// CaptureStore), written and read on the audio thread.
#include "TuneProcessor.h"

#include <cmath>

void TuneProcessor::timerCallback()
{
    syncLatency();

    // Capture memory from one second before the playhead to thirty seconds after it, made here (or read
    // back from the store's file by its thread) so the audio thread never allocates or waits.
    // Clamped so that absurd host positions cannot overflow the window arithmetic below.
    const int64_t p = juce::jlimit<int64_t> (-captureLimit, 2 * captureLimit, playheadPosition.load());
    const auto r = (int64_t) getSampleRate();
    const int64_t low = p - r;
    const int64_t high = p + (int64_t) ((double) r * 30.0);
    if (high < 0 || low >= captureLimit)
        capture.want (0, -1, -1);
    else
        capture.want (0, juce::jmax<int64_t> (0, low), juce::jmin (high, captureLimit - 1));
    capture.prepareWanted();
}

void TuneProcessor::captureInput (const juce::AudioBuffer<float>& buffer, int engineChannels, int numSamples,
                                  int64_t pos) noexcept
{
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
        if (q >= captureLimit)
        {
            if (! pastTheStore.load (std::memory_order_relaxed))
                pastTheStore.store (true);
            break;
        }
        if (q / chunkSamples != chunkStart)
        {
            chunkStart = q / chunkSamples;
            chunk = capture.chunkForWriting (q);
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
    if (stored && captureDropped.load (std::memory_order_relaxed))
        captureDropped.store (false);
}

float TuneProcessor::capturedSample (int64_t timelinePos) const noexcept
{
    if (timelinePos < 0 || timelinePos >= captureLimit)
        return 0.0f;
    const int16_t* chunk = capture.chunkForReading (timelinePos);
    return chunk != nullptr ? (float) chunk[timelinePos % chunkSamples] * (1.0f / 32767.0f) : 0.0f;
}

bool TuneProcessor::hasMaterial (int64_t timelinePos) const noexcept
{
    if (timelinePos < 0 || timelinePos >= captureLimit)
        return false;
    const int64_t b = timelinePos / materialBlock;
    return (material[(size_t) (b / 64)] >> (b % 64) & 1u) != 0;
}
