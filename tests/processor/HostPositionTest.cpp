// Where the input lies on the host's timeline, for the ways hosts report their transport: the position
// of the input (a renderer, jalv, Ardour's bounces) or, after a latency pre-roll, of the output (Ardour
// playing and exporting, whose pre-roll reaches the plug-in as stopped and moving, as playing before
// the start, or through the VST3 wrapper as playing at 0 without moving).
#include "processor/HostPosition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr int block = 1024;
constexpr int latency = 33712;
constexpr int64_t preRoll = 67584; // Ardour's: twice the latency, in whole cycles
constexpr int64_t preRolling = -1;

// The blocks a host hands over, each with the lead the input should get, or `preRolling` for blocks
// counted as reported and kept from the capture.
struct Script
{
    struct Step
    {
        bool playing;
        int64_t reported;
        bool silent;
        int64_t lead;
    };
    std::vector<Step> steps;

    Script& stand (int64_t at, int blocks = 3)
    {
        for (int i = 0; i < blocks; ++i)
            steps.push_back ({ false, at, true, 0 });
        return *this;
    }
    // Blocks from `from` up to `to`; `clamp` reports negative positions as 0, as the VST3 wrapper does.
    Script& move (bool playing, int64_t from, int64_t to, bool silent, int64_t lead, bool clamp = false)
    {
        for (int64_t t = from; t < to; t += block)
            steps.push_back ({ playing, clamp ? std::max<int64_t> (0, t) : t, silent, lead });
        return *this;
    }
};

struct Case
{
    const char* name;
    Script script;
};

std::vector<Case> cases()
{
    const int64_t x = 144000, near = 20000, far = 600000;
    return {
        { "a renderer plays from its first block", Script().move (true, 0, 20 * block, false, 0) },
        { "jalv plays from where it stood", Script().stand (x).move (true, x, x + 20 * block, false, 0) },
        { "jalv plays from where it stood into silence", Script()
                                                             .stand (x)
                                                             .move (true, x, x + block, true, preRolling)
                                                             .move (true, x + block, x + 4 * block, true, 0)
                                                             .move (true, x + 4 * block, x + 20 * block, false, 0) },
        { "Ardour plays from 0, its pre-roll reported as stopped",
          Script().stand (0).move (false, -preRoll, 0, true, preRolling).move (true, 0, 20 * block, false, latency) },
        { "Ardour plays or exports from 3 s, and loops back", Script()
                                                                  .stand (x)
                                                                  .move (true, x - preRoll, x, true, preRolling)
                                                                  .move (true, x, x + 20 * block, false, latency)
                                                                  .move (true, x, x + 20 * block, false, latency) },
        { "Ardour exports from 3 s, the track handed over one latency before it",
          Script()
              .stand (x)
              .move (true, x - preRoll, x - latency, true, preRolling)
              .move (true, x - latency, x + 20 * block, false, latency) },
        { "Ardour plays from 0 through the VST3 wrapper", Script()
                                                              .stand (0)
                                                              .move (true, -35 * block, 0, true, preRolling, true)
                                                              .move (true, 0, 20 * block, false, latency) },
        { "Ardour plays from 0.4 s through the VST3 wrapper",
          Script()
              .stand (near)
              .move (true, near - preRoll, near, true, preRolling, true)
              .move (true, near, near + 20 * block, false, latency) },
        { "Ardour bounces after activating the plug-in again", Script().move (true, x, x + 20 * block, false, 0) },
        { "Ardour bounces from before where it stood", Script().stand (far).move (true, 0, 20 * block, false, 0) },
        { "Ardour bounces from before where it stood, the take starting later",
          Script()
              .stand (far)
              .move (true, 0, 40 * block, true, preRolling)
              .move (true, 40 * block, 60 * block, false, 0) },
        { "a host starts a little before where it stood",
          Script().stand (x).move (true, x - 4 * block, x, true, preRolling).move (true, x, x + 20 * block, false, 0) },
        { "Ardour plays, stops, then bounces from where it stopped",
          Script()
              .stand (x)
              .move (true, x - preRoll, x, true, preRolling)
              .move (true, x, x + 20 * block, false, latency)
              .stand (x + 20 * block)
              .move (true, x + 20 * block, x + 40 * block, false, 0) },
    };
}
} // namespace

TEST (HostPosition, PlacesTheInputWhereItLiesOnTheTimeline)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        HostPosition position;
        for (size_t i = 0; i < c.script.steps.size(); ++i)
        {
            const auto& s = c.script.steps[i];
            const auto expected = ! s.playing ? -1 : s.reported + (s.lead == preRolling ? 0 : s.lead);
            ASSERT_EQ (position.next (s.playing, true, s.reported, block, s.silent, latency), expected)
                << "block " << i << " reported at " << s.reported;
            ASSERT_EQ (position.preRolling(), s.lead == preRolling) << "block " << i << " reported at " << s.reported;
        }
    }
}

TEST (HostPosition, ForgetsTheTransportWithoutAPosition)
{
    // A pre-roll interrupted by blocks without a position leaves nothing to go on: the roll counts as
    // reported.
    HostPosition position;
    Script script;
    script.stand (0).move (false, -preRoll, 0, true, preRolling);
    for (const auto& s : script.steps)
        position.next (s.playing, true, s.reported, block, s.silent, latency);
    EXPECT_EQ (position.next (true, false, 0, block, true, latency), -1);
    EXPECT_EQ (position.next (true, true, 0, block, false, latency), 0);
    EXPECT_EQ (position.next (true, true, block, block, false, latency), block);
}
