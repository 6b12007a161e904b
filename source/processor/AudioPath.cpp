// The processor's audio path: prepare, per-block settings, host position, and each block's way through
// capture or internal playback, the engine and the note-preview tone.
#include "TuneProcessor.h"
#include "engine/Scale.h"

#include <cmath>
#include <limits>

namespace
{
// The host's play head, moved on by the samples of the block already processed.
struct ShiftedPlayHead : juce::AudioPlayHead
{
    juce::AudioPlayHead* host = nullptr;
    int64_t offset = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        auto info = host != nullptr ? host->getPosition() : juce::Optional<PositionInfo>();
        if (info.hasValue())
            if (const auto t = info->getTimeInSamples())
                info->setTimeInSamples (*t + offset);
        return info;
    }
};
} // namespace

double TuneProcessor::currentRate() const noexcept
{
    const double r = getSampleRate();
    return r > 0.0 ? r : tuner.geometry().sampleRate;
}

void TuneProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The mode first: prepare's reset starts the engine in it.
    auto settings = tuner.currentSettings();
    settings.live = liveMode();
    tuner.setSettings (settings);
    tuner.prepare (sampleRate);
    setLatencySamples (tuner.outputLatency());

    captured.prepare (tuner.geometry().sampleRate);
    player.prepare (samplesPerBlock, currentRate());

    // Room for one latency (the studio's, the longer) of input plus a long block after it; the history
    // starts silent, like the engine.
    const int dryLength = juce::nextPowerOfTwo (tuner.geometry().latency + juce::jmax (4096, samplesPerBlock));
    if (dryRing.getNumChannels() != 2 || dryRing.getNumSamples() != dryLength)
        dryRing.setSize (2, dryLength);
    dryRing.clear();
    dryWrite = 0;

    hostPosition.reset();

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! captureTimer.isRunning())
        captureTimer.start (200);
}

std::pair<int, double> TuneProcessor::expectedLatency() const noexcept
{
    if (getLatencySamples() > 0)
        return { modeLatency(), tuner.geometry().sampleRate }; // the rate the engine was prepared for
    const double rate = vnk::Tuner::usableRate (getSampleRate() > 0.0 ? getSampleRate() : 48000.0);
    return { liveMode() ? vnk::Tuner::liveLatencyFor (rate) : vnk::Tuner::latencyFor (rate), rate };
}

bool TuneProcessor::liveMode() const noexcept
{
    return pMode->load() > 0.5f;
}

int TuneProcessor::modeLatency() const noexcept
{
    return liveMode() ? tuner.liveLatency() : tuner.geometry().latency;
}

void TuneProcessor::syncLatency()
{
    if (getSampleRate() > 0.0 && getLatencySamples() != modeLatency())
        setLatencySamples (modeLatency());
}

//==============================================================================
static_assert (vnk::params::speed.def == vnk::Tuner::defaultSpeed, "the default Speed is the engine's own glide");

void TuneProcessor::deriveSettings() noexcept
{

    vnk::Tuner::Settings s;
    s.targets = tuneTargets.gridForBlock();
    const bool bypassed = pBypass->load() > 0.5f;
    s.amount = bypassed ? 0.0f : pAmount->load() * 0.01f;
    s.vibratoKeep = pVib->load() * 0.01f;
    s.maxShift = pMax->load();
    s.keepOutside = pKeep->load() > 0.5f;
    // Whole milliseconds and semitones, as the parameters step: the default Speed is exactly the engine's.
    // Bypass leaves the voice as it was sung, neither transposed nor with other formants.
    s.speed = std::round (pSpeed->load());
    s.transpose = bypassed ? 0.0f : std::round (pTranspose->load());
    s.formant = bypassed ? 0.0f : pFormant->load();
    s.mix = pMix->load() / 100.0f;
    s.live = liveMode();
    tuner.setSettings (s);
}

bool TuneProcessor::shareMonoVoice (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const auto silentChannel = [&buffer, numSamples] (int ch) {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (x[i] != 0.0f)
                return false;
        return true;
    };
    const bool first = silentChannel (0);
    if (numChannels < 2)
        return first;
    const bool second = silentChannel (1);
    if (first != second)
        buffer.copyFrom (first ? 0 : 1, 0, buffer, first ? 1 : 0, 0, numSamples);
    return first && second;
}

