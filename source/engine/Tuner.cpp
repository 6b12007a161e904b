#include "Tuner.h"

#include <juce_audio_basics/juce_audio_basics.h> // juce::ScopedNoDenormals

#include <algorithm>
#include <cmath>

namespace vnk
{

namespace
{
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

Tuner::Tuner()
{
    settings.targets.allowed.fill (true);
    scratch.reserve (64);
    segValues.reserve (maxSegValues);
    segSorted.reserve (maxSegValues);
}

//==============================================================================
double Tuner::usableRate (double rate) noexcept
{
    // A host may hand over nonsense; keep the engine's arithmetic inside the rates it is built for.
    if (! std::isfinite (rate) || rate < 1000.0)
        return 48000.0;
    return std::min (rate, 768000.0);
}

int Tuner::latencyFor (double rate) noexcept
{
    rate = usableRate (rate);
    const int h = (int) std::lround (0.005 * rate);
    const int n = nextPowerOfTwo ((int) std::floor (0.04 * rate));
    // The output is read one hop and 21 ms behind the last sample the grains have reached.
    return latencyFrames * h + n / 2 + (int) std::floor (0.021 * rate);
}

void Tuner::prepare (double newSampleRate)
{
    sampleRate = usableRate (newSampleRate);
    curveStep = std::max (1, (int) std::floor (0.01 * sampleRate));
    ensureCurves();

    map.reserve (reservedNotes);
    prepared = true;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        syncMapRate();
    }
    splitMarks.reserve (maxSplitMarks);

    hop = (int) std::lround (0.005 * sampleRate);
    frameSize = nextPowerOfTwo ((int) std::floor (0.04 * sampleRate));
    fftOrder = 0;
    while ((1 << fftOrder) < frameSize)
        ++fftOrder;
    minLag = (int) std::floor (sampleRate / 800.0);
    maxLag = (int) std::floor (sampleRate / 70.0);
    corrLength = frameSize - maxLag;
    prepareDetector();
    scratch.reserve ((size_t) std::max (1024, 2 * frameSize)); // note medians span up to 800 frames
    // Pitch periods of the marks, 1200 Hz down to 60 Hz at every rate, and the longest mark interval
    // that still forms a grain. The mark search reads half + hi + half samples: 2.18 periods at most.
    minPeriod = sampleRate / 1200.0;
    maxPeriod = sampleRate / 60.0;
    maxGrain = std::max (4000, (int) std::ceil (5.0 * maxPeriod));
    markWork.assign ((size_t) std::ceil (2.2 * maxPeriod) + 16, 0.0f);
    markCoarse.assign (markWork.size(), 0.0f);
    markScores.assign (markWork.size(), 0.0);
    for (auto& t : grainCos)
    {
        t.length = -1;
        t.values.assign ((size_t) maxGrain, 0.0f);
    }

    latency = latencyFor (sampleRate); // latencyFrames hops, half a frame and 21 ms

    // The sample rings hold 131072 samples; at the highest rates the latency alone outgrows that, so
    // the rings grow to the next power of two that keeps a latency plus two frames of history.
    ringSize = nextPowerOfTwo (std::max (sampleRingSize, latency + 2 * frameSize + 2 * maxLag));
    ringMask = ringSize - 1;
    for (auto* ring : { &inL, &inR, &outL, &outR, &mono, &filtered })
        ring->assign ((size_t) ringSize, 0.0f);

    mixStep = (float) (50.0 / sampleRate);
    // The live path: 15 ms, grain rings for two of the longest grains ahead of the output, a 20 ms crossover.
    live.latency = LivePath::latencyFor (sampleRate);
    live.ringSize = nextPowerOfTwo ((int) std::ceil (4.0 * maxPeriod) + 64);
    live.ringMask = live.ringSize - 1;
    for (auto* ring : { &live.outL, &live.outR, &live.cover })
        ring->assign ((size_t) live.ringSize, 0.0f);
    live.mixStep = (float) (1.0 / std::max (1.0, 0.02 * sampleRate));

