/*
 * Drives the engine from tests in two ways: step by step with a correction the test dictates, or
 * as a whole run that collects output and pitch tracks. The first repeats the engine's per-sample
 * order of input, frame stages and output, and steps in between analysis and resynthesis. The
 * second feeds blocks to process() and copies the frame rings after each one, since their entries
 * are reused as frames advance.
 */
#include "TunerProbe.h"

#include <algorithm>
#include <memory>

namespace vnk
{

std::vector<int64_t> TunerProbe::marks (const Tuner& t)
{
    std::vector<int64_t> out;
    for (size_t i = 0; i < t.marks.size(); ++i)
        out.push_back (t.marks[i]);
    return out;
}

void TunerProbe::processWithCorrection (Tuner& t, float* const* channels, int numChannels, int numSamples,
                                        const std::function<float (int64_t)>& correction)
{
    for (int m = 0; m < numSamples; ++m)
    {
        t.inputStep (channels, numChannels, m);
        // A frame is due once a full window has been written, then after every further hop.
        if (t.writePos >= t.frameSize && (t.writePos - t.frameSize) % t.hop == 0)
        {
            ++t.frameIndex;
            if (t.mapChanges.load() != t.splitVersion)
                t.refreshSplitMarks();
            const int64_t k = t.frameIndex;
            t.analysisStages (k);
            // Has to come after the analysis stages and before resynthesis, so that the forced
            // values replace the computed ones before grains are made. Frame 130 forces frames 0
            // to 2; before frame 128 nothing is forced.
            for (int64_t f = std::max<int64_t> (0, k - 131); f <= k - 128; ++f)
                t.corrFinal[at (f)] = correction (f);
            t.resynthesisStages (k);
        }
        t.outputStep (channels, numChannels, m);
    }
}

} // namespace vnk

namespace olvanto::test
{

EngineRun runEngine (const std::vector<std::vector<float>>& input, double rate, int block, float amount)
{
    auto owner = std::make_unique<vnk::Tuner>();
    auto& tuner = *owner;
    tuner.prepare (rate);
    vnk::TunerProbe::set (tuner, [amount] (auto& s) { s.amount = amount; });
    const auto g = tuner.geometry();

    EngineRun run;
    run.hop = g.hop;
    run.frameSize = g.frameSize;
    run.latency = g.latency;

    const int channels = (int) input.size();
    // Needs at least one channel, and the others must be no shorter than the first, whose length
    // counts for all.
    const int length = (int) input[0].size();
    const int flush = 45 * g.hop + g.frameSize; // lets the last frames' smoothed pitch become final
    run.out.assign ((size_t) channels, std::vector<float> ((size_t) length));

    std::vector<std::vector<float>> work ((size_t) channels, std::vector<float> ((size_t) block));
    std::vector<float*> ptrs ((size_t) channels);
    int64_t recorded = 0; // frames recorded so far

    // Appends each frame once, in order, up to and including upTo; a negative upTo adds nothing.
    auto record = [&] (int64_t upTo) {
        auto& tr = run.track;
        for (; recorded <= upTo; ++recorded)
        {
            tr.raw.push_back (vnk::TunerProbe::pitchRaw (tuner, recorded));
            tr.oct.push_back (vnk::TunerProbe::pitchOct (tuner, recorded));
            tr.clean.push_back (vnk::TunerProbe::pitchClean (tuner, recorded));
            tr.kept.push_back (vnk::TunerProbe::pitchKept (tuner, recorded));
            tr.smooth.push_back (vnk::TunerProbe::pitchSmooth (tuner, recorded));
        }
    };

    // Frames whose analysis window ends inside the input.
    const int64_t lastFrame = length >= g.frameSize ? (length - g.frameSize) / g.hop : -1;

    for (int pos = 0; pos < length + flush; pos += block)
    {
        // The last block is full too, so the run may go past length + flush; all input beyond the
        // end is zero.
        const int n = block;
        for (int ch = 0; ch < channels; ++ch)
        {
            for (int i = 0; i < n; ++i)
                work[(size_t) ch][(size_t) i] = pos + i < length ? input[(size_t) ch][(size_t) (pos + i)] : 0.0f;
            ptrs[(size_t) ch] = work[(size_t) ch].data();
        }
        tuner.process (ptrs.data(), channels, n);
        // process() works in place. The output is stored undelayed by any correction for latency,
        // so callers line it up with run.latency.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n && pos + i < length; ++i)
                run.out[(size_t) ch][(size_t) (pos + i)] = work[(size_t) ch][(size_t) i];
        // Waits 39 frames before reading a frame, which the 45 hops of flush cover, and leaves out
        // frames whose window reaches into the padding.
        record (std::min (lastFrame, vnk::TunerProbe::frameIndex (tuner) - 39));
    }
    return run;
}

} // namespace olvanto::test
