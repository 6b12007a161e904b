/*
 * Builds a repeatable synthetic note map and its two pitch curves from a seeded generator, then
 * hands them to the processor's note map. One loop makes each note together with its stretch of
 * curve, so the curves follow that note's sung pitch and automatic target.
 */
#include "Session.h"

#include <cmath>
#include <random>
#include <vector>

namespace olvanto::bench
{
namespace
{
constexpr double rate = 48000.0;
}

void fillSession (TuneProcessor& proc, int count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> pitch (5500.0f, 7000.0f), detune (-40.0f, 40.0f);
    std::vector<vnk::TuneNote> notes ((size_t) count);
    const double every = 0.3 * vnk::Tuner::maxNotes / count; // seconds from note to note
    std::vector<int16_t> sung ((size_t) vnk::Tuner::curvePoints), tuned (sung.size());
    const int step = proc.noteMap().curveStep();
    for (size_t i = 0; i < notes.size(); ++i)
    {
        auto& n = notes[i];
        n.start = (int64_t) ((double) i * every * rate);
        n.end = n.start + (int64_t) (0.25 * rate);
        // Whole semitones in cents; a detune of at most 40 keeps the target nearest, as 5960 still
        // rounds to 6000.
        const float target = 100.0f * std::round (pitch (rng) / 100.0f);
        n.sung = target + detune (rng);
        n.autoTarget = target;
        if (i % 7 == 3)
        {
            n.state = vnk::TuneNote::manual;
            n.manualTarget = target + 100.0f;
            n.vibrato = 0.5f;
        }
        // Ignored wins over manual: note 38 meets both tests and ends up ignored.
        n.state = i % 11 == 5 ? vnk::TuneNote::ignored : n.state;
        n.fine = i % 13 == 2 ? 12.0f : 0.0f;
        n.split = i % 17 == 9 ? 1 : 0;
        // Runs on to the next note's start, so the gap between notes is voiced too.
        for (int64_t p = n.start / step; p < (n.start + (int64_t) (every * rate)) / step && p < (int64_t) sung.size();
             ++p)
        {
            const float vib = 25.0f * std::sin ((float) p * 0.35f);
            sung[(size_t) p] = (int16_t) (n.sung + vib);
            tuned[(size_t) p] = (int16_t) (target + 0.4f * vib);
        }
    }
    proc.noteMap().replaceMap (notes, rate);
    proc.noteMap().replaceCurves (sung, tuned);
}
} // namespace olvanto::bench
