#pragma once

#include "DetachableTimer.h"
#include "engine/Tuner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// The object the host talks to: parameters, the audio path with capture, internal playback and note
// preview, the saved state, the note map's edit history, and its place in the instance registry.
class TuneProcessor : public juce::AudioProcessor
{
public:
    static constexpr int chunkSamples = 524288;
    static constexpr int numChunks = 256;
    static constexpr int64_t captureLimit = (int64_t) chunkSamples * numChunks; // 2^27 samples

    // One entry of the undo or redo history.
    struct MapEdit
    {
        int64_t noteKey = 0;          // note edit: the note's start; group edit: -77; structural edit: 0
        vnk::TuneNote before, after;
        uint8_t kind = 0;             // 0 one note's settings, 1 several notes
        // kind 1: only the notes the entry changed, as they were (mapBefore) and as they became
        // (mapAfter), each sorted by start. Undo takes mapAfter's notes out of the map and puts
        // mapBefore's back, redo the reverse; every other note, such as one captured since, stays.
        std::vector<vnk::TuneNote> mapBefore, mapAfter;
        uint32_t time = 0;
        double rate = 0.0;            // the map rate the entry's positions refer to
    };

    TuneProcessor();
    ~TuneProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    //==============================================================================
    const juce::String getName() const override { return "Olvanto"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // [message thread] audio path
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    // [audio thread]
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    // [audio thread] the host's own bypass: the input comes out one reported latency later, so the
    // host's delay compensation still holds, while the engine keeps listening as in processBlock.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.6; }
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    // [message thread] saved state
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // [message thread] the only ways the map view changes the note map. Each change is installed under
    // tuner.lock and bumps tuner.mapVersion, is recorded for undo (repeated changes of one control
    // within 700 ms merge into one entry), clears the redo history and tells the host. editMap runs the
    // transform on a copy outside the lock (again, if the engine changed the map meanwhile).
    using NoteChange = std::function<void (vnk::TuneNote&)>;
    using MapTransform = std::function<bool (std::vector<vnk::TuneNote>&)>; // true: it changed the map
    void editNote (int64_t noteKey, const NoteChange& change);
    void editNotes (const std::vector<int64_t>& noteKeys, const NoteChange& change);
    bool editMap (const MapTransform& transform); // true when the map was changed and recorded
    void undo();
    void redo();

    // Index of the note whose start is nearest to `key` and less than 2 samples away, or -1.
    static int findNote (const std::vector<vnk::TuneNote>& notes, int64_t key) noexcept;

    static constexpr int64_t groupEditKey = -77;
    static constexpr size_t historyLimit = 200;
    static constexpr size_t historyBytes = size_t { 32 } << 20; // the undo history's memory, at most
    static constexpr uint32_t mergeWindowMs = 700;

    // [any thread] registry and naming
    void updateTrackProperties (const TrackProperties&) override;
    juce::String displayName() const;

    // Scale membership of a MIDI note number or pitch class for the current key and scale.
    bool noteValid (int note) const;

    // [message thread] the processor's 200 ms timer: capture memory ahead of the playhead.
    void timerCallback();

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;
    vnk::Tuner tuner;

    // Note-preview request from the map view.
    std::atomic<float> previewCents { 0.0f };
    std::atomic<int> previewCount { 0 };
    std::atomic<bool> previewEnabled { true };

    // Mono capture of the input by timeline position; chunks are made by the timer, never the audio thread.
    std::array<std::atomic<int16_t*>, numChunks> capture {};
    int64_t capturedLength = 0;
    std::atomic<int64_t> playheadPosition { 0 };
    // Set when a prepare at another sample rate dropped what had been captured (it no longer plays, and
    // the map is not bound against it); cleared once something is captured again.
    std::atomic<bool> captureDropped { false };

    // Internal playback request from the map view, and whether it is running.
    std::atomic<int64_t> playFrom { 0 };
    std::atomic<int> playRequestCount { 0 };
    std::atomic<bool> playRequested { false };
    std::atomic<bool> playing { false };

    juce::String trackName;
    std::vector<MapEdit> undoStack, redoStack;

    // Reads a captured sample (zero where nothing was captured).
    float capturedSample (int64_t timelinePos) const noexcept;

protected:
    // Clock of the edit history (milliseconds); tests replace it to control merging.
    virtual uint32_t editTime() const;

private:
    void pushEdit (MapEdit&& edit, bool trim);
    void tellHostStateChanged();
    size_t mapCopyCapacity();
    // Rescales an entry's positions to the map's current rate.
    void followMapRate (MapEdit& edit) const;
    // Builds a new map from a copy of the current one outside the lock and installs it under the lock,
    // unless the engine changed the map meanwhile, in which case it starts again from the new map.
    // `build` returns false to leave the map as it is; it may run more than once.
    bool replaceMap (const std::function<bool (std::vector<vnk::TuneNote>&)>& build);
    // Undoes (or redoes) a kind 1 entry: takes `out` out of the map and puts `in` back.
    void exchangeNotes (const std::vector<vnk::TuneNote>& out, const std::vector<vnk::TuneNote>& in);

    void deriveSettings() noexcept;
    // `bind` false: the run has no material, so the engine sees no timeline (no notes, no curves) while
    // the playhead still moves on.
    void publishTimeline (int64_t pos, bool bind = true) noexcept;
    bool hasMaterial (int64_t timelinePos) const noexcept;
    void renderPlayback (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void engineRun (int numSamples) noexcept;
    void captureInput (const juce::AudioBuffer<float>& buffer, int engineChannels, int numSamples, int64_t pos) noexcept;
    void addPreviewTone (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void storeDry (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    double currentRate() const noexcept;

    juce::AudioBuffer<float> workBuffer;

    // Which stretches of `materialBlock` timeline samples hold captured input, one bit each, written by
    // the audio thread (and cleared by prepare); the rate the capture was recorded at, 0 before any.
    static constexpr int materialBlock = 256;
    std::vector<uint64_t> material = std::vector<uint64_t> ((size_t) (captureLimit / materialBlock / 64), 0);
    double captureRate = 0.0;

    // The latest input of channels 0 and 1, at least one latency of it, for the host's bypass.
    juce::AudioBuffer<float> dryRing;
    int dryWrite = 0;

    // Audio-thread state of internal playback and of the preview tone.
    bool renderActive = false;
    int64_t renderPos = 0, prerollLeft = 0;
    int lastPlayRequest = 0, lastPreviewCount = 0;
    int toneLeft = 0;
    double toneStep = 0.0, tonePhase = 0.0;
    float toneEnv = 0.0f, toneRise = 0.0f;

    std::atomic<float>* pBypass = nullptr;
    std::atomic<float>* pKey = nullptr;
    std::atomic<float>* pScale = nullptr;
    std::atomic<float>* pAmount = nullptr;
    std::atomic<float>* pVib = nullptr;
    std::atomic<float>* pMax = nullptr;
    std::atomic<float>* pKeep = nullptr;

    // Calls timerCallback every 200 ms; hosts may destroy the processor while a tick is under way.
    vnk::DetachableTimer captureTimer { [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuneProcessor)
};