    dcCoef = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 60.0 / sampleRate);
    lpCoef = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 800.0 / sampleRate));
    lowFiltered.clear();
    if (decimation > 1)
    {
        // As long a history as the full-rate rings hold, in decimated samples.
        const double low = sampleRate / decimation;
        lowFiltered.assign ((size_t) (ringSize / decimation), 0.0f);
        lowFilteredMask = ringSize / decimation - 1;
        lowDelay = (int) lowTaps.size() / 2;
        dcLow = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 60.0 / low);
        lpLow = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 800.0 / low));
    }

    reset();
}

void Tuner::reset() noexcept
{
    for (auto* ring : { &inL, &inR, &outL, &outR, &mono, &filtered })
        std::fill (ring->begin(), ring->end(), 0.0f);

    writePos = 0;
    frameIndex = -1;
    inputFilters.dc1 = inputFilters.dc2 = inputFilters.lp1 = inputFilters.lp2 = 0.0f;
    lowFilters = {};
    std::fill (lowFiltered.begin(), lowFiltered.end(), 0.0f);
    level = 0.0f;
    std::fill (lowRing.begin(), lowRing.end(), 0.0f);
    lowNext = 0;

    for (auto* ring : { &pitchRaw, &pitchOct, &pitchClean, &pitchKept, &pitchSmooth, &targetTrack })
        ring->fill (nanf);
    corrRaw.fill (0.0f);
    corrFinal.fill (0.0f);
    vibTerm.fill (0.0f);
    for (auto* ring : { &devTrack, &removeShare, &factorShare })
        ring->fill (0.0f);
    frameTime.fill (-1);

    timelineOffset = noTimeline;
    lastApplied = -1;

    segs.clear();
    segOpen = false;
    segmentValuesClear();
    deviateCount = 0;
    detune = 0.0f;

    marks.clear();
    marksBase = 0;
    markCursor = 0;
    lastMark = 0;
    tracking = false;
    synthStarted = false;
    synthPos = 0.0;
    synthMark = 1;
    mixNow = std::clamp (settings.mix, 0.0f, 1.0f);
    glideSpeed = -1.0f;

    // The live path starts afresh at the next engine call, in the mode set then, with no crossover.
    live.active = false;
    live.mix = settings.live ? 1.0f : 0.0f;
    studioIdle = false;
}

int64_t Tuner::rescalePosition (int64_t p, double ratio) noexcept
{
    // Positions stay within 0...maxPosition, where the product cannot overflow.
    const double scaled = (double) std::clamp<int64_t> (p, 0, TuneNote::maxPosition) * ratio;
    return std::clamp<int64_t> (std::llround (scaled), 0, TuneNote::maxPosition);
}

void Tuner::syncMapRate() noexcept
{
    if (! prepared)
        return;

    if (notesRate <= 0.0)
    {
        notesRate = sampleRate;
        return;
    }

    if (std::abs (notesRate - sampleRate) > 0.5)
    {
        const double ratio = sampleRate / notesRate;
        for (auto& n : map)
        {
            n.start = rescalePosition (n.start, ratio);
            n.end = rescalePosition (n.end, ratio);
        }
        mapChanges.fetch_add (1);
    }
    notesRate = sampleRate;
}

void Tuner::setTimeline (int64_t pos, bool bind) noexcept
{
    const int64_t off = pos >= 0 && bind ? pos - writePos : noTimeline;
    if (off != timelineOffset)
        lastApplied = -1;
    timelineOffset = off;
    outputPosition.exchange (pos >= 0 ? pos - outputLatency() : -1);
}

void Tuner::ensureCurves()
{
    if (curveSung.empty())
    {
        curveSung.assign (curvePoints, 0);
        curveTuned.assign (curvePoints, 0);
    }
}

