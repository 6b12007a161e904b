#pragma once

#include "Correlator.h"
#include "FixedRing.h"
#include "LivePath.h"
#include "TargetGrid.h"
#include "Targets.h"
#include "TuneNote.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace vnk
{

// The pitch engine: analyses one voice every 5 ms, cuts it into notes, binds them to the note map and
// resynthesises the voice at the corrected pitch, one fixed latency after it came in.
//
// Threads: process() and everything it calls run on the audio thread and never allocate once
// prepare() has run. Other threads reach the note map only through a MapReader or MapWriter (the
// engine's spin lock held), and read the rest through the const functions below.
class Tuner
{
public:
    static constexpr int sampleRingSize = 131072;
    static constexpr int sampleRingMask = sampleRingSize - 1;
    static constexpr int frameRingSize = 4096;
    static constexpr int frameRingMask = frameRingSize - 1;
    static constexpr int liveSize = 2048;
    static constexpr int curvePoints = 1125000; // one point per 10 ms, 3 hours and 7.5 minutes
    static constexpr int maxNotes = 8000;
    static constexpr int reservedNotes = 8192;
    static constexpr int maxSplitMarks = 512;
    static constexpr int maxSegValues = 600;
    static constexpr int64_t noTimeline = std::numeric_limits<int64_t>::min();
    static constexpr int centreFrames = 88;         // 440 ms: the window of a note's centre
    static constexpr float maxCorrection = 1200.0f; // cents: the largest shift of the voice

    // How many frames behind the newest frame k each stage works, so that it can look ahead at frames
    // the stages before it have finished.
    static constexpr int octaveFixDelay = 10; // octave fix against the detected pitch of +-10 frames
    static constexpr int outlierDelay = 17;   // outliers against the octave-fixed pitch of +-6 frames
    static constexpr int islandDelay = 24;    // short islands, up to 6 frames ahead: pitchKept is final here
    static constexpr int medianDelay = 39;    // median of +-15 frames of kept pitch, then segmentation
    // A decision is doubtful when the pitch judged is within this many cents of halfway between two
    // allowed notes.
    static constexpr float doubtCents = 4.0f;
    static constexpr int correctionDelay = 114; // note decisions, map binding and the raw correction
    static constexpr int smoothingDelay = 128;  // the final correction, smoothed over +-14 frames of it
    // Pitch marks go up to the middle of the frame before the last one with final pitch; grains up to
    // where the final correction, read ahead of a voiced grain and interpolated, is known; the output
    // is read one frame behind the grains.
    static constexpr int markDelay = islandDelay + 1;
    static constexpr int grainDelay = 131;
    static constexpr int latencyFrames = grainDelay + 1;

    // One run of voiced frames treated as one note.
    struct Seg
    {
        int64_t start = 0;
        int64_t end = -1;                                       // exclusive; -1 while open
        float target = std::numeric_limits<float>::quiet_NaN(); // NaN: leave uncorrected
        bool decided = false;
        bool keep = false;
        bool between = false;  // left uncorrected as the way from one note to the next (short, a transition, a glide)
        bool doubtful = false; // the automatic decision was a close call
        float fine = 0.0f;
        float vibrato = 1.0f;
        float centering = 1.0f;
        float wholeDev = 0.0f;
        float sungFull = 0.0f;
        int64_t wholeDevEnd = -1;
        bool manual = false;
        bool captured = false;
        int64_t noteId = 0; // the map note it is bound to, 0 for none
        int64_t time = -1;  // timeline position of the first frame; -1 without a timeline
    };

    static constexpr float defaultSpeed = 145.0f;
    static constexpr float maxSpeed = 400.0f;

    // The settings the audio path hands in before every block: the targets, and how far and how the
    // voice is moved towards them.
    struct Settings
    {
        TargetGrid targets;
        float amount = 1.0f;      // correction strength, 0...1
        float vibratoKeep = 1.0f; // share of the singer's vibrato kept, 0...1
        float maxShift = 100.0f;  // cents: the largest automatic correction
        bool keepOutside = false; // notes clearly outside the scale are left as sung
        // The sound controls. Speed: how long (ms) the correction takes to move to a new target and how
        // fast it follows a note; at defaultSpeed the correction is exactly the one described above, at
        // 0 the voice steps from target to target and holds each note flat. Transpose: semitones added
        // to every sung frame after the note decisions. Formant: semitones by which the spectral
        // envelope moves, independently of the pitch. Mix: the share of the tuned voice, the rest is
        // the input one latency late.
        float speed = defaultSpeed;
        float transpose = 0.0f;
        float formant = 0.0f;
        float mix = 1.0f;
        // Mode Live: the low-latency path, which decides each note as it starts (LivePath.h). A change
        // crosses over from one path's output to the other's within 20 ms.
        bool live = false;
    };

    // The sizes prepare() computed for the sample rate: what readers outside the engine need of it.
    struct Geometry
    {
        double sampleRate;
        int curveStep; // timeline samples per curve point
        int hop, frameSize, fftOrder, minLag, maxLag, corrLength;
        int latency; // samples from a sample's arrival to its corrected copy's departure
        // The pitch detector's own sizes: it analyses every `decimation`-th sample of the low-passed
        // input (1 below 88.2 kHz, above it down to 22.05...44.1 kHz), in frames of detectFrame samples,
        // lags up to detectMaxLag of them.
        int decimation, detectFrame, detectMinLag, detectMaxLag, detectWidth;
    };

    Tuner();

    //==============================================================================
    // [message thread, or the audio thread's prepare] sizes everything for a sample rate, then resets.
    void prepare (double newSampleRate);

    // [any thread] The rate prepare() runs at for a rate a host gives, and the latency it then has.
    static double usableRate (double sampleRate) noexcept;
    static int latencyFor (double sampleRate) noexcept;
    // The live path's latency at a rate (about 15 ms), and the latency the output has in the mode set now.
    static int liveLatencyFor (double sampleRate) noexcept;
    int liveLatency() const noexcept { return live.latency; }
    int outputLatency() const noexcept { return settings.live ? live.latency : latency; }

    // [audio thread] back to the starting point of analysis and synthesis; keeps the map and curves.
    void reset() noexcept;

    // [audio thread] replaces the channels in place by the corrected voice, `outputLatency()` samples later.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // [audio thread, before process] the settings of the coming block(s).
    void setSettings (const Settings& s) noexcept { settings = s; }
    const Settings& currentSettings() const noexcept { return settings; }

    // [audio thread, before process] where the coming input lies on the host's timeline (-1: nowhere);
    // `bind` false keeps the engine off the timeline (no notes, no curves) while the position moves on.
    void setTimeline (int64_t inputPosition, bool bind = true) noexcept;

    // [audio thread, before process] the changes of the held MIDI keys within the coming engine calls,
    // by sample offset from the first of them.
    static constexpr int maxHeldChanges = 256;
    void setHeldChanges (const HeldChange* changes, int count) noexcept;

    // A note position multiplied by `ratio` to the nearest sample, kept within 0...TuneNote::maxPosition.
    static int64_t rescalePosition (int64_t position, double ratio) noexcept;

    int32_t settingsHash() const noexcept;

    static float med (std::vector<float>& v) noexcept;

    // The lag chosen from the cumulative mean normalised difference d[0...hi]: the first dip within
    // 0.05 of the smallest value over lo...hi (lo >= 1), into `best`, refined by a parabola through
    // its neighbours and never moved past them.
    static double chooseLag (const float* d, int lo, int hi, int& best) noexcept;

    //==============================================================================
    // [any thread] What readers see of the engine.
    Geometry geometry() const noexcept
    {
        return { sampleRate, curveStep, hop,        frameSize,   fftOrder,     minLag,       maxLag,
                 corrLength, latency,   decimation, detectFrame, detectMinLag, detectMaxLag, detectWidth };
    }
    // Timeline sample now leaving the engine's output; -1 while there is no timeline.
    int64_t position() const noexcept { return outputPosition.load (std::memory_order_relaxed); }
    // The latest final correction, in cents.
    float correctionNow() const noexcept { return correctionOut.load (std::memory_order_relaxed); }
    // Bumped by every change of the map, from either thread: an unchanged value means an unchanged map.
    int mapVersion() const noexcept { return mapChanges.load(); }
    // The sample rate the map's positions refer to; 0 before it is known.
    double mapRate() const noexcept { return notesRate; }

    // The live history, oldest entry first, into arrays of liveSize values each (0: no pitch). An entry
    // being overwritten meanwhile may show its new value: readers tolerate one stale or new frame.
    void copyLive (float* sung, float* tuned, float* target) const noexcept;

    // The sung and tuned curves, one point per curveStep timeline samples (cents, 0: no pitch), written
    // by the audio thread while others read them: read points with loadPoint. Empty until prepared or
    // restored.
    const std::vector<int16_t>& sungCurve() const noexcept { return curveSung; }
    const std::vector<int16_t>& tunedCurve() const noexcept { return curveTuned; }
    // [message thread] Makes the curves (zeros) if there are none yet, then sets point i of both.
    void ensureCurves();
    void setCurvePoint (size_t i, int16_t sung, int16_t tuned) noexcept;
    // [any thread] Bumped by every setCurvePoint: with the map's version and the position unchanged,
    // an unchanged value means unchanged curves.
    uint32_t curveEdits() const noexcept { return curveWrites.load (std::memory_order_relaxed); }
    // Each point is an independent 16-bit value; relaxed atomic access keeps every point whole.
    static int16_t loadPoint (const int16_t& p) noexcept { return __atomic_load_n (&p, __ATOMIC_RELAXED); }
    static void storePoint (int16_t& p, int16_t v) noexcept { __atomic_store_n (&p, v, __ATOMIC_RELAXED); }
    // [either thread] A note id no note of this map has had: ids are never reused.
    int64_t newNoteId() noexcept { return nextNoteId.fetch_add (1); }
    // [either thread] Ids given out from now on are above `id`.
    void idsAbove (int64_t id) noexcept
    {
        int64_t next = nextNoteId.load();
        while (next <= id && ! nextNoteId.compare_exchange_weak (next, id + 1))
        {}
    }

    //==============================================================================
    // [either thread] The note map, held under the engine's spin lock while one of these lives. The
    // audio thread waits for it, so hold it only to copy, edit or swap the map.
    class MapReader
    {
    public:
        explicit MapReader (const Tuner& t) noexcept : tuner (t), hold (t.lock) {}
        const std::vector<TuneNote>& notes() const noexcept { return tuner.map; }
        int version() const noexcept { return tuner.mapChanges.load(); }

    private:
        const Tuner& tuner;
        const juce::SpinLock::ScopedLockType hold;
    };

    // A writer calls changed() after changing the notes, so every reader (and the audio thread's split
    // marks) sees the map's version move.
    class MapWriter
    {
    public:
        explicit MapWriter (Tuner& t) noexcept : tuner (t), hold (t.lock) {}
        std::vector<TuneNote>& notes() noexcept { return tuner.map; }
        int version() const noexcept { return tuner.mapChanges.load(); }
        void changed() noexcept { tuner.mapChanges.fetch_add (1); }
        // The notes' positions are at `rate`: they are rescaled to the engine's rate once it is prepared.
        void setRate (double rate) noexcept
        {
            tuner.notesRate = rate;
            tuner.syncMapRate();
        }

    private:
        Tuner& tuner;
        const juce::SpinLock::ScopedLockType hold;
    };

private:
    // Note map and curves, shared with the message thread (see MapReader and MapWriter).
    juce::SpinLock lock;
    std::vector<TuneNote> map;
    std::atomic<int> mapChanges { 0 };
    std::atomic<uint32_t> curveWrites { 0 };
    double notesRate = 0.0;
    bool prepared = false;
    double sampleRate = 48000.0;
    int curveStep = 480;
    std::vector<int16_t> curveSung, curveTuned;
    std::atomic<int64_t> outputPosition { -1 };

    // [either thread, under lock] rescales note positions when the sample rate differs from the map's.
    void syncMapRate() noexcept;

    Settings settings;

    // MIDI keys: the changes of the held set within the coming engine calls, and the set held now.
    std::array<HeldChange, maxHeldChanges> heldChanges {};
    int heldChangeCount = 0;
    KeySet heldNow; // the keys held at the current sample

    // Published to the editor. The live history holds one entry per frame (0: no pitch), written with
    // atomic stores; `liveIndex` is the entry the next frame writes, stored after that frame's values.
    std::atomic<float> correctionOut { 0.0f };
    std::array<std::atomic<float>, liveSize> liveSung {}, liveTuned {}, liveTarget {};
    std::atomic<int> liveIndex { 0 };

    // Geometry, computed by prepare().
    int hop = 240, frameSize = 2048, fftOrder = 12, minLag = 60, maxLag = 685, corrLength = 1363, latency = 0;
    // The detector's geometry at its analysis rate, sampleRate / decimation (the same as above at 1).
    int decimation = 1, detectFrame = 2048, detectMinLag = 60, detectMaxLag = 685, detectWidth = 1363;
    double minPeriod = 40.0, maxPeriod = 800.0; // pitch-mark periods in samples: 1200 Hz ... 60 Hz
    int maxGrain = 4000;                        // mark intervals beyond this form no grain

    // Timeline (setTimeline): host timeline sample minus writePos, or noTimeline.
    int64_t timelineOffset = noTimeline;
    int64_t lastApplied = -1;

    // Engine sample counter since the last reset.
    int64_t writePos = 0;
    int64_t frameIndex = -1;

    std::atomic<int64_t> nextNoteId { 1 }; // see newNoteId

    // Input filters: two DC blockers at 60 Hz, then two one-pole low-passes at 800 Hz.
    struct InputFilters
    {
        float in = 0.0f, dc1 = 0.0f, dc1Prev = 0.0f, dc2 = 0.0f, lp1 = 0.0f, lp2 = 0.0f;

        // One sample x through the four, with the blockers' and the low-passes' coefficients.
        float step (float x, float dc, float lp) noexcept
        {
            dc1 = dc * dc1 + (x - in);
            in = x;
            dc2 = dc * dc2 + (dc1 - dc1Prev);
            dc1Prev = dc1;
            lp1 += lp * (dc2 - lp1);
            lp2 += lp * (lp1 - lp2);
            if (! std::isfinite (lp2))
                *this = {}; // overflow from absurd levels: start the filters afresh
            return lp2;
        }
    };
    void inputStep (float* const* channels, int numChannels, int m) noexcept; // one input sample into the rings
    void inputSample (float* const* channels, int numChannels, int m, InputFilters& f) noexcept;
    void runFrame() noexcept;
    void analysisStages (int64_t k) noexcept;    // pitch detection of frame k and the stages behind it
    void resynthesisStages (int64_t k) noexcept; // pitch marks and grains as far as frame k allows
    void outputStep (float* const* channels, int numChannels, int m) noexcept;
    void outputSample (float* const* channels, int numChannels, int m) noexcept;
    void outputAt (float* const* channels, int numChannels, int m, int64_t o) noexcept; // from output position o
    // The studio path's passes over a run of n samples from m: input into the rings (and the filters
    // through filterRun), and output.
    void inputRun (float* const* channels, int numChannels, int m, int n) noexcept;
    static void filterRun (const float* x, float* to, int n, InputFilters& state, float dc, float lp) noexcept;
    void outputRun (float* const* channels, int numChannels, int m, int n) noexcept;
    void refreshSplitMarks() noexcept;

    // Pitch analysis (Analysis.cpp): detection of frame k, then the cleaning stages of frame c.
    void detectPitch (int64_t k) noexcept;
    void prepareDetector();        // the detector's geometry, correlator and (above 88.2 kHz) its low-pass
    void decimateInput() noexcept; // the low-passed, decimated input up to the newest sample
    void lowFilterRun (float* y, int n) noexcept;              // the input filters at the decimated rate, in place
    double refinePeriod (int64_t g, double estimate) noexcept; // a decimated frame's period at full rate
    // len samples of a sample ring from sample `first` on into `to` (silence before sample 0).
    // The ring's size is a power of two.
    static void copyFromRing (const std::vector<float>& ring, int64_t first, int len, float* to) noexcept;
    // Samples first ... first + len of a ring in one piece: in the ring itself, or copied into work.
    static const float* readRing (const std::vector<float>& ring, int64_t first, int len, float* work) noexcept;
    void octaveFix (int64_t c) noexcept;
    void stageOutlier (int64_t c) noexcept;
    void removeIsland (int64_t c) noexcept;
    void smoothPitch (int64_t c) noexcept;

    // Pitch marks and grain synthesis (Synthesis.cpp).
    void addMark (int64_t p) noexcept;
    void placeMarks (int64_t k) noexcept;
    void synthesiseGrains (int64_t k) noexcept;
    int64_t nearestFrame (int64_t s) const noexcept;     // the frame whose centre is nearest sample s
    bool voicedAt (int64_t s, int64_t k) const noexcept; // pitchKept final and voiced at that frame
    double periodOf (float cents) const noexcept;        // in samples, clamped to minPeriod...maxPeriod
    int bestMarkOffset (int64_t t, int half, int lo, int hi) noexcept;
    // Above 88.2 kHz the studio marks are found on the filtered decimated input (lowFiltered): the best
    // offset as above, and the position of the highest peak in [from, to).
    int decimatedMarkOffset (int64_t t, int half, int lo, int hi) noexcept;
    int64_t decimatedPeak (int64_t from, int64_t to) noexcept;
    // The live path's marks need `filtered` at full rate, which the studio path leaves alone above
    // 88.2 kHz: the filters run again over the latest input before the live path starts.
    void refilterRecent() noexcept;
    // Adds the grain of mark c (sides `left` and `right`) around output sample q, scaled in time for Formant.
    void addScaledGrain (int64_t c, int64_t left, int64_t right, int64_t q, float g, int64_t firstWritable) noexcept;
    // cos (pi / length * j) for j < length (1 <= length <= maxGrain): the Hann half-window of a grain side.
    const float* grainCosines (int64_t length) noexcept;

    // Frame stages. Each works a fixed number of frames behind the newest one so it can look ahead.
    // Segmentation: called by the median-smoothing stage for frame c with its smoothed pitch.
    void segmentVoiced (int64_t c, float pitch) noexcept;
    void segmentUnvoiced (int64_t c) noexcept;
    void segmentValuesClear() noexcept;
    void segmentValuesPush (float v) noexcept;
    float segmentValuesMedian() const noexcept;
    // Note decision, map binding, note capture and the per-frame correction of frame n.
    void correctionStage (int64_t n) noexcept;
    // Correction smoothing, curves and live history of frame z.
    void smoothingStage (int64_t z) noexcept;
    // One frame's entry of the live history (0: no pitch).
    void publishLive (float sung, float tuned, float target) noexcept;
    // The final correction of frame z at a Speed other than the default (before Transpose and the
    // octave limit); `voiced` and `sung` are frame z's.
    float speedCorrection (int64_t z, bool voiced, float sung) noexcept;
    // The live path's share of the way to a new centre correction per frame at a Speed.
    static float glideStep (float speed) noexcept;
    // The kernels of the correction's glide for the current Speed: `glideTaps` frames from z - glideBehind.
    void updateGlide() noexcept;

    // Notes (Segmentation.cpp, Decisions.cpp, MapBinding.cpp): the segment holding frame n (index into
    // `segs`, -1 for none), the automatic target of a segment, its binding to the map, and the write-back
    // of a finished note. `now` is the newest frame whose smoothed pitch is known.
    int findSegment (int64_t n) const noexcept;
    void decideAuto (Seg& seg, int64_t now) noexcept;
    void applyMap (Seg& seg, int64_t now) noexcept;
    void captureNote (Seg& seg, int64_t k) noexcept;
    // Median of the voiced pitchKept values of frames [from, to) minus `offset`, into *result; false when none.
    bool keptMedian (int64_t from, int64_t to, float offset, float& result) noexcept;
    // The same, each frame weighted by a Hann window over [from, to) (at most centreFrames frames).
    bool weightedKeptMedian (int64_t from, int64_t to, float offset, float& result) noexcept;
    void sortWeighted (int count) noexcept;
    // The weight of frame i of a Hann window over `length` frames.
    float hannWeight (int64_t i, int64_t length) noexcept;

    // The held keys of each frame, and the progress through heldChanges.
    std::array<KeySet, frameRingSize> heldByFrame {};
    int heldChangeNext = 0;
    int64_t heldChangeSample = 0;
    void applyHeldChanges (int m) noexcept;
    // The nearest held key to `x`, into `o`; false when none.
    bool nearestHeldKey (int64_t from, int64_t to, float x, float& o) const noexcept;

    // The live path (LiveDecision.cpp, LiveSynthesis.cpp).
    LivePath live;
    bool studioIdle = false; // the studio grains wait while only the live path is heard
    void liveStart() noexcept;
    void liveFrame (int64_t k) noexcept;
    float liveGuard (float raw) noexcept;
    void liveLookupNote (int64_t t) noexcept;
    void liveDecide (int64_t k, float x) noexcept;
    bool liveNearest (int64_t k, float x, float& o, bool& fromKeys) const noexcept;
    void liveCorrection (float x) noexcept;
    void liveMarks() noexcept;
    bool liveLayGrain (int64_t o) noexcept;
    void liveScaledGrain (double exact, int right, int rise, int64_t centre, double q, int64_t o, double fr) noexcept;
    void liveOutputStep (float* const* channels, int numChannels, int m) noexcept;
    void studioResume() noexcept;
    KeySet liveKeys;
    int32_t liveHash = 0;

    // Analysis work storage.
    std::unique_ptr<Correlator> correlator; // r(tau) of the frame, lag by lag
    std::vector<float> frameBuf;
    std::vector<float> cmndf;
    std::vector<double> diffs, diffSums; // d(tau) and its running sum, for the normalisation in one pass
    // Above 88.2 kHz: the anti-alias low-pass (odd length, symmetric), the input low-passed and kept
    // every `decimation`-th sample (ring indexed by sample / decimation & lowMask), the next such sample
    // to compute, and its work storage (a contiguous copy of the input read, split into phases, the outputs).
    std::vector<float> lowTaps, lowRing, lowWork, lowSplit, lowOut;
    int lowMask = 0;
    // The same low-passed, decimated input through the input filters (at the decimated rate), for the
    // studio marks: sample j lies at input sample decimation * j - lowDelay (the low-pass's centre).
    std::vector<float> lowFiltered;
    int lowFilteredMask = 0, lowDelay = 0;
    float dcLow = 0.99f, lpLow = 0.1f;
    int64_t lowNext = 0;
    std::vector<float> scratch;
    std::vector<float> segValues; // the open segment's latest values, oldest first
    std::vector<float> segSorted; // the same values in ascending order, for their running median
    std::array<std::pair<float, float>, centreFrames> weighted {}; // value and weight
    // The values and weights of the latest weightedKeptMedian() in the order gathered, and its result:
    // a window that has not changed (a note's ends, where it stops sliding) is not sorted again.
    std::array<std::pair<float, float>, centreFrames> lastWeighted {};
    int lastWeightedCount = 0;
    float lastWeightedResult = 0.0f;
    // The frame of each gathered pair, and the frames of the latest window in the order of their values:
    // the next window, one frame on, starts from that order and is nearly sorted already.
    std::array<int64_t, centreFrames> weightedFrame {};
    std::array<int64_t, centreFrames> sortedFrames {};
    int sortedCount = 0;
    std::array<float, centreFrames> centreWindow {}; // the latest Hann window's weights
    int64_t centreWindowLength = -1;                 // and its length
    std::vector<float> markWork;                     // contiguous copy of `filtered` for the mark search
    std::vector<float> markCoarse;  // every (decimation / 2)-th sample of it, for the live path's coarse search
    std::vector<double> markScores; // the scores of the offsets tried by decimatedMarkOffset

    // Sample rings indexed by engine sample & ringMask (131072 long, longer at the highest rates).
    int ringSize = sampleRingSize, ringMask = sampleRingMask;
    std::vector<float> inL, inR, outL, outR, mono, filtered;

    float dcCoef = 0.99f, lpCoef = 0.1f;   // the input filters' coefficients
    InputFilters inputFilters, lowFilters; // at full rate and at the decimated rate
    float level = 0.0f;
    float period = 200.0f;

    // Frame rings indexed by frame & frameRingMask.
    template <typename T>
    using FrameRing = std::array<T, frameRingSize>;
    FrameRing<float> pitchRaw {}, pitchOct {}, pitchClean {}, pitchKept {}, pitchSmooth {}, targetTrack {};
    FrameRing<float> corrRaw {}, corrFinal {}, vibTerm {};
    // Per frame, for Speeds other than the default: the note's centre deviation from its target, the
    // share of the fast deviation removed, and the share the note's own vibrato factor removes.
    FrameRing<float> devTrack {}, removeShare {}, factorShare {};

    // The glide of the current Speed: a Hann window over `glideTaps` frames for the centre correction
    // and a flat one for the target, both from glideBehind frames before the frame to the rest after
    // (at most smoothingDelay - correctionDelay: the frames whose correction is known).
    static constexpr int maxGlideTaps = (int) (maxSpeed / 5.0f) + 1;
    std::array<float, maxGlideTaps> glideHann {};
    int glideTaps = 0, glideBehind = 0;
    float glideSpeed = -1.0f;
    // Mix as it moves to the setting, per output sample; the formant ratio of the grains being laid.
    float mixNow = 1.0f, mixStep = 0.001f;
    double formantRatio = 1.0;
    FrameRing<int64_t> frameTime {};

    // Segmentation state.
    std::vector<int64_t> splitMarks;
    int splitVersion = -1;
    FixedRing<Seg, 512> segs;
    bool segOpen = false;
    int deviateCount = 0;
    float detune = 0.0f;

    // Pitch marks and synthesis state.
    FixedRing<int64_t, 4096> marks;
    int64_t marksBase = 0, markCursor = 0, lastMark = 0;
    bool tracking = false, synthStarted = false;
    double synthPos = 0.0;
    int64_t synthMark = 1;
    // The half-windows of the latest grain sides: a grain's right side is the next one's left, and a
    // steady voice repeats its periods, so a few tables spare almost every cosine (a dozen, so that a
    // vibrato's periods, which span twice as many lengths at twice the rate, still mostly find theirs).
    struct CosineTable
    {
        int64_t length = -1;
        uint64_t used = 0;
        std::vector<float> values;
    };
    std::array<CosineTable, 12> grainCos;
    uint64_t grainCosClock = 0;

    friend struct TunerProbe; // test access to the engine's private stages
};

} // namespace vnk
