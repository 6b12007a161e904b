// The audio path as a host drives it: block sizes, capture, internal playback, the preview tone, broken
// input and channel counts.
#include "support/HostFixture.h"
#include "support/ProcessorProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

using olvanto::test::Host;

namespace
{
// A voiced-sounding test signal: a few harmonics with a slow vibrato.
std::vector<float> hum (double rate, int n, double f0 = 220.0)
{
    std::vector<float> out ((size_t) n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double f = f0 * std::pow (2.0, 0.4 / 12.0 * std::sin (2.0 * M_PI * 5.5 * i / rate));
        phase += 2.0 * M_PI * f / rate;
        out[(size_t) i] = (float) (0.3 * std::sin (phase) + 0.15 * std::sin (2 * phase) + 0.08 * std::sin (3 * phase));
    }
    return out;
}

float captured (TuneProcessor& p, int64_t pos)
{
    return p.capture().sample (pos);
}
} // namespace

// Whatever sizes the host's blocks have, including larger than prepared, the output is the same as
// one long block's.
TEST (AudioPath, BlockSizesDoNotChangeTheOutput)
{
    const double rate = 48000.0;
    const int total = 3 * 48000;
    const auto left = hum (rate, total);
    const auto right = olvanto::test::whiteNoise (total, 0.05f, 3);

    Host reference (rate, total);
    const auto expected = reference.run ({ left, right }, { total });

    std::mt19937 rng (11);
    std::uniform_int_distribution<int> size (1, 8192);
    std::vector<int> sizes;
    for (int i = 0; i < 400; ++i)
        sizes.push_back (size (rng));

    struct Case
    {
        const char* name;
        int prepared;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        { "random 1..8192", 512, sizes },
        { "single samples", 64, { 1 } },
        { "larger than prepared", 256, { 8192, 3000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Host host (rate, c.prepared);
        const auto got = host.run ({ left, right }, c.blocks);
        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < total; ++i)
                ASSERT_EQ (got[ch][(size_t) i], expected[ch][(size_t) i]) << "channel " << ch << " sample " << i;
        EXPECT_EQ (host.processor().capture().length(), total);
    }
}

TEST (AudioPath, PrepareAgainAtAnotherRate)
{
    Host host (44100.0, 512);
    auto& proc = host.processor();
    host.runMono (hum (44100.0, 20000), 512);
    proc.setRateAndBufferSizeDetails (96000.0, 128);
    proc.prepareToPlay (96000.0, 128);
    EXPECT_EQ (proc.getLatencySamples(), 67424);
    const auto out = host.runMono (hum (96000.0, 80000), 100);
    EXPECT_TRUE (olvanto::test::allFinite (out));
    // a fresh reset: silence for one latency, then the voice
    EXPECT_LT (olvanto::test::rmsDb (out.data(), 67424), -150.0);
    EXPECT_GT (olvanto::test::rmsDb (out.data() + 67424, 12000), -30.0);
}

// Broken samples never reach the engine or the capture: the output stays finite throughout.
TEST (AudioPath, NonFiniteInputDoesNotPoisonThePlugIn)
{
    const double rate = 48000.0;
    Host host (rate, 512);
    auto in = hum (rate, 4 * 48000);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3e38f };
    for (int i = 0; i < 2000; ++i)
        in[(size_t) (48000 + i)] = bad[i % 4];

    const auto out = host.runMono (in, 512);
    EXPECT_TRUE (olvanto::test::allFinite (out));
    for (int64_t q = 48000; q < 50000; ++q)
        ASSERT_TRUE (std::isfinite (captured (host.processor(), q)));
    // the voice after the broken stretch still comes through
    const int latency = host.latency();
    EXPECT_GT (olvanto::test::rmsDb (out.data() + 48000 + 2000 + latency, 24000), -30.0);
}

