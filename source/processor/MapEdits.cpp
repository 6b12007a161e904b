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
// The settings a note edit records; the engine owns the note's other fields.
void copySettings (vnk::TuneNote& to, const vnk::TuneNote& from) noexcept
{
    to.state = from.state;
    to.manualTarget = from.manualTarget;
    to.fine = from.fine;
    to.vibrato = from.vibrato;
    to.centering = from.centering;
}

bool sameSettings (const vnk::TuneNote& a, const vnk::TuneNote& b) noexcept
{
    return a.state == b.state && a.manualTarget == b.manualTarget && a.fine == b.fine && a.vibrato == b.vibrato
           && a.centering == b.centering;
}

bool sameNote (const vnk::TuneNote& a, const vnk::TuneNote& b) noexcept
{
    return a.id == b.id && a.start == b.start && a.end == b.end && a.sung == b.sung && a.autoTarget == b.autoTarget
           && sameSettings (a, b) && a.sungFull == b.sungFull && a.frozenTarget == b.frozenTarget
           && a.frozenHash == b.frozenHash && a.split == b.split;
}

bool byStart (const vnk::TuneNote& a, const vnk::TuneNote& b) noexcept
{
    return a.start < b.start;
}

bool byId (const vnk::TuneNote& a, const vnk::TuneNote& b) noexcept
{
    return a.id < b.id;
}

// The note of `notes` (sorted by id) with id `id`, or nullptr.
const vnk::TuneNote* withId (const std::vector<vnk::TuneNote>& notes, int64_t id) noexcept
{
    const auto it = std::lower_bound (notes.begin(), notes.end(), id,
                                      [] (const vnk::TuneNote& n, int64_t v) { return n.id < v; });
    return it != notes.end() && it->id == id ? &*it : nullptr;
}

// The notes of `before` that `after` no longer holds as they were, and the notes of `after` that are new
// or changed, each sorted by id.
void changedNotes (std::vector<vnk::TuneNote> before, std::vector<vnk::TuneNote> after,
                   std::vector<vnk::TuneNote>& removed, std::vector<vnk::TuneNote>& added)
{
    std::sort (before.begin(), before.end(), byId);
    std::sort (after.begin(), after.end(), byId);
    size_t i = 0, j = 0;
    while (i < before.size() || j < after.size())
    {
        if (j == after.size() || (i < before.size() && before[i].id < after[j].id))
            removed.push_back (before[i++]);
        else if (i == before.size() || after[j].id < before[i].id)
            added.push_back (after[j++]);
        else
        {
            if (! sameNote (before[i], after[j]))
            {
                removed.push_back (before[i]);
                added.push_back (after[j]);
            }
            ++i;
            ++j;
        }
    }
}

size_t entryBytes (const TuneProcessor::MapEdit& e) noexcept
{
    return sizeof (e) + (e.mapBefore.capacity() + e.mapAfter.capacity()) * sizeof (vnk::TuneNote);
}
} // namespace

