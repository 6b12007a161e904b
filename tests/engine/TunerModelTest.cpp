// The engine's model: geometry per sample rate, the map-rate rule, the settings hash, the median rule
// and the silence that follows a reset.
#include "engine/Scale.h"
#include "engine/Tuner.h"
#include "support/Signals.h"
#include "support/TunerProbe.h"

#include <gtest/gtest.h>

#include <cmath>

using vnk::Tuner;

struct GeometryCase
{
    double rate;
    int hop, frameSize, minLag, maxLag, corrLength, latency;
};

class TunerGeometry : public ::testing::TestWithParam<GeometryCase>
{};

TEST_P (TunerGeometry, FollowsTheSampleRate)
{
    const auto c = GetParam();
    auto t = std::make_unique<Tuner>();
    t->prepare (c.rate);
    EXPECT_EQ (t->geometry().hop, c.hop);
    EXPECT_EQ (t->geometry().frameSize, c.frameSize);
    EXPECT_EQ (1 << t->geometry().fftOrder, c.frameSize);
    EXPECT_EQ (t->geometry().minLag, c.minLag);
    EXPECT_EQ (t->geometry().maxLag, c.maxLag);
    EXPECT_EQ (t->geometry().corrLength, c.corrLength);
    EXPECT_EQ (t->geometry().latency, c.latency);
    EXPECT_EQ (t->geometry().curveStep, std::max (1, (int) std::floor (0.01 * c.rate)));
}

INSTANTIATE_TEST_SUITE_P (Rates, TunerGeometry,
                          ::testing::Values (GeometryCase { 44100, 221, 2048, 55, 630, 1418, 31122 },
                                             GeometryCase { 48000, 240, 2048, 60, 685, 1363, 33712 },
                                             GeometryCase { 96000, 480, 4096, 120, 1371, 2725, 67424 },
                                             // the extremes a host may use: latency still follows the same rule
                                             GeometryCase { 8000, 40, 512, 10, 114, 398, 5704 },
                                             GeometryCase { 192000, 960, 8192, 240, 2742, 5450, 134848 }));

// The first latency samples after a reset are silence, then the voice arrives, at every rate
// including those where the latency outgrows the usual ring.
TEST (Tuner, OutputIsSilentForOneLatencyThenTheInputArrives)
{
    for (double rate : { 8000.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto t = std::make_unique<Tuner>();
        t->prepare (rate);
        const int latency = t->geometry().latency;
        const int total = latency + 4000;
        auto buf = olvanto::test::sine (220.0, rate, total, 0.5f);
        float* ch[1] = { buf.data() };
        t->process (ch, 1, total);

        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (buf[(size_t) i], 0.0f) << "sample " << i;
        EXPECT_GT (olvanto::test::rmsDb (buf.data() + latency + 1000, 3000), -12.0);
    }
}

TEST (Tuner, ProcessBeforePrepareGivesSilence)
{
    Tuner t;
    std::vector<float> buf (256, 0.5f);
    float* ch[1] = { buf.data() };
    t.process (ch, 1, 256);
    for (float v : buf)
        ASSERT_EQ (v, 0.0f);
}

TEST (Tuner, MapRateRescalesPositionsOnce)
{
    auto t = std::make_unique<Tuner>();
    vnk::TunerProbe::setMapRate (*t, 44100.0);
    vnk::TunerProbe::map (*t).push_back ({ 44100, 88200 });
    vnk::TunerProbe::map (*t).push_back ({ 1, 3 });
    std::sort (vnk::TunerProbe::map (*t).begin(), vnk::TunerProbe::map (*t).end(),
               [] (auto& a, auto& b) { return a.start < b.start; });

    t->prepare (48000.0);
    EXPECT_EQ (t->mapRate(), 48000.0);
    EXPECT_EQ (vnk::TunerProbe::map (*t)[0].start, 1); // 1.088 rounds to 1
    EXPECT_EQ (vnk::TunerProbe::map (*t)[0].end, 3);   // 3.265 rounds to 3
    EXPECT_EQ (vnk::TunerProbe::map (*t)[1].start, 48000);
    EXPECT_EQ (vnk::TunerProbe::map (*t)[1].end, 96000);
    const int version = t->mapVersion();
    EXPECT_EQ (version, 1);

    t->prepare (48000.0); // same rate again: nothing moves
    EXPECT_EQ (vnk::TunerProbe::map (*t)[1].start, 48000);
    EXPECT_EQ (t->mapVersion(), version);

    t->prepare (48000.4); // within half a hertz: the rate is recorded, the notes stay
    EXPECT_EQ (t->mapRate(), 48000.4);
    EXPECT_EQ (vnk::TunerProbe::map (*t)[1].start, 48000);
    EXPECT_EQ (t->mapVersion(), version);
}

TEST (Tuner, MapRateIsAdoptedWhenUnknown)
{
    auto t = std::make_unique<Tuner>();
    vnk::TunerProbe::map (*t).push_back ({ 1000, 2000 });
    t->prepare (96000.0);
    EXPECT_EQ (t->mapRate(), 96000.0);
    EXPECT_EQ (vnk::TunerProbe::map (*t)[0].start, 1000);
    EXPECT_EQ (t->mapVersion(), 0);
}

TEST (Tuner, SettingsHashPacksScaleKeepAndTonic)
{
    Tuner t;
    using vnk::TunerProbe;
    // C major with tonic, third and fifth weighted
    TunerProbe::set (t, [] (auto& s) { s.targets = vnk::targetGrid ({}); });
    EXPECT_EQ (t.settingsHash(), 0xAB5 | (1 << 13));

    TunerProbe::set (t, [] (auto& s) { s.keepOutside = true; });
    EXPECT_EQ (t.settingsHash(), 0xAB5 | (1 << 12) | (1 << 13));

    // A major: the tonic is the first strictly greatest weight
    TunerProbe::set (t, [] (auto& s) {
        s.keepOutside = false;
        s.targets.weights.fill (0.0f);
        s.targets.weights[9] = 12.0f;
        s.targets.weights[1] = 6.0f;
    });
    EXPECT_EQ ((t.settingsHash() >> 13) & 0xF, 10);

    TunerProbe::set (t, [] (auto& s) {
        s.targets.allowed.fill (true);
        s.targets.weights.fill (0.0f);
    });
    EXPECT_EQ (t.settingsHash(), 0xFFF);
}

TEST (Tuner, MedianRule)
{
    struct Case
    {
        std::vector<float> v;
        float expected;
    };
    for (auto c : { Case { { 3, 1, 2, 4 }, 2.5f }, Case { { 5 }, 5.0f }, Case { {}, 0.0f }, Case { { 9, 1, 5 }, 5.0f },
                    Case { { -1, -3 }, -2.0f } })
        EXPECT_EQ (Tuner::med (c.v), c.expected);
}
