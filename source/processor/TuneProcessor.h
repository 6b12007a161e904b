#pragma once

#include "CaptureStore.h"
#include "DetachableTimer.h"
#include "HostPosition.h"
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
// preview, the saved state, the note map's edit history, and its place in the instance registry.
class TuneProcessor : public juce::AudioProcessor
{
public:
    static constexpr int chunkSamples = vnk::CaptureStore::chunkSamples;
    static constexpr int numChunks = vnk::CaptureStore::numChunks;
    static constexpr int64_t captureLimit = vnk::CaptureStore::limit; // 2^30 samples: 3 h at 48 kHz

    // One entry of the undo or redo history.
    struct MapEdit
    {
        enum Kind : uint8_t
        {
            oneNote,     // one note's settings: `before` and `after`
            severalNotes // a group edit or a change of the map's structure: `mapBefore` and `mapAfter`
        };

        int64_t noteKey = 0; // note edit: the note's id; group edit: groupEditKey; structural edit: 0
        vnk::TuneNote before, after;
        Kind kind = oneNote;
        // severalNotes: only the notes the entry changed, as they were (mapBefore) and as they became
        // (mapAfter), each sorted by id. Undo takes mapAfter's notes out of the map and puts mapBefore's
        // back, redo the reverse, each note found by its id; every other note, such as one captured
        // since, stays.
        std::vector<vnk::TuneNote> mapBefore, mapAfter;
        uint32_t time = 0;
        double rate = 0.0; // the map rate the entry's positions refer to
    };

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

    // [message thread] the only ways the map view changes the note map. Each change is installed under
    // the engine's lock and bumps the map's version, is recorded for undo (repeated changes of one control
    // within 700 ms merge into one entry), clears the redo history and tells the host. editMap runs the
    // transform on a copy outside the lock (again, if the engine changed the map meanwhile).
    using NoteChange = std::function<void (vnk::TuneNote&)>;
    using MapTransform = std::function<bool (std::vector<vnk::TuneNote>&)>; // true: it changed the map
    // Notes are named by their ids; a change cannot change a note's id. An edit that leaves the map as
    // it was records nothing. A transform's new notes (id 0, or a copy of a note after the first with
    // that id) get ids of their own.
    void editNote (int64_t id, const NoteChange& change);
    void editNotes (const std::vector<int64_t>& ids, const NoteChange& change);
    bool editMap (const MapTransform& transform); // true when the map was changed and recorded
    // Undo and redo skip entries that would no longer change the map (their notes gone); true when
    // one changed it.
    bool undo();
    bool redo();

    // Index of the note with id `id`, or -1.
    static int findNote (const std::vector<vnk::TuneNote>& notes, int64_t id) noexcept;
    // Index of the note that split-off note `i` was cut from, or -1: a cut leaves the first part ending
    // exactly where the split-off part starts, so it is the latest earlier-starting note that ends
    // there. A note that was not split, or whose first part has since moved or gone, has none.
    static int cutFrom (const std::vector<vnk::TuneNote>& notes, size_t i) noexcept;

    static constexpr int64_t groupEditKey = -77;
    static constexpr size_t historyLimit = 200;
    static constexpr size_t historyBytes = size_t { 32 } << 20; // the undo history's memory, at most
    static constexpr uint32_t mergeWindowMs = 700;
    // editNotes changes up to this many notes in place under the lock, a larger group on a copy of the map.
    static constexpr size_t directGroupKeys = 512;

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
    // [message thread] What the views, tools and tests read of the note map and ask of the audio
    // thread. Copies are taken under the engine's lock, which callers never take themselves.

    // The whole map, or the notes overlapping the timeline span [from, to), in map order.
    std::vector<vnk::TuneNote> notes() const;
    std::vector<vnk::TuneNote> notesOverlapping (int64_t from, int64_t to) const;
    void notesOverlapping (int64_t from, int64_t to, std::vector<vnk::TuneNote>& into) const; // reuses into's storage
    // Bumped by every change of the map, from either thread: an unchanged value means an unchanged map.
    int mapVersion() const noexcept { return tuner.mapVersion(); }
    // The id of the note starting nearest to `position` and less than 2 samples from it (the first in
    // map order on equal distance), or -1: for hosts' positions, tools and tests, not for edits.
    int64_t noteIdAt (int64_t position) const;
    // The note with id `id`, copied into `out`; false when there is none.
    bool noteById (int64_t id, vnk::TuneNote& out) const;
    // Whether note `id` is a split-off note whose first part is still there to join.
    bool canJoin (int64_t id) const;
    // Notes in the map, and how many of them carry the user's work (edited or split).
    struct MapCounts
    {
        int notes = 0, edited = 0;
    };
    MapCounts mapCounts() const;
    // Installs a whole map the way a restore does: sorted, at most Tuner::maxNotes, no undo entry (the
    // histories are kept). With a rate above 0 the positions are at that rate and are rescaled to the
    // engine's; otherwise they are at the map's current rate.
    void replaceMap (std::vector<vnk::TuneNote> newMap, double rate = 0.0);

