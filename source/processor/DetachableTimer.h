#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

namespace vnk
{
// A timer that calls `tick` on the message thread and whose owner may go away on any thread.
//
// JUCE's plug-in wrappers on Linux run the plug-in's message loop on a thread of their own, and hosts
// destroy plug-ins on theirs, so a tick can be under way while the owner is being destroyed. Each tick
// therefore runs under a lock; detach() waits for a tick under way and cuts `tick` loose, and the JUCE
// timer itself is deleted on the message thread, which may already have picked it for its next call.
class DetachableTimer
{
public:
    explicit DetachableTimer (std::function<void()> tick) : core (std::make_shared<Core> (std::move (tick))) {}
    ~DetachableTimer() { detach(); }

    // [any thread]
    void start (int intervalMs) { core->startTimer (intervalMs); }
    bool isRunning() const { return core->isTimerRunning(); }

    // [any thread] returns once no tick is under way; `tick` is never called again.
    void detach()
    {
        {
            const std::lock_guard<std::mutex> hold (core->mutex);
            core->tick = nullptr;
        }
        core->stopTimer();

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm != nullptr && ! mm->isThisTheMessageThread())
            juce::MessageManager::callAsync ([keep = core] {}); // the last reference goes on the message thread
    }

private:
    struct Core : juce::Timer
    {
        explicit Core (std::function<void()> t) : tick (std::move (t)) {}

        void timerCallback() override
        {
            const std::lock_guard<std::mutex> hold (mutex);
            if (tick)
                tick();
        }

        std::mutex mutex;
        std::function<void()> tick;
    };

    std::shared_ptr<Core> core;

    JUCE_DECLARE_NON_COPYABLE (DetachableTimer)
};
} // namespace vnk
