// The live path's frame stage: the newest frame's pitch, guarded against octave errors and short
// drop-outs; the note's target, decided once the note's start has settled and moved to another target
// only when the pitch stays clearly in that target's territory (so a vibrato or a scoop never makes it
// flutter); the map's edited notes; and the correction the grains then carry.
#include "Tuner.h"

#include <algorithm>
#include <cmath>

namespace vnk
{

namespace
{
inline bool voiced (float p) noexcept
{
    return ! std::isnan (p);
}
} // namespace

int LivePath::latencyFor (double rate) noexcept
{
    return (int) std::floor (0.015 * rate);
}

int Tuner::liveLatencyFor (double rate) noexcept
{
    return LivePath::latencyFor (usableRate (rate));
}

void Tuner::liveStart() noexcept
{
    auto& l = live;
    std::fill (l.outL.begin(), l.outL.end(), 0.0f);
    std::fill (l.outR.begin(), l.outR.end(), 0.0f);
    std::fill (l.cover.begin(), l.cover.end(), 0.0f);
    l.historyCount = l.historyNext = 0;
    l.pitch = l.lastRaw = LivePath::nan;
    l.unvoicedRun = 1000;
    l.voicedRun = l.octaveRun = 0;
    l.target = l.left = l.pending = l.extreme = LivePath::nan;
    l.pendingFrames = l.framesInNote = l.direction = 0;
    l.turns[0] = l.turns[1] = -1000;
    l.centreCount = l.centreNext = 0;
    l.hasNote = false;
    l.noteVersion = -1;
    l.noteTo = -1;
    l.correction = l.corrTarget = l.centreGlide = 0.0f;
    l.marks.clear();
    l.tracking = false;
    l.laying = false;
    l.active = true;
    if (decimation > 1)
        refilterRecent();
}

float Tuner::liveGuard (float raw) noexcept
{
    auto& l = live;
    if (l.historyCount < 3)
    {
        l.octaveRun = 0;
        return raw;
    }
    std::array<float, LivePath::historyFrames> h {};
    const int n = std::min (l.historyCount, LivePath::historyFrames);
    std::copy_n (l.history.begin(), n, h.begin());
    std::nth_element (h.begin(), h.begin() + n / 2, h.begin() + n);
    const float ref = h[(size_t) (n / 2)];

    float y = raw;
    while (y - ref > 700.0f)
        y -= 1200.0f;
    while (ref - y > 700.0f)
        y += 1200.0f;
    if (y == raw)
    {
        l.octaveRun = 0;
        return raw;
    }
    // A leap that lasts is sung: believe it, and start the history afresh.
    if (++l.octaveRun >= LivePath::octaveFrames)
    {
        l.octaveRun = 0;
        l.historyCount = l.historyNext = 0;
        l.target = l.pending = l.left = LivePath::nan; // and decide the note afresh
        l.pendingFrames = l.framesInNote = 0;
        l.centreCount = l.centreNext = 0;
        return raw;
    }
    return y;
}

void Tuner::liveFrame (int64_t k) noexcept
{
    auto& l = live;
    const float raw = pitchRaw[(size_t) (k & frameRingMask)];
    if (voiced (raw))
    {
        ++l.voicedRun;
        l.unvoicedRun = 0;
    }
    else
    {
        ++l.unvoicedRun;
        l.voicedRun = 0;
    }

    // Two voiced frames within a semitone of each other start a note (a frame only partly sung reads
    // anything); a drop-out of up to holdFrames inside a note keeps its last pitch.
    float x = LivePath::nan;
    const bool agree = voiced (l.lastRaw) && std::abs (raw - l.lastRaw) < 100.0f;
    if (voiced (raw) && (voiced (l.pitch) || (l.voicedRun >= 2 && agree)))
        x = liveGuard (raw);
    else if (! voiced (raw) && voiced (l.pitch) && l.unvoicedRun <= LivePath::holdFrames)
        x = l.pitch;

    if (voiced (x))
    {
        if (voiced (raw))
        {
            l.history[(size_t) l.historyNext] = x;
            l.historyNext = (l.historyNext + 1) % LivePath::historyFrames;
            l.historyCount = std::min (l.historyCount + 1, LivePath::historyFrames);
        }
        l.centreRing[(size_t) l.centreNext] = x;
        l.centreNext = (l.centreNext + 1) % LivePath::centreFrames;
        l.centreCount = std::min (l.centreCount + 1, LivePath::centreFrames);
        ++l.framesInNote;
    }
    else
    {
        // The note is over: the next one is decided afresh.
        l.target = l.pending = l.left = l.extreme = LivePath::nan;
        l.pendingFrames = l.framesInNote = l.direction = 0;
        l.turns[0] = l.turns[1] = -1000;
        l.centreCount = l.centreNext = 0;
        if (l.unvoicedRun > 10)
            l.historyCount = l.historyNext = 0;
    }
    l.pitch = x;
    l.lastRaw = raw;

    liveLookupNote (frameTime[(size_t) (k & frameRingMask)]);
    liveDecide (k, x);
    liveCorrection (x);
    liveMarks();
    correctionOut.store (l.correction);
    publishLive (voiced (x) ? x : 0.0f, voiced (x) ? x + l.correction : 0.0f, voiced (x) ? l.shownTarget : 0.0f);
}

void Tuner::liveLookupNote (int64_t t) noexcept
{
    auto& l = live;
    if (t < 0)
    {
        l.hasNote = false;
        l.noteTo = -1;
        return;
    }
    const int version = mapChanges.load();
    if (version == l.noteVersion && t >= l.noteFrom && t < l.noteTo)
        return;

    const juce::SpinLock::ScopedLockType sl (lock);
    l.noteVersion = mapChanges.load();
    const auto after = std::upper_bound (map.begin(), map.end(), t,
                                         [] (int64_t v, const TuneNote& n) { return v < n.start; });
    const bool inside = after != map.begin() && std::prev (after)->end > t;
    l.hasNote = inside;
    if (inside)
    {
        l.note = *std::prev (after);
        l.noteFrom = l.note.start;
        l.noteTo = l.note.end;
    }
    else
    {
        l.noteFrom = after != map.begin() ? std::prev (after)->end : std::numeric_limits<int64_t>::min();
        l.noteTo = after != map.end() ? after->start : std::numeric_limits<int64_t>::max();
    }
}

bool Tuner::liveNearest (int64_t k, float x, float& o, bool& fromKeys) const noexcept
{
    fromKeys = nearestHeldKey (k, k + 1, x, o);
    return fromKeys || settings.targets.nearest (x, o);
}

// The live decision. A note's target is chosen once its start has settled (the pitch moved less than
// 25 cents over the last three frames) or after 40 ms at the latest, from the median of its last three
// frames. It then moves to another target only when the pitch has lain more than 75 cents from it, and
// nearest to that other target, for 15 ms (40 ms to go back to the target it just left). Held keys,
// Key, Scale, the reference and a scale file re-decide at once when they change.
void Tuner::liveDecide (int64_t k, float x) noexcept
{
    auto& l = live;
    if (! voiced (x))
        return;

    const KeySet keys = heldByFrame[(size_t) (k & frameRingMask)];
    const int32_t hash = settingsHash();
    const bool changed = ! (keys == liveKeys) || hash != liveHash;
    liveKeys = keys;
    liveHash = hash;

    // The median of the last three frames' pitches (fewer at a note's start).
    const int n = std::min (l.centreCount, 3);
    std::array<float, 3> last {};
    for (int i = 0; i < n; ++i)
        last[(size_t) i] =
            l.centreRing[(size_t) ((l.centreNext - 1 - i + 3 * LivePath::centreFrames) % LivePath::centreFrames)];
    for (int i = 1; i < n; ++i) // three at most: in order by insertion
        for (int j = i; j > 0 && last[(size_t) j] < last[(size_t) (j - 1)]; --j)
            std::swap (last[(size_t) j], last[(size_t) (j - 1)]);
    const float xs = last[(size_t) (n / 2)];

    float o = 0.0f;
    bool fromKeys = false;
    const bool found = liveNearest (k, xs, o, fromKeys);
    const bool outside = ! fromKeys && settings.keepOutside && std::abs (xs - o) > 60.0f;
    const float candidate = found && ! outside ? o : LivePath::nan;

    const auto take = [&l] (float t) {
        if (t != l.target)
        {
            l.left = l.target;
            l.centreCount = std::min (l.centreCount, 3); // the new note's centre starts from its own pitch
        }
        l.target = t;
        l.pending = LivePath::nan;
        l.pendingFrames = 0;
        l.confirmed = false;
    };

    if (changed && voiced (l.target))
    {
        take (candidate);
        return;
    }

    if (! voiced (l.target))
    {
        const bool settled = n >= 3 && last[2] - last[0] < 25.0f;
        if (settled || l.framesInNote >= LivePath::onsetFrames || changed)
            take (candidate);
        return;
    }

    // Turns of the pitch: a vibrato turns every half period, a run or a scoop goes one way.
    if (std::isnan (l.extreme) || (l.direction >= 0 && xs > l.extreme) || (l.direction < 0 && xs < l.extreme))
        l.extreme = xs;
    else if (std::abs (xs - l.extreme) > LivePath::turn && std::abs (xs - l.extreme) < LivePath::vibratoReach)
    {
        l.direction = xs > l.extreme ? 1 : -1;
        l.extreme = xs;
        l.turns[1] = l.turns[0];
        l.turns[0] = k;
    }
    // The note's pitches, newest first: the span of the last six, and the middle of the swing over all.
    const auto newest = [&l] (int i) {
        return l.centreRing[(size_t) ((l.centreNext - 1 - i + LivePath::centreFrames) % LivePath::centreFrames)];
    };
    float lo = 1.0e9f, hi = -1.0e9f, lo6 = 1.0e9f, hi6 = -1.0e9f;
    for (int i = 0; i < l.centreCount; ++i)
    {
        lo = std::min (lo, newest (i));
        hi = std::max (hi, newest (i));
        if (i == 5)
        {
            lo6 = lo;
            hi6 = hi;
        }
    }
    const float middle = 0.5f * (lo + hi);
    const bool vibrato = l.turns[1] > k - LivePath::vibratoFrames;

    // A target taken while the pitch was still moving (a glide, a scoop, a leap) is confirmed once the
    // pitch holds for 30 ms: then the note goes to the target nearest where it holds (the middle of
    // its swing with a vibrato), once.
    if (! l.confirmed && l.centreCount >= 6 && hi6 - lo6 < LivePath::holdSpan)
    {
        l.confirmed = true;
        float c = 0.0f;
        bool held = false;
        const float basis = vibrato ? middle : xs;
        if (liveNearest (k, basis, c, held) && c != l.target
            && ! (! held && settings.keepOutside && std::abs (basis - c) > 60.0f))
        {
            take (c);
            return;
        }
    }

    bool away = voiced (candidate) && candidate != l.target && std::abs (xs - l.target) > LivePath::hysteresis
                && std::abs (xs - candidate) + LivePath::margin < std::abs (xs - l.target);
    // With a vibrato, the middle of its swing over the last 180 ms must lie nearer the other target too
    // (unless the pitch has gone further than any vibrato reaches).
    if (away && vibrato && std::abs (xs - l.target) < LivePath::vibratoReach)
        away = std::abs (middle - candidate) + LivePath::margin < std::abs (middle - l.target);

    if (away)
    {
        if (candidate == l.pending)
            ++l.pendingFrames;
        else
        {
            l.pending = candidate;
            l.pendingFrames = 1;
        }
        const int needed = candidate == l.left ? LivePath::returnFrames : LivePath::switchFrames;
        if (l.pendingFrames >= needed)
            take (candidate);
    }
    else
    {
        l.pending = LivePath::nan;
        l.pendingFrames = 0;
    }
}

// The correction of the newest frame, as the studio path forms it but from what has been sung so far:
// the note's centre is the median of its last 180 ms (at least a vibrato period), the fast deviation
// around it is what the Vibrato setting removes. An edited note of the map at this position sets the
// target (manual), leaves the note as sung (ignored), and adds its fine offset and vibrato factor.
void Tuner::liveCorrection (float x) noexcept
{
    auto& l = live;
    float target = l.target;
    bool manual = false;
    float vib = 1.0f;
    if (l.hasNote && l.note.isEdited())
    {
        if (l.note.state == TuneNote::ignored)
            target = LivePath::nan;
        else if (l.note.state == TuneNote::manual && l.note.hasManualTarget())
        {
            target = l.note.manualTarget;
            manual = true;
        }
        if (voiced (target))
            target += l.note.fine;
        vib = l.note.vibrato;
    }

    l.shownTarget = voiced (target) ? target : 0.0f;
    l.corrTarget = 0.0f;
    if (voiced (x) && voiced (target) && l.centreCount > 0)
    {
        std::array<float, LivePath::centreFrames> c {};
        const int n = l.centreCount;
        for (int i = 0; i < n; ++i)
            c[(size_t) i] =
                l.centreRing[(size_t) ((l.centreNext - 1 - i + LivePath::centreFrames) % LivePath::centreFrames)];
        std::nth_element (c.begin(), c.begin() + n / 2, c.begin() + n);
        const float centre = c[(size_t) (n / 2)];

        const float dev = centre - target;
        const float limit = std::max (0.0f, settings.maxShift);
        const float centreCorr = manual ? std::clamp (-dev, -maxCorrection, maxCorrection)
                                        : std::clamp (-settings.amount * dev, -limit, limit);
        const float fast = std::clamp (x - centre, -200.0f, 200.0f);
        const float strength = manual ? 1.0f : settings.amount;
        if (settings.speed != defaultSpeed)
        {
            // Speed: faster keeps less of the vibrato and 0 none, whatever Vibrato says; the centre's
            // correction follows in the Speed's time, what is removed around it at once.
            const float keep = settings.speed <= 0.0f ? 0.0f
                                                      : std::clamp (settings.vibratoKeep, 0.0f, 1.0f)
                                                            * std::min (1.0f, settings.speed / defaultSpeed);
            const float share = settings.speed <= 0.0f ? 1.0f : (1.0f - vib) + vib * strength * (1.0f - keep);
            l.centreGlide += glideStep (settings.speed) * (centreCorr - l.centreGlide);
            // The newest frame's pitch describes the voice some 12 ms before the grains that carry its
            // correction: the deviation removed is carried on that far along its latest slope (2.5
            // frames; measured: a 40 ct vibrato leaves 2 to 3 ct RMS instead of 12).
            float ahead = fast;
            if (n >= 2)
            {
                const auto before = (size_t) ((l.centreNext - 2 + LivePath::centreFrames) % LivePath::centreFrames);
                ahead = std::clamp (x + 2.5f * (x - l.centreRing[before]) - centre, -200.0f, 200.0f);
            }
            l.corrTarget = std::clamp (l.centreGlide - share * ahead, -maxCorrection, maxCorrection);
        }
        else
        {
            float removed = vib * strength * (1.0f - std::clamp (settings.vibratoKeep, 0.0f, 1.0f)) * fast;
            if (! manual)
                removed = std::clamp (removed, centreCorr - limit, centreCorr + limit);
            l.corrTarget = std::clamp (centreCorr - (1.0f - vib) * fast - removed, -maxCorrection, maxCorrection);
        }
    }
    else
    {
        l.centreGlide = 0.0f;
    }
    // Transpose moves every sung frame, after the note decision.
    if (settings.transpose != 0.0f && voiced (x))
        l.corrTarget += 100.0f * settings.transpose;

    // Half-way there every frame: a new target is reached within about 15 ms, without a step; at Speed 0
    // at once.
    if (settings.speed <= 0.0f)
        l.correction = l.corrTarget;
    else
        l.correction += 0.5f * (l.corrTarget - l.correction);
    if (l.corrTarget == 0.0f && std::abs (l.correction) < 0.05f)
        l.correction = 0.0f;
}

float Tuner::glideStep (float speed) noexcept
{
    // The share of the way a frame moves so that 95 % of a step is reached in `speed` ms (three time
    // constants); 1 at 0.
    return speed <= 0.0f ? 1.0f : 1.0f - std::exp (-15.0f / speed);
}

} // namespace vnk
