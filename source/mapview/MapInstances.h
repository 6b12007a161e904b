#pragma once

#include "mapview/MapScene.h"
#include "processor/TuneRegistry.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

class TuneProcessor;

namespace vnk
{
// The instances of this process as the map view reads them: each through its MapSource, named by its
// serial (never reused), with the view's own instance told apart by its serial. Short reads walk the
// registry's list under its mutex; a paint, which reads for longer, takes a lease on each instance it
// draws, so an instance destroyed on another thread meanwhile stays whole until the paint lets go.
// This is the one place the map view reaches other instances. [message thread]
class MapInstances
{
public:
    // One listed instance: its serial and what the map view reads of it.
    class Instance
    {
    public:
        uint64_t serial() const noexcept { return number; }
        const MapSource& source() const noexcept { return parts; }
        // Its name as the host's track list shows it ("Olvanto 2" while the host gives none).
        juce::String name() const;

    private:
        friend class MapInstances;
        explicit Instance (const TuneProcessor&) noexcept;
        uint64_t number;
        MapSource parts;
        const TuneProcessor& processor; // for its name only
    };

    // One other instance a paint draws: its place among all the other instances (which gives its
    // colour), and the lease that keeps it whole while this is held.
    class Leased
    {
    public:
        int place() const noexcept { return index; }
        const Instance& instance() const noexcept { return listed; }

    private:
        friend class MapInstances;
        Leased (int k, TuneRegistry::Lease l, const Instance& i) : index (k), lease (std::move (l)), listed (i) {}
        int index;
        TuneRegistry::Lease lease;
        Instance listed;
    };

    explicit MapInstances (uint64_t ownSerial) noexcept : own (ownSerial) {}

    // The serial of the instance the view shows.
    uint64_t ownSerial() const noexcept { return own; }

    // Calls `visit` for every listed instance, the own one included, in the registry's order, under
    // its mutex: for reads as short as a copy.
    void forEach (const std::function<void (const Instance&)>& visit) const;

    // Leases the other instances whose serials are in `which` (all of them when it is empty), in the
    // registry's order. Those that are gone are left out; the rest stay whole while the result is held.
    std::vector<Leased> leaseOthers (const std::vector<uint64_t>& which) const;

private:
    uint64_t own;
};
} // namespace vnk
