// Note map edits from the message thread and their undo and redo history.
//
// The audio thread reads and writes the map under the engine's lock too, so every read or write of the map
// here happens under that lock and every change bumps mapVersion before the lock is released. Work on
// whole maps (a transform, its sorting, undoing a structural edit) is done on a copy outside the lock,
// and only installed under it. The histories belong to the message thread and are changed outside the
// lock; a severalNotes entry holds only the notes it changed, so undoing it leaves every other note alone.
#include "TuneProcessor.h"

#include <algorithm>
#include <limits>

namespace
{
uint64_t distance (int64_t a, int64_t b) noexcept
{
    return a > b ? (uint64_t) a - (uint64_t) b : (uint64_t) b - (uint64_t) a;
}

// The settings a note edit records; the engine owns the note's other fields.
void copySettings (vnk::TuneNote& to, const vnk::TuneNote& from) noexcept
{
    to.state = from.state;
    to.manualTarget = from.manualTarget;
    to.fine = from.fine;
    to.vibrato = from.vibrato;
    to.centering = from.centering;
}

bool sameNote (const vnk::TuneNote& a, const vnk::TuneNote& b) noexcept
{
    return a.start == b.start && a.end == b.end && a.sung == b.sung && a.autoTarget == b.autoTarget
           && a.state == b.state && a.manualTarget == b.manualTarget && a.fine == b.fine && a.vibrato == b.vibrato
           && a.centering == b.centering && a.sungFull == b.sungFull && a.frozenTarget == b.frozenTarget
           && a.frozenHash == b.frozenHash && a.split == b.split;
}

bool byStart (const vnk::TuneNote& a, const vnk::TuneNote& b) noexcept
{
    return a.start < b.start;
}

// The notes of `before` that `after` no longer holds as they were, and the notes of `after` that are new
// or changed; both maps sorted by start.
void changedNotes (const std::vector<vnk::TuneNote>& before, const std::vector<vnk::TuneNote>& after,
                   std::vector<vnk::TuneNote>& removed, std::vector<vnk::TuneNote>& added)
{
    size_t i = 0, j = 0;
    while (i < before.size() || j < after.size())
    {
        if (j == after.size() || (i < before.size() && before[i].start < after[j].start))
        {
            removed.push_back (before[i++]);
            continue;
        }
        if (i == before.size() || after[j].start < before[i].start)
        {
            added.push_back (after[j++]);
            continue;
        }
        // Notes starting at the same sample: those found unchanged on the other side cancel out.
        const int64_t start = before[i].start;
        size_t i1 = i, j1 = j;
        while (i1 < before.size() && before[i1].start == start)
            ++i1;
        while (j1 < after.size() && after[j1].start == start)
            ++j1;
        std::vector<bool> matched (j1 - j, false);
        for (size_t a = i; a < i1; ++a)
        {
            bool found = false;
            for (size_t b = j; b < j1 && ! found; ++b)
                if (! matched[b - j] && sameNote (before[a], after[b]))
                    found = matched[b - j] = true;
            if (! found)
                removed.push_back (before[a]);
        }
        for (size_t b = j; b < j1; ++b)
            if (! matched[b - j])
                added.push_back (after[b]);
        i = i1;
        j = j1;
    }
}

// The first index at or after `from` whose note does not start before `value`, given that no note before
// `from` does. The search gallops from `from`, so a walk over ascending values costs little per value.
size_t firstNotBefore (const std::vector<vnk::TuneNote>& notes, size_t from, int64_t value) noexcept
{
    size_t hi = from, step = 1;
    while (hi < notes.size() && notes[hi].start < value)
    {
        from = hi + 1;
        hi += step;
        step *= 2;
    }
    hi = std::min (hi, notes.size());
    return (size_t) (std::lower_bound (notes.begin() + (std::ptrdiff_t) from, notes.begin() + (std::ptrdiff_t) hi,
                                       value, [] (const vnk::TuneNote& n, int64_t v) { return n.start < v; })
                     - notes.begin());
}

// Of the notes from index `i` on, the one whose start is nearest to `key` and less than 2 samples away,
// the earliest on equal distance; -1 for none.
int nearestFrom (const std::vector<vnk::TuneNote>& notes, size_t i, int64_t key) noexcept
{
    const int64_t to = key < std::numeric_limits<int64_t>::max() ? key + 1 : key;
    int best = -1;
    uint64_t bestDistance = 2;
    for (; i < notes.size() && notes[i].start <= to; ++i)
    {
        const uint64_t d = distance (notes[i].start, key);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = (int) i;
        }
    }
    return best;
}

