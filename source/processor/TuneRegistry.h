#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TuneProcessor;

// Every live TuneProcessor in this process, in order of creation, so windows can list and name them
// and learn when one is destroyed. Every access holds `mutex`; it is recursive because listeners run
// under it and may read the registry again. A window that reads an instance for longer than a copy
// takes (a paint) holds a lease on it instead: the instance's destructor waits for the lease, while
// the mutex stays free for hosts creating and destroying other instances.
class TuneRegistry
{
public:
    using Listener = std::function<void (TuneProcessor*)>;

    static TuneRegistry& get();

    void add (TuneProcessor* p);
    // Tells every listener, in order, then removes the processor, then waits until no other thread
    // holds a lease on it.
    void remove (TuneProcessor* p);

    // While a Lease is held, the instance it was taken for stays whole. Empty when the instance was
    // not listed.
    class Lease
    {
    public:
        Lease() = default;
        Lease (Lease&& o) noexcept : registry (o.registry), processor (o.processor) { o.registry = nullptr; }
        Lease& operator= (Lease&& o) noexcept
        {
            std::swap (registry, o.registry);
            std::swap (processor, o.processor);
            return *this;
        }
        ~Lease();
        explicit operator bool() const noexcept { return registry != nullptr; }
        TuneProcessor* instance() const noexcept { return processor; }

    private:
        friend class TuneRegistry;
        Lease (TuneRegistry* r, TuneProcessor* p) noexcept : registry (r), processor (p) {}
        TuneRegistry* registry = nullptr;
        TuneProcessor* processor = nullptr;
    };
    Lease lease (TuneProcessor* p);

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
    void release (const TuneProcessor* p);

    // The leases held, each as its instance and the thread holding it; guarded by leaseMutex, which is
    // taken after `mutex` when both are.
    std::mutex leaseMutex;
    std::condition_variable leaseReturned;
    std::vector<std::pair<const TuneProcessor*, std::thread::id>> leases;
};