TEST (AudioPath, CaptureFollowsTheTimelineAcrossChunks)
{
    const double rate = 48000.0;
    Host host (rate, 1000);
    auto& proc = host.processor();
    const int64_t start = vnk::CaptureStore::chunkSamples - 5000; // straddles chunks 0 and 1
    host.playHead().timeInSamples = start;
    std::vector<float> ramp (10000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = -1.5f + 3.0f * (float) i / (float) ramp.size(); // clips at both ends
    host.runMono (ramp, 1000);

    EXPECT_EQ (proc.capture().length(), start + 10000);
    for (size_t i = 0; i < ramp.size(); i += 97)
    {
        const float expect = std::nearbyint (32767.0f * juce::jlimit (-1.0f, 1.0f, ramp[i])) / 32767.0f;
        ASSERT_FLOAT_EQ (captured (proc, start + (int64_t) i), expect) << i;
    }
    EXPECT_EQ (captured (proc, start - 1), 0.0f);
}

TEST (AudioPath, NothingIsCapturedWhileTheHostIsStopped)
{
    Host host (48000.0, 512);
    auto& proc = host.processor();
    const auto out = host.run ({ hum (48000.0, 60000) }, { 512 }, false)[0];
    EXPECT_EQ (proc.capture().length(), 0);
    EXPECT_EQ (proc.engine().position(), -1);
    // the voice still passes through the engine, one latency late
    EXPECT_GT (olvanto::test::rmsDb (out.data() + host.latency(), 10000), -30.0);
}

TEST (AudioPath, ChunksTheTimerHasNotMadeDropTheirSamples)
{
    Host host (48000.0, 512);
    auto& proc = host.processor();
    host.playHead().timeInSamples = 0;
    host.run ({ hum (48000.0, 4096) }, { 512 }, true, false); // no timer: no memory yet
    EXPECT_EQ (proc.capture().length(), 0);
    proc.timerCallback();
    host.run ({ hum (48000.0, 4096) }, { 512 }, true, false);
    EXPECT_EQ (proc.capture().length(), 8192);
    EXPECT_EQ (captured (proc, 100), 0.0f);
    EXPECT_NE (captured (proc, 4096 + 100), 0.0f);
}

// Internal playback starts 0.3 s early, prerolls one latency more, and its first audible sample is
// the timeline sample asked for; it stops by itself past the end of the material.
TEST (AudioPath, InternalPlaybackFromARequestedPosition)
{
    const double rate = 48000.0;
    Host host (rate, 512);
    auto& proc = host.processor();
    // Timing only: with Amount 0 the hum is not corrected, so what plays back is what was captured.
    proc.parameterTree().getParameter (vnk::params::amount.id)->setValueNotifyingHost (0.0f);
    const auto voice = hum (rate, 2 * 48000);
    host.runMono (voice, 512); // captured at 0 .. 96000

    proc.playback().requestPlay (10000);

    const int latency = host.latency();
    const auto out = host.idle (latency + 48000, 512);
    EXPECT_TRUE (proc.playback().running());

    int first = 0;
    while (first < (int) out.size() && out[(size_t) first] == 0.0f)
        ++first;
    ASSERT_LT (first, (int) out.size());
    // the block in which the preroll ends is silent, so playback begins on a block boundary
    EXPECT_EQ (first % 512, 0);
    for (int i = 0; i < 2000; ++i)
        ASSERT_NEAR (out[(size_t) (first + i)], captured (proc, 10000 + i), 1e-6f) << i;

    // runs to 0.2 s past the end of the capture, then stops
    host.idle (2 * 48000, 512);
    EXPECT_FALSE (proc.playback().isPlaying());
}

TEST (AudioPath, HostPlaybackEndsInternalPlayback)
{
    Host host (48000.0, 512);
    auto& proc = host.processor();
    host.runMono (hum (48000.0, 48000), 512);
    proc.playback().requestPlay (0);
    host.idle (4096, 512);
    EXPECT_TRUE (proc.playback().running());
    host.runMono (hum (48000.0, 1024), 512, true);
    EXPECT_FALSE (proc.playback().isPlaying());
}

// A count-in or pre-roll reports negative positions while playing: the host plays, so a playback
// asked for before it never starts, one already running stops, and what comes out is what comes in
// (silence, or the room's faint noise), never the captured take.
TEST (AudioPath, ACountInIsTheHostPlaying)
{
    for (const bool runningAlready : { false, true })
        for (const bool room : { false, true })
        {
            SCOPED_TRACE (std::string (runningAlready ? "playback running" : "playback asked for")
                          + (room ? ", the room's noise" : ", silence"));
            Host host (48000.0, 512);
            auto& proc = host.processor();
            proc.parameterTree().getParameter (vnk::params::amount.id)->setValueNotifyingHost (0.0f);
            host.runMono (hum (48000.0, 48000), 512);
            host.idle (host.latency() + 4096, 512); // the take's tail has left the plug-in
            proc.playback().requestPlay (0);
            if (runningAlready)
            {
                host.idle (4096, 512);
                ASSERT_TRUE (proc.playback().running());
            }

            host.playHead().timeInSamples = -94 * 512;
            const auto in = room ? olvanto::test::whiteNoise (94 * 512, 0.001f) : std::vector<float> (94 * 512, 0.0f);
            float loudest = 0.0f;
            for (int b = 0; b < 94; ++b)
            {
                const auto out = host.runMono (std::vector<float> (in.begin() + b * 512, in.begin() + (b + 1) * 512),
                                               512);
                for (const float x : out)
                    loudest = std::max (loudest, std::abs (x));
                EXPECT_FALSE (proc.playback().isPlaying()) << b;
            }
            EXPECT_LT (loudest, 0.01f);
        }
}

TEST (AudioPath, PreviewToneIsAddedAtOnce)
{
    const double rate = 48000.0;
    Host host (rate, 480);
    auto& proc = host.processor();
    proc.preview().request (6900.0f); // A4
    const auto out = host.idle (48000, 480);

    // starts at once, peaks near 0.14 within the first tens of milliseconds, gone after 0.9 s
    float peak = 0.0f;
    for (int i = 0; i < 4800; ++i)
        peak = std::max (peak, std::abs (out[(size_t) i]));
    EXPECT_GT (peak, 0.1f);
    EXPECT_LT (peak, 0.25f);
    EXPECT_NE (out[10], 0.0f);
    EXPECT_EQ (out[(size_t) (0.9 * rate) + 1], 0.0f);
    // its period is that of 440 Hz: count rising zero crossings over 0.1 s
    int crossings = 0;
    for (int i = 4800; i < 9600; ++i)
        crossings += out[(size_t) i - 1] < 0.0f && out[(size_t) i] >= 0.0f;
    EXPECT_NEAR (crossings, 44, 1);
}

TEST (AudioPath, ChannelCounts)
{
    const double rate = 48000.0;
    const int n = 48000;
    // one channel: the engine and the tone use it; four: the last two are cleared
    for (int channels : { 1, 4 })
    {
        SCOPED_TRACE (channels);
        Host host (rate, 512, channels);
        auto& proc = host.processor();
        proc.preview().request (6000.0f);
        std::vector<std::vector<float>> in ((size_t) channels, hum (rate, n));
        const auto out = host.run (in, { 512 });
        EXPECT_GT (olvanto::test::rmsDb (out[0]), -40.0);
        for (int ch = 2; ch < channels; ++ch)
            EXPECT_EQ (olvanto::test::rmsDb (out[(size_t) ch]), -200.0);
        EXPECT_EQ (proc.capture().length(), n);
    }

    Host host (rate, 512, 2);
    juce::AudioBuffer<float> empty (0, 512);
    juce::MidiBuffer midi;
    host.processor().processBlock (empty, midi); // zero channels: nothing to do, nothing breaks
}

// The host's own bypass gives back the input exactly one reported latency later, for any block
// sizes; the engine and the capture go on meanwhile, so blocks that are not bypassed come out as if
// bypass had never happened.
TEST (AudioPath, HostBypassKeepsTheLatencyAndTheEngineListening)
{
    const double rate = 48000.0;
    const int total = 2 * 48000;
    const auto voice = hum (rate, total);

    Host reference (rate, total);
    const auto expected = reference.runMono (voice, total);

    struct Case
    {
        const char* name;
        int prepared;
        std::vector<int> blocks;
        int bypassEvery;
    };
    const Case cases[] = {
        { "bypassed throughout", 512, { 512 }, 1 },
        { "single samples", 64, { 1 }, 1 },
        { "one block longer than the dry history", 256, { total }, 1 },
        { "bypass switched on and off", 512, { 512, 700, 333 }, 3 }, // every third block bypassed
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Host host (rate, c.prepared);
        auto& proc = host.processor();
        const int latency = host.latency();
        juce::MidiBuffer midi;

        for (int pos = 0, k = 0; pos < total; ++k)
        {
            const int n = std::min (c.blocks[(size_t) k % c.blocks.size()], total - pos);
            juce::AudioBuffer<float> block (2, n);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, voice.data() + pos, n);

            host.playHead().isPlaying = true;
            proc.timerCallback();
            const bool bypassed = k % c.bypassEvery == 0;
            if (bypassed)
                proc.processBlockBypassed (block, midi);
            else
                proc.processBlock (block, midi);
            host.playHead().timeInSamples += n;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const int t = pos + i;
                    const float want = bypassed ? (t >= latency ? voice[(size_t) (t - latency)] : 0.0f)
                                                : expected[(size_t) t];
                    ASSERT_EQ (block.getSample (ch, i), want) << "channel " << ch << " sample " << t;
                }
            pos += n;
        }

        // captured at the right timeline positions, parts of long blocks included
        EXPECT_EQ (proc.capture().length(), total);
        for (int t = 0; t < total; t += 101)
            ASSERT_FLOAT_EQ (captured (proc, t), std::nearbyint (32767.0f * voice[(size_t) t]) / 32767.0f) << t;
    }
}

