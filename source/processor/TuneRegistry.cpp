#include "TuneRegistry.h"
#include "TuneProcessor.h"

#include <algorithm>

TuneRegistry& TuneRegistry::get()
{
    static TuneRegistry registry;
    return registry;
}

void TuneRegistry::add (TuneProcessor* p)
{
    const juce::ScopedLock sl (mutex);
    processors.push_back (p);
}

void TuneRegistry::remove (TuneProcessor* p)
{
    {
        const juce::ScopedLock sl (mutex);
        // A listener may remove itself (or others) while being told, so walk a copy.
        const auto toTell = listeners;
        for (auto& entry : toTell)
            if (entry.second)
                entry.second (p);
        processors.erase (std::remove (processors.begin(), processors.end(), p), processors.end());
    }

    // No lease can be taken on it any more; those held on other threads end with what they read. One
    // held on this thread is further up this very call stack, which goes on once the instance is gone.
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk (leaseMutex);
    leaseReturned.wait (lk, [&] {
        return std::none_of (leases.begin(), leases.end(),
                             [&] (const auto& l) { return l.first == p && l.second != me; });
    });
}

TuneRegistry::Lease TuneRegistry::lease (TuneProcessor* p)
{
    const juce::ScopedLock sl (mutex);
    if (std::find (processors.begin(), processors.end(), p) == processors.end())
        return {};
    const std::lock_guard<std::mutex> lk (leaseMutex);
    leases.emplace_back (p, std::this_thread::get_id());
    return Lease (this, p);
}

void TuneRegistry::release (const TuneProcessor* p)
{
    {
        const std::lock_guard<std::mutex> lk (leaseMutex);
        const auto me = std::this_thread::get_id();
        const auto it = std::find_if (leases.begin(), leases.end(),
                                      [&] (const auto& l) { return l.first == p && l.second == me; });
        if (it != leases.end())
            leases.erase (it);
    }
    leaseReturned.notify_all();
}

TuneRegistry::Lease::~Lease()
{
    if (registry != nullptr)
        registry->release (processor);
}

void TuneRegistry::addListener (const void* owner, Listener callback)
{
    const juce::ScopedLock sl (mutex);
    listeners.emplace_back (owner, std::move (callback));
}

void TuneRegistry::removeListeners (const void* owner)
{
    const juce::ScopedLock sl (mutex);
    listeners.erase (
        std::remove_if (listeners.begin(), listeners.end(), [owner] (const auto& e) { return e.first == owner; }),
        listeners.end());
}

std::vector<TuneProcessor*> TuneRegistry::snapshot() const
{
    const juce::ScopedLock sl (mutex);
    return processors;
}

bool TuneRegistry::contains (const TuneProcessor* p) const
{
    const juce::ScopedLock sl (mutex);
    return std::find (processors.begin(), processors.end(), p) != processors.end();
}

//==============================================================================
juce::String TuneProcessor::displayName() const
{
    auto& registry = TuneRegistry::get();
    const juce::ScopedLock sl (registry.mutex);
    if (trackName.isNotEmpty())
        return trackName;

    const auto& list = registry.processors;
    const auto it = std::find (list.begin(), list.end(), this);
    const auto index = it != list.end() ? (size_t) (it - list.begin()) + 1 : list.size() + 1;
    return "Olvanto " + juce::String ((int) index);
}

void TuneProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // JUCE 7 carries the name as a plain string, empty when the host does not know it, so every
    // report sets the name; an empty one brings back the numbered name.
    const juce::ScopedLock sl (TuneRegistry::get().mutex);
    trackName = properties.name;
}
