// Map application and note capture: every segment heard while the timeline is known is bound to
// the map note at its timeline position (found, moved, reset or created), takes the note's user settings,
// and writes its final length, frozen automatic target and whole sung pitch back when it ends.
//
// [audio thread] All map work happens under `lock`, and every change bumps the map's version while it is held.
// The map's capacity is reserved at prepare, so nothing here allocates.
#include "Tuner.h"

#include <algorithm>
#include <cmath>

namespace vnk
{

namespace
{
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

// The note nearest to t among those with |start - t| < range that pass `accept`; on equal distance the
// earlier one. Returns map.size() when there is none.
template <typename Accept>
size_t nearestNote (const std::vector<TuneNote>& map, int64_t t, int64_t range, Accept accept) noexcept
{
    const auto first = std::lower_bound (map.begin(), map.end(), t - range + 1,
                                         [] (const TuneNote& n, int64_t v) { return n.start < v; });
    size_t best = map.size();
    int64_t bestDistance = range;
    for (auto it = first; it != map.end() && it->start < t + range; ++it)
    {
        const int64_t d = it->start > t ? it->start - t : t - it->start;
        if (d < bestDistance && accept (*it))
        {
            bestDistance = d;
            best = (size_t) (it - map.begin());
        }
    }
    return best;
}

// Sung differently: the note's edits belonged to another melody. It becomes a new note.
void resetNote (TuneNote& n, int64_t start, int64_t id) noexcept
{
    n = TuneNote {};
    n.id = id;
    n.start = start;
}
} // namespace

void Tuner::applyMap (Seg& seg, int64_t now) noexcept
{
    const int64_t s0 = seg.start;
    const int64_t e = seg.end >= 0 ? seg.end : now + 1;
    const int64_t len = e - s0;
    const int64_t t0 = seg.time;
    if (t0 < 0 || len < 4)
        return;

    float q = 0.0f;
    const int64_t i0 = s0 + (int64_t) std::floor (0.3 * (double) std::min<int64_t> (len, 400));
    if (! keptMedian (i0, std::min (e, s0 + 400), 0.0f, q))
        return;

    const int64_t tol = (int64_t) std::floor (0.08 * sampleRate);
    const auto any = [] (const TuneNote&) { return true; };

    const juce::SpinLock::ScopedLockType sl (lock);

    // Short segments bind only to a split or manual note starting within 20 ms.
    if (len <= 15)
    {
        const size_t i = nearestNote (map, t0, (int64_t) std::floor (0.02 * sampleRate) + 1, any);
        if (i == map.size() || (map[i].split == 0 && map[i].state != TuneNote::manual))
            return;
    }

    // Notes of an earlier pass that this pass skipped over, unless the user edited or split them.
    if (lastApplied >= 0 && lastApplied < t0 && t0 - lastApplied < (int64_t) std::floor (20.0 * sampleRate))
    {
        const int64_t from = lastApplied + tol, to = t0 - tol;
        const auto stale = [from, to] (const TuneNote& n) {
            return n.start > from && n.start < to && ! n.isEdited() && n.split == 0;
        };
        const auto kept = std::remove_if (map.begin(), map.end(), stale);
        if (kept != map.end())
        {
            map.erase (kept, map.end());
            mapChanges.fetch_add (1);
        }
    }
    lastApplied = t0;

    size_t i = nearestNote (map, t0, tol + 1, any);
    if (i < map.size())
    {
        if (std::abs (map[i].sung - q) > 150.0f && map[i].isEdited())
        {
            resetNote (map[i], t0, newNoteId());
            mapChanges.fetch_add (1);
        }
    }
    else
    {
        // An edited note sung the same but started a little earlier or later follows the singer.
        i = nearestNote (map, t0, (int64_t) std::floor (0.25 * sampleRate) + 1, [q] (const TuneNote& n) {
            return n.isEdited() && n.split == 0 && std::abs (n.sung - q) < 150.0f;
        });
        if (i < map.size())
        {
            // It keeps its id, so the selection and the history follow it to its new start; it moves
            // to its place in the order by start, after the notes that start where it now starts.
            map[i].start = t0;
            const auto at = map.begin() + (std::ptrdiff_t) i;
            const auto byStart = [] (const TuneNote& x, const TuneNote& y) { return x.start < y.start; };
            if (i > 0 && t0 < map[i - 1].start)
            {
                const auto to = std::upper_bound (map.begin(), at, *at, byStart);
                std::rotate (to, at, at + 1);
                i = (size_t) (to - map.begin());
            }
            else
            {
                const auto to = std::upper_bound (at + 1, map.end(), *at, byStart);
                std::rotate (at, at + 1, to);
                i = (size_t) (to - map.begin()) - 1;
            }
            mapChanges.fetch_add (1);
        }
        else if (len >= 16 && (int) map.size() <= maxNotes - 1 && map.size() < map.capacity())
        {
            const auto pos = std::upper_bound (map.begin(), map.end(), t0,
                                               [] (int64_t v, const TuneNote& n) { return v < n.start; });
            TuneNote fresh;
            fresh.id = newNoteId();
            fresh.start = t0;
            i = (size_t) (map.insert (pos, fresh) - map.begin());
            mapChanges.fetch_add (1);
        }
        else
        {
            return;
        }
    }
    if (i >= map.size())
        return;

    TuneNote& note = map[i];
    if (note.frozenTarget >= 0.0f && (note.frozenHash != settingsHash() || std::abs (note.sung - q) > 80.0f))
        note.frozenTarget = -1.0f; // key, scale or Keep Outside changed, or sung differently

    note.end = t0 + len * hop;
    note.sung = q;
    note.autoTarget = (seg.keep || std::isnan (seg.target)) ? 0.0f : seg.target;
    note.doubt = seg.doubtful ? 1 : 0;
    seg.noteId = note.id;
    mapChanges.fetch_add (1);

    if (note.state == TuneNote::manual && note.hasManualTarget())
    {
        seg.target = note.manualTarget;
        seg.keep = false;
        seg.manual = true;
    }
    else if (note.state == TuneNote::ignored)
    {
        seg.target = nanf;
        seg.between = false;
        return;
    }
    else if (note.frozenTarget >= 0.0f)
    {
        // Heard again with unchanged settings: the decision made on the whole note still holds.
        if (note.frozenTarget > 0.0f)
        {
            seg.target = note.frozenTarget;
            seg.keep = false;
        }
        else
        {
            seg.target = nanf;
        }
        note.autoTarget = note.frozenTarget;
    }

    seg.fine = note.fine;
    seg.vibrato = note.vibrato;
    seg.centering = note.centering;
    seg.sungFull = (note.sungFull > 0.0f && std::abs (note.sungFull - q) <= 150.0f) ? note.sungFull : 0.0f;
}

void Tuner::captureNote (Seg& seg, int64_t k) noexcept
{
    if (seg.captured || seg.end < 0 || seg.noteId == 0)
        return;
    seg.captured = true;
    const int64_t t0 = seg.time;
    if (t0 < 0)
        return;

    // A note held longer than the frame history has lost its first frames: its pitch is judged on the
    // frames still held (with a margin behind the frames being written now).
    const int64_t held = std::max (seg.start, k - frameRingSize + 64);

    // The decision over the whole note, on a copy, without moving the running detune.
    Seg copy = seg;
    copy.start = held;
    copy.target = nanf;
    copy.decided = false;
    copy.keep = false;
    const float savedDetune = detune;
    decideAuto (copy, k);
    detune = savedDetune;
    const float frozen = (std::isnan (copy.target) || copy.keep) ? 0.0f : copy.target;
    const float running = (std::isnan (seg.target) || seg.keep) ? 0.0f : seg.target;

    float sungWhole = 0.0f;
    if (! keptMedian (held, std::min (seg.end, held + 800), 0.0f, sungWhole))
        sungWhole = 0.0f;

    const juce::SpinLock::ScopedLockType sl (lock);
    const auto it = std::find_if (map.begin(), map.end(), [id = seg.noteId] (const TuneNote& n) { return n.id == id; });
    if (it == map.end())
        return; // deleted by the user meanwhile

    TuneNote& note = *it;
    note.end = t0 + (seg.end - seg.start) * hop;
    note.frozenTarget = frozen;
    note.frozenHash = settingsHash();
    // Doubtful when either decision was a close call, or, for a note corrected automatically, the
    // decision on the whole note differs from the one this pass made while it was sung.
    const bool automatic = note.state == TuneNote::automatic;
    note.doubt = copy.doubtful || (automatic && running != frozen) ? 1 : 0;
    note.sungFull = sungWhole;
    mapChanges.fetch_add (1);
}

} // namespace vnk
