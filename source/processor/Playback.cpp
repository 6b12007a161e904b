// Internal playback: the requests from the message thread and the audio thread's rendering of the
// captured performance through the engine.
#include "Playback.h"

#include <algorithm>
#include <cmath>

namespace vnk
{

void Playback::requestPlay (int64_t fromSample) noexcept
{
    playFrom.store (std::max<int64_t> (0, fromSample));
    // The store reads what playback starts with back into memory now, before the audio thread gets there.
    const auto r = (int64_t) lastRate.load();
    take.store().want (1, std::max<int64_t> (0, fromSample) - r, std::max<int64_t> (0, fromSample) + 30 * r);
    take.store().wake();
    playRequested.store (true);
    playRequestCount.fetch_add (1);
}

void Playback::requestStop() noexcept
{
    playRequested.store (false);
    playRequestCount.fetch_add (1);
}

void Playback::prepare (int maxBlock, double blockRate)
{
    lastRate.store (blockRate);
    const int workLength = juce::jmax (64, maxBlock);
    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != workLength)
        workBuffer.setSize (2, workLength);
    renderActive = false;
    playing.store (false);
}

bool Playback::startBlock (bool hostRolls, double blockRate) noexcept
{
    rate = blockRate;
    if (lastRate.load (std::memory_order_relaxed) != blockRate)
        lastRate.store (blockRate);

    const int req = playRequestCount.load();
    const bool want = ! hostRolls && playRequested.load();
    if (renderActive && (! want || req != lastPlayRequest))
    {
        renderActive = false;
        take.store().want (1, -1, -1);
        tuner.reset();
    }
    if (want && ! renderActive && req != lastPlayRequest)
    {
        const int64_t p = playFrom.load();
        const auto pre = (int64_t) std::floor (0.3 * rate);
        tuner.reset();
        renderPos = juce::jmax<int64_t> (0, p - pre);
        prerollLeft = juce::jmax<int64_t> (0, juce::jmin (p, pre)) + tuner.outputLatency();
        renderActive = true;
        heldFor = 0;
    }
    lastPlayRequest = req;
    playing.exchange (renderActive);
    if (hostRolls && playRequested.load())
        playRequested.exchange (false);
    return renderActive;
}

void Playback::engineRun (int numSamples) noexcept
{
    float* left = workBuffer.getWritePointer (0);
    float* right = workBuffer.getWritePointer (1);

    // In pieces with and without captured material: only material is analysed against the timeline.
    for (int done = 0; done < numSamples;)
    {
        const bool present = take.hasMaterial (renderPos);
        int len = 0;
        while (done + len < numSamples && take.hasMaterial (renderPos + len) == present)
            len += (int) juce::jmin<int64_t> (numSamples - done - len,
                                              Capture::materialBlock - (renderPos + len) % Capture::materialBlock);

        for (int i = 0; i < len; ++i)
            left[done + i] = right[done + i] = present ? take.sample (renderPos + i) : 0.0f;

        // Without material the engine sees no timeline (no notes, no curves) while the playhead moves on.
        tuner.setTimeline (renderPos, present);
        float* channels[2] = { left + done, right + done };
        tuner.process (channels, 2, len);
        renderPos += len;
        done += len;
    }
}

void Playback::render (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const int m0 = juce::jmin (numSamples, workBuffer.getNumSamples());
    if (m0 <= 0)
        return;

    // The store's thread keeps the material ahead in memory; where it is still reading it back from its
    // file, playback waits for it (silent, up to two seconds) rather than play silence in its place.
    const auto r = (int64_t) rate;
    auto& store = take.store();
    store.want (1, renderPos - r, renderPos + 30 * r);
    const int64_t ahead = renderPos + (int64_t) numSamples + 6 * (int64_t) m0;
    if ((store.awaited (renderPos) || store.awaited (ahead)) && heldFor < 2 * r)
    {
        heldFor += numSamples;
        buffer.clear();
        return;
    }

    // Preroll: a few work-buffer runs per block, so a long preroll is spread over several blocks.
    for (int run = 0; run < 6 && prerollLeft > 0; ++run)
    {
        const int m = (int) juce::jmin<int64_t> (prerollLeft, m0);
        engineRun (m);
        prerollLeft -= m;
    }

    buffer.clear();
    if (prerollLeft > 0)
        return;

    for (int o = 0; o < numSamples; o += m0)
    {
        const int m = juce::jmin (numSamples - o, m0);
        engineRun (m);
        buffer.copyFrom (0, o, workBuffer, 0, 0, m);
        if (numChannels >= 2)
            buffer.copyFrom (1, o, workBuffer, 1, 0, m);
    }

    // Stop once playback has run 0.2 s past the end of what was captured.
    if (renderPos - tuner.outputLatency() > take.length() + (int64_t) std::floor (0.2 * rate))
        playRequested.store (false);
}

} // namespace vnk
