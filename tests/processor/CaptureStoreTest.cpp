// The capture store: chunks far from the playhead move to the file and come back as they were, the
// audio thread's writes and reads go on while they move, and a host past the store's end is told.
#include "processor/CaptureStore.h"
#include "support/HostFixture.h"
#include "support/ProcessorProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
using vnk::CaptureStore;
constexpr int64_t chunk = CaptureStore::chunkSamples;

int16_t sampleFor (int64_t pos)
{
    return (int16_t) (1 + pos % 30000);
}

void wantOnly (CaptureStore& store, int64_t fromSlot, int64_t toSlot)
{
    store.want (0, fromSlot * chunk, toSlot * chunk + chunk - 1);
    store.want (1, -1, -1);
}
} // namespace

TEST (CaptureStore, MovesOutWhatIsNotWantedAndReadsItBackAsItWas)
{
    CaptureStore store;
    store.setKeptChunks (1, 8);
    wantOnly (store, 0, 1);
    store.serviceNow();
    ASSERT_TRUE (store.inMemory (0) && store.inMemory (1));
    store.enterAudio();
    for (int64_t pos = 0; pos < chunk; pos += 7)
        store.chunkForWriting (pos)[pos] = sampleFor (pos); // slot 1 stays as it was made: silence
    store.leaveAudio();

    // Wanted elsewhere: the written chunk goes to the file, the silent one is simply let go.
    wantOnly (store, 5, 5);
    store.serviceNow();
    EXPECT_EQ (1, store.chunksInMemory());
    EXPECT_TRUE (store.inMemory (5));
    EXPECT_FALSE (store.inMemory (0));
    EXPECT_TRUE (store.awaited (10));
    EXPECT_FALSE (store.awaited (chunk + 10)); // never held anything: made afresh when wanted
    EXPECT_EQ (nullptr, store.chunkForReading (10));

    wantOnly (store, 0, 1);
    store.serviceNow();
    ASSERT_TRUE (store.inMemory (0) && store.inMemory (1));
    EXPECT_FALSE (store.inMemory (5));
    const int16_t* back = store.chunkForReading (0);
    for (int64_t pos = 0; pos < chunk; ++pos)
        ASSERT_EQ (pos % 7 == 0 ? sampleFor (pos) : 0, back[pos]) << pos;
    EXPECT_EQ (0, store.chunkForReading (chunk)[123]);
    EXPECT_TRUE (store.fileWorks());

    // Outside the store nothing is given out.
    EXPECT_EQ (nullptr, store.chunkForWriting (-1));
    EXPECT_EQ (nullptr, store.chunkForReading (CaptureStore::limit));
}

// The audio thread writes and reads across six chunks while another thread moves the window over
// them and the store moves chunks out and back; every write that found its chunk is kept.
TEST (CaptureStore, AudioGoesOnWhileChunksMove)
{
    CaptureStore store;
    store.setKeptChunks (1, 8);
    wantOnly (store, 0, 5);
    store.serviceNow();

    std::atomic<bool> done { false };
    std::vector<int64_t> landed;
    std::thread audio ([&] {
        std::mt19937 rng (3);
        int64_t sum = 0;
        while (! done.load())
        {
            store.enterAudio();
            for (int i = 0; i < 64; ++i)
            {
                const int64_t pos = (int64_t) (rng() % (uint32_t) (6 * chunk));
                if (int16_t* p = store.chunkForWriting (pos))
                {
                    p[pos % chunk] = sampleFor (pos);
                    landed.push_back (pos);
                }
                if (const int16_t* q = store.chunkForReading ((pos * 5) % (6 * chunk)))
                    sum += q[(pos * 5) % chunk];
            }
            store.leaveAudio();
        }
        EXPECT_GE (sum, 0);
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (800);
    for (int k = 0; std::chrono::steady_clock::now() < until; ++k)
    {
        wantOnly (store, k % 6, k % 6);
        store.serviceNow();
    }
    done = true;
    audio.join();

    store.setKeptChunks (8, 8);
    wantOnly (store, 0, 5);
    store.serviceNow();
    ASSERT_GT (landed.size(), 1000u);
    for (const int64_t pos : landed)
        ASSERT_EQ (sampleFor (pos), store.chunkForReading (pos)[pos % chunk]) << pos;
}

// Internal playback runs through three chunks of a take while the store's thread reads each back
// ahead of it and moves those it has passed out again: what plays is the take.
TEST (CaptureStore, PlaybackReadsWhileTheStoreMoves)
{
    const double rate = 8000.0;
    const int block = 4096;
    olvanto::test::Host host (rate, block, 1);
    auto& proc = host.processor();
    vnk::ProcessorProbe::capture (proc).setKeptChunks (1, CaptureStore::mostChunks);

    juce::AudioBuffer<float> buf (1, block);
    juce::MidiBuffer midi;
    host.playHead().isPlaying = true;
    const int64_t take = 3 * chunk;
    for (int64_t pos = 0; pos < take + 40 * (int64_t) rate; pos += block)
    {
        for (int i = 0; i < block; ++i)
            buf.setSample (0, i, 0.3f * (float) std::sin (2.0 * M_PI * 220.0 * (double) (pos + i) / rate));
        host.playHead().timeInSamples = pos < take ? pos : 10 * chunk + pos; // then far away
        proc.timerCallback();
        proc.processBlock (buf, midi);
    }
    for (int wait = 0; wait < 300 && vnk::ProcessorProbe::capture (proc).inMemory (0); ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_FALSE (vnk::ProcessorProbe::capture (proc).inMemory (0));
    host.playHead().isPlaying = false;

    proc.playback().requestPlay (0);
    int silentBlocks = 0;
    for (int64_t played = 0; played < take - 2 * (int64_t) rate; played += block)
    {
        const auto out = host.idle (block, block);
        if (played > 2 * (int64_t) rate)
            silentBlocks += olvanto::test::rmsDb (out.data(), block) < -30.0 ? 1 : 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (5)); // half a second of audio, in real time a tenth
    }
    EXPECT_EQ (0, silentBlocks);
    EXPECT_TRUE (proc.playback().running());
    EXPECT_FALSE (vnk::ProcessorProbe::capture (proc).inMemory (0)); // played past and moved out again
}

TEST (CaptureStore, PlayingPastTheStoreIsTold)
{
    olvanto::test::Host host (48000.0, 512);
    auto& proc = host.processor();
    EXPECT_FALSE (proc.capture().timelineFull());
    host.playHead().isPlaying = true;
    host.playHead().timeInSamples = vnk::Capture::limit - 100;
    juce::AudioBuffer<float> buf (2, 512);
    buf.clear();
    juce::MidiBuffer midi;
    proc.processBlock (buf, midi);
    EXPECT_TRUE (proc.capture().timelineFull());
}