// Internal playback over a stretch with no captured material (never recorded, or past the capture
// store, as a phrase at 25:00 in a 96 kHz session) leaves the curves there as they were, e.g. as a
// restored project brought them.
// The sound controls reach the engine through the parameters; Bypass leaves the voice as sung whatever
// Transpose and Formant say, and Mix 0 is the input one latency late.
TEST (AudioPath, SoundControlsFollowTheirParametersAndBypass)
{
    const double rate = 48000.0;
    const auto tone = olvanto::test::sine (220.0, rate, 3 * 48000, 0.3f);
    const auto run = [&] (float transpose, float formant, float mix, bool bypass) {
        Host host (rate, 512);
        auto& proc = host.processor();
        const auto set = [&proc] (const vnk::params::Number& n, float v) {
            n.in (proc.parameterTree())->setValueNotifyingHost (n.in (proc.parameterTree())->convertTo0to1 (v));
        };
        set (vnk::params::transpose, transpose);
        set (vnk::params::formant, formant);
        set (vnk::params::mix, mix);
        vnk::params::bypass.in (proc.parameterTree())->setValueNotifyingHost (bypass ? 1.0f : 0.0f);
        auto in = tone;
        in.resize (tone.size() + (size_t) host.latency(), 0.0f);
        const auto out = host.runMono (in, 512, false);
        return std::vector<float> (out.begin() + host.latency(), out.end());
    };
    const auto pitchOf = [&] (const std::vector<float>& y) {
        return olvanto::test::measureCents (y, 2 * 48000, 5700.0 + 700.0, rate);
    };
    EXPECT_NEAR (pitchOf (run (7.0f, 0.0f, 100.0f, false)), 6400.0, 3.0); // a fifth up
    const auto bypassed = run (7.0f, 5.0f, 100.0f, true);
    EXPECT_NEAR (olvanto::test::measureCents (bypassed, 2 * 48000, 5700.0, rate), 5700.0, 1.0);
    EXPECT_LT (olvanto::test::residualDb (bypassed, tone, 48000, 48000), -40.0);
    EXPECT_LT (olvanto::test::residualDb (run (7.0f, 5.0f, 0.0f, false), tone, 48000, 48000), -120.0);
}

