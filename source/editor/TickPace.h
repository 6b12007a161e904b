#pragma once

// The pace of a view's timer: a tick every 33 ms while what it watches changes, four a second once a
// second has gone by without a change, so an open window with nothing going on hardly wakes.
namespace vnk
{
class TickPace
{
public:
    static constexpr int fastMs = 33, slowMs = 250, quietTicks = 30;

    // The interval for the ticks after one that did or did not see a change.
    int after (bool changed) noexcept
    {
        quiet = changed ? 0 : (quiet < quietTicks ? quiet + 1 : quiet);
        return quiet >= quietTicks ? slowMs : fastMs;
    }
    // Something happened that the next ticks must follow at once (a mouse or key event).
    int wake() noexcept { return after (true); }

private:
    int quiet = 0;
};
} // namespace vnk
