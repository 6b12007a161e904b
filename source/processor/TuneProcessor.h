#pragma once

#include "CaptureStore.h"
#include "DetachableTimer.h"
#include "HostPosition.h"
#include "NoteMap.h"
#include "Parameters.h"
#include "PreviewTone.h"
#include "TuneTargets.h"
#include "engine/Tuner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vnk
{
struct ProcessorProbe;
}

// The object the host talks to: parameters, the audio path with capture, internal playback and note
// preview, the saved state and its place in the instance registry; it owns the note map with its
// edits (NoteMap), the targets (TuneTargets), the preview tone and the capture store.
class TuneProcessor : public juce::AudioProcessor
{
public:
    static constexpr int chunkSamples = vnk::CaptureStore::chunkSamples;
    static constexpr int numChunks = vnk::CaptureStore::numChunks;
    static constexpr int64_t captureLimit = vnk::CaptureStore::limit; // 2^30 samples: 3 h at 48 kHz

    TuneProcessor();
    ~TuneProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    //==============================================================================
    const juce::String getName() const override { return "Olvanto"; }
    // MIDI keys held on the plug-in's input set the targets while they are held.
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }
    // The editor is built by the GUI layer, which installs its builder with setEditorFactory (the
    // plug-in's entry does); a program without the GUI runs the processor headless.
    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;
    using EditorFactory = juce::AudioProcessorEditor* (*) (TuneProcessor&);
    static void setEditorFactory (EditorFactory factory) noexcept;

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
    // The plug-in's own Bypass is the one hosts use, so the VST3 wrapper adds no second one.
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    // [any thread] The latency the plug-in reports, in samples and the rate they count at; before the
    // host prepares it, the latency it will report then: at the rate the host announced, else at 48 kHz.
    std::pair<int, double> expectedLatency() const noexcept;
    // [any thread] Whether Mode is Live, and the latency the engine's output has in that mode.
    bool liveMode() const noexcept;
    int modeLatency() const noexcept;
    // [message thread] Reports the mode's latency to the host when it differs from the one reported.
    void syncLatency();
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    // [message thread] saved state
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // [any thread] registry and naming
    void updateTrackProperties (const TrackProperties&) override;
    juce::String displayName() const;
    // A number no other instance in this process has had, where an address may be reused.
    uint64_t serial() const noexcept { return serialNumber; }

    // Scale membership of a MIDI note number or pitch class for the current key and scale (Custom: its
    // notes), or for a given key (pitch class, 0 = C) and scale (0 major, 1 minor, 2 chromatic).
    bool noteValid (int note) const;
    static bool noteValid (int note, int key, int scale) noexcept;

    //==============================================================================
    // [message thread] Targets: the reference pitch, the allowed notes, scale files and the key found
    // from the notes sung.

    // The pitch classes (0 = C) the automatic decisions may choose now, whatever the scale; with a scale
    // file, those its targets lie nearest to.
    std::array<bool, 12> allowedNotes() const;
    // The reference pitch A4 in Hz, and how far it moves every target, in cents.
    float referenceHz() const noexcept { return targets.referenceHz(); }
    float referenceCents() const noexcept { return targets.referenceCents(); }

    // Loads a scale (.scl text) with an optional keyboard mapping (.kbm text) shown under `name`.
    // Returns an empty string on success, or a message for the user and changes nothing.
    juce::String loadScaleFile (const juce::String& sclText, const juce::String& kbmText = {},
                                const juce::String& name = {});
    void clearScaleFile();
    bool hasScaleFile() const noexcept { return targets.hasScaleFile(); }
    juce::String scaleFileName() const { return targets.scaleFileName(); }

    // Every target pitch (cents on the MIDI scale, A4 = 6900 at 440 Hz) within [loCents, hiCents] that
    // the automatic decisions may choose now, ascending.
    std::vector<float> targetsBetween (float loCents, float hiCents) const;
    // The targets as the controls and the scale file give them now: the grid the audio path hands
    // the engine before every block.
    vnk::TargetGrid targetGrid() const;

    // Estimates Key and Scale (major or minor) from the note map's sung notes, weighted by their
    // lengths, and sets them through the parameters only when sure enough.
    struct KeyGuess
    {
        int key = -1;            // pitch class of the tonic, -1 when there is nothing to go on
        int scale = 0;           // 0 major, 1 minor
        float confidence = 0.0f; // 0...1
        bool applied = false;
        juce::String message; // e.g. "A minor (confidence 82 %), applied"
    };
    KeyGuess findKey();
    static constexpr float minKeyConfidence = 0.5f;

    // [message thread] the processor's 200 ms timer: capture memory ahead of the playhead.
    void timerCallback();

    //==============================================================================
    // The note map with its edits and undo history, as the views, tools and tests read and edit it.
    vnk::NoteMap& noteMap() noexcept { return map; }
    const vnk::NoteMap& noteMap() const noexcept { return map; }
    float correctionNow() const noexcept { return tuner.correctionNow(); }

    // [message thread] Internal playback of the captured performance through the engine while the
    // host is stopped, and the note-preview tone. The audio thread picks the requests up at its next block.
    void requestPlay (int64_t fromSample) noexcept;
    void requestStop() noexcept;
    bool isPlaying() const noexcept { return playing.load() || playRequested.load(); } // running or asked for
    bool playbackRunning() const noexcept { return playing.load(); }                   // the audio thread plays
    void requestPreview (float cents) noexcept;
    void setPreviewEnabled (bool on) noexcept { preview.setEnabled (on); }
    bool isPreviewEnabled() const noexcept { return preview.enabled(); }
    // How many previews have been asked for so far, and the pitch of the last one in cents.
    int previewRequests() const noexcept { return preview.requests(); }
    float previewPitch() const noexcept { return preview.pitch(); }

    //==============================================================================
    // The parameters, as the panel's attachments and the saved state use them. Code reaches one
    // parameter through its handle in vnk::params.
    juce::AudioProcessorValueTreeState& parameterTree() noexcept { return apvts; }
    const juce::AudioProcessorValueTreeState& parameterTree() const noexcept { return apvts; }
    // The engine, read-only: its geometry, settings and curves, and its map through a MapReader.
    const vnk::Tuner& engine() const noexcept { return tuner; }
    // Reads a captured sample (zero where nothing was captured).
    float capturedSample (int64_t timelinePos) const noexcept;
    // Whether the host played past the end of the capture store (nothing past it is kept), or the
    // store could hold no more in memory once its file failed.
    bool timelineFull() const noexcept
    {
        return pastTheStore.load (std::memory_order_relaxed)
               || (! capture.fileWorks() && capture.chunksInMemory() >= vnk::CaptureStore::mostChunks);
    }

