/*
 * Walks the registry's processors under its mutex and wraps each as an Instance, either lent to a
 * visitor while the lock is held or returned with a lease that outlasts it.
 */
#include "mapview/MapInstances.h"

#include <algorithm>

namespace vnk
{
MapInstances::Instance::Instance (const TuneProcessor& p) noexcept
    : number (p.serial()), parts (MapSource::of (p)), processor (p)
{}

juce::String MapInstances::Instance::name() const
{
    return processor.displayName();
}

void MapInstances::forEach (const std::function<void (const Instance&)>& visit) const
{
    auto& registry = TuneRegistry::get();
    const juce::ScopedLock sl (registry.mutex);
    // The Instance is a temporary that ends with the call, so a visitor must copy what it needs.
    for (const auto* q : registry.processors)
        visit (Instance (*q));
}

std::vector<MapInstances::Leased> MapInstances::leaseOthers (const std::vector<uint64_t>& which) const
{
    auto& registry = TuneRegistry::get();
    std::vector<Leased> leased;
    const juce::ScopedLock sl (registry.mutex);
    leased.reserve (registry.processors.size());
    // With others A, B and C and only C asked for, C still gets place 2.
    int k = -1;
    for (auto* q : registry.processors)
    {
        if (q->serial() == own)
            continue;
        ++k; // counts every other instance, leased or not, so each keeps its place
        if (which.empty() || std::find (which.begin(), which.end(), q->serial()) != which.end())
            leased.push_back (Leased (k, registry.lease (q), Instance (*q)));
    }
    return leased;
}
} // namespace vnk