int64_t lowestCandidate (int64_t key) noexcept
{
    return key > std::numeric_limits<int64_t>::min() ? key - 1 : key;
}

size_t entryBytes (const TuneProcessor::MapEdit& e) noexcept
{
    return sizeof (e) + (e.mapBefore.capacity() + e.mapAfter.capacity()) * sizeof (vnk::TuneNote);
}
} // namespace

int TuneProcessor::findNote (const std::vector<vnk::TuneNote>& notes, int64_t key) noexcept
{
    // The map is sorted by start, so only notes starting at key - 1 ... key + 1 can qualify; of those
    // the nearest wins, and the earliest on equal distance.
    const auto first = std::lower_bound (notes.begin(), notes.end(), lowestCandidate (key),
                                         [] (const vnk::TuneNote& n, int64_t v) { return n.start < v; });
    return nearestFrom (notes, (size_t) (first - notes.begin()), key);
}

int TuneProcessor::cutFrom (const std::vector<vnk::TuneNote>& notes, size_t i) noexcept
{
    if (i >= notes.size() || notes[i].split == 0)
        return -1;
    const int64_t at = notes[i].start;
    for (size_t j = i; j-- > 0;)
        if (notes[j].start < at && notes[j].end == at)
            return (int) j;
    return -1;
}

size_t TuneProcessor::mapCopyCapacity() const
{
    // Copies of the map taken under the lock are sized before it is taken, with room for what the
    // audio thread may add meanwhile, so nothing allocates while the audio thread waits.
    const vnk::Tuner::MapReader locked (tuner);
    return locked.notes().size() + 64;
}

uint32_t TuneProcessor::editTime() const
{
    return juce::Time::getMillisecondCounter();
}

void TuneProcessor::pushEdit (MapEdit&& edit, bool trim)
{
    edit.rate = tuner.mapRate();
    undoStack.push_back (std::move (edit));
    if (trim && undoStack.size() > historyLimit)
        undoStack.erase (undoStack.begin());

    // Whatever the count, the history holds at most historyBytes: the oldest entries go first.
    size_t bytes = 0;
    for (const auto& e : undoStack)
        bytes += entryBytes (e);
    size_t drop = 0;
    while (bytes > historyBytes && drop + 1 < undoStack.size())
        bytes -= entryBytes (undoStack[drop++]);
    undoStack.erase (undoStack.begin(), undoStack.begin() + (std::ptrdiff_t) drop);
}

void TuneProcessor::tellHostStateChanged()
{
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {}.withNonParameterStateChanged (true));
}

void TuneProcessor::followMapRate (MapEdit& e) const
{
    const double rate = tuner.mapRate();
    if (e.rate <= 0.0 || rate <= 0.0 || std::abs (e.rate - rate) <= 0.5)
        return;

    // The same rule the engine applies to the map, so the entry's notes are found again.
    const double ratio = rate / e.rate;
    if (e.kind == MapEdit::oneNote)
        e.noteKey = vnk::Tuner::rescalePosition (e.noteKey, ratio);
    for (auto* n : { &e.before, &e.after })
    {
        n->start = vnk::Tuner::rescalePosition (n->start, ratio);
        n->end = vnk::Tuner::rescalePosition (n->end, ratio);
    }
    for (auto* notes : { &e.mapBefore, &e.mapAfter })
        for (auto& n : *notes)
        {
            n.start = vnk::Tuner::rescalePosition (n.start, ratio);
            n.end = vnk::Tuner::rescalePosition (n.end, ratio);
        }
    e.rate = rate;
}