void TuneProcessor::storeDry (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const int length = dryRing.getNumSamples();
    if (length == 0)
        return;
    const int mask = length - 1;
    const int skip = juce::jmax (0, numSamples - length); // only the newest samples can still be needed

    // Kept only when usable: the bypassed output must not carry broken or subnormal values. Both
    // comparisons fail for NaN, the second for infinities; as a select over plain runs it vectorises.
    const auto keep = [] (const float* from, float* to, int count) noexcept {
        for (int i = 0; i < count; ++i)
        {
            const float v = from[i];
            const float a = std::abs (v);
            to[i] = a >= std::numeric_limits<float>::min() && a <= std::numeric_limits<float>::max() ? v : 0.0f;
        }
    };
    const int start = (dryWrite + skip) & mask;
    const int first = juce::jmin (numSamples - skip, length - start); // up to the ring's end, then from its start
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* in = buffer.getReadPointer (ch) + skip;
        float* ring = dryRing.getWritePointer (ch);
        keep (in, ring + start, first);
        keep (in + first, ring, numSamples - skip - first);
    }
    dryWrite = (dryWrite + (numSamples & mask)) & mask;
}

void TuneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumChannels();
    const int s = buffer.getNumSamples();
    const int length = dryRing.getNumSamples();
    if (n == 0 || length == 0)
        return; // not prepared: no latency is reported yet, so the input passes as it is

    // The block goes through in parts short enough that the ring still holds the input one latency
    // before each part's end; later parts see the host's position moved on by the parts before.
    const int latency = tuner.outputLatency();
    const int mask = length - 1;
    const int partLength = length - latency;
    auto* hostHead = getPlayHead();
    ShiftedPlayHead shifted;
    shifted.host = hostHead;

    for (int o = 0; o < s; o += partLength)
    {
        const int m = juce::jmin (partLength, s - o);
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), n, o, m);
        if (o > 0)
        {
            shifted.offset = o;
            setPlayHead (&shifted);
        }

        const int start = dryWrite;
        processBlock (part, midi); // the engine, capture and timeline go on as usual; the output is replaced
        for (int ch = 0; ch < juce::jmin (n, 2); ++ch)
        {
            const float* ring = dryRing.getReadPointer (ch);
            float* out = part.getWritePointer (ch);
            for (int i = 0; i < m; ++i)
                out[i] = ring[(start + i - latency) & mask];
        }
    }
    setPlayHead (hostHead);
}

//==============================================================================
void TuneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // The store frees a chunk it takes out of memory only once no block can hold its pointer.
    struct InBlock
    {
        vnk::CaptureStore& store;
        explicit InBlock (vnk::CaptureStore& s) noexcept : store (s) { store.enterAudio(); }
        ~InBlock() { store.leaveAudio(); }
    } inBlock { captured.store() };

    const int n = buffer.getNumChannels();
    const int s = buffer.getNumSamples();
    if (n == 0)
        return;
    const int c = juce::jmin (n, 2);
    const bool silent = shareMonoVoice (buffer, c, s);
    storeDry (buffer, c, s);

    deriveSettings();
    tuneTargets.readMidi (midi, s, tuner);

    int64_t pos = -1;
    bool hostRolls = false;
    if (auto* head = getPlayHead())
        if (const auto info = head->getPosition())
        {
            // Notes may not lie past maxPosition (restored ones are clamped there too), so that
            // rescaling them to another rate never overflows; a host playing beyond it is treated
            // like one that is not playing, and one reporting absurd positions like one reporting none.
            const auto t = info->getTimeInSamples();
            const bool usable = t.hasValue() && *t >= -vnk::TuneNote::maxPosition && *t <= vnk::TuneNote::maxPosition;
            pos = hostPosition.next (info->getIsPlaying(), usable, t.orFallback (0), s, silent, tuner.outputLatency());
            if (t.hasValue())
                playheadPosition.exchange (pos >= 0 ? pos : *t);
            if (pos > vnk::TuneNote::maxPosition - s)
                pos = -1;
            // A count-in or pre-roll plays before the timeline's start: negative positions are the host
            // playing too, though nothing is captured there.
            hostRolls = pos >= 0 || hostPosition.preRolling() || (info->getIsPlaying() && usable && *t < 0);
        }

    // Internal playback of the captured performance, only while the host is stopped.
    if (player.startBlock (hostRolls, currentRate()))
    {
        player.render (buffer, n, s);
    }
    else
    {
        if (pos >= 0 && ! hostPosition.preRolling())
            captured.write (buffer, c, s, pos);
        tuner.setTimeline (pos);
        tuner.process (buffer.getArrayOfWritePointers(), c, s);
    }

    if (n >= 3 && ! buffer.hasBeenCleared())
        for (int ch = 2; ch < n; ++ch)
            buffer.clear (ch, 0, s);

    tone.addTo (buffer, n, s, currentRate());
}
