#pragma once

#include "CaptureStore.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace vnk
{

// The input captured by timeline position: its samples in the store, which stretches of the timeline
// hold captured material, how far the capture reaches and the rate it was recorded at. The audio
// thread writes and reads it; the message thread prepares it and keeps the store's memory around the
// host's playhead.
class Capture
{
public:
    static constexpr int64_t limit = CaptureStore::limit; // 2^30 samples: 3 h at 48 kHz
    // The stretch of timeline one bit of `hasMaterial` covers.
    static constexpr int materialBlock = 256;

    // The chunks of samples, which internal playback asks to keep in memory where it plays.
    CaptureStore& store() noexcept { return chunks; }
    const CaptureStore& store() const noexcept { return chunks; }

    // [message thread, audio stopped] Prepared at the engine's rate: what was captured at another rate
    // would play at the wrong speed and pitch, and the map would be bound against it, so it counts as
    // absent from then on.
    void prepare (double rate);
    // [message thread] Memory from one second before the playhead to thirty seconds after it, made
    // there (or read back from the store's file by its thread) so the audio thread never allocates or
    // waits; `rate` in samples per second.
    void keepAround (int64_t playhead, int64_t rate);

    // [audio thread] Stores the mean of channels 0 and `engineChannels` - 1 of `numSamples` samples
    // from timeline position `pos` on; positions before 0 are skipped, those past the limit mark the
    // timeline as full.
    void write (const juce::AudioBuffer<float>& buffer, int engineChannels, int numSamples, int64_t pos) noexcept;
    // A captured sample (zero where nothing was captured), and whether the stretch holding `pos` was.
    float sample (int64_t pos) const noexcept;
    bool hasMaterial (int64_t pos) const noexcept;
    // One past the last position captured.
    int64_t length() const noexcept { return capturedLength; }

    // [any thread] Whether a prepare at another rate dropped what had been captured (cleared once
    // something is captured again).
    bool dropped() const noexcept { return droppedFlag.load(); }
    // Whether the host played past the end of the store (nothing past it is kept), or the store could
    // hold no more in memory once its file failed.
    bool timelineFull() const noexcept
    {
        return pastTheStore.load (std::memory_order_relaxed)
               || (! chunks.fileWorks() && chunks.chunksInMemory() >= CaptureStore::mostChunks);
    }

private:
    // Chunks are made by the message thread's timer and the store's own thread, which moves those far
    // from the playhead to a file and back, never by the audio thread.
    CaptureStore chunks;
    int64_t capturedLength = 0;
    // Which stretches of materialBlock timeline samples hold captured input, one bit each, written by
    // the audio thread (and cleared by prepare); the rate the capture was recorded at, 0 before any.
    std::vector<uint64_t> material = std::vector<uint64_t> ((size_t) (limit / materialBlock / 64), 0);
    double rate = 0.0;
    std::atomic<bool> droppedFlag { false };
    std::atomic<bool> pastTheStore { false };
};

} // namespace vnk
