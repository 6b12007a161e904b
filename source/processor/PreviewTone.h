#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace vnk
{

// The note-preview tone: a short, soft tone at a note's pitch, asked for by the map view when a note
// is picked or dragged with SOUND on. The message thread asks; the audio thread picks the request up
// at its next block and adds the tone to the output.
class PreviewTone
{
public:
    // [message thread]
    void request (float cents) noexcept
    {
        requestedCents.store (cents);
        requestCount.fetch_add (1);
    }
    void setEnabled (bool on) noexcept { enabledFlag.store (on); }
    bool enabled() const noexcept { return enabledFlag.load(); }
    // How many previews have been asked for so far, and the pitch of the last one in cents.
    int requests() const noexcept { return requestCount.load(); }
    float pitch() const noexcept { return requestedCents.load(); }

    // [audio thread] Adds the tone asked for last to channels 0 and 1, for as long as it lasts.
    void addTo (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, double rate) noexcept;

private:
    std::atomic<float> requestedCents { 0.0f };
    std::atomic<int> requestCount { 0 };
    std::atomic<bool> enabledFlag { true };

    // Audio-thread state of the tone under way.
    int lastCount = 0;
    int left = 0;
    double step = 0.0, phase = 0.0;
    float envelope = 0.0f, rise = 0.0f;
};

} // namespace vnk
