// Hosts do odd things. Each row says what the host does and what the processor makes of it; in every
// row nothing crashes and the output stays finite.
#include "support/HostFixture.h"
#include "support/ProcessorProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using olvanto::test::Host;

namespace
{
std::vector<float> tone (double rate, int n)
{
    return olvanto::test::sine (196.0, rate, n, 0.4f);
}

// Feeds `n` samples of a tone in blocks of `block`, with the play head set by `where(blockIndex)`
// (negative: the host reports no position) and playing by `isPlaying(blockIndex)`.
template <typename Where, typename Playing>
std::vector<float> drive (Host& host, int n, int block, Where where, Playing isPlaying)
{
    auto& proc = host.processor();
    const auto in = tone (host.rate(), n);
    std::vector<float> out;
    juce::MidiBuffer midi;
    for (int b = 0, pos = 0; pos < n; ++b, pos += block)
    {
        const int m = std::min (block, n - pos);
        juce::AudioBuffer<float> buf (2, m);
        for (int ch = 0; ch < 2; ++ch)
            buf.copyFrom (ch, 0, in.data() + pos, m);
        const int64_t at = where (b);
        host.playHead().hasTime = at != std::numeric_limits<int64_t>::min();
        host.playHead().timeInSamples = at;
        host.playHead().isPlaying = isPlaying (b);
        proc.timerCallback();
        proc.processBlock (buf, midi);
        out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + m);
    }
    return out;
}

constexpr int64_t noTime = std::numeric_limits<int64_t>::min();
} // namespace

