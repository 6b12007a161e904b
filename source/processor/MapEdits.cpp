// Note map edits from the message thread and their undo and redo history.
//
// The audio thread reads and writes the map under tuner.lock too, so every read or write of the map
// here happens under that lock and every change bumps mapVersion before the lock is released. The
// histories themselves belong to the message thread and are changed outside the lock.
#include "TuneProcessor.h"

#include <algorithm>
#include <limits>

namespace
{
bool startsSorted (const std::vector<vnk::TuneNote>& notes) noexcept
{
    return std::is_sorted (notes.begin(), notes.end(),
                           [] (const vnk::TuneNote& a, const vnk::TuneNote& b) { return a.start < b.start; });
}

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
    // audio thread may add meanwhile and for a transform's few inserts, so nothing allocates while the
    // audio thread waits.
    const juce::SpinLock::ScopedLockType sl (tuner.lock);
    return tuner.map.size() + 64;
}

uint32_t TuneProcessor::editTime() const
{
    return juce::Time::getMillisecondCounter();
}

void TuneProcessor::pushEdit (MapEdit&& edit, bool trim)
{
    undoStack.push_back (std::move (edit));
    if (trim && undoStack.size() > historyLimit)
        undoStack.erase (undoStack.begin());
}

void TuneProcessor::tellHostStateChanged()
{
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {}.withNonParameterStateChanged (true));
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
    const auto* last = undoStack.empty() ? nullptr : &undoStack.back();
    const bool merge = last != nullptr && last->kind == 1 && last->noteKey == groupEditKey
                       && now - last->time < mergeWindowMs;

    MapEdit fresh;
    std::vector<vnk::TuneNote> after;
    const size_t capacity = mapCopyCapacity();
    after.reserve (capacity);
    if (! merge)
        fresh.mapBefore.reserve (capacity);
    {
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        if (! merge)
            fresh.mapBefore.assign (tuner.map.begin(), tuner.map.end());
        for (const auto key : noteKeys)
        {
            const int i = findNote (tuner.map, key);
            if (i >= 0 && change)
                change (tuner.map[(size_t) i]);
        }
        tuner.mapVersion.fetch_add (1);
        after.assign (tuner.map.begin(), tuner.map.end());
    }

    if (! merge)
    {
        fresh.noteKey = groupEditKey;
        fresh.kind = 1;
        pushEdit (std::move (fresh), true);
    }
    undoStack.back().mapAfter = std::move (after);
    undoStack.back().time = now;

    redoStack.clear();
    tellHostStateChanged();
}

bool TuneProcessor::editMap (const MapTransform& transform)
{
    MapEdit e;
    e.noteKey = 0;
    e.kind = 1;
    e.time = 0;

    std::vector<vnk::TuneNote> work;
    const size_t capacity = mapCopyCapacity();
    e.mapBefore.reserve (capacity);
    work.reserve (capacity);
    bool installed = false;
    {
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        e.mapBefore.assign (tuner.map.begin(), tuner.map.end());
        work.assign (tuner.map.begin(), tuner.map.end());
        if (transform && transform (work) && work.size() < (size_t) vnk::Tuner::maxNotes)
        {
            // The engine and the view rely on the order by start; a transform that broke it is mended
            // here rather than installed as it is.
            if (! startsSorted (work))
                std::stable_sort (work.begin(), work.end(),
                                  [] (const vnk::TuneNote& a, const vnk::TuneNote& b) { return a.start < b.start; });
            tuner.map = work; // assignment keeps the capacity reserved for the audio thread
            tuner.mapVersion.fetch_add (1);
            installed = true;
        }
    }

    // A transform that did nothing, or whose result was refused, leaves the histories and the host alone.
    if (! installed)
        return false;

    e.mapAfter = std::move (work);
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
    {
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        if (e.kind == 1)
        {
            tuner.map = e.mapBefore;
        }
        else
        {
            const int i = findNote (tuner.map, e.noteKey);
            if (i >= 0)
                copySettings (tuner.map[(size_t) i], e.before);
        }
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
    {
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        if (e.kind == 1)
        {
            tuner.map = e.mapAfter;
        }
        else
        {
            const int i = findNote (tuner.map, e.noteKey);
            if (i >= 0)
                copySettings (tuner.map[(size_t) i], e.after);
        }
        tuner.mapVersion.fetch_add (1);
    }
    undoStack.push_back (std::move (e));
}