void Tuner::setCurvePoint (size_t i, int16_t sung, int16_t tuned) noexcept
{
    if (i < curveSung.size() && i < curveTuned.size())
    {
        storePoint (curveSung[i], sung);
        storePoint (curveTuned[i], tuned);
        // A plain load and store, not a locked add: a restore sets millions of points, and readers
        // only ask whether the count moved (writers racing could merge two bumps into one, which
        // still moves it).
        curveWrites.store (curveWrites.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
}

void Tuner::copyLive (float* sung, float* tuned, float* target) const noexcept
{
    const int next = liveIndex.load (std::memory_order_acquire);
    for (int i = 0; i < liveSize; ++i)
    {
        const auto j = (size_t) ((next + i) & (liveSize - 1));
        sung[i] = liveSung[j].load (std::memory_order_relaxed);
        tuned[i] = liveTuned[j].load (std::memory_order_relaxed);
        target[i] = liveTarget[j].load (std::memory_order_relaxed);
    }
}

int32_t Tuner::settingsHash() const noexcept
{
    int32_t h = 0;
    for (int j = 0; j < 12; ++j)
        if (settings.targets.allowed[(size_t) j])
            h |= 1 << j;
    if (settings.keepOutside)
        h |= 1 << 12;

    int tonic = -1;
    float best = 0.0f;
    for (int j = 0; j < 12; ++j)
        if (settings.targets.weights[(size_t) j] > best)
        {
            best = settings.targets.weights[(size_t) j];
            tonic = j;
        }
    h |= (tonic + 1) << 13;

    // Another reference pitch or a scale file moves the targets: bits 17...30 tell them apart.
    if (settings.targets.referenceShift != 0.0f || settings.targets.hasFile())
    {
        uint32_t x = 2166136261u;
        const auto fold = [&x] (uint32_t v) { x = (x ^ v) * 16777619u; };
        fold ((uint32_t) std::lround (settings.targets.referenceShift * 1000.0f));
        if (settings.targets.hasFile())
        {
            fold (settings.targets.fileId);
            fold ((uint32_t) std::lround (settings.targets.fileShift * 1000.0f));
        }
        h |= (int32_t) (x % 16383u + 1u) << 17;
    }
    return h;
}

float Tuner::med (std::vector<float>& v) noexcept
{
    const auto n = v.size();
    if (n == 0)
        return 0.0f;
    const auto mid = v.begin() + (std::ptrdiff_t) (n / 2);
    std::nth_element (v.begin(), mid, v.end());
    if (n % 2 == 1)
        return *mid;
    const float below = *std::max_element (v.begin(), mid);
    return 0.5f * (*mid + below);
}

//==============================================================================
void Tuner::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0 || numChannels <= 0)
        return;
    if (inL.empty())
    {
        // Not prepared yet: nothing sensible to play, so play nothing.
        for (int ch = 0; ch < numChannels; ++ch)
            std::fill (channels[ch], channels[ch] + numSamples, 0.0f);
        return;
    }

    // Decaying filter states and grain tails must not fall into denormal arithmetic.
    const juce::ScopedNoDenormals noDenormals;

    // A frame fires once writePos >= N and (writePos - N) is a multiple of hop: count down to it rather
    // than divide at every sample.
    int64_t toFrame = frameSize - writePos;
    if (toFrame <= 0)
    {
        const int64_t r = (writePos - frameSize) % hop;
        toFrame = r == 0 ? hop : hop - r;
    }

    if (settings.live && ! live.active)
        liveStart();

    if (live.active)
    {
        // The live path lays its grains and crosses over sample by sample, and a frame reads how far
        // the crossover has gone: one sample at a time, input, frame, output.
        InputFilters filters = inputFilters;
        for (int m = 0; m < numSamples; ++m)
        {
            if (heldChangeNext < heldChangeCount)
                applyHeldChanges (m);
            inputSample (channels, numChannels, m, filters);
            if (--toFrame == 0)
            {
                runFrame();
                toFrame = hop;
            }
            if (live.active)
                liveOutputStep (channels, numChannels, m);
            else
                outputSample (channels, numChannels, m);
        }
        inputFilters = filters;
    }
    else
    {
        // The studio path in runs up to the next frame: the run's input into the rings, the frame, then
        // the run's output. The same as sample by sample, as a frame lays grains only from the output
        // sample of its own input sample on, which the run reads after it; but each pass is a plain
        // loop over memory.
        for (int m = 0; m < numSamples;)
        {
            const int n = (int) std::min<int64_t> (numSamples - m, toFrame);
            inputRun (channels, numChannels, m, n);
            if (heldChangeNext < heldChangeCount)
                applyHeldChanges (m + n - 1);
            toFrame -= n;
            if (toFrame == 0)
            {
                runFrame();
                toFrame = hop;
            }
            outputRun (channels, numChannels, m, n);
            m += n;
        }
    }
    heldChangeSample += numSamples;
}

