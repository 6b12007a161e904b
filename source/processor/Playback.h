#pragma once

#include "Capture.h"
#include "engine/Tuner.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace vnk
{

// Internal playback of the captured performance through the engine while the host is stopped. The
// message thread asks for it to start or stop; the audio thread picks the request up at its next block
// and renders it from the capture, with a short preroll so the engine is settled where it was asked to
// start, and stops it 0.2 s past the end of what was captured.
class Playback
{
public:
    Playback (Tuner& engine, Capture& capture) noexcept : tuner (engine), take (capture) {}

    // [message thread]
    void requestPlay (int64_t fromSample) noexcept;
    void requestStop() noexcept;
    bool isPlaying() const noexcept { return playing.load() || playRequested.load(); } // running or asked for
    bool running() const noexcept { return playing.load(); }                           // the audio thread plays

    // [message thread, audio stopped] Room for blocks of up to `maxBlock` samples at `rate`; nothing plays.
    void prepare (int maxBlock, double rate);

    // [audio thread] Takes up the latest request at the start of a block: playback stops when the host
    // rolls or it was asked to stop, and starts (again) on a new request. `rate` is the block's sample
    // rate. True while playback renders the block.
    bool startBlock (bool hostRolls, double rate) noexcept;
    // Renders the block into channels 0 and 1 of `buffer` (`numChannels` of them there), clearing it.
    void render (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

private:
    Tuner& tuner;
    Capture& take;

    // The request, from the message thread.
    std::atomic<int64_t> playFrom { 0 };
    std::atomic<int> playRequestCount { 0 };
    std::atomic<bool> playRequested { false };
    std::atomic<bool> playing { false };
    // The sample rate of the last block, for the read-back window a request asks the store for.
    std::atomic<double> lastRate { 48000.0 };

    // Audio-thread state.
    juce::AudioBuffer<float> workBuffer;
    bool renderActive = false;
    int64_t heldFor = 0; // samples playback has waited for the store to read material back
    int64_t renderPos = 0, prerollLeft = 0;
    int lastPlayRequest = 0;
    double rate = 48000.0;

    // Runs the engine over `numSamples` captured samples from renderPos into workBuffer.
    void engineRun (int numSamples) noexcept;
};

} // namespace vnk
