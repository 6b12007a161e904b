#pragma once

#include "engine/Tuner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace vnk
{
struct ProcessorProbe;

// The engine's note map as the message thread sees it: what the views, tools and tests read of the
// map, its curves and the live history, and the only ways they change it, with the undo and redo
// history. The audio thread reads and writes the map too, so every copy is taken and every change is
// installed under the engine's lock, which callers never take themselves; copies are sized before the
// lock is taken, so the audio thread never waits for an allocation. A view that only reads holds a
// const NoteMap&.
class NoteMap
{
public:
    // One entry of the undo or redo history.
    struct Edit
    {
        enum Kind : uint8_t
        {
            oneNote,     // one note's settings: `before` and `after`
            severalNotes // a group edit or a change of the map's structure: `mapBefore` and `mapAfter`
        };

        int64_t noteKey = 0; // note edit: the note's id; group edit: groupEditKey; structural edit: 0
        TuneNote before, after;
        Kind kind = oneNote;
        // severalNotes: only the notes the entry changed, as they were (mapBefore) and as they became
        // (mapAfter), each sorted by id. Undo takes mapAfter's notes out of the map and puts mapBefore's
        // back, redo the reverse, each note found by its id; every other note, such as one captured
        // since, stays.
        std::vector<TuneNote> mapBefore, mapAfter;
        uint32_t time = 0;
        double rate = 0.0; // the map rate the entry's positions refer to
    };

    static constexpr int64_t groupEditKey = -77;
    static constexpr size_t historyLimit = 200;
    static constexpr size_t historyBytes = size_t { 32 } << 20; // the undo history's memory, at most
    static constexpr uint32_t mergeWindowMs = 700;
    // editNotes changes up to this many notes in place under the lock, a larger group on a copy of the map.
    static constexpr size_t directGroupKeys = 512;

    // `edited` is called after every edit (not after undo, redo or an install): the processor tells
    // the host its state changed.
    NoteMap (Tuner& engine, std::function<void()> edited);

    //==============================================================================
    // [message thread] The only ways the views change the map. Each change is installed under the
    // engine's lock and bumps the map's version, is recorded for undo (repeated changes of one control
    // within mergeWindowMs merge into one entry), clears the redo history and calls `edited`. editMap
    // runs the transform on a copy outside the lock (again, if the engine changed the map meanwhile).
    using NoteChange = std::function<void (TuneNote&)>;
    using MapTransform = std::function<bool (std::vector<TuneNote>&)>; // true: it changed the map
    // Notes are named by their ids; a change cannot change a note's id. An edit that leaves the map as
    // it was records nothing. A transform's new notes (id 0, or a copy of a note after the first with
    // that id) get ids of their own.
    void editNote (int64_t id, const NoteChange& change);
    void editNotes (const std::vector<int64_t>& ids, const NoteChange& change);
    bool editMap (const MapTransform& transform); // true when the map was changed and recorded
    // Undo and redo skip entries that would no longer change the map (their notes gone); true when
    // one changed it.
    bool undo();
    bool redo();
    // Whether undo (redo) would change the map now.
    bool canUndo() const { return offers().canUndo; }
    bool canRedo() const { return offers().canRedo; }
    // [either thread] An id no note of the map has had, for a note an edit makes.
    int64_t newNoteId() noexcept { return tuner.newNoteId(); }

    // Index of the note with id `id`, or -1.
    static int findNote (const std::vector<TuneNote>& notes, int64_t id) noexcept;
    // Index of the note that split-off note `i` was cut from, or -1: a cut leaves the first part ending
    // exactly where the split-off part starts, so it is the latest earlier-starting note that ends
    // there. A note that was not split, or whose first part has since moved or gone, has none.
    static int cutFrom (const std::vector<TuneNote>& notes, size_t i) noexcept;

    //==============================================================================
    // [message thread] Reading the map.

    // The whole map, or the notes overlapping the timeline span [from, to), in map order.
    std::vector<TuneNote> notes() const;
    std::vector<TuneNote> notesOverlapping (int64_t from, int64_t to) const;
    void notesOverlapping (int64_t from, int64_t to, std::vector<TuneNote>& into) const; // reuses into's storage
    // Bumped by every change of the map, from either thread: an unchanged value means an unchanged map.
    int mapVersion() const noexcept { return tuner.mapVersion(); }
    // The id of the note starting nearest to `position` and less than 2 samples from it (the first in
    // map order on equal distance), or -1: for hosts' positions, tools and tests, not for edits.
    int64_t noteIdAt (int64_t position) const;
    // The note with id `id`, copied into `out`; false when there is none.
    bool noteById (int64_t id, TuneNote& out) const;
    // Whether note `id` is a split-off note whose first part is still there to join.
    bool canJoin (int64_t id) const;
    // Notes in the map, and how many of them carry the user's work (edited or split).
    struct MapCounts
    {
        int notes = 0, edited = 0;
    };
    MapCounts mapCounts() const;

    // Curve points [first, first + sung.size()) of the sung and tuned curves; a point covers `step`
    // timeline samples at `rate`, values below 1 mean no pitch.
    struct Curves
    {
        int64_t first = 0;
        int step = 480;
        double rate = 48000.0;
        std::vector<int16_t> sung, tuned;
    };
    Curves curves (int64_t firstPoint, int64_t endPoint) const;
    void curves (int64_t firstPoint, int64_t endPoint, Curves& into) const; // reuses into's storage
    // The tuned curve's points where the engine keeps them, for a reader that visits only the few it
    // draws instead of copying a span: point i at points[i] for i < count. The audio thread writes them
    // meanwhile, so each is read whole with Tuner::loadPoint.
    struct PointsInPlace
    {
        const int16_t* points = nullptr;
        int64_t count = 0;
    };
    PointsInPlace tunedInPlace() const noexcept
    {
        const auto& tuned = tuner.tunedCurve();
        return { tuned.data(), (int64_t) std::min (tuned.size(), tuner.sungCurve().size()) };
    }

    // The last frames of the live history, oldest first; values of 0 mean no pitch.
    struct Live
    {
        std::array<float, Tuner::liveSize> sung {}, tuned {}, target {};
    };
    void liveHistory (Live& into) const noexcept;

    // Timeline rate of note positions and curves, and the position now leaving the engine (-1: none).
    double timelineRate() const noexcept { return tuner.geometry().sampleRate; }
    int curveStep() const noexcept { return tuner.geometry().curveStep; }   // timeline samples per curve point
    bool hasCurves() const noexcept { return ! tuner.sungCurve().empty(); } // false until first prepared
    int64_t enginePosition() const noexcept { return tuner.position(); }
    uint32_t curveEdits() const noexcept { return tuner.curveEdits(); } // bumped as the message thread sets points

    //==============================================================================
    // [message thread] Installing a whole map or curves, as a restore, a tool or a test does.

    // Installs a whole map: sorted, at most Tuner::maxNotes, no undo entry (the histories are kept).
    // With a rate above 0 the positions are at that rate and are rescaled to the engine's; otherwise
    // they are at the map's current rate.
    void replaceMap (std::vector<TuneNote> newMap, double rate = 0.0);
    // Installs a restored session's map, read in the saved order (the ids are not saved: every note
    // gets a new one), at `rate`, and starts a fresh history: undo must not bring back the session it
    // replaced. `notes` is left holding the old map, to be freed by the caller.
    void restore (std::vector<TuneNote>& notes, double rate);
    // Installs whole curves from point 0 (cents, below 1 = no pitch; points past the engine's length
    // are dropped, the rest of the curves is cleared).
    void replaceCurves (const std::vector<int16_t>& sung, const std::vector<int16_t>& tuned);

private:
    Tuner& tuner;
    std::function<void()> edited;
    // Clock of the edit history (milliseconds); tests set their own through the processor's probe.
    std::function<uint32_t()> clock;
    std::vector<Edit> undoStack, redoStack;
    uint64_t historyStamp = 1; // moved on by every change of a history's entries

    // What canUndo and canRedo answer, worked out again only when the map or a history changed: the
    // view asks every 33 ms, and the answer looks at the map under the lock.
    struct Offers
    {
        int version = -1;
        size_t undos = 0, redos = 0;
        uint64_t stamp = 0;
        bool canUndo = false, canRedo = false;
    };
    mutable Offers offered;
    const Offers& offers() const;

    void pushEdit (Edit&& edit, bool trim);
    size_t mapCopyCapacity() const;
    // Rescales an entry's positions to the map's current rate.
    void followMapRate (Edit& edit) const;
    // Builds a new map from a copy of the current one outside the lock and installs it under the lock,
    // unless the engine changed the map meanwhile, in which case it starts again from the new map.
    // `build` returns false to leave the map as it is; it may run more than once.
    bool rebuildMap (const std::function<bool (std::vector<TuneNote>&)>& build);
    // Undoes (or redoes) a severalNotes entry: takes `out` out of the map and puts `in` back.
    void exchangeNotes (const std::vector<TuneNote>& out, const std::vector<TuneNote>& in);
    // Whether undoing (`forward` false) or redoing an entry would change the map now.
    bool applies (const Edit& e, bool forward) const;
    // Index of the last entry of `stack` that applies, -1 for none.
    int firstApplicable (const std::vector<Edit>& stack, bool forward) const;
    bool step (std::vector<Edit>& from, std::vector<Edit>& to, bool forward);
    // Gives the notes of `notes` without an id, and each after the first with the same id, new ids.
    void identifyNotes (std::vector<TuneNote>& notes);

    friend struct ProcessorProbe; // the tests' one look inside
};

} // namespace vnk