private:
    juce::AudioProcessorValueTreeState apvts;
    vnk::Tuner tuner;
    vnk::TuneTargets targets { apvts };

    // Mono capture of the input by timeline position; chunks are made by the timer and the store's own
    // thread, which moves those far from the playhead to a file and back, never by the audio thread.
    vnk::CaptureStore capture;
    int64_t capturedLength = 0;
    std::atomic<int64_t> playheadPosition { 0 };
    // Set when a prepare at another sample rate dropped what had been captured (it no longer plays, and
    // the map is not bound against it); cleared once something is captured again.
    std::atomic<bool> captureDropped { false };

    juce::String trackName;
    vnk::NoteMap map { tuner, [this] { tellHostStateChanged(); } };

    friend struct vnk::ProcessorProbe; // the tests' one look inside

private:
    // The note-preview tone (requestPreview), and the internal playback request (requestPlay,
    // requestStop), read by the audio thread; `playing` says whether internal playback is running.
    vnk::PreviewTone preview;
    std::atomic<int64_t> playFrom { 0 };
    std::atomic<int> playRequestCount { 0 };
    std::atomic<bool> playRequested { false };
    std::atomic<bool> playing { false };

    // Tells the host the state changed, after every edit of the note map.
    void tellHostStateChanged();

    void deriveSettings() noexcept;
    // `bind` false: the run has no material, so the engine sees no timeline (no notes, no curves) while
    // the playhead still moves on.
    void publishTimeline (int64_t pos, bool bind = true) noexcept;
    bool hasMaterial (int64_t timelinePos) const noexcept;
    void renderPlayback (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void engineRun (int numSamples) noexcept;
    void captureInput (const juce::AudioBuffer<float>& buffer, int engineChannels, int numSamples,
                       int64_t pos) noexcept;
    // A voice on one input while the other is digital silence (a mono track that feeds only the first
    // input, as Ardour does with the LV2 build, whose MIDI input keeps it from feeding both) goes to
    // both, so it comes out on both channels. Returns true when the block is digital silence.
    bool shareMonoVoice (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void storeDry (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    double currentRate() const noexcept;

    juce::AudioBuffer<float> workBuffer;
    // Where the host's input lies on its timeline (audio thread; reset by prepare).
    HostPosition hostPosition;

    // Which stretches of `materialBlock` timeline samples hold captured input, one bit each, written by
    // the audio thread (and cleared by prepare); the rate the capture was recorded at, 0 before any.
    static constexpr int materialBlock = 256;
    std::vector<uint64_t> material = std::vector<uint64_t> ((size_t) (captureLimit / materialBlock / 64), 0);
    double captureRate = 0.0;

    // The latest input of channels 0 and 1, at least one latency of it, for the host's bypass.
    juce::AudioBuffer<float> dryRing;
    int dryWrite = 0;

    // Audio-thread state of internal playback.
    bool renderActive = false;
    int64_t heldFor = 0; // samples internal playback has waited for the store to read material back
    std::atomic<bool> pastTheStore { false };
    int64_t renderPos = 0, prerollLeft = 0;
    int lastPlayRequest = 0;

    juce::AudioProcessorParameter* bypassParameter = nullptr;
    std::atomic<float>* pBypass = nullptr;
    std::atomic<float>* pKey = nullptr;
    std::atomic<float>* pScale = nullptr;
    std::atomic<float>* pAmount = nullptr;
    std::atomic<float>* pVib = nullptr;
    std::atomic<float>* pMax = nullptr;
    std::atomic<float>* pKeep = nullptr;
    std::atomic<float>* pSpeed = nullptr;
    std::atomic<float>* pTranspose = nullptr;
    std::atomic<float>* pFormant = nullptr;
    std::atomic<float>* pMix = nullptr;
    std::atomic<float>* pMode = nullptr;

    // The saved state's defaults for parameters a state saved before them lacks.
    void addMissingParameters (juce::XmlElement& xml) const;

    const uint64_t serialNumber;

    // Calls timerCallback every 200 ms; hosts may destroy the processor while a tick is under way.
    vnk::DetachableTimer captureTimer { [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuneProcessor)
};
