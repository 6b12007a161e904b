// Speed, Transpose, Formant and Mix, measured from the output with the tests' own pitch estimator.
#include "engine/Scale.h"
#include "engine/Tuner.h"
#include "support/Signals.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

using namespace olvanto::test;
using vnk::Tuner;

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Controls
{
    float speed = Tuner::defaultSpeed, transpose = 0.0f, formant = 0.0f, mix = 1.0f;
    float vibrato = 1.0f, amount = 1.0f;
};

// `in` through a fresh engine (chromatic targets) in blocks of 512, the output moved back by the latency.
std::vector<float> tune (const std::vector<float>& in, double rate, const Controls& c)
{
    auto t = std::make_unique<Tuner>();
    t->prepare (rate);
    for (int j = 0; j < 12; ++j)
    {
        t->allowed[(size_t) j] = true;
        t->weights[(size_t) j] = vnk::decisionWeight (j, 0, vnk::chromaticScale);
    }
    t->amount = c.amount;
    t->vibratoKeep = c.vibrato;
    t->speed = c.speed;
    t->transpose = c.transpose;
    t->formant = c.formant;
    t->mix = c.mix;
    std::vector<float> x (in);
    x.resize (in.size() + (size_t) t->latency + 512, 0.0f);
    for (size_t pos = 0; pos < x.size(); pos += 512)
    {
        float* ch[1] = { x.data() + pos };
        t->process (ch, 1, (int) std::min<size_t> (512, x.size() - pos));
    }
    return std::vector<float> (x.begin() + t->latency, x.begin() + t->latency + (long) in.size());
}

// The output's pitch every millisecond from `from` to `to` (seconds), NaN where unmeasurable.
std::vector<double> pitchCurve (const std::vector<float>& y, double rate, double from, double to, double expected)
{
    std::vector<double> p;
    for (double s = from; s < to; s += 0.001)
        p.push_back (measureCents (y, (int64_t) std::lround (s * rate), expected, rate));
    return p;
}
} // namespace

TEST (SoundControls, Explore)
{
    const double rate = 48000.0;
    const auto v = VoiceMaker (rate, 7)
                       .vowel (Vowel::a)
                       .silence (0.2)
                       .vibrato (40.0, 5.5)
                       .note (0.7, 6715.0)
                       .vibrato (0.0)
                       .glide (0.08, 6900.0, 6985.0)
                       .vibrato (40.0, 5.5)
                       .note (0.7, 6985.0)
                       .silence (0.2)
                       .build();
    for (float speed : { 145.0f, 0.0f, 50.0f, 200.0f })
    {
        Controls c;
        c.speed = speed;
        c.vibrato = 0.0f;
        const auto y = tune (v.samples, rate, c);
        const auto p = pitchCurve (y, rate, 0.2, 1.9, 6850.0);
        char name[64];
        std::snprintf (name, sizeof name, "/tmp/s26/speed%.0f.txt", speed);
        FILE* f = std::fopen (name, "w");
        for (size_t i = 0; i < p.size(); ++i)
            std::fprintf (f, "%.3f %.2f\n", 0.2 + 0.001 * (double) i, p[i]);
        std::fclose (f);
    }
}
