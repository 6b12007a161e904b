#pragma once

#include <cstdint>

// Where the input of each block lies on the host's timeline, from the positions the host reports.
//
// Most hosts report the position of the input they hand over: jalv, a renderer, and Ardour when it
// bounces. A host that makes up for the plug-in's latency by reading its tracks ahead reports the
// position of the plug-in's output instead, and hands over the audio one latency later on the timeline.
// Ardour does so when it plays and when it exports, and gives itself away on the way in: before it
// plays from where it stood, it pre-rolls through twice its latency at positions before that point,
// reported while stopped, while playing, or, through the VST3 wrapper, which turns negative positions
// into 0, while playing at 0 without moving. The pre-roll hands over digital silence until the track
// comes: at the point where the host stood when it plays, up to one latency before it when it exports.
// A roll whose sound comes there after at least half a latency of such silence counts one latency ahead
// until the host stops.
//
// [audio thread] No allocation, no locks.
class HostPosition
{
public:
    // One block of `length` samples: whether the host plays, the position it reports (`known` false
    // when it reports none) and whether the input is digital silence. Returns the timeline position of
    // the block's first input sample, or -1 while the host stands or reports nothing usable. While it
    // may be pre-rolling the position is the one reported, and nothing of the block is to be kept.
    int64_t next (bool playing, bool known, int64_t reported, int length, bool silent, int latency) noexcept;

    // Nothing known of the host's transport any more (after a prepare).
    void reset() noexcept { *this = {}; }

    // True while the host may be pre-rolling: it moves towards the point where it stood through
    // silence that is not the track's (none of it is to be captured).
    bool preRolling() const noexcept { return phase == Phase::approaching; }

private:
    enum class Phase
    {
        standing,    // stopped, or nothing known yet
        approaching, // moving up to `stand` through silence
        rolling      // playing; the input lies `lead` samples after the reported position
    };

    int64_t roll (int64_t reported, int64_t newLead) noexcept;

    Phase phase = Phase::standing;
    bool haveLast = false, haveStand = false;
    int64_t last = 0, stand = 0;
    int lastLength = 0;
    int64_t approach = 0; // silent samples fed since the host left `stand`
    int64_t atStand = 0;  // of those, the silent samples fed while playing at `stand` itself
    int64_t lead = 0;
};
