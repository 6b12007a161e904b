#pragma once

#include "engine/Tuner.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace vnk
{

// Test access to the engine's private state and stages, so a stage can be driven on hand-written rings
// without the stages before it.
struct TunerProbe
{
    using Seg = Tuner::Seg;

    static size_t at (int64_t f) { return (size_t) (f & Tuner::frameRingMask); }
    static size_t sampleAt (const Tuner& t, int64_t s) { return (size_t) (s & t.ringMask); }

    // Frame rings, by frame index.
    static float& pitchRaw (Tuner& t, int64_t f) { return t.pitchRaw[at (f)]; }
    static float& pitchOct (Tuner& t, int64_t f) { return t.pitchOct[at (f)]; }
    static float& pitchClean (Tuner& t, int64_t f) { return t.pitchClean[at (f)]; }
    static float& pitchKept (Tuner& t, int64_t f) { return t.pitchKept[at (f)]; }
    static float& pitchSmooth (Tuner& t, int64_t f) { return t.pitchSmooth[at (f)]; }
    static float& targetTrack (Tuner& t, int64_t f) { return t.targetTrack[at (f)]; }
    static float& corrRaw (Tuner& t, int64_t f) { return t.corrRaw[at (f)]; }
    static float& corrFinal (Tuner& t, int64_t f) { return t.corrFinal[at (f)]; }
    static float& vibTerm (Tuner& t, int64_t f) { return t.vibTerm[at (f)]; }
    static int64_t& frameTime (Tuner& t, int64_t f) { return t.frameTime[at (f)]; }

    // Sample rings, by engine sample.
    static float& inL (Tuner& t, int64_t s) { return t.inL[sampleAt (t, s)]; }
    static float& inR (Tuner& t, int64_t s) { return t.inR[sampleAt (t, s)]; }
    static float& outL (Tuner& t, int64_t s) { return t.outL[sampleAt (t, s)]; }
    static float& outR (Tuner& t, int64_t s) { return t.outR[sampleAt (t, s)]; }
    static float filtered (const Tuner& t, int64_t s) { return t.filtered[sampleAt (t, s)]; }

    static float level (const Tuner& t) { return t.level; }
    static int64_t& frameIndex (Tuner& t) { return t.frameIndex; }
    static int64_t& lastApplied (Tuner& t) { return t.lastApplied; }
    // The live history's next entry, and entry i of each of its rings.
    // Curves of `points` points instead of the full length, for runs that save thousands of states.
    static void shortenCurves (Tuner& t, size_t points)
    {
        t.curveSung.assign (points, 0);
        t.curveTuned.assign (points, 0);
    }
    // Writes curve point i as the audio thread does while it plays (counted as no edit).
    static void writePoint (Tuner& t, size_t i, int16_t sung, int16_t tuned)
    {
        Tuner::storePoint (t.curveSung[i], sung);
        Tuner::storePoint (t.curveTuned[i], tuned);
    }
    // Publishes a correction as the smoothing stage does, for views and benchmarks without a voice.
    static void setCorrectionNow (Tuner& t, float cents) { t.correctionOut.store (cents); }
    static int liveIndex (const Tuner& t) { return t.liveIndex.load(); }
    static float liveSung (const Tuner& t, size_t i) { return t.liveSung[i].load(); }
    static float liveTuned (const Tuner& t, size_t i) { return t.liveTuned[i].load(); }
    static float liveTarget (const Tuner& t, size_t i) { return t.liveTarget[i].load(); }
    static int64_t writePos (const Tuner& t) { return t.writePos; }
    // The map and its rate without the lock, for tests that run no audio thread.
    static std::vector<TuneNote>& map (Tuner& t) { return t.map; }
    static void setMapRate (Tuner& t, double rate) { t.notesRate = rate; }
    static void syncMapRate (Tuner& t)
    {
        const juce::SpinLock::ScopedLockType hold (t.lock);
        t.syncMapRate();
    }
    // Changes the settings in place: change (settings).
    template <typename Change>
    static void set (Tuner& t, Change&& change)
    {
        auto s = t.currentSettings();
        change (s);
        t.setSettings (s);
    }
    // The cumulative mean normalised difference of the newest frame analysed, by lag 0...maxLag.
    static const std::vector<float>& cmndf (const Tuner& t) { return t.cmndf; }
    // The frame the detector analysed last (from 88.2 kHz on: the input low-passed and decimated).
    static const std::vector<float>& detectedFrame (const Tuner& t) { return t.frameBuf; }

    // Analysis stages.
    static void octaveFix (Tuner& t, int64_t c) { t.octaveFix (c); }
    static void stageOutlier (Tuner& t, int64_t c) { t.stageOutlier (c); }
    static void removeIsland (Tuner& t, int64_t c) { t.removeIsland (c); }
    static void smoothPitch (Tuner& t, int64_t c) { t.smoothPitch (c); }

    // Marks and synthesis.
    static void addMark (Tuner& t, int64_t m) { t.addMark (m); }
    static size_t markCount (const Tuner& t) { return t.marks.size(); }
    static int64_t mark (const Tuner& t, size_t p) { return t.marks[p]; }
    static int64_t marksBase (const Tuner& t) { return t.marksBase; }
    static std::vector<int64_t> marks (const Tuner& t);
    static void synthesiseGrains (Tuner& t, int64_t k) { t.synthesiseGrains (k); }
    static int64_t synthMark (const Tuner& t) { return t.synthMark; }
    static double synthPos (const Tuner& t) { return t.synthPos; }

    // Runs the engine sample by sample as process() does, but with corrFinal of every frame whose
    // correction becomes final forced to correction(frame), so the synthesis can be tested alone.
    static void processWithCorrection (Tuner& t, float* const* channels, int numChannels, int numSamples,
                                       const std::function<float (int64_t)>& correction);

    // Segmentation, decision and correction state.
    static FixedRing<Seg, 512>& segs (Tuner& t) { return t.segs; }
    static bool& segOpen (Tuner& t) { return t.segOpen; }
    static std::vector<float>& segValues (Tuner& t) { return t.segValues; }
    static int& deviateCount (Tuner& t) { return t.deviateCount; }
    static float& detune (Tuner& t) { return t.detune; }
    static const std::vector<int64_t>& splitMarks (const Tuner& t) { return t.splitMarks; }
    static const std::vector<float>& scratch (const Tuner& t) { return t.scratch; }

    // Note stages.
    static void segmentVoiced (Tuner& t, int64_t c, float p) { t.segmentVoiced (c, p); }
    static void segmentUnvoiced (Tuner& t, int64_t c) { t.segmentUnvoiced (c); }
    static void refreshSplitMarks (Tuner& t) { t.refreshSplitMarks(); }
    static int findSegment (const Tuner& t, int64_t n) { return t.findSegment (n); }
    static bool weightedKeptMedian (Tuner& t, int64_t from, int64_t to, float offset, float& result)
    {
        return t.weightedKeptMedian (from, to, offset, result);
    }
    static const std::vector<float>& segSorted (const Tuner& t) { return t.segSorted; }
    static void decideAuto (Tuner& t, Seg& s, int64_t now) { t.decideAuto (s, now); }
    static void applyMap (Tuner& t, Seg& s, int64_t now) { t.applyMap (s, now); }
    static void correctionStage (Tuner& t, int64_t n) { t.correctionStage (n); }
    static void smoothingStage (Tuner& t, int64_t z) { t.smoothingStage (z); }

    // The note stages of the frame pipeline for newest frame k, on rings written by the test: split-mark
    // refresh, segmentation (from pitchSmooth), correction and smoothing, each at its own delay.
    static void runNoteStages (Tuner& t, int64_t k)
    {
        t.frameIndex = k;
        if (t.mapChanges.load() != t.splitVersion)
            t.refreshSplitMarks();
        if (k >= Tuner::medianDelay)
        {
            const int64_t c = k - Tuner::medianDelay;
            const float p = t.pitchSmooth[at (c)];
            if (std::isnan (p))
                t.segmentUnvoiced (c);
            else
                t.segmentVoiced (c, p);
        }
        if (k >= Tuner::correctionDelay)
            t.correctionStage (k - Tuner::correctionDelay);
        if (k >= Tuner::smoothingDelay)
            t.smoothingStage (k - Tuner::smoothingDelay);
    }
};

} // namespace vnk

namespace olvanto::test
{

// Pitch tracks of every frame of a run, in frame order.
struct PitchTrack
{
    std::vector<float> raw, oct, clean, kept, smooth;
    int frames() const { return (int) kept.size(); }
};

// One engine run on its own (no processor, no timeline): the output and the pitch tracks.
struct EngineRun
{
    int hop = 0, frameSize = 0, latency = 0;
    std::vector<std::vector<float>> out;
    PitchTrack track;
};

// Runs `input` (one vector per channel) through a fresh Tuner in blocks of `block` samples, with the
// given Amount, and flushes long enough for the last frames' smoothed pitch to become final.
EngineRun runEngine (const std::vector<std::vector<float>>& input, double rate, int block, float amount = 0.0f);

inline EngineRun runEngine (const std::vector<float>& mono, double rate, int block, float amount = 0.0f)
{
    return runEngine (std::vector<std::vector<float>> { mono }, rate, block, amount);
}

} // namespace olvanto::test