TEST (HostMisbehaviour, ProcessBeforePrepareGivesSilence)
{
    TuneProcessor proc;
    juce::AudioBuffer<float> buf (2, 512);
    for (int i = 0; i < 512; ++i)
        buf.setSample (0, i, 0.5f), buf.setSample (1, i, -0.5f);
    juce::MidiBuffer midi;
    proc.processBlock (buf, midi);
    EXPECT_EQ (buf.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (proc.capture().length(), 0);
}

TEST (HostMisbehaviour, ZeroLengthAndOddBlocksChangeNothing)
{
    const int n = 48000;
    Host a (48000.0, 512), b (48000.0, 512);
    const auto plain = a.run ({ tone (48000.0, n) }, { 512 })[0];
    const auto odd = b.run ({ tone (48000.0, n) }, { 0, 511, 0, 0, 1, 7, 0, 1024 })[0];
    EXPECT_EQ (plain, odd);
}

TEST (HostMisbehaviour, MoreChannelsThanTheLayout)
{
    Host host (48000.0, 512, 6);
    std::vector<std::vector<float>> in (6, tone (48000.0, 48000));
    const auto out = host.run (in, { 512 });
    for (int ch = 2; ch < 6; ++ch)
        EXPECT_EQ (olvanto::test::rmsDb (out[(size_t) ch]), -200.0) << ch;
    EXPECT_TRUE (olvanto::test::allFinite (out[0]));
}

struct TimelineCase
{
    const char* name;
    std::function<int64_t (int)> where;
    std::function<bool (int)> playing;
    int64_t capturedLength; // what the capture holds afterwards
};

class HostTimeline : public ::testing::TestWithParam<TimelineCase>
{};

TEST_P (HostTimeline, StaysFiniteAndCapturesOnlyRealPositions)
{
    const auto& c = GetParam();
    Host host (48000.0, 500);
    const auto out = drive (host, 96000, 500, c.where, c.playing);
    EXPECT_TRUE (olvanto::test::allFinite (out));
    EXPECT_EQ (host.processor().capture().length(), c.capturedLength);
}

INSTANTIATE_TEST_SUITE_P (
    Rows, HostTimeline,
    ::testing::Values (
        // plays forwards, then jumps back to the start: the capture keeps its furthest point
        TimelineCase { "jumps backwards", [] (int b) { return (int64_t) (b < 100 ? b * 500 : (b - 100) * 500); },
                       [] (int) { return true; }, 50000 },
        // loops over the first half-second: only that much is captured
        TimelineCase { "loops", [] (int b) { return (int64_t) ((b % 48) * 500); }, [] (int) { return true; }, 24000 },
        // negative positions count as no timeline: nothing is captured
        TimelineCase { "negative positions", [] (int b) { return (int64_t) (-1000000 + b * 500); },
                       [] (int) { return true; }, 0 },
        // positions far past the capture store, up to the largest the type holds: nothing captured, no overflow
        TimelineCase { "huge positions", [] (int b) { return std::numeric_limits<int64_t>::max() - 100000 + b * 500; },
                       [] (int) { return true; }, 0 },
        TimelineCase { "past the store", [] (int b) { return vnk::Capture::limit + b * 500; },
                       [] (int) { return true; }, 0 },
        // the transport toggles every block: only the playing blocks are captured
        TimelineCase { "toggling transport", [] (int b) { return (int64_t) (b * 500); },
                       [] (int b) { return b % 2 == 0; }, 95500 },
        // no time in samples at all: treated as stopped
        TimelineCase { "no position", [] (int) { return noTime; }, [] (int) { return true; }, 0 }),
    [] (const auto& row) { return juce::String (row.param.name).removeCharacters (" ").toStdString(); });

TEST (HostMisbehaviour, PrepareFromAnotherThreadBetweenBlocks)
{
    Host host (48000.0, 512);
    auto& proc = host.processor();
    for (int round = 0; round < 4; ++round)
    {
        host.runMono (tone (48000.0, 8192), 512);
        const double rate = round % 2 == 0 ? 44100.0 : 48000.0;
        std::thread other ([&] {
            proc.setRateAndBufferSizeDetails (rate, 256);
            proc.prepareToPlay (rate, 256);
        });
        other.join();
        EXPECT_EQ (proc.getLatencySamples(), proc.engine().geometry().latency);
    }
    EXPECT_TRUE (olvanto::test::allFinite (host.runMono (tone (48000.0, 8192), 512)));
}

TEST (HostMisbehaviour, SampleRateChangesMidSession)
{
    Host host (48000.0, 512);
    auto& proc = host.processor();
    proc.noteMap().replaceMap ({ { 48000, 96000 } });
    for (double rate : { 8000.0, 192000.0, 22050.0, 96000.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        proc.setRateAndBufferSizeDetails (rate, 512);
        proc.prepareToPlay (rate, 512);
        const auto out = host.run ({ tone (rate, (int) rate / 2) }, { 512 }, false)[0];
        EXPECT_TRUE (olvanto::test::allFinite (out));
        EXPECT_EQ (proc.getLatencySamples(), proc.engine().geometry().latency);
        // the note keeps its place in time, one second in
        const auto map = proc.noteMap().notes();
        ASSERT_FALSE (map.empty());
        EXPECT_NEAR ((double) map[0].start / rate, 1.0, 1.0 / rate);
    }
}

// Notes sung at absurd host positions: positions past the furthest a note may have (as in restored
// states) count as no timeline, so every note stays there, and a rate change (here 24 times up) keeps
// each one in range instead of overflowing.
TEST (HostMisbehaviour, NotesAtAbsurdPositionsStayInRangeAcrossARateChange)
{
    const int64_t furthest = vnk::TuneNote::maxPosition;
    for (int64_t at : { furthest - 80000, furthest + 1, int64_t { 1 } << 59, (int64_t { 1 } << 60) - 100000 })
    {
        SCOPED_TRACE (at);
        Host host (8000.0, 500);
        auto& proc = host.processor();
        std::vector<float> sung (3 * 8000, 0.0f);
        const auto t = tone (8000.0, 2 * 8000);
        std::copy (t.begin(), t.end(), sung.begin() + 2000);
        host.playHead().timeInSamples = at;
        host.run ({ sung }, { 500 });
        proc.setRateAndBufferSizeDetails (192000.0, 512);
        proc.prepareToPlay (192000.0, 512);
        const auto notes = proc.noteMap().notes();
        EXPECT_EQ (notes.size(), at + 3 * 8000 < furthest ? 1u : 0u);
        for (const auto& n : notes)
        {
            EXPECT_GE (n.start, 0);
            EXPECT_LE (n.start, n.end);
            EXPECT_LE (n.end, furthest);
        }
    }
}

// The host restores a session (undo in the host, a preset, a project reload) while the audio thread
// is processing. Each restore installs whole: the audio never sees a half-installed map, its output
// stays finite, and the notes and parameters of the last restore are what the processor then holds.
TEST (HostMisbehaviour, StateRestoredWhileProcessing)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    Host host (rate, block);
    auto& proc = host.processor();

    // Two sessions whose notes lie ten minutes in, far from where the audio thread sings, so the
    // engine never touches them; they differ in every parameter and in their maps.
    const auto session = [&] (int notes, float pitch, float amount, int key) {
        TuneProcessor source;
        std::vector<vnk::TuneNote> map;
        for (int i = 0; i < notes; ++i)
        {
            vnk::TuneNote n;
            n.start = (int64_t) (600 * rate) + 9600 * i;
            n.end = n.start + 7200;
            n.sung = n.autoTarget = pitch + (float) (i % 7) * 100.0f;
            n.state = (vnk::TuneNote::State) (i % 3);
            n.manualTarget = n.sung + 30.0f;
            map.push_back (n);
        }
        source.noteMap().replaceMap (map, rate);
        for (const auto& [id, plain] :
             { std::pair { vnk::params::amount.id, amount }, std::pair { vnk::params::key.id, (float) key } })
        {
            auto* param = source.parameterTree().getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (plain));
        }
        juce::MemoryBlock state;
        source.getStateInformation (state);
        return std::pair { state, map };
    };
    const auto a = session (40, 5500.0f, 100.0f, 0);
    const auto b = session (90, 6100.0f, 35.0f, 6);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };
    std::thread audio ([&] {
        const auto voice = tone (rate, (int) rate * 4);
        juce::AudioBuffer<float> buf (2, block);
        juce::MidiBuffer midi;
        auto& head = host.playHead();
        head.isPlaying = true;
        for (size_t pos = 0; ! stop.load(); pos = (pos + block) % (voice.size() - block))
        {
            for (int ch = 0; ch < 2; ++ch)
                buf.copyFrom (ch, 0, voice.data() + pos, block);
            head.timeInSamples = (int64_t) pos;
            proc.processBlock (buf, midi);
            for (int ch = 0; ch < 2; ++ch)
                if (! std::isfinite (buf.getMagnitude (ch, 0, block)))
                    ++nonFinite;
            ++blocks;
        }
    });

    for (int round = 0; round < 200 || blocks.load() < 400; ++round)
    {
        const auto& state = (round % 2 == 0 ? a : b).first;
        proc.setStateInformation (state.getData(), (int) state.getSize());
        if (round % 16 == 0)
            proc.timerCallback();
    }
    const auto& last = b; // the session ends on b, and the audio runs on a little after it
    proc.setStateInformation (last.first.getData(), (int) last.first.getSize());
    for (int i = 0; i < 20; ++i)
        proc.timerCallback(), std::this_thread::sleep_for (std::chrono::milliseconds (1));
    stop = true;
    audio.join();

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_FLOAT_EQ (proc.parameterTree().getRawParameterValue (vnk::params::amount.id)->load(), 35.0f);
    EXPECT_FLOAT_EQ (proc.parameterTree().getRawParameterValue (vnk::params::key.id)->load(), 6.0f);
    std::vector<vnk::TuneNote> saved;
    for (const auto& n : proc.noteMap().notes())
        if (n.start >= (int64_t) (600 * rate))
            saved.push_back (n);
    ASSERT_EQ (saved.size(), last.second.size());
    for (size_t i = 0; i < saved.size(); ++i)
    {
        EXPECT_EQ (saved[i].start, last.second[i].start);
        EXPECT_EQ (saved[i].end, last.second[i].end);
        EXPECT_EQ (saved[i].state, last.second[i].state);
        EXPECT_FLOAT_EQ (saved[i].manualTarget, last.second[i].manualTarget);
    }
}