TEST (AudioPath, PlaybackWithoutMaterialLeavesTheCurvesAlone)
{
    struct Case
    {
        const char* name;
        double rate;
        double from; // seconds
    };
    for (const auto& c :
         { Case { "never recorded", 48000.0, 25.0 }, Case { "past the capture store", 96000.0, 1500.0 } })
    {
        SCOPED_TRACE (c.name);
        Host host (c.rate, 512);
        auto& proc = host.processor();
        host.runMono (hum (c.rate, (int) c.rate), 512); // material at the start of the song only
        const auto from = (int64_t) (c.from * c.rate);
        const int64_t step = proc.engine().geometry().curveStep;
        const int64_t first = from / step - 100, last = from / step + 300;
        for (int64_t i = first; i < last; ++i)
        {
            vnk::ProcessorProbe::tuner (proc).setCurvePoint ((size_t) i, 5700, 5710);
        }
        proc.playback().requestPlay (from);
        host.idle (host.latency() + (int) (2.0 * c.rate), 512);
        for (int64_t i = first; i < last; ++i)
        {
            ASSERT_EQ (proc.engine().sungCurve()[(size_t) i], 5700) << i;
            ASSERT_EQ (proc.engine().tunedCurve()[(size_t) i], 5710) << i;
        }
    }
}