bool TuneProcessor::rebuildMap (const std::function<bool (std::vector<vnk::TuneNote>&)>& build)
{
    // Each try copies the map, builds from the copy and installs the result only if the engine has not
    // changed the map since the copy was taken. The engine changes it a few times a second at most, so
    // a try that takes milliseconds nearly always succeeds; the bound keeps this loop finite.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        // A copy that may become the map keeps the engine's reserved room, so the audio thread never
        // reallocates it.
        std::vector<vnk::TuneNote> work;
        work.reserve (std::max (mapCopyCapacity(), (size_t) vnk::Tuner::reservedNotes));
        int version = 0;
        {
            vnk::Tuner::MapWriter locked (tuner);
            if (locked.notes().size() > work.capacity())
                continue; // the engine added notes past the room sized for: size again
            work.assign (locked.notes().begin(), locked.notes().end());
            version = locked.version();
        }

        if (! build (work))
            return false;
        if (work.capacity() < (size_t) vnk::Tuner::reservedNotes)
            work.reserve ((size_t) vnk::Tuner::reservedNotes);

        {
            vnk::Tuner::MapWriter locked (tuner);
            if (locked.version() == version)
            {
                locked.notes().swap (work); // the old map is freed below, outside the lock
                locked.changed();
                return true;
            }
        }
    }

    // The engine changed the map during every try: build this once under the lock, so an edit, undo
    // or redo is never dropped while its history entry moves on as if it had been made.
    std::vector<vnk::TuneNote> work;
    work.reserve (std::max (mapCopyCapacity(), (size_t) vnk::Tuner::reservedNotes));
    vnk::Tuner::MapWriter locked (tuner);
    work.assign (locked.notes().begin(), locked.notes().end());
    if (! build (work))
        return false;
    locked.notes().swap (work);
    locked.changed();
    return true;
}

void TuneProcessor::exchangeNotes (const std::vector<vnk::TuneNote>& out, const std::vector<vnk::TuneNote>& in)
{
    // As if each note of `out` were taken out of the map and then each note of `in` put back, one at a
    // time, in one walk over the map: a note taken out is only marked, and the notes put back that find
    // no note to replace are merged in at the end. So an entry as large as the map is exchanged in time
    // proportional to the map, and the engine seldom changes the map before the result is installed.
    std::vector<char> gone;
    std::vector<vnk::TuneNote> added;
    rebuildMap ([&] (std::vector<vnk::TuneNote>& map) {
        gone.assign (map.size(), 0);
        // The note findNote would find among those not taken out.
        const auto nearestLeft = [&] (int64_t key) {
            const int64_t to = key < std::numeric_limits<int64_t>::max() ? key + 1 : key;
            int best = -1;
            uint64_t bestDistance = 2;
            for (size_t i = firstNotBefore (map, 0, lowestCandidate (key)); i < map.size() && map[i].start <= to; ++i)
            {
                const uint64_t d = distance (map[i].start, key);
                if (gone[i] == 0 && d < bestDistance)
                {
                    bestDistance = d;
                    best = (int) i;
                }
            }
            return best;
        };

        // Notes are found by their start, so one the engine refreshed since is still taken out.
        for (const auto& n : out)
        {
            const int i = nearestLeft (n.start);
            if (i >= 0)
                gone[(size_t) i] = 1;
        }

        // A note put back replaces one the engine has captured since at its place, or one put back
        // before it: whichever is nearer, or comes first in the map on equal distance (a note put back
        // goes after the notes starting where it starts).
        added.clear();
        for (const auto& n : in)
        {
            const int i = nearestLeft (n.start);
            const int j = findNote (added, n.start);
            const bool toMap = i >= 0
                               && (j < 0
                                   || distance (map[(size_t) i].start, n.start)
                                          < distance (added[(size_t) j].start, n.start)
                                   || (distance (map[(size_t) i].start, n.start)
                                           == distance (added[(size_t) j].start, n.start)
                                       && map[(size_t) i].start <= added[(size_t) j].start));
            if (toMap)
                map[(size_t) i] = n;
            else if (j >= 0)
                added[(size_t) j] = n;
            else
                added.insert (std::upper_bound (added.begin(), added.end(), n, byStart), n);
        }

        size_t kept = 0;
        for (size_t i = 0; i < map.size(); ++i)
            if (gone[i] == 0)
                map[kept++] = map[i];
        map.resize (kept);
        map.insert (map.end(), added.begin(), added.end());
        std::inplace_merge (map.begin(), map.begin() + (std::ptrdiff_t) kept, map.end(), byStart);
        return true;
    });
}

