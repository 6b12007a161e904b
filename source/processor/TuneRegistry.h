#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

class TuneProcessor;

// Every live TuneProcessor in this process, in order of creation, so windows can list and name them
// and learn when one is destroyed. Every access holds `mutex`; it is recursive because listeners run
// under it and may read the registry again.
class TuneRegistry
{
public:
    using Listener = std::function<void (TuneProcessor*)>;

    static TuneRegistry& get();

    void add (TuneProcessor* p);
    // Tells every listener, in order, then removes the processor.
    void remove (TuneProcessor* p);

    void addListener (const void* owner, Listener callback);
    void removeListeners (const void* owner);

    // Copy of the current list, for readers that do not want to hold the lock.
    std::vector<TuneProcessor*> snapshot() const;

    // Whether `p` is listed. A caller that holds `mutex` and finds it listed may use it until it lets
    // go: a processor leaves the list first thing in its destructor, which waits for the mutex.
    bool contains (const TuneProcessor* p) const;

    juce::CriticalSection mutex;
    std::vector<TuneProcessor*> processors;
    std::vector<std::pair<const void*, Listener>> listeners;

private:
    TuneRegistry() = default;
};