int TuneProcessor::findNote (const std::vector<vnk::TuneNote>& notes, int64_t id) noexcept
{
    if (id <= 0)
        return -1;
    for (size_t i = 0; i < notes.size(); ++i)
        if (notes[i].id == id)
            return (int) i;
    return -1;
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

void TuneProcessor::identifyNotes (std::vector<vnk::TuneNote>& notes)
{
    int64_t highest = 0;
    for (const auto& n : notes)
        highest = std::max (highest, n.id);
    tuner.idsAbove (highest);

    std::vector<int64_t> seen;
    seen.reserve (notes.size());
    for (auto& n : notes)
        if (n.id > 0)
            seen.push_back (n.id);
    std::sort (seen.begin(), seen.end());
    // Ids held by more than one note: the first in map order keeps it.
    std::vector<int64_t> shared;
    for (size_t i = 1; i < seen.size(); ++i)
        if (seen[i] == seen[i - 1] && (shared.empty() || shared.back() != seen[i]))
            shared.push_back (seen[i]);
    std::vector<int64_t> kept;
    for (auto& n : notes)
    {
        if (n.id > 0 && std::binary_search (shared.begin(), shared.end(), n.id))
        {
            if (std::find (kept.begin(), kept.end(), n.id) == kept.end())
            {
                kept.push_back (n.id);
                continue;
            }
            n.id = 0;
        }
        if (n.id <= 0)
            n.id = tuner.newNoteId();
    }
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
    ++historyStamp;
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
    // time: every note is found by its id (so one the engine refreshed or moved since is still found),
    // a note put back takes the place of the note with its id, and goes in after the notes starting
    // where it starts. All in one walk over the map, so an entry as large as the map is exchanged in
    // time proportional to the map, and the engine seldom changes the map before it is installed.
    rebuildMap ([&] (std::vector<vnk::TuneNote>& map) {
        std::vector<int64_t> leaving;
        leaving.reserve (out.size() + in.size());
        for (const auto* notes : { &out, &in })
            for (const auto& n : *notes)
                leaving.push_back (n.id);
        std::sort (leaving.begin(), leaving.end());

        size_t kept = 0;
        for (size_t i = 0; i < map.size(); ++i)
            if (! std::binary_search (leaving.begin(), leaving.end(), map[i].id))
                map[kept++] = map[i];
        map.resize (kept);
        std::vector<vnk::TuneNote> added (in);
        std::stable_sort (added.begin(), added.end(), byStart);
        map.insert (map.end(), added.begin(), added.end());
        std::inplace_merge (map.begin(), map.begin() + (std::ptrdiff_t) kept, map.end(), byStart);
        return true;
    });
}

//==============================================================================
void TuneProcessor::editNote (int64_t id, const NoteChange& change)
{
    ++historyStamp;
    const uint32_t now = editTime();
    bool found = false;
    vnk::TuneNote before, after;
    {
        vnk::Tuner::MapWriter locked (tuner);
        const int i = findNote (locked.notes(), id);
        if (i >= 0)
        {
            auto& note = locked.notes()[(size_t) i];
            before = note;
            if (change)
                change (note);
            note.id = before.id;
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
        if (last != nullptr && last->kind == MapEdit::oneNote && last->noteKey == id
            && now - last->time < mergeWindowMs)
        {
            last->after = after;
            last->time = now;
            if (sameSettings (last->before, last->after))
                undoStack.pop_back(); // the burst came back to where it started: nothing to undo
        }
        else if (! sameSettings (before, after))
        {
            MapEdit e;
            e.noteKey = id;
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

void TuneProcessor::editNotes (const std::vector<int64_t>& ids, const NoteChange& change)
{
    ++historyStamp;
    const uint32_t now = editTime();
    auto* last = undoStack.empty() ? nullptr : &undoStack.back();
    if (last != nullptr)
        followMapRate (*last);
    const bool merge = last != nullptr && last->kind == MapEdit::severalNotes && last->noteKey == groupEditKey
                       && now - last->time < mergeWindowMs;

    // The notes as they were and as they became, in map order; each note is changed once, however
    // often its id is named.
    std::vector<int64_t> wanted (ids);
    std::sort (wanted.begin(), wanted.end());
    wanted.erase (std::unique (wanted.begin(), wanted.end()), wanted.end());
    std::vector<vnk::TuneNote> was, is;
    was.reserve (wanted.size());
    is.reserve (wanted.size());
    const auto apply = [&] (std::vector<vnk::TuneNote>& map) {
        was.clear();
        is.clear();
        if (! change)
            return;
        for (auto& note : map)
        {
            if (! std::binary_search (wanted.begin(), wanted.end(), note.id))
                continue;
            was.push_back (note);
            change (note);
            note.id = was.back().id;
            is.push_back (note);
        }
    };
    if (wanted.size() <= directGroupKeys)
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
    for (size_t k = 0; k < was.size(); ++k)
    {
        // A note this burst already changed keeps its first version in mapBefore, and its latest
        // replaces the one in mapAfter.
        const auto at = std::lower_bound (entry.mapAfter.begin(), entry.mapAfter.end(), is[k], byId);
        if (at != entry.mapAfter.end() && at->id == is[k].id)
        {
            *at = is[k];
            continue;
        }
        entry.mapBefore.insert (std::lower_bound (entry.mapBefore.begin(), entry.mapBefore.end(), was[k], byId),
                                was[k]);
        entry.mapAfter.insert (at, is[k]);
    }
    // Notes the burst left as they were are no part of it; a burst that changed nothing is no entry.
    size_t kept = 0;
    for (size_t k = 0; k < entry.mapAfter.size(); ++k)
    {
        const auto* was0 = withId (entry.mapBefore, entry.mapAfter[k].id);
        if (was0 != nullptr && sameSettings (*was0, entry.mapAfter[k]))
            continue;
        entry.mapAfter[kept++] = entry.mapAfter[k];
    }
    entry.mapAfter.resize (kept);
    entry.mapBefore.erase (
        std::remove_if (entry.mapBefore.begin(), entry.mapBefore.end(),
                        [&] (const vnk::TuneNote& n) { return withId (entry.mapAfter, n.id) == nullptr; }),
        entry.mapBefore.end());
    entry.time = now;
    if (entry.mapAfter.empty())
        undoStack.pop_back();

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
                               identifyNotes (work);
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
    changedNotes (std::move (before), std::move (after), e.mapBefore, e.mapAfter);
    if (e.mapBefore.empty() && e.mapAfter.empty())
        return false;
    e.mapBefore.shrink_to_fit();
    e.mapAfter.shrink_to_fit();
    pushEdit (std::move (e), false);
    redoStack.clear();
    tellHostStateChanged();
    return true;
}

//==============================================================================
bool TuneProcessor::applies (const MapEdit& e, bool forward) const
{
    if (e.kind == MapEdit::severalNotes)
    {
        // It changes the map unless every note it puts back is there as it would be put back and none
        // it takes out is there.
        const auto& in = forward ? e.mapAfter : e.mapBefore;
        const auto& out = forward ? e.mapBefore : e.mapAfter;
        size_t present = 0;
        const vnk::Tuner::MapReader locked (tuner);
        for (const auto& n : locked.notes())
        {
            if (const auto* back = withId (in, n.id))
            {
                if (! sameNote (*back, n))
                    return true;
                ++present;
            }
            else if (withId (out, n.id) != nullptr)
            {
                return true;
            }
        }
        return present < in.size();
    }
    const vnk::Tuner::MapReader locked (tuner);
    const int i = findNote (locked.notes(), e.noteKey);
    return i >= 0 && ! sameSettings (locked.notes()[(size_t) i], forward ? e.after : e.before);
}

const TuneProcessor::Offers& TuneProcessor::offers() const
{
    const int version = tuner.mapVersion();
    if (offered.version != version || offered.undos != undoStack.size() || offered.redos != redoStack.size()
        || offered.stamp != historyStamp)
    {
        offered.version = version;
        offered.undos = undoStack.size();
        offered.redos = redoStack.size();
        offered.stamp = historyStamp;
        offered.canUndo = firstApplicable (undoStack, false) >= 0;
        offered.canRedo = firstApplicable (redoStack, true) >= 0;
    }
    return offered;
}

int TuneProcessor::firstApplicable (const std::vector<MapEdit>& stack, bool forward) const
{
    for (size_t k = stack.size(); k-- > 0;)
        if (applies (stack[k], forward))
            return (int) k;
    return -1;
}

bool TuneProcessor::step (std::vector<MapEdit>& from, std::vector<MapEdit>& to, bool forward)
{
    ++historyStamp;
    // Entries whose notes are gone (the engine dropped or replaced them) would change nothing: they go.
    while (! from.empty())
    {
        MapEdit e = std::move (from.back());
        from.pop_back();
        followMapRate (e);
        if (! applies (e, forward))
            continue;
        if (e.kind == MapEdit::severalNotes)
        {
            if (forward)
                exchangeNotes (e.mapBefore, e.mapAfter);
            else
                exchangeNotes (e.mapAfter, e.mapBefore);
        }
        else
        {
            vnk::Tuner::MapWriter locked (tuner);
            const int i = findNote (locked.notes(), e.noteKey);
            if (i >= 0)
                copySettings (locked.notes()[(size_t) i], forward ? e.after : e.before);
            locked.changed();
        }
        to.push_back (std::move (e));
        return true;
    }
    return false;
}

bool TuneProcessor::undo()
{
    return step (undoStack, redoStack, false);
}

bool TuneProcessor::redo()
{
    return step (redoStack, undoStack, true);
}
