#include "HostPosition.h"

int64_t HostPosition::roll (int64_t reported, int64_t newLead) noexcept
{
    phase = Phase::rolling;
    lead = newLead;
    haveStand = false;
    approach = atStand = 0;
    return reported + newLead;
}

int64_t HostPosition::next (bool playing, bool known, int64_t reported, int length, bool silent, int latency) noexcept
{
    if (! known)
    {
        reset();
        return -1;
    }

    const bool still = haveLast && reported == last;
    const bool cameFromStand = haveLast && last == stand && reported == last + lastLength;
    haveLast = true;
    last = reported;
    lastLength = length;
    // A pre-roll fills at least half the latency (Ardour rolls through twice its longest latency, some
    // of it reported as stopped); a host that merely starts a little early does not count.
    const auto leadAfter = [latency] (int64_t silence) { return silence >= latency / 2 ? (int64_t) latency : 0; };

    if (! playing)
    {
        if (phase != Phase::rolling && haveStand && ! still && silent && reported < stand)
        {
            approach += length; // moving up to where it stood while it says it is stopped: a pre-roll
            phase = Phase::approaching;
        }
        else
        {
            phase = Phase::standing;
            haveStand = true;
            stand = reported;
            approach = atStand = 0;
        }
        return -1;
    }

    if (phase == Phase::rolling)
        return reported + lead;

    if (! haveStand)
        return roll (reported, 0);

    if (reported < stand)
    {
        // Sound before the point where it stood: within one latency of it, the track reached through a
        // pre-roll (an export hands it over from that point on); further away, a roll from elsewhere.
        if (! silent)
            return roll (reported, reported >= stand - latency ? leadAfter (approach) : 0);
        approach += length;
        atStand = 0;
        phase = Phase::approaching;
        return reported;
    }

    if (reported == stand)
    {
        if (! silent)
            return roll (reported, leadAfter (approach));
        // Silence at the point where it stood: the start of the roll, or a pre-roll whose negative
        // positions reach the plug-in as 0. The next block tells which.
        approach += length;
        atStand = length;
        phase = Phase::approaching;
        return reported;
    }

    // Past the point where it stood: straight on from it, the block there started the roll.
    return roll (reported, phase == Phase::approaching && cameFromStand ? leadAfter (approach - atStand) : 0);
}