void Tuner::setHeldChanges (const HeldChange* changes, int count) noexcept
{
    // Changes a shorter run never reached still hold now.
    if (heldChangeNext < heldChangeCount)
        heldNow = heldChanges[(size_t) (heldChangeCount - 1)].keys;
    heldChangeCount = std::clamp (count, 0, maxHeldChanges);
    std::copy_n (changes, heldChangeCount, heldChanges.begin());
    heldChangeNext = 0;
    heldChangeSample = 0;
}

void Tuner::applyHeldChanges (int m) noexcept
{
    while (heldChangeNext < heldChangeCount && heldChanges[(size_t) heldChangeNext].offset <= heldChangeSample + m)
        heldNow = heldChanges[(size_t) heldChangeNext++].keys;
}

void Tuner::inputStep (float* const* channels, int numChannels, int m) noexcept
{
    inputSample (channels, numChannels, m, inputFilters);
}

// The filters' state comes in as f, which process() keeps in registers through a block: as a member
// it would go to memory and back at every sample, as the stores of the samples may alias it.
[[gnu::always_inline]] inline void Tuner::inputSample (float* const* channels, int numChannels, int m,
                                                       InputFilters& f) noexcept
{
    const auto w = (size_t) (writePos & ringMask);

    float sum = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
        sum += channels[ch][m];
    float x = sum / (float) std::max (1, numChannels);

    const float left = channels[0][m];
    const float right = numChannels >= 2 ? channels[1][m] : left;

    // A non-finite sample would poison every filter and ring it reaches for good: it enters as silence.
    const bool finite = std::isfinite (x) && std::isfinite (left) && std::isfinite (right);
    inL[w] = finite ? left : 0.0f;
    inR[w] = finite ? right : 0.0f;
    x = finite ? x : 0.0f;
    mono[w] = x;

    filtered[w] = f.step (x, dcCoef, lpCoef);

    ++writePos;
}

