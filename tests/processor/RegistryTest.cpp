// Instance registry, display names and the capture memory the timer prepares ahead of the playhead.
#include "processor/DetachableTimer.h"
#include "processor/TuneRegistry.h"
#include "support/HostFixture.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <thread>

TEST (Registry, NumbersUnnamedInstancesInCreationOrder)
{
    auto a = std::make_unique<TuneProcessor>();
    auto b = std::make_unique<TuneProcessor>();
    auto c = std::make_unique<TuneProcessor>();
    EXPECT_EQ (a->displayName(), "Olvanto 1");
    EXPECT_EQ (b->displayName(), "Olvanto 2");
    EXPECT_EQ (c->displayName(), "Olvanto 3");
    EXPECT_EQ (TuneRegistry::get().snapshot(), (std::vector<TuneProcessor*> { a.get(), b.get(), c.get() }));

    a.reset();
    EXPECT_EQ (b->displayName(), "Olvanto 1");
    EXPECT_EQ (c->displayName(), "Olvanto 2");
}

TEST (Registry, TrackNamesComeAndGo)
{
    auto a = std::make_unique<TuneProcessor>();
    auto b = std::make_unique<TuneProcessor>();
    juce::AudioProcessor::TrackProperties props;
    props.name = "Lead Vox";
    b->updateTrackProperties (props);
    EXPECT_EQ (b->displayName(), "Lead Vox");
    EXPECT_EQ (a->displayName(), "Olvanto 1");

    props.name = {};
    b->updateTrackProperties (props);
    EXPECT_EQ (b->displayName(), "Olvanto 2");
}

TEST (Registry, ListenersHearOfDestructionBeforeRemoval)
{
    auto& registry = TuneRegistry::get();
    auto a = std::make_unique<TuneProcessor>();
    auto b = std::make_unique<TuneProcessor>();
    TuneProcessor* dying = a.get();

    int owner1 = 0, owner2 = 0;
    std::vector<std::string> heard;
    registry.addListener (&owner1, [&] (TuneProcessor* p) {
        // still registered while being told, and the registry may be read again under its lock
        const auto list = registry.snapshot();
        EXPECT_NE (std::find (list.begin(), list.end(), p), list.end());
        heard.push_back ("first " + p->displayName().toStdString());
    });
    registry.addListener (&owner2, [&] (TuneProcessor*) { heard.push_back ("second"); });
    registry.addListener (&owner1, [&] (TuneProcessor*) { heard.push_back ("third"); });

    a.reset();
    EXPECT_EQ (heard, (std::vector<std::string> { "first Olvanto 1", "second", "third" }));
    const auto list = registry.snapshot();
    EXPECT_EQ (std::find (list.begin(), list.end(), dying), list.end());

    registry.removeListeners (&owner1);
    heard.clear();
    b.reset();
    EXPECT_EQ (heard, (std::vector<std::string> { "second" }));
    registry.removeListeners (&owner2);
    EXPECT_TRUE (registry.listeners.empty());
    EXPECT_TRUE (registry.processors.empty());
}

TEST (Registry, TimerPreparesCaptureAroundThePlayhead)
{
    struct Case
    {
        double rate;
        int64_t playhead;
        int first, last;
    };
    const Case cases[] = {
        { 48000.0, 0, 0, 2 },                                  // up to sample 1440000
        { 48000.0, vnk::Capture::limit - 500000, 2046, 2047 }, // 30 s ahead would reach a slot that does not exist
        { 48000.0, vnk::Capture::limit + 48000, -1, -1 },      // past the end of the store: nothing
        { 44100.0, 10 * 524288, 9, 12 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.playhead);
        olvanto::test::Host host (c.rate, 512);
        auto& proc = host.processor();
        vnk::ProcessorProbe::playheadPosition (proc) = c.playhead;
        proc.timerCallback();
        for (int slot = 0; slot < vnk::CaptureStore::numChunks; ++slot)
        {
            const bool expected = slot >= c.first && slot <= c.last;
            ASSERT_EQ (vnk::ProcessorProbe::capture (proc).inMemory (slot), expected) << "slot " << slot;
        }
    }
}

// Plug-in wrappers tick the timer on their message thread while the host destroys the processor on
// its own: the destroying thread waits for a tick under way, and no tick comes after it.
TEST (Registry, TimerReleasedOnAnotherThreadWaitsForTheTickUnderWay)
{
    std::atomic<int> ticks { 0 };
    std::atomic<bool> tickFinished { false }, released { false };
    juce::WaitableEvent tickStarted;
    auto timer = std::make_unique<vnk::DetachableTimer> ([&] {
        if (ticks++ > 0)
            return;
        tickStarted.signal();
        juce::Thread::sleep (200); // long enough for the other thread to start destroying
        tickFinished = true;
    });
    timer->start (1);

    bool finishedFirst = false;
    int ticksAtRelease = 0;
    std::thread host ([&] {
        tickStarted.wait (10000);
        timer.reset();
        finishedFirst = tickFinished.load();
        ticksAtRelease = ticks.load();
        released = true;
    });
    for (int i = 0; i < 500 && ! released.load(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10); // this thread is the message thread
    host.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    // A tick that took the lock before the release may still run (the lock is not fair); none after.
    EXPECT_TRUE (finishedFirst);
    EXPECT_EQ (ticks.load(), ticksAtRelease);
}
