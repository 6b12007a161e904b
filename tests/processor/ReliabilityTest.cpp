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
    const auto map = proc.noteMap().notes();
    if (map.size() > (size_t) vnk::Tuner::maxNotes)
        return false;
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i].end < map[i].start || map[i].start < 0 || (i > 0 && map[i - 1].start > map[i].start))
            return false;
    return true;
}
} // namespace

// How many of this process's open files are the capture store's (removed from their folder, still open).
int captureFilesOpen()
{
    int count = 0;
    for (const auto& entry : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFiles, false))
        count += entry.getLinkedTarget().getFileName().startsWith ("olvanto-capture-") ? 1 : 0;
    return count;
}

// A three-hour session at 48 kHz, sung for its first and last ten minutes and a minute in every
// twenty between, with the state saved and restored half way. The capture store keeps a bounded part
// of it in memory and moves the rest to its file on its own thread; at the end the curves reach the
// last minutes, notes are found there, and playback plays the start and the end of the session.
TEST (LongSession, ThreeHoursAt48kHz)
{
    const double rate = 48000.0;
    const int block = 4096;
    const int64_t total = (int64_t) (3 * 3600 * rate);
    const double before = residentMiB();
    {
        Host host (rate, block, 1);
        auto& proc = host.processor();

        Performance voice { rate };
        const auto singing = [&] (int64_t t) {
            const double sec = (double) t / rate;
            return t < (int64_t) (600 * rate) || t > total - (int64_t) (600 * rate) || std::fmod (sec, 1200.0) < 60.0;
        };
        juce::AudioBuffer<float> buf (1, block);
        juce::MidiBuffer midi;
        host.playHead().isPlaying = true;
        bool restored = false;
        int mostInMemory = 0;
        for (int64_t pos = 0; pos < total; pos += block)
        {
            voice.fill (buf.getWritePointer (0), block);
            if (! singing (pos))
                buf.clear();
            host.playHead().timeInSamples = pos;
            if ((pos / block) % 2 == 0)
                proc.timerCallback(); // every 170 ms, as the processor's timer runs every 200 ms
            proc.processBlock (buf, midi);
            mostInMemory = std::max (mostInMemory, vnk::ProcessorProbe::capture (proc).chunksInMemory());

            if (! restored && pos >= total / 2)
            {
                juce::MemoryBlock state;
                proc.getStateInformation (state);
                const auto notesBefore = proc.noteMap().mapCounts().notes;
                proc.setStateInformation (state.getData(), (int) state.getSize());
                EXPECT_EQ (proc.noteMap().mapCounts().notes, notesBefore);
                restored = true;
                EXPECT_EQ (1, captureFilesOpen());
            }
        }
        host.playHead().isPlaying = false;

        EXPECT_GE (proc.capture().length(), total);
        EXPECT_FALSE (proc.capture().timelineFull());
        EXPECT_LE (mostInMemory, vnk::CaptureStore::mostChunks);
        EXPECT_LT (residentMiB() - before, 512.0);
        EXPECT_TRUE (mapIsSound (proc));

        // Curves and notes in the last minutes.
        const int64_t lastMinutes = total - (int64_t) (300 * rate);
        const auto firstPoint = lastMinutes / proc.noteMap().curveStep();
        int voiced = 0;
        for (int64_t i = firstPoint; i < total / proc.noteMap().curveStep(); ++i)
            voiced += proc.engine().sungCurve()[(size_t) i] > 0 ? 1 : 0;
        EXPECT_GT (voiced, 10000);
        const auto notes = proc.noteMap().notes();
        EXPECT_GT (std::count_if (notes.begin(), notes.end(), [&] (const auto& n) { return n.start > lastMinutes; }),
                   100);

        // Playback from the start (long since moved to the file) and from the last minute, the host
        // stopped; the store is given the time a real playback start gives it.
        for (int64_t from : { (int64_t) (100 * rate), total - (int64_t) (30 * rate) })
        {
            SCOPED_TRACE (from);
            proc.playback().requestPlay (from);
            for (int wait = 0;
                 wait < 200
                 && ! vnk::ProcessorProbe::capture (proc).inMemory ((int) (from / vnk::CaptureStore::chunkSamples));
                 ++wait)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            const auto out = host.idle (host.latency() + (int) (0.3 * rate) + 3 * (int) rate, block);
            EXPECT_TRUE (proc.playback().running());
            EXPECT_GT (olvanto::test::rmsDb (out.data() + out.size() - 3 * (size_t) rate, 3 * (int) rate), -30.0);
        }
    }
    EXPECT_EQ (0, captureFilesOpen()); // the file went with the instance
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