void Tuner::inputRun (float* const* channels, int numChannels, int m, int n) noexcept
{
    InputFilters f = inputFilters;
    for (int done = 0; done < n;)
    {
        const auto w = (size_t) ((writePos + done) & ringMask);
        const int run = (int) std::min<size_t> ((size_t) (n - done), (size_t) ringSize - w);
        const int at = m + done;
        float* const left = inL.data() + w;
        float* const right = inR.data() + w;
        float* const x = mono.data() + w;

        // The channels' mean, added in the order inputSample adds them: one or two channels in the
        // pass below, more first into x.
        const float* const first = channels[0] + at;
        const float* const second = numChannels >= 2 ? channels[1] + at : first;
        if (numChannels > 2)
        {
            for (int j = 0; j < run; ++j)
                x[j] = (0.0f + first[j]) + second[j];
            for (int ch = 2; ch < numChannels; ++ch)
                for (int j = 0; j < run; ++j)
                    x[j] += channels[ch][at + j];
        }
        const auto count = (float) std::max (1, numChannels);
        for (int j = 0; j < run; ++j)
        {
            const float l = first[j], r = second[j];
            const float sum = numChannels > 2 ? x[j] : numChannels == 2 ? (0.0f + l) + r : 0.0f + l;
            // Finite is |v| <= FLT_MAX, false for NaN and inf, as std::isfinite; no branch, so it vectorises.
            const float mean = sum / count;
            const float big = std::numeric_limits<float>::max();
            const bool finite = ((int) (std::abs (mean) <= big) & (int) (std::abs (l) <= big)
                                 & (int) (std::abs (r) <= big))
                                != 0;
            left[j] = finite ? l : 0.0f;
            right[j] = finite ? r : 0.0f;
            x[j] = finite ? mean : 0.0f;
        }
        // Above 88.2 kHz the studio marks read the filters' output at the decimated rate (decimateInput).
        if (decimation == 1)
            filterRun (x, filtered.data() + w, run, f, dcCoef, lpCoef);
        done += run;
    }
    inputFilters = f;
    writePos += n;
}

void Tuner::filterRun (const float* x, float* to, int n, InputFilters& state, float dc, float lp) noexcept
{
    // The recursions of inputSample in a loop of their own, with the state in registers.
    InputFilters f = state;
    for (int j = 0; j < n; ++j)
        to[j] = f.step (x[j], dc, lp);
    state = f;
}

void Tuner::refilterRecent() noexcept
{
    // From rest, over more than the live marks' first search reads (2.7 periods) plus 50 ms, by which
    // the filters have forgotten where they started (the slower one's time constant is 2.7 ms).
    const auto span = (int) std::min<int64_t> (writePos, (int64_t) std::ceil (4.0 * maxPeriod + 0.05 * sampleRate));
    inputFilters = {};
    for (int64_t s = writePos - span; s < writePos;)
    {
        const auto w = (size_t) (s & ringMask);
        const int run = (int) std::min<int64_t> (writePos - s, (int64_t) ringSize - (int64_t) w);
        filterRun (mono.data() + w, filtered.data() + w, run, inputFilters, dcCoef, lpCoef);
        s += run;
    }
}

void Tuner::outputRun (float* const* channels, int numChannels, int m, int n) noexcept
{
    // Output sample i of the run leaves from position o0 + i, as outputSample reads it.
    const int64_t o0 = writePos - n - latency;
    const float to = std::clamp (settings.mix, 0.0f, 1.0f);
    for (int i = 0; i < n;)
    {
        if (mixNow != to)
        {
            // Mix on its way to the setting: sample by sample.
            outputAt (channels, numChannels, m + i, o0 + i);
            ++i;
            continue;
        }
        const int64_t o = o0 + i;
        if (o < 0)
        {
            const int silent = (int) std::min<int64_t> (n - i, -o);
            for (int ch = 0; ch < numChannels; ++ch)
                std::fill_n (channels[ch] + m + i, silent, 0.0f);
            i += silent;
            continue;
        }
        const auto r = (size_t) (o & ringMask);
        const int run = (int) std::min<size_t> ((size_t) (n - i), (size_t) ringSize - r);
        float* const tunedL = outL.data() + r;
        float* const tunedR = outR.data() + r;
        if (mixNow == 1.0f)
        {
            std::copy_n (tunedL, run, channels[0] + m + i);
            for (int ch = 1; ch < numChannels; ++ch)
                std::copy_n (tunedR, run, channels[ch] + m + i);
        }
        else
        {
            const float wet = mixNow, dry = 1.0f - mixNow;
            const float* const dryL = inL.data() + r;
            const float* const dryR = inR.data() + r;
            float* const out0 = channels[0] + m + i;
            for (int j = 0; j < run; ++j)
                out0[j] = wet * tunedL[j] + dry * dryL[j];
            for (int ch = 1; ch < numChannels; ++ch)
            {
                float* const out = channels[ch] + m + i;
                for (int j = 0; j < run; ++j)
                    out[j] = wet * tunedR[j] + dry * dryR[j];
            }
        }
        std::fill_n (tunedL, run, 0.0f);
        std::fill_n (tunedR, run, 0.0f);
        i += run;
    }
}

