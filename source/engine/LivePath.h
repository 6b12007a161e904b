#pragma once

// The live path's state: the engine's low-latency way through, for a singer who hears the tuned voice
// as they sing. It shares the studio path's pitch detector (whose frame is the newest 40 ms of input),
// decides each note's target from the pitch so far, and lays two-period grains just before the output
// reads them, taken from the newest pitch marks whose grains the input already holds. Output leaves
// `latency` samples after the input, about 15 ms at every rate.

#include "FixedRing.h"
#include "TuneNote.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace vnk
{

struct LivePath
{
    static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    static constexpr int centreFrames = 36;       // 180 ms: the note centre's window, a vibrato period and more
    static constexpr int historyFrames = 8;       // the pitches kept for the octave guard and the decision
    static constexpr int holdFrames = 2;          // unvoiced frames bridged inside a note
    static constexpr int octaveFrames = 4;        // an octave leap is believed after this many frames
    static constexpr int onsetFrames = 8;         // a note's target is decided at the latest after 40 ms
    static constexpr int switchFrames = 4;        // 20 ms nearer another target move a note there
    static constexpr int returnFrames = 8;        // 40 ms to go back to the target just left
    static constexpr float hysteresis = 50.0f;    // cents from the target before another one is considered
    static constexpr float margin = 20.0f;        // and how much nearer that other one must be
    static constexpr float turn = 15.0f;          // cents back from a peak or a trough that count as a turn
    static constexpr int vibratoFrames = 40;      // two turns within 200 ms: the note has a vibrato
    static constexpr float holdSpan = 15.0f;      // cents the last six frames span where the pitch holds
    static constexpr float vibratoReach = 150.0f; // cents from the target no vibrato goes beyond

    // The latency at a rate: 15 ms, to the sample below.
    static int latencyFor (double rate) noexcept;

    int latency = 720;
    int ringSize = 16384, ringMask = 16383;
    std::vector<float> outL, outR, cover; // grains laid for the output, and the sum of their windows

    // Pitch of the frames, guarded against octave errors, and the note decision.
    std::array<float, historyFrames> history {};
    int historyCount = 0, historyNext = 0;
    float pitch = nan;   // the frame's pitch, NaN when unvoiced
    float lastRaw = nan; // the last voiced detection
    int unvoicedRun = 1000, voicedRun = 0, octaveRun = 0;
    float target = nan;  // the note's target, NaN while undecided or left as sung
    float left = nan;    // the target the note moved away from last
    float pending = nan; // another target the pitch moves towards, and for how many frames
    float extreme = nan; // the pitch's latest peak or trough, the way it moves, and its last two turns
    int direction = 0;
    int64_t turns[2] = { -1000, -1000 };
    int pendingFrames = 0, framesInNote = 0;
    bool confirmed = false; // the target has been checked where the pitch holds
    std::array<float, centreFrames> centreRing {};
    int centreCount = 0, centreNext = 0;
    float centreSum = 0.0f;

    // The note of the map at the frame's position, looked up again when the map or the position moves on.
    TuneNote note;
    bool hasNote = false;
    int noteVersion = -1;
    int64_t noteFrom = 0, noteTo = -1; // the span the lookup holds for: the note's, or the gap's

    // The correction in cents the grains carry, and the one it moves towards.
    float correction = 0.0f, corrTarget = 0.0f;
    float shownTarget = 0.0f; // the target the correction goes to, for the live history (0: none)
    float centreGlide = 0.0f; // at a Speed other than the default: the centre's correction as it follows

    // Pitch marks: positions of `filtered` one period apart, with the interval before each; and the
    // same marks followed by a tracker that spreads the search's whole-sample steps into the fraction
    // of a sample they stand for (`exact`, one `period` after the one before).
    struct Mark
    {
        int64_t pos = 0;
        int half = 0;
        double exact = 0.0, period = 0.0;
    };
    FixedRing<Mark, 256> marks;
    bool tracking = false;

    // Grains: the centre of the next one in the output's positions; off while nothing is corrected.
    bool laying = false;
    double nextCentre = 0.0;
    int nextHalf = 0;

    // Between studio (0) and live (1) over `fadeLength` samples.
    float mix = 0.0f, mixStep = 1.0f / 960.0f;
    bool active = false; // the live path runs (in Live, and while fading)
};

} // namespace vnk