//==============================================================================
void TuneProcessor::editNote (int64_t noteKey, const NoteChange& change)
{
    const uint32_t now = editTime();
    bool found = false;
    vnk::TuneNote before, after;
    {
        vnk::Tuner::MapWriter locked (tuner);
        const int i = findNote (locked.notes(), noteKey);
        if (i >= 0)
        {
            auto& note = locked.notes()[(size_t) i];
            before = note;
            if (change)
                change (note);
            after = note;
            locked.changed();
            found = true;
        }
    }

    if (found)
    {
        auto* last = undoStack.empty() ? nullptr : &undoStack.back();
        if (last != nullptr)
            followMapRate (*last);
        if (last != nullptr && last->kind == MapEdit::oneNote && last->noteKey == after.start
            && now - last->time < mergeWindowMs)
        {
            last->after = after;
            last->time = now;
        }
        else
        {
            MapEdit e;
            e.noteKey = after.start;
            e.before = before;
            e.after = after;
            e.kind = MapEdit::oneNote;
            e.time = now;
            pushEdit (std::move (e), true);
        }
    }

    redoStack.clear();
    tellHostStateChanged();
}

void TuneProcessor::editNotes (const std::vector<int64_t>& noteKeys, const NoteChange& change)
{
    const uint32_t now = editTime();
    auto* last = undoStack.empty() ? nullptr : &undoStack.back();
    if (last != nullptr)
        followMapRate (*last);
    const bool merge = last != nullptr && last->kind == MapEdit::severalNotes && last->noteKey == groupEditKey
                       && now - last->time < mergeWindowMs;

    // The notes as they were and as they became, in the order of the keys. While the keys ascend (as a
    // selection taken from the map does), each search goes on from where the last one ended.
    std::vector<vnk::TuneNote> was, is;
    was.reserve (noteKeys.size());
    is.reserve (noteKeys.size());
    const auto apply = [&] (std::vector<vnk::TuneNote>& map) {
        was.clear();
        is.clear();
        size_t from = 0;
        int64_t previous = std::numeric_limits<int64_t>::min();
        for (const auto key : noteKeys)
        {
            if (key < previous)
                from = 0;
            previous = key;
            from = firstNotBefore (map, from, lowestCandidate (key));
            const int i = nearestFrom (map, from, key);
            if (i < 0 || ! change)
                continue;
            auto& note = map[(size_t) i];
            was.push_back (note);
            change (note);
            is.push_back (note);
        }
    };
    if (noteKeys.size() <= directGroupKeys)
    {
        vnk::Tuner::MapWriter locked (tuner);
        apply (locked.notes());
        locked.changed();
    }
    else
    {
        // A large group is changed on a copy of the map that is then put in its place, so the audio
        // thread never waits longer than one copy of the map takes.
        const bool installed = rebuildMap ([&] (std::vector<vnk::TuneNote>& map) {
            apply (map);
            return true;
        });
        if (! installed)
        {
            was.clear(); // nothing changed, so nothing is recorded
            is.clear();
        }
    }

    if (! merge)
    {
        MapEdit fresh;
        fresh.noteKey = groupEditKey;
        fresh.kind = MapEdit::severalNotes;
        pushEdit (std::move (fresh), true);
    }
    auto& entry = undoStack.back();
    size_t from = 0;
    for (size_t k = 0; k < was.size(); ++k)
    {
        // A note this burst already changed keeps its first version in mapBefore, and its latest
        // replaces the one in mapAfter: in place while its start stays (a drag's every step).
        if (k > 0 && was[k].start < was[k - 1].start)
            from = 0;
        from = firstNotBefore (entry.mapAfter, from, lowestCandidate (was[k].start));
        const int i = nearestFrom (entry.mapAfter, from, was[k].start);
        if (i >= 0 && entry.mapAfter[(size_t) i].start == is[k].start)
        {
            entry.mapAfter[(size_t) i] = is[k];
            continue;
        }
        if (i >= 0)
        {
            entry.mapAfter.erase (entry.mapAfter.begin() + i);
        }
        else
        {
            entry.mapBefore.insert (std::upper_bound (entry.mapBefore.begin(), entry.mapBefore.end(), was[k], byStart),
                                    was[k]);
        }
        entry.mapAfter.insert (std::upper_bound (entry.mapAfter.begin(), entry.mapAfter.end(), is[k], byStart), is[k]);
    }
    entry.time = now;

    redoStack.clear();
    tellHostStateChanged();
}

