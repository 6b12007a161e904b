// Long sessions and many instances: what a processor must survive on an album's lead vocal.
#include "processor/TuneRegistry.h"
#include "support/HostFixture.h"
#include "support/ProcessorProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

using olvanto::test::Host;

namespace
{
// Resident memory of this process in MiB.
double residentMiB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// A performance generated block by block: a sung note of 1.2 s every 2 s, stepping through a scale,
// with vibrato and silence between, for as long as it is asked for.
struct Performance
{
    double rate;
    double phase = 0.0;
    int64_t t = 0;

    void fill (float* out, int n)
    {
        static constexpr int steps[] = { 0, 2, 4, 5, 7, 9, 11, 12 };
        for (int i = 0; i < n; ++i, ++t)
        {
            const double sec = (double) t / rate;
            const auto note = (int64_t) (sec / 2.0);
            const bool sung = std::fmod (sec, 2.0) < 1.2;
            const double midi = 55 + steps[note % 8] + 0.25 * std::sin (2 * M_PI * 5.5 * sec) + 0.2;
            phase += 2 * M_PI * 440.0 * std::pow (2.0, (midi - 69) / 12.0) / rate;
            if (phase > 2 * M_PI)
                phase -= 2 * M_PI;
            out[i] = sung ? (float) (0.3 * std::sin (phase) + 0.12 * std::sin (2 * phase) + 0.05 * std::sin (3 * phase))
                          : 0.0f;
        }
    }
};

bool mapIsSound (TuneProcessor& proc)
{
    const auto map = proc.notes();
    if (map.size() > (size_t) vnk::Tuner::maxNotes)
        return false;
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i].end < map[i].start || map[i].start < 0 || (i > 0 && map[i - 1].start > map[i].start))
            return false;
    return true;
}
} // namespace

// A whole session past the end of the capture store (2^27 timeline samples), at 8 kHz so it runs in
// reasonable time, with the state saved and restored half way. Memory stays bounded by the store,
// the map within its limit, and what was captured before the limit plays back.
TEST (LongSession, PastTheCaptureStore)
{
    const double rate = 8000.0;
    const int block = 4096;
    Host host (rate, block, 1);
    auto& proc = host.processor();
    const double before = residentMiB();
    const int64_t total = TuneProcessor::captureLimit + 20 * (int64_t) rate;

    Performance voice { rate };
    juce::AudioBuffer<float> buf (1, block);
    juce::MidiBuffer midi;
    host.playHead().isPlaying = true;
    bool restored = false;
    double worstOutput = 0.0;
    for (int64_t pos = 0; pos < total; pos += block)
    {
        voice.fill (buf.getWritePointer (0), block);
        host.playHead().timeInSamples = pos;
        proc.timerCallback();
        proc.processBlock (buf, midi);
        worstOutput = std::max (worstOutput, (double) buf.getMagnitude (0, block));

        if (! restored && pos >= total / 2)
        {
            juce::MemoryBlock state;
            proc.getStateInformation (state);
            const auto notesBefore = proc.mapCounts().notes;
            proc.setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_EQ (proc.mapCounts().notes, notesBefore);
            restored = true;
        }
    }

    EXPECT_TRUE (std::isfinite (worstOutput));
    EXPECT_LT (worstOutput, 2.0);
    EXPECT_EQ (vnk::ProcessorProbe::capturedLength (proc), TuneProcessor::captureLimit);
    int chunks = 0;
    for (auto& c : vnk::ProcessorProbe::capture (proc))
        chunks += c.load() != nullptr;
    EXPECT_EQ (chunks, TuneProcessor::numChunks);
    // the store itself is 256 MiB of 16-bit samples; nothing else may grow with the session
    EXPECT_LT (residentMiB() - before, 256.0 + 64.0);
    EXPECT_TRUE (mapIsSound (proc));
    EXPECT_GT (proc.mapCounts().notes, 1000);

    // playback from early and late in the session, the host stopped
    for (int64_t from : { (int64_t) (100 * rate), TuneProcessor::captureLimit - (int64_t) (30 * rate) })
    {
        SCOPED_TRACE (from);
        proc.requestPlay (from);
        const auto out = host.idle (host.latency() + (int) (0.3 * rate) + 3 * (int) rate, block);
        EXPECT_TRUE (proc.playbackRunning());
        EXPECT_GT (olvanto::test::rmsDb (out.data() + out.size() - 3 * (size_t) rate, 3 * (int) rate), -30.0);
    }
}

// Eight instances at different rates, each processing on a thread of its own, destroyed in random
// order while the others still process and while another thread reads the registry. Each plays past
// its latency, so what it is checked for is its tuned output, not the silence before it.
TEST (ManyInstances, ProcessNameAndDieConcurrently)
{
    const double rates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    std::atomic<bool> stopReading { false };
    std::atomic<long> namesRead { 0 };
    std::thread reader ([&] {
        while (! stopReading.load())
        {
            auto& registry = TuneRegistry::get();
            const juce::ScopedLock sl (registry.mutex);
            for (auto* p : registry.processors)
            {
                const auto name = p->displayName();
                EXPECT_TRUE (name.startsWith ("Olvanto ") || name.startsWith ("Track ")) << name;
                ++namesRead;
            }
        }
    });

    std::mt19937 rng (17);
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
    {
        const double rate = rates[i];
        const double heard = 0.1 + 0.01 * (double) (rng() % 40); // each lives a different, random time
        workers.emplace_back ([rate, heard, i] {
            auto host = std::make_unique<Host> (rate, 256, 2);
            if (i % 2 == 1)
            {
                juce::AudioProcessor::TrackProperties props;
                props.name = "Track " + juce::String (i);
                host->processor().updateTrackProperties (props);
            }
            const int latency = host->latency();
            const int length = latency + (int) (heard * rate);
            const auto tone = olvanto::test::sine (220.0 + 20 * i, rate, length, 0.3f);
            const auto out = host->run ({ tone, tone }, { 256 });
            EXPECT_TRUE (olvanto::test::allFinite (out[0])) << rate;
            EXPECT_TRUE (olvanto::test::allFinite (out[1])) << rate;
            // what left the plug-in after its latency: the tone, near its level (-13.5 dBFS)
            const int start = latency + (int) (0.05 * rate);
            EXPECT_GT (olvanto::test::rmsDb (out[0].data() + start, length - start), -20.0) << rate;
            host.reset(); // destroyed while the others still run
        });
    }
    for (auto& w : workers)
        w.join();
    stopReading = true;
    reader.join();
    EXPECT_GT (namesRead.load(), 0);
    EXPECT_TRUE (TuneRegistry::get().snapshot().empty());
}