void Tuner::runFrame() noexcept
{
    ++frameIndex;
    heldByFrame[(size_t) (frameIndex & frameRingMask)] = heldNow;
    if (mapChanges.load() != splitVersion)
        refreshSplitMarks();

    analysisStages (frameIndex);
    if (live.active && settings.live && live.mix >= 1.0f)
    {
        // Only the live path is heard: the studio grains wait, its marks go on for a way back.
        placeMarks (frameIndex);
        studioIdle = true;
    }
    else
    {
        if (studioIdle)
            studioResume();
        studioIdle = false;
        resynthesisStages (frameIndex);
    }
    if (live.active)
        liveFrame (frameIndex);
}

// The frame pipeline: each stage works a fixed number of frames behind the newest one.
void Tuner::analysisStages (int64_t k) noexcept
{
    detectPitch (k);
    if (k >= octaveFixDelay)
        octaveFix (k - octaveFixDelay);
    if (k >= outlierDelay)
        stageOutlier (k - outlierDelay);
    if (k >= islandDelay)
        removeIsland (k - islandDelay);
    if (k >= medianDelay)
        smoothPitch (k - medianDelay); // which runs the segmentation
    if (k >= correctionDelay)
        correctionStage (k - correctionDelay);
    if (k >= smoothingDelay)
        smoothingStage (k - smoothingDelay); // as early as its look-ahead allows (see synthesiseGrains)
}

void Tuner::resynthesisStages (int64_t k) noexcept
{
    placeMarks (k);
    synthesiseGrains (k);
}

void Tuner::refreshSplitMarks() noexcept
{
    splitVersion = mapChanges.load();
    const juce::SpinLock::ScopedLockType sl (lock);
    splitMarks.clear();
    for (const auto& n : map)
    {
        if ((int) splitMarks.size() >= maxSplitMarks)
            break;
        if (n.split == 1)
            splitMarks.push_back (n.start);
    }
}

// The output step: the synthesis ring read one latency behind the input, then cleared for reuse.
void Tuner::outputStep (float* const* channels, int numChannels, int m) noexcept
{
    outputSample (channels, numChannels, m);
}

// Built into process() itself: a call at every sample would take the input filters' state out of the
// registers (no floating-point register outlives a call).
[[gnu::always_inline]] inline void Tuner::outputSample (float* const* channels, int numChannels, int m) noexcept
{
    outputAt (channels, numChannels, m, writePos - 1 - latency);
}

[[gnu::always_inline]] inline void Tuner::outputAt (float* const* channels, int numChannels, int m, int64_t o) noexcept
{
    // Mix moves to its setting over 20 ms, from the first output sample on (the live path reads it too).
    if (const float to = std::clamp (settings.mix, 0.0f, 1.0f); mixNow != to)
        mixNow = mixNow < to ? std::min (to, mixNow + mixStep) : std::max (to, mixNow - mixStep);

    if (o < 0)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][m] = 0.0f;
        return;
    }

    const auto r = (size_t) (o & ringMask);
    if (mixNow == 1.0f)
    {
        channels[0][m] = outL[r];
        for (int ch = 1; ch < numChannels; ++ch)
            channels[ch][m] = outR[r];
    }
    else
    {
        // The input of the same moment, kept in the input rings, so tuned and dry add without combing.
        const float dry = 1.0f - mixNow;
        channels[0][m] = mixNow * outL[r] + dry * inL[r];
        for (int ch = 1; ch < numChannels; ++ch)
            channels[ch][m] = mixNow * outR[r] + dry * inR[r];
    }
    outL[r] = 0.0f;
    outR[r] = 0.0f;
}

} // namespace vnk
