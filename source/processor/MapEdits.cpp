// Note map edits from the message thread and their undo and redo history.
//
// The audio thread reads and writes the map under tuner.lock too, so every read or write of the map
// here happens under that lock and every change bumps mapVersion before the lock is released. Work on
// whole maps (a transform, its sorting, undoing a structural edit) is done on a copy outside the lock,
// and only installed under it. The histories belong to the message thread and are changed outside the
// lock; a kind 1 entry holds only the notes it changed, so undoing it leaves every other note alone.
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

bool byStart (const vnk::TuneNote& a, const vnk::TuneNote& b) noexcept { return a.start < b.start; }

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

size_t entryBytes (const TuneProcessor::MapEdit& e) noexcept
{
    return sizeof (e) + (e.mapBefore.capacity() + e.mapAfter.capacity()) * sizeof (vnk::TuneNote);
}
} // namespace

int TuneProcessor::findNote (const std::vector<vnk::TuneNote>& notes, int64_t key) noexcept
{
    // The map is sorted by start, so only notes starting at key - 1 ... key + 1 can qualify; of those
    // the nearest wins, and the earliest on equal distance.
    const int64_t from = key > std::numeric_limits<int64_t>::min() ? key - 1 : key;
    const int64_t to = key < std::numeric_limits<int64_t>::max() ? key + 1 : key;
    auto it = std::lower_bound (notes.begin(), notes.end(), from,
                                [] (const vnk::TuneNote& n, int64_t v) { return n.start < v; });
    int best = -1;
    uint64_t bestDistance = 2;
    for (; it != notes.end() && it->start <= to; ++it)
    {
        const uint64_t d = distance (it->start, key);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = (int) (it - notes.begin());
        }
    }
    return best;
}

size_t TuneProcessor::mapCopyCapacity() const
{
    // Copies of the map taken under the lock are sized before it is taken, with room for what the
    // audio thread may add meanwhile, so nothing allocates while the audio thread waits.
    const juce::SpinLock::ScopedLockType sl (tuner.lock);
    return tuner.map.size() + 64;
}

uint32_t TuneProcessor::editTime() const
{
    return juce::Time::getMillisecondCounter();
}

void TuneProcessor::pushEdit (MapEdit&& edit, bool trim)
{
    edit.rate = tuner.mapRate;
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
    const double rate = tuner.mapRate;
    if (e.rate <= 0.0 || rate <= 0.0 || std::abs (e.rate - rate) <= 0.5)
        return;

    // The same rule the engine applies to the map, so the entry's notes are found again.
    const double ratio = rate / e.rate;
    if (e.kind == 0)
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
    // a try that takes milliseconds nearly always succeeds; the bound only keeps this loop finite.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        // A copy that may become the map keeps the engine's reserved room, so the audio thread never
        // reallocates it.
        std::vector<vnk::TuneNote> work;
        work.reserve (std::max (mapCopyCapacity(), (size_t) vnk::Tuner::reservedNotes));
        int version = 0;
        {
            const juce::SpinLock::ScopedLockType sl (tuner.lock);
            if (tuner.map.size() > work.capacity())
                continue; // the engine added notes past the room sized for: size again
            work.assign (tuner.map.begin(), tuner.map.end());
            version = tuner.mapVersion.load();
        }

        if (! build (work))
            return false;
        if (work.capacity() < (size_t) vnk::Tuner::reservedNotes)
            work.reserve ((size_t) vnk::Tuner::reservedNotes);

        {
            const juce::SpinLock::ScopedLockType sl (tuner.lock);
            if (tuner.mapVersion.load() == version)
            {
                tuner.map.swap (work); // the old map is freed below, outside the lock
                tuner.mapVersion.fetch_add (1);
                return true;
            }
        }
    }
    return false;
}

void TuneProcessor::exchangeNotes (const std::vector<vnk::TuneNote>& out, const std::vector<vnk::TuneNote>& in)
{
    rebuildMap ([&] (std::vector<vnk::TuneNote>& map)
    {
        // Notes are found by their start, so one the engine refreshed since is still taken out.
        for (const auto& n : out)
        {
            const int i = findNote (map, n.start);
            if (i >= 0)
                map.erase (map.begin() + i);
        }
        // A note put back replaces one the engine has captured since at its place.
        for (const auto& n : in)
        {
            const int i = findNote (map, n.start);
            if (i >= 0)
                map[(size_t) i] = n;
            else
                map.insert (std::upper_bound (map.begin(), map.end(), n, byStart), n);
        }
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
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        const int i = findNote (tuner.map, noteKey);
        if (i >= 0)
        {
            auto& note = tuner.map[(size_t) i];
            before = note;
            if (change)
                change (note);
            after = note;
            tuner.mapVersion.fetch_add (1);
            found = true;
        }
    }

    if (found)
    {
        auto* last = undoStack.empty() ? nullptr : &undoStack.back();
        if (last != nullptr)
            followMapRate (*last);
        if (last != nullptr && last->kind == 0 && last->noteKey == after.start && now - last->time < mergeWindowMs)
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
            e.kind = 0;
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
    const bool merge = last != nullptr && last->kind == 1 && last->noteKey == groupEditKey
                       && now - last->time < mergeWindowMs;

    // The notes as they were and as they became, in the order of the keys.
    std::vector<vnk::TuneNote> was, is;
    was.reserve (noteKeys.size());
    is.reserve (noteKeys.size());
    {
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        for (const auto key : noteKeys)
        {
            const int i = findNote (tuner.map, key);
            if (i < 0 || ! change)
                continue;
            auto& note = tuner.map[(size_t) i];
            was.push_back (note);
            change (note);
            is.push_back (note);
        }
        tuner.mapVersion.fetch_add (1);
    }

    if (! merge)
    {
        MapEdit fresh;
        fresh.noteKey = groupEditKey;
        fresh.kind = 1;
        pushEdit (std::move (fresh), true);
    }
    auto& entry = undoStack.back();
    for (size_t k = 0; k < was.size(); ++k)
    {
        // A note this burst already changed keeps its first version in mapBefore.
        const int i = findNote (entry.mapAfter, was[k].start);
        if (i >= 0)
        {
            entry.mapAfter.erase (entry.mapAfter.begin() + i);
        }
        else
        {
            entry.mapBefore.insert (std::upper_bound (entry.mapBefore.begin(), entry.mapBefore.end(), was[k], byStart), was[k]);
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
    const bool installed = transform && rebuildMap ([&] (std::vector<vnk::TuneNote>& work)
    {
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
    e.kind = 1;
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
    if (e.kind == 1)
    {
        exchangeNotes (e.mapAfter, e.mapBefore);
    }
    else
    {
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        const int i = findNote (tuner.map, e.noteKey);
        if (i >= 0)
            copySettings (tuner.map[(size_t) i], e.before);
        tuner.mapVersion.fetch_add (1);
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
    if (e.kind == 1)
    {
        exchangeNotes (e.mapBefore, e.mapAfter);
    }
    else
    {
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        const int i = findNote (tuner.map, e.noteKey);
        if (i >= 0)
            copySettings (tuner.map[(size_t) i], e.after);
        tuner.mapVersion.fetch_add (1);
    }
    undoStack.push_back (std::move (e));
}