    // Curve points [first, first + sung.size()) of the sung and tuned curves; a point covers `step`
    // timeline samples at `rate`, values below 1 mean no pitch.
    struct Curves
    {
        int64_t first = 0;
        int step = 480;
        double rate = 48000.0;
        std::vector<int16_t> sung, tuned;
    };
    Curves curves (int64_t firstPoint, int64_t endPoint) const;
    void curves (int64_t firstPoint, int64_t endPoint, Curves& into) const; // reuses into's storage
    // Installs whole curves from point 0 the way a restore does (cents, below 1 = no pitch; points past
    // the engine's length are dropped, the rest of the curves is cleared).
    void replaceCurves (const std::vector<int16_t>& sung, const std::vector<int16_t>& tuned);

    // The last frames of the live history, oldest first; values of 0 mean no pitch.
    struct Live
    {
        std::array<float, vnk::Tuner::liveSize> sung {}, tuned {}, target {};
    };
    void liveHistory (Live& into) const noexcept;

    // Timeline rate of note positions and curves, and the position now leaving the engine (-1: none).
    double timelineRate() const noexcept { return tuner.geometry().sampleRate; }
    int curveStep() const noexcept { return tuner.geometry().curveStep; }   // timeline samples per curve point
    bool hasCurves() const noexcept { return ! tuner.sungCurve().empty(); } // false until first prepared
    int64_t enginePosition() const noexcept { return tuner.position(); }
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

    // Whether undo (redo) would change the map now.
    bool canUndo() const { return offers().canUndo; }
    bool canRedo() const { return offers().canRedo; }

    //==============================================================================
    // The parameters, as the panel's attachments and the saved state use them. Code reaches one
    // parameter through its handle in vnk::params.
    juce::AudioProcessorValueTreeState& parameterTree() noexcept { return apvts; }
    const juce::AudioProcessorValueTreeState& parameterTree() const noexcept { return apvts; }
    // The engine, read-only: its geometry, settings and curves, and its map through a MapReader.
    const vnk::Tuner& engine() const noexcept { return tuner; }
    // [either thread] An id no note of the map has had, for a note an edit makes.
    int64_t newNoteId() noexcept { return tuner.newNoteId(); }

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
    std::vector<MapEdit> undoStack, redoStack;

    friend struct vnk::ProcessorProbe; // the tests' one look inside

protected:
    // Clock of the edit history (milliseconds); tests replace it to control merging.
    virtual uint32_t editTime() const;

private:
    // The note-preview tone (requestPreview), and the internal playback request (requestPlay,
    // requestStop), read by the audio thread; `playing` says whether internal playback is running.
    vnk::PreviewTone preview;
    std::atomic<int64_t> playFrom { 0 };
    std::atomic<int> playRequestCount { 0 };
    std::atomic<bool> playRequested { false };
    std::atomic<bool> playing { false };

    void pushEdit (MapEdit&& edit, bool trim);
    void tellHostStateChanged();
    size_t mapCopyCapacity() const;
    // Rescales an entry's positions to the map's current rate.
    void followMapRate (MapEdit& edit) const;
    // Builds a new map from a copy of the current one outside the lock and installs it under the lock,
    // unless the engine changed the map meanwhile, in which case it starts again from the new map.
    // `build` returns false to leave the map as it is; it may run more than once.
    bool rebuildMap (const std::function<bool (std::vector<vnk::TuneNote>&)>& build);
    // Undoes (or redoes) a severalNotes entry: takes `out` out of the map and puts `in` back.
    void exchangeNotes (const std::vector<vnk::TuneNote>& out, const std::vector<vnk::TuneNote>& in);
    // Whether undoing (`forward` false) or redoing an entry would change the map now.
    bool applies (const MapEdit& e, bool forward) const;
    // Index of the last entry of `stack` that applies, -1 for none.
    int firstApplicable (const std::vector<MapEdit>& stack, bool forward) const;
    // What canUndo and canRedo answer, worked out again only when the map or a history changed: the
    // view asks every 33 ms, and the answer looks at the map under the lock.
    struct Offers
    {
        int version = -1;
        size_t undos = 0, redos = 0;
        uint64_t stamp = 0;
        bool canUndo = false, canRedo = false;
    };
    const Offers& offers() const;
    mutable Offers offered;
    uint64_t historyStamp = 1; // moved on by every change of a history's entries
    bool step (std::vector<MapEdit>& from, std::vector<MapEdit>& to, bool forward);
    // Gives the notes of `notes` without an id, and each after the first with the same id, new ids.
    void identifyNotes (std::vector<vnk::TuneNote>& notes);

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
