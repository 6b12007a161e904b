// The note map as the message thread reads and edits it, and the edits' undo and redo history.
//
// The audio thread reads and writes the map under the engine's lock too, so every read or write of the map
// here happens under that lock and every change bumps mapVersion before the lock is released. Work on
// whole maps (a transform, its sorting, undoing a structural edit) is done on a copy outside the lock,
// and only installed under it. The histories belong to the message thread and are changed outside the
// lock; a severalNotes entry holds only the notes it changed, so undoing it leaves every other note alone.
#include "NoteMap.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <limits>

namespace vnk
{
namespace
{
// The settings a note edit records; the engine owns the note's other fields.
void copySettings (TuneNote& to, const TuneNote& from) noexcept
{
    to.state = from.state;
    to.manualTarget = from.manualTarget;
    to.fine = from.fine;
    to.vibrato = from.vibrato;
    to.centering = from.centering;
}

bool sameSettings (const TuneNote& a, const TuneNote& b) noexcept
{
    return a.state == b.state && a.manualTarget == b.manualTarget && a.fine == b.fine && a.vibrato == b.vibrato
           && a.centering == b.centering;
}

bool sameNote (const TuneNote& a, const TuneNote& b) noexcept
{
    return a.id == b.id && a.start == b.start && a.end == b.end && a.sung == b.sung && a.autoTarget == b.autoTarget
           && sameSettings (a, b) && a.sungFull == b.sungFull && a.frozenTarget == b.frozenTarget
           && a.frozenHash == b.frozenHash && a.split == b.split;
}

bool byStart (const TuneNote& a, const TuneNote& b) noexcept
{
    return a.start < b.start;
}

bool byId (const TuneNote& a, const TuneNote& b) noexcept
{
    return a.id < b.id;
}

// The note of `notes` (sorted by id) with id `id`, or nullptr.
const TuneNote* withId (const std::vector<TuneNote>& notes, int64_t id) noexcept
{
    const auto it = std::lower_bound (notes.begin(), notes.end(), id,
                                      [] (const TuneNote& n, int64_t v) { return n.id < v; });
    return it != notes.end() && it->id == id ? &*it : nullptr;
}

// The notes of `before` that `after` no longer holds as they were, and the notes of `after` that are new
// or changed, each sorted by id.
void changedNotes (std::vector<TuneNote> before, std::vector<TuneNote> after, std::vector<TuneNote>& removed,
                   std::vector<TuneNote>& added)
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

size_t entryBytes (const NoteMap::Edit& e) noexcept
{
    return sizeof (e) + (e.mapBefore.capacity() + e.mapAfter.capacity()) * sizeof (TuneNote);
}
} // namespace

int NoteMap::findNote (const std::vector<TuneNote>& notes, int64_t id) noexcept
{
    if (id <= 0)
        return -1;
    for (size_t i = 0; i < notes.size(); ++i)
        if (notes[i].id == id)
            return (int) i;
    return -1;
}

int NoteMap::cutFrom (const std::vector<TuneNote>& notes, size_t i) noexcept
{
    if (i >= notes.size() || notes[i].split == 0)
        return -1;
    const int64_t at = notes[i].start;
    for (size_t j = i; j-- > 0;)
        if (notes[j].start < at && notes[j].end == at)
            return (int) j;
    return -1;
}

void NoteMap::identifyNotes (std::vector<TuneNote>& notes)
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

size_t NoteMap::mapCopyCapacity() const
{
    // Copies of the map taken under the lock are sized before it is taken, with room for what the
    // audio thread may add meanwhile, so nothing allocates while the audio thread waits.
    const Tuner::MapReader locked (tuner);
    return locked.notes().size() + 64;
}

NoteMap::NoteMap (Tuner& engine, std::function<void()> whenEdited)
    : tuner (engine), edited (std::move (whenEdited)), clock ([] { return juce::Time::getMillisecondCounter(); })
{}

void NoteMap::pushEdit (Edit&& edit, bool trim)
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

void NoteMap::followMapRate (Edit& e) const
{
    const double rate = tuner.mapRate();
    if (e.rate <= 0.0 || rate <= 0.0 || std::abs (e.rate - rate) <= 0.5)
        return;

    // The same rule the engine applies to the map, so the entry's notes are found again.
    const double ratio = rate / e.rate;
    for (auto* n : { &e.before, &e.after })
    {
        n->start = Tuner::rescalePosition (n->start, ratio);
        n->end = Tuner::rescalePosition (n->end, ratio);
    }
    for (auto* notes : { &e.mapBefore, &e.mapAfter })
        for (auto& n : *notes)
        {
            n.start = Tuner::rescalePosition (n.start, ratio);
            n.end = Tuner::rescalePosition (n.end, ratio);
        }
    e.rate = rate;
}

bool NoteMap::rebuildMap (const std::function<bool (std::vector<TuneNote>&)>& build)
{
    // Each try copies the map, builds from the copy and installs the result only if the engine has not
    // changed the map since the copy was taken. The engine changes it a few times a second at most, so
    // a try that takes milliseconds nearly always succeeds; the bound keeps this loop finite.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        // A copy that may become the map keeps the engine's reserved room, so the audio thread never
        // reallocates it.
        std::vector<TuneNote> work;
        work.reserve (std::max (mapCopyCapacity(), (size_t) Tuner::reservedNotes));
        int version = 0;
        {
            Tuner::MapWriter locked (tuner);
            if (locked.notes().size() > work.capacity())
                continue; // the engine added notes past the room sized for: size again
            work.assign (locked.notes().begin(), locked.notes().end());
            version = locked.version();
        }

        if (! build (work))
            return false;
        if (work.capacity() < (size_t) Tuner::reservedNotes)
            work.reserve ((size_t) Tuner::reservedNotes);

        {
            Tuner::MapWriter locked (tuner);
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
    std::vector<TuneNote> work;
    work.reserve (std::max (mapCopyCapacity(), (size_t) Tuner::reservedNotes));
    Tuner::MapWriter locked (tuner);
    work.assign (locked.notes().begin(), locked.notes().end());
    if (! build (work))
        return false;
    locked.notes().swap (work);
    locked.changed();
    return true;
}

void NoteMap::exchangeNotes (const std::vector<TuneNote>& out, const std::vector<TuneNote>& in)
{
    // As if each note of `out` were taken out of the map and then each note of `in` put back, one at a
    // time: every note is found by its id (so one the engine refreshed or moved since is still found),
    // a note put back takes the place of the note with its id, and goes in after the notes starting
    // where it starts. All in one walk over the map, so an entry as large as the map is exchanged in
    // time proportional to the map, and the engine seldom changes the map before it is installed.
    rebuildMap ([&] (std::vector<TuneNote>& map) {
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
        std::vector<TuneNote> added (in);
        std::stable_sort (added.begin(), added.end(), byStart);
        map.insert (map.end(), added.begin(), added.end());
        std::inplace_merge (map.begin(), map.begin() + (std::ptrdiff_t) kept, map.end(), byStart);
        return true;
    });
}

//==============================================================================
void NoteMap::editNote (int64_t id, const NoteChange& change)
{
    ++historyStamp;
    const uint32_t now = clock();
    bool found = false;
    TuneNote before, after;
    {
        Tuner::MapWriter locked (tuner);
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
        if (last != nullptr && last->kind == Edit::oneNote && last->noteKey == id && now - last->time < mergeWindowMs)
        {
            last->after = after;
            last->time = now;
            if (sameSettings (last->before, last->after))
                undoStack.pop_back(); // the burst came back to where it started: nothing to undo
        }
        else if (! sameSettings (before, after))
        {
            Edit e;
            e.noteKey = id;
            e.before = before;
            e.after = after;
            e.kind = Edit::oneNote;
            e.time = now;
            pushEdit (std::move (e), true);
        }
    }

    redoStack.clear();
    if (edited)
        edited();
}

void NoteMap::editNotes (const std::vector<int64_t>& ids, const NoteChange& change)
{
    ++historyStamp;
    const uint32_t now = clock();
    auto* last = undoStack.empty() ? nullptr : &undoStack.back();
    if (last != nullptr)
        followMapRate (*last);
    const bool merge = last != nullptr && last->kind == Edit::severalNotes && last->noteKey == groupEditKey
                       && now - last->time < mergeWindowMs;

    // The notes as they were and as they became, in map order; each note is changed once, however
    // often its id is named.
    std::vector<int64_t> wanted (ids);
    std::sort (wanted.begin(), wanted.end());
    wanted.erase (std::unique (wanted.begin(), wanted.end()), wanted.end());
    std::vector<TuneNote> was, is;
    was.reserve (wanted.size());
    is.reserve (wanted.size());
    const auto apply = [&] (std::vector<TuneNote>& map) {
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
        Tuner::MapWriter locked (tuner);
        apply (locked.notes());
        locked.changed();
    }
    else
    {
        // A large group is changed on a copy of the map that is then put in its place, so the audio
        // thread never waits longer than one copy of the map takes.
        const bool installed = rebuildMap ([&] (std::vector<TuneNote>& map) {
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
        Edit fresh;
        fresh.noteKey = groupEditKey;
        fresh.kind = Edit::severalNotes;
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
                        [&] (const TuneNote& n) { return withId (entry.mapAfter, n.id) == nullptr; }),
        entry.mapBefore.end());
    entry.time = now;
    if (entry.mapAfter.empty())
        undoStack.pop_back();

    redoStack.clear();
    if (edited)
        edited();
}

bool NoteMap::editMap (const MapTransform& transform)
{
    std::vector<TuneNote> before, after;
    const bool installed = transform && rebuildMap ([&] (std::vector<TuneNote>& work) {
                               before = work;
                               if (! transform (work) || work.size() >= (size_t) Tuner::maxNotes)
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

    Edit e;
    e.noteKey = 0;
    e.kind = Edit::severalNotes;
    e.time = 0;
    changedNotes (std::move (before), std::move (after), e.mapBefore, e.mapAfter);
    if (e.mapBefore.empty() && e.mapAfter.empty())
        return false;
    e.mapBefore.shrink_to_fit();
    e.mapAfter.shrink_to_fit();
    pushEdit (std::move (e), false);
    redoStack.clear();
    if (edited)
        edited();
    return true;
}

//==============================================================================
bool NoteMap::applies (const Edit& e, bool forward) const
{
    if (e.kind == Edit::severalNotes)
    {
        // It changes the map unless every note it puts back is there as it would be put back and none
        // it takes out is there.
        const auto& in = forward ? e.mapAfter : e.mapBefore;
        const auto& out = forward ? e.mapBefore : e.mapAfter;
        size_t present = 0;
        const Tuner::MapReader locked (tuner);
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
    const Tuner::MapReader locked (tuner);
    const int i = findNote (locked.notes(), e.noteKey);
    return i >= 0 && ! sameSettings (locked.notes()[(size_t) i], forward ? e.after : e.before);
}

const NoteMap::Offers& NoteMap::offers() const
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

int NoteMap::firstApplicable (const std::vector<Edit>& stack, bool forward) const
{
    for (size_t k = stack.size(); k-- > 0;)
        if (applies (stack[k], forward))
            return (int) k;
    return -1;
}

bool NoteMap::step (std::vector<Edit>& from, std::vector<Edit>& to, bool forward)
{
    ++historyStamp;
    // Entries whose notes are gone (the engine dropped or replaced them) would change nothing: they go.
    while (! from.empty())
    {
        Edit e = std::move (from.back());
        from.pop_back();
        followMapRate (e);
        if (! applies (e, forward))
            continue;
        if (e.kind == Edit::severalNotes)
        {
            if (forward)
                exchangeNotes (e.mapBefore, e.mapAfter);
            else
                exchangeNotes (e.mapAfter, e.mapBefore);
        }
        else
        {
            Tuner::MapWriter locked (tuner);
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

bool NoteMap::undo()
{
    return step (undoStack, redoStack, false);
}

bool NoteMap::redo()
{
    return step (redoStack, undoStack, true);
}

//==============================================================================
std::vector<TuneNote> NoteMap::notes() const
{
    std::vector<TuneNote> out;
    for (;;)
    {
        out.reserve (mapCopyCapacity());
        const Tuner::MapReader locked (tuner);
        if (locked.notes().size() <= out.capacity()) // else the audio thread outgrew the room: size again
        {
            out.assign (locked.notes().begin(), locked.notes().end());
            return out;
        }
    }
}

std::vector<TuneNote> NoteMap::notesOverlapping (int64_t from, int64_t to) const
{
    std::vector<TuneNote> out;
    notesOverlapping (from, to, out);
    return out;
}

void NoteMap::notesOverlapping (int64_t from, int64_t to, std::vector<TuneNote>& into) const
{
    into.clear();
    if (into.capacity() < 64)
        into.reserve (64);
    for (;;)
    {
        size_t needed = 0;
        {
            const Tuner::MapReader locked (tuner);
            for (const auto& n : locked.notes())
            {
                if (n.start >= to)
                    break; // sorted by start: no later note overlaps
                if (n.end > from && ++needed <= into.capacity())
                    into.push_back (n);
            }
        }
        if (needed <= into.capacity())
            return;
        into.clear(); // too little room: grow it outside the lock and copy again
        into.reserve (needed + 64);
    }
}

int64_t NoteMap::noteIdAt (int64_t position) const
{
    // Notes start within 0...maxPosition: a position further off finds none (and would overflow below).
    if (position < -1 || position > TuneNote::maxPosition + 1)
        return -1;
    const Tuner::MapReader locked (tuner);
    int64_t best = -1, bestDistance = 2;
    const auto first = std::lower_bound (locked.notes().begin(), locked.notes().end(), position - 1,
                                         [] (const TuneNote& n, int64_t v) { return n.start < v; });
    for (auto it = first; it != locked.notes().end() && it->start <= position + 1; ++it)
    {
        const int64_t d = std::abs (it->start - position);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = it->id;
        }
    }
    return best;
}

bool NoteMap::noteById (int64_t id, TuneNote& out) const
{
    const Tuner::MapReader locked (tuner);
    const int i = findNote (locked.notes(), id);
    if (i < 0)
        return false;
    out = locked.notes()[(size_t) i];
    return true;
}

bool NoteMap::canJoin (int64_t id) const
{
    const Tuner::MapReader locked (tuner);
    const int i = findNote (locked.notes(), id);
    return i >= 0 && cutFrom (locked.notes(), (size_t) i) >= 0;
}

NoteMap::MapCounts NoteMap::mapCounts() const
{
    MapCounts c;
    const Tuner::MapReader locked (tuner);
    c.notes = (int) locked.notes().size();
    for (const auto& n : locked.notes())
        if (n.isEdited() || n.split != 0)
            ++c.edited;
    return c;
}

void NoteMap::replaceMap (std::vector<TuneNote> newMap, double rate)
{
    std::stable_sort (newMap.begin(), newMap.end(), byStart);
    if (newMap.size() > (size_t) Tuner::maxNotes)
        newMap.resize ((size_t) Tuner::maxNotes);
    identifyNotes (newMap);                // notes keep the ids they bring; those without one get one
    newMap.reserve (Tuner::reservedNotes); // the audio thread inserts notes without allocating
    {
        Tuner::MapWriter locked (tuner);
        locked.notes().swap (newMap);
        locked.changed();
        if (rate > 0.0)
        {
            locked.setRate (rate);
        }
    }
    // the old map is freed here, outside the lock
}

void NoteMap::restore (std::vector<TuneNote>& notes, double rate)
{
    identifyNotes (notes);
    {
        // The new map is installed and, when the engine already runs at another rate, rescaled under
        // one hold of the lock, so the audio thread never binds notes at positions of the wrong rate.
        Tuner::MapWriter locked (tuner);
        locked.notes().swap (notes);
        locked.changed();
        locked.setRate (rate);
    }
    ++historyStamp;
    undoStack.clear();
    redoStack.clear();
}

//==============================================================================
void NoteMap::curves (int64_t firstPoint, int64_t endPoint, Curves& into) const
{
    into.step = tuner.geometry().curveStep;
    into.rate = tuner.geometry().sampleRate;
    const auto& sung = tuner.sungCurve();
    const auto& tuned = tuner.tunedCurve();
    const auto size = (int64_t) std::min (sung.size(), tuned.size());
    firstPoint = std::clamp<int64_t> (firstPoint, 0, size);
    endPoint = std::clamp<int64_t> (endPoint, firstPoint, size);
    into.first = firstPoint;
    const auto n = (size_t) (endPoint - firstPoint);
    into.sung.resize (n);
    into.tuned.resize (n);
    // Points are written by the audio thread while we read them; each is read whole.
    for (size_t i = 0; i < n; ++i)
    {
        into.sung[i] = Tuner::loadPoint (sung[(size_t) firstPoint + i]);
        into.tuned[i] = Tuner::loadPoint (tuned[(size_t) firstPoint + i]);
    }
}

void NoteMap::replaceCurves (const std::vector<int16_t>& sung, const std::vector<int16_t>& tuned)
{
    tuner.ensureCurves();
    const auto value = [] (const std::vector<int16_t>& from, size_t i) {
        return i < from.size() ? (int16_t) std::clamp<int> (from[i], 0, 30000) : (int16_t) 0;
    };
    for (size_t i = 0; i < (size_t) Tuner::curvePoints; ++i)
        tuner.setCurvePoint (i, value (sung, i), value (tuned, i));
}

NoteMap::Curves NoteMap::curves (int64_t firstPoint, int64_t endPoint) const
{
    Curves c;
    curves (firstPoint, endPoint, c);
    return c;
}

void NoteMap::liveHistory (Live& into) const noexcept
{
    tuner.copyLive (into.sung.data(), into.tuned.data(), into.target.data());
}

} // namespace vnk