bool TuneProcessor::editMap (const MapTransform& transform)
{
    std::vector<vnk::TuneNote> before, after;
    const bool installed = transform && rebuildMap ([&] (std::vector<vnk::TuneNote>& work) {
                               before = work;
                               if (! transform (work) || work.size() >= (size_t) vnk::Tuner::maxNotes)
                                   return false;
                               // The engine and the view rely on the order by start; a transform that broke it is mended
                               // here rather than installed as it is.
                               if (! std::is_sorted (work.begin(), work.end(), byStart))
                                   std::stable_sort (work.begin(), work.end(), byStart);
                               after = work;
                               return true;
                           });

    // A transform that did nothing, or whose result was refused, leaves the histories and the host alone.
    if (! installed)
        return false;

    MapEdit e;
    e.noteKey = 0;
    e.kind = MapEdit::severalNotes;
    e.time = 0;
    changedNotes (before, after, e.mapBefore, e.mapAfter);
    e.mapBefore.shrink_to_fit();
    e.mapAfter.shrink_to_fit();
    pushEdit (std::move (e), false);
    redoStack.clear();
    tellHostStateChanged();
    return true;
}

//==============================================================================
void TuneProcessor::undo()
{
    if (undoStack.empty())
        return;

    MapEdit e = std::move (undoStack.back());
    undoStack.pop_back();
    followMapRate (e);
    if (e.kind == MapEdit::severalNotes)
    {
        exchangeNotes (e.mapAfter, e.mapBefore);
    }
    else
    {
        vnk::Tuner::MapWriter locked (tuner);
        const int i = findNote (locked.notes(), e.noteKey);
        if (i >= 0)
            copySettings (locked.notes()[(size_t) i], e.before);
        locked.changed();
    }
    redoStack.push_back (std::move (e));
}

void TuneProcessor::redo()
{
    if (redoStack.empty())
        return;

    MapEdit e = std::move (redoStack.back());
    redoStack.pop_back();
    followMapRate (e);
    if (e.kind == MapEdit::severalNotes)
    {
        exchangeNotes (e.mapBefore, e.mapAfter);
    }
    else
    {
        vnk::Tuner::MapWriter locked (tuner);
        const int i = findNote (locked.notes(), e.noteKey);
        if (i >= 0)
            copySettings (locked.notes()[(size_t) i], e.after);
        locked.changed();
    }
    undoStack.push_back (std::move (e));
}