// Material captured at 44.1 kHz is not played at 48 kHz (where it would sound 8.8 % fast and high) and
// the map is never bound against it: the capture counts as absent, playback is silent and says so, and
// the notes stay as they were rescaled. What is captured at the new rate plays again.
TEST (AudioPath, CaptureFromAnotherRateIsNotPlayedOrBoundAgainst)
{
    Host host (44100.0, 512);
    auto& proc = host.processor();
    std::vector<float> phrase;
    for (double f0 : { 196.0, 262.0, 220.0 })
    {
        const auto note = hum (44100.0, 30000, f0);
        phrase.insert (phrase.end(), note.begin(), note.end());
        phrase.insert (phrase.end(), 8000, 0.0f);
    }
    host.runMono (phrase, 512);
    ASSERT_GE (proc.noteMap().notes().size(), 3u);
    EXPECT_FALSE (proc.capture().dropped());

    proc.setRateAndBufferSizeDetails (48000.0, 512);
    proc.prepareToPlay (48000.0, 512);
    const auto rescaled = proc.noteMap().notes();
    EXPECT_TRUE (proc.capture().dropped());

    proc.playback().requestPlay (0);
    const auto out = host.idle (host.latency() + 3 * 48000, 512);
    EXPECT_EQ (olvanto::test::rmsDb (out), -200.0);
    const auto after = proc.noteMap().notes();
    ASSERT_EQ (after.size(), rescaled.size());
    for (size_t i = 0; i < rescaled.size(); ++i)
    {
        EXPECT_EQ (after[i].start, rescaled[i].start);
        EXPECT_EQ (after[i].end, rescaled[i].end);
    }

    host.playHead().timeInSamples = 0;
    host.runMono (hum (48000.0, 48000), 512);
    EXPECT_FALSE (proc.capture().dropped());
    proc.playback().requestPlay (10000);
    EXPECT_GT (olvanto::test::rmsDb (host.idle (host.latency() + 48000, 512)), -40.0);
}
