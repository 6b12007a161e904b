// Note map edits: what each edit kind changes, how the history records, merges and trims it, undo and
// redo, the host being told, and edits, undo and restores made while the audio thread runs.
#include "support/HostFixture.h"
#include "support/Notes.h"
#include "support/ProcessorProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace
{
using vnk::TuneNote;

using olvanto::test::ClockedProcessor;
using olvanto::test::HostListener;

using olvanto::test::makeNote;

// Edits name notes by id: the ids of the notes starting at (within a sample of) the given positions,
// -1 where none starts.
int64_t at (const TuneProcessor& p, int64_t start)
{
    return p.noteMap().noteIdAt (start);
}
std::vector<int64_t> at (const TuneProcessor& p, const std::vector<int64_t>& starts)
{
    std::vector<int64_t> ids;
    for (const auto s : starts)
        ids.push_back (p.noteMap().noteIdAt (s));
    return ids;
}

std::vector<TuneNote> threeNotes()
{
    return { makeNote (1000, 2000, 6000.0f), makeNote (3000, 4000, 6200.0f), makeNote (5000, 9000, 6400.0f) };
}

void setMap (TuneProcessor& p, std::vector<TuneNote> notes)
{
    p.noteMap().replaceMap (std::move (notes));
}

std::vector<TuneNote> mapOf (TuneProcessor& p)
{
    return p.noteMap().notes();
}

bool sameNote (const TuneNote& a, const TuneNote& b)
{
    return a.start == b.start && a.end == b.end && a.sung == b.sung && a.autoTarget == b.autoTarget
           && a.state == b.state && a.manualTarget == b.manualTarget && a.fine == b.fine && a.vibrato == b.vibrato
           && a.centering == b.centering && a.sungFull == b.sungFull && a.frozenTarget == b.frozenTarget
           && a.frozenHash == b.frozenHash && a.split == b.split;
}

bool sameMap (const std::vector<TuneNote>& a, const std::vector<TuneNote>& b)
{
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), sameNote);
}

// The view's structural commands, as transforms.
vnk::NoteMap::MapTransform splitAt (int64_t key, int64_t at)
{
    return [=] (std::vector<TuneNote>& m) {
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i].start == key && at > m[i].start && at < m[i].end)
            {
                auto second = m[i];
                second.start = at;
                second.split = 1;
                second.state = TuneNote::automatic;
                second.fine = 0.0f;
                second.vibrato = 1.0f;
                m[i].end = at;
                m.insert (m.begin() + (std::ptrdiff_t) i + 1, second);
                return true;
            }
        return false;
    };
}

vnk::NoteMap::MapTransform joinAt (int64_t key)
{
    return [=] (std::vector<TuneNote>& m) {
        for (size_t i = 1; i < m.size(); ++i)
            if (m[i].start == key && m[i].split == 1)
            {
                m[i - 1].end = m[i].end;
                m.erase (m.begin() + (std::ptrdiff_t) i);
                return true;
            }
        return false;
    };
}

vnk::NoteMap::MapTransform removeKeys (std::vector<int64_t> keys)
{
    return [=] (std::vector<TuneNote>& m) {
        const auto before = m.size();
        m.erase (std::remove_if (
                     m.begin(), m.end(),
                     [&] (const TuneNote& n) { return std::find (keys.begin(), keys.end(), n.start) != keys.end(); }),
                 m.end());
        return m.size() != before;
    };
}

vnk::NoteMap::MapTransform clearAll()
{
    return [] (std::vector<TuneNote>& m) {
        const bool any = ! m.empty();
        m.clear();
        return any;
    };
}

const auto setManual = [] (float target) {
    return [=] (TuneNote& n) {
        n.state = TuneNote::manual;
        n.manualTarget = target;
    };
};
const auto setFine = [] (float cents) { return [=] (TuneNote& n) { n.fine = cents; }; };
const auto toggleIgnore = [] (TuneNote& n) {
    n.state = n.state == TuneNote::ignored ? TuneNote::automatic : TuneNote::ignored;
};
} // namespace

//==============================================================================
// One table for every edit kind: the edit (or edits, for a merged drag), the map it must leave, and
// that undo brings back the map before it and redo the map after it, with one history entry.
TEST (MapEdits, UndoAndRedoEveryEditKind)
{
    constexpr auto oneNote = vnk::NoteMap::Edit::oneNote;
    constexpr auto severalNotes = vnk::NoteMap::Edit::severalNotes;
    struct Case
    {
        const char* name;
        std::function<void (ClockedProcessor&)> edit;
        std::function<void (std::vector<TuneNote>&)> expected; // applied to threeNotes()
        vnk::NoteMap::Edit::Kind kind;
        int64_t key;
    };

    const Case cases[] = {
        { "note to manual", [] (ClockedProcessor& p) { p.noteMap().editNote (at (p, 3000), setManual (6300.0f)); },
          [] (auto& m) {
              m[1].state = TuneNote::manual;
              m[1].manualTarget = 6300.0f;
          },
          oneNote, 3000 },
        { "note found one sample off", [] (ClockedProcessor& p) { p.noteMap().editNote (at (p, 5001), toggleIgnore); },
          [] (auto& m) { m[2].state = TuneNote::ignored; }, oneNote, 5000 },
        { "fine dragged for three seconds",
          [] (ClockedProcessor& p) {
              for (int i = 0; i <= 60; ++i, p.now += 50)
                  p.noteMap().editNote (at (p, 1000), setFine ((float) (i - 30)));
          },
          [] (auto& m) { m[0].fine = 30.0f; }, oneNote, 1000 },
        { "vibrato and centering dragged together",
          [] (ClockedProcessor& p) {
              for (int i = 0; i < 10; ++i, p.now += 100)
                  p.noteMap().editNote (at (p, 3000), [i] (TuneNote& n) {
                      n.vibrato = 1.0f + 0.1f * (float) i;
                      n.centering = 0.5f;
                  });
          },
          [] (auto& m) {
              m[1].vibrato = 1.0f + 0.1f * 9.0f;
              m[1].centering = 0.5f;
          },
          oneNote, 3000 },
        { "group ignored",
          [] (ClockedProcessor& p) {
              p.noteMap().editNotes (at (p, { 1000, 5000 }), toggleIgnore);
          },
          [] (auto& m) {
              m[0].state = TuneNote::ignored;
              m[2].state = TuneNote::ignored;
          },
          severalNotes, vnk::NoteMap::groupEditKey },
        { "group dragged",
          [] (ClockedProcessor& p) {
              for (int i = 1; i <= 8; ++i, p.now += 600)
                  p.noteMap().editNotes (at (p, { 1000, 3000, 77777 }), setManual (6000.0f + 100.0f * (float) i));
          },
          [] (auto& m) {
              for (int i : { 0, 1 })
              {
                  m[(size_t) i].state = TuneNote::manual;
                  m[(size_t) i].manualTarget = 6800.0f;
              }
          },
          severalNotes, vnk::NoteMap::groupEditKey },
        { "split", [] (ClockedProcessor& p) { p.noteMap().editMap (splitAt (5000, 7000)); },
          [] (auto& m) {
              auto second = m[2];
              second.start = 7000;
              second.split = 1;
              m[2].end = 7000;
              m.push_back (second);
          },
          severalNotes, 0 },
        { "delete two",
          [] (ClockedProcessor& p) {
              p.noteMap().editMap (removeKeys ({ 1000, 5000 }));
          },
          [] (auto& m) {
              m.erase (m.begin() + 2);
              m.erase (m.begin());
          },
          severalNotes, 0 },
        { "clear", [] (ClockedProcessor& p) { p.noteMap().editMap (clearAll()); }, [] (auto& m) { m.clear(); },
          severalNotes, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockedProcessor p;
        setMap (p, threeNotes());
        HostListener listener;
        p.addListener (&listener);

        const int version = p.engine().mapVersion();
        c.edit (p);
        auto expected = threeNotes();
        c.expected (expected);

        EXPECT_TRUE (sameMap (expected, mapOf (p)));
        EXPECT_GT (p.engine().mapVersion(), version);
        ASSERT_EQ (1u, vnk::ProcessorProbe::undoStack (p).size());
        EXPECT_EQ (c.kind, vnk::ProcessorProbe::undoStack (p).back().kind);
        EXPECT_EQ (c.kind == oneNote ? p.noteMap().noteIdAt (c.key) : c.key,
                   vnk::ProcessorProbe::undoStack (p).back().noteKey);
        EXPECT_GE (listener.stateChanges, 1);
        EXPECT_EQ (0, listener.otherChanges);

        const int told = listener.stateChanges;
        p.noteMap().undo();
        EXPECT_TRUE (sameMap (threeNotes(), mapOf (p)));
        EXPECT_TRUE (vnk::ProcessorProbe::undoStack (p).empty());
        EXPECT_EQ (1u, vnk::ProcessorProbe::redoStack (p).size());

        p.noteMap().redo();
        EXPECT_TRUE (sameMap (expected, mapOf (p)));
        EXPECT_EQ (1u, vnk::ProcessorProbe::undoStack (p).size());
        EXPECT_TRUE (vnk::ProcessorProbe::redoStack (p).empty());
        EXPECT_EQ (told, listener.stateChanges); // undo and redo leave telling the host to their callers

        p.removeListener (&listener);
    }
}

TEST (MapEdits, SplitJoinUndoRedo)
{
    ClockedProcessor p;
    setMap (p, threeNotes());
    ASSERT_TRUE (p.noteMap().editMap (splitAt (5000, 7000)));
    const auto split = mapOf (p);
    ASSERT_TRUE (p.noteMap().editMap (joinAt (7000)));
    EXPECT_TRUE (sameMap (threeNotes(), mapOf (p)));

    p.noteMap().undo();
    EXPECT_TRUE (sameMap (split, mapOf (p)));
    p.noteMap().undo();
    EXPECT_TRUE (sameMap (threeNotes(), mapOf (p)));
    p.noteMap().redo();
    EXPECT_TRUE (sameMap (split, mapOf (p)));
    EXPECT_EQ (0u, vnk::ProcessorProbe::undoStack (p).back().time); // structural entries carry no time and never merge
}

TEST (MapEdits, MergingFollowsTheSevenHundredMillisecondRule)
{
    struct Step
    {
        int64_t key;    // note edit key, or groupEditKey for a group edit, or 0 for a structural edit
        uint32_t after; // ms after the previous step
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        size_t entries;
    };
    const Case cases[] = {
        { "same note 699 ms apart", { { 1000, 0 }, { 1000, 699 } }, 1 },
        { "same note 700 ms apart", { { 1000, 0 }, { 1000, 700 } }, 2 },
        { "note A then note B", { { 1000, 0 }, { 3000, 10 } }, 2 },
        { "A, B, A", { { 1000, 0 }, { 3000, 10 }, { 1000, 10 } }, 3 },
        { "group then group", { { vnk::NoteMap::groupEditKey, 0 }, { vnk::NoteMap::groupEditKey, 300 } }, 1 },
        { "group, note, group",
          { { vnk::NoteMap::groupEditKey, 0 }, { 1000, 10 }, { vnk::NoteMap::groupEditKey, 10 } },
          3 },
        { "group then group 700 ms apart",
          { { vnk::NoteMap::groupEditKey, 0 }, { vnk::NoteMap::groupEditKey, 700 } },
          2 },
        { "structural between notes", { { 1000, 0 }, { 0, 10 }, { 1000, 10 } }, 3 },
        { "structural between groups",
          { { vnk::NoteMap::groupEditKey, 0 }, { 0, 10 }, { vnk::NoteMap::groupEditKey, 10 } },
          3 },
        { "clock wrapping", { { 1000, 0 }, { 1000, 0xFFFFFF00u } }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockedProcessor p;
        p.now = 0xFFFFFFF0u - 500; // near the counter's wrap
        setMap (p, threeNotes());
        float value = 1.0f;
        for (const auto& s : c.steps)
        {
            p.now += s.after;
            value += 1.0f;
            if (s.key == vnk::NoteMap::groupEditKey)
                p.noteMap().editNotes (at (p, { 1000, 3000 }), setFine (value));
            else if (s.key == 0)
                p.noteMap().editMap ([] (std::vector<TuneNote>& m) {
                    m.back().end += 10;
                    return true;
                });
            else
                p.noteMap().editNote (at (p, s.key), setFine (value));
        }
        EXPECT_EQ (c.entries, vnk::ProcessorProbe::undoStack (p).size());
    }

    // A merged entry keeps the note from before its first change and the note after its last one.
    ClockedProcessor p;
    setMap (p, threeNotes());
    p.noteMap().editNote (at (p, 1000), setFine (5.0f));
    p.now += 400;
    p.noteMap().editNote (at (p, 1000), setFine (9.0f));
    ASSERT_EQ (1u, vnk::ProcessorProbe::undoStack (p).size());
    EXPECT_EQ (0.0f, vnk::ProcessorProbe::undoStack (p)[0].before.fine);
    EXPECT_EQ (9.0f, vnk::ProcessorProbe::undoStack (p)[0].after.fine);
    EXPECT_EQ (p.now, vnk::ProcessorProbe::undoStack (p)[0].time);

    // A merged group entry likewise spans the whole burst.
    p.now += 5000;
    p.noteMap().editNotes (at (p, { 1000, 3000 }), setFine (1.0f));
    p.now += 100;
    p.noteMap().editNotes (at (p, { 1000, 3000 }), setFine (2.0f));
    ASSERT_EQ (2u, vnk::ProcessorProbe::undoStack (p).size());
    EXPECT_EQ (9.0f, vnk::ProcessorProbe::undoStack (p)[1].mapBefore[0].fine);
    EXPECT_EQ (2.0f, vnk::ProcessorProbe::undoStack (p)[1].mapAfter[1].fine);
}

TEST (MapEdits, NewEditsClearRedo)
{
    struct Case
    {
        const char* name;
        std::function<void (ClockedProcessor&)> edit;
        bool clears;
    };
    const Case cases[] = {
        { "note edit", [] (ClockedProcessor& p) { p.noteMap().editNote (at (p, 3000), setFine (3.0f)); }, true },
        { "note edit finding no note",
          [] (ClockedProcessor& p) { p.noteMap().editNote (at (p, 123456), setFine (3.0f)); }, true },
        { "group edit",
          [] (ClockedProcessor& p) { p.noteMap().editNotes (at (p, std::vector<int64_t> { 3000 }), setFine (3.0f)); },
          true },
        { "structural edit", [] (ClockedProcessor& p) { p.noteMap().editMap (removeKeys ({ 3000 })); }, true },
        { "structural edit doing nothing", [] (ClockedProcessor& p) { p.noteMap().editMap (removeKeys ({ 42 })); },
          false },
        { "structural result of 8000 notes",
          [] (ClockedProcessor& p) {
              p.noteMap().editMap ([] (std::vector<TuneNote>& m) {
                  while (m.size() < (size_t) vnk::Tuner::maxNotes)
                      m.push_back (makeNote (m.back().end + 10, m.back().end + 20));
                  return true;
              });
          },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockedProcessor p;
        setMap (p, threeNotes());
        HostListener listener;
        p.addListener (&listener);
        p.noteMap().editNote (at (p, 1000), setFine (7.0f));
        p.noteMap().undo();
        ASSERT_EQ (1u, vnk::ProcessorProbe::redoStack (p).size());
        const auto map = mapOf (p);
        const int told = listener.stateChanges;

        c.edit (p);
        EXPECT_EQ (c.clears, vnk::ProcessorProbe::redoStack (p).empty());
        EXPECT_EQ (c.clears ? told + 1 : told, listener.stateChanges);
        if (! c.clears)
        {
            EXPECT_TRUE (vnk::ProcessorProbe::undoStack (p).empty());
            EXPECT_TRUE (sameMap (map, mapOf (p)));
        }
        p.removeListener (&listener);
    }

    // Below the limit the result is installed.
    ClockedProcessor p;
    setMap (p, threeNotes());
    EXPECT_TRUE (p.noteMap().editMap ([] (std::vector<TuneNote>& m) {
        while (m.size() < (size_t) vnk::Tuner::maxNotes - 1)
            m.push_back (makeNote (m.back().end + 10, m.back().end + 20));
        return true;
    }));
    EXPECT_EQ ((size_t) vnk::Tuner::maxNotes - 1, mapOf (p).size());
}

TEST (MapEdits, HistoryLimit)
{
    ClockedProcessor p;
    setMap (p, threeNotes());
    for (int i = 1; i <= 200; ++i, p.now += 1000)
        p.noteMap().editNote (at (p, 1000), setFine ((float) i));
    ASSERT_EQ (200u, vnk::ProcessorProbe::undoStack (p).size());
    EXPECT_EQ (1.0f, vnk::ProcessorProbe::undoStack (p).front().after.fine);

    p.noteMap().editNote (at (p, 1000), setFine (500.0f)); // a note edit drops the oldest
    EXPECT_EQ (200u, vnk::ProcessorProbe::undoStack (p).size());
    EXPECT_EQ (2.0f, vnk::ProcessorProbe::undoStack (p).front().after.fine);

    p.now += 1000;
    p.noteMap().editNotes (at (p, { 1000, 3000 }), setFine (1.0f)); // so does a group edit
    EXPECT_EQ (200u, vnk::ProcessorProbe::undoStack (p).size());

    p.noteMap().editMap (splitAt (5000, 7000)); // a structural edit does not
    EXPECT_EQ (201u, vnk::ProcessorProbe::undoStack (p).size());

    p.noteMap().undo();
    p.noteMap().redo(); // nor does redo
    EXPECT_EQ (201u, vnk::ProcessorProbe::undoStack (p).size());

    p.now += 1000;
    p.noteMap().editNote (at (p, 3000), setFine (2.0f)); // the next note edit removes one entry only
    EXPECT_EQ (201u, vnk::ProcessorProbe::undoStack (p).size());
}

TEST (MapEdits, NoteUndoRestoresOnlyTheSettings)
{
    ClockedProcessor p;
    setMap (p, threeNotes());
    p.noteMap().editNote (at (p, 3000), [] (TuneNote& n) {
        n.state = TuneNote::manual;
        n.manualTarget = 6500.0f;
        n.fine = 4.0f;
        n.vibrato = 0.2f;
        n.centering = 0.3f;
    });

    // The engine refreshes the note meanwhile.
    {
        auto refreshed = mapOf (p);
        auto& n = refreshed[1];
        n.end = 4500;
        n.sung = 6230.0f;
        n.frozenTarget = 6200.0f;
        n.split = 1;
        setMap (p, refreshed);
    }
    p.noteMap().undo();
    const auto n = mapOf (p)[1];
    EXPECT_EQ (TuneNote::automatic, n.state);
    EXPECT_EQ (0.0f, n.manualTarget);
    EXPECT_EQ (0.0f, n.fine);
    EXPECT_EQ (1.0f, n.vibrato);
    EXPECT_EQ (1.0f, n.centering);
    EXPECT_EQ (4500, n.end);
    EXPECT_EQ (6230.0f, n.sung);
    EXPECT_EQ (6200.0f, n.frozenTarget);
    EXPECT_EQ (1, n.split);

    // An entry whose note has gone would change nothing: it is not offered, and undo drops it.
    p.noteMap().redo();
    p.noteMap().editMap (removeKeys ({ 3000 }));
    vnk::ProcessorProbe::undoStack (p).erase (vnk::ProcessorProbe::undoStack (p).end()
                                              - 1); // keep the note entry on top, the note deleted
    const int version = p.engine().mapVersion();
    const auto before = mapOf (p);
    EXPECT_FALSE (p.noteMap().canUndo());
    EXPECT_FALSE (p.noteMap().undo());
    EXPECT_TRUE (sameMap (before, mapOf (p)));
    EXPECT_TRUE (vnk::ProcessorProbe::undoStack (p).empty());
    EXPECT_TRUE (vnk::ProcessorProbe::redoStack (p).empty());
    EXPECT_EQ (p.engine().mapVersion(), version);

    // Empty histories: nothing happens.
    ClockedProcessor q;
    EXPECT_FALSE (q.noteMap().undo());
    EXPECT_FALSE (q.noteMap().redo());
    EXPECT_EQ (0, q.engine().mapVersion());
}

// Notes are found by their ids; a position finds the note starting within a sample of it.
TEST (MapEdits, NoteLookup)
{
    ClockedProcessor p;
    p.noteMap().replaceMap ({ makeNote (100, 200), makeNote (102, 300), makeNote (104, 400), makeNote (104, 500) });
    const auto m = p.noteMap().notes();
    for (size_t i = 0; i < m.size(); ++i)
    {
        EXPECT_GT (m[i].id, 0);
        EXPECT_EQ ((int) i, vnk::NoteMap::findNote (m, m[i].id));
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE (m[i].id, m[j].id);
    }
    EXPECT_EQ (-1, vnk::NoteMap::findNote (m, 0));
    EXPECT_EQ (-1, vnk::NoteMap::findNote (m, m.back().id + 1));
    EXPECT_EQ (-1, vnk::NoteMap::findNote ({}, 1));

    struct Case
    {
        int64_t key;
        int index;
    };
    const Case cases[] = { { 100, 0 },
                           { 101, 0 },
                           { 102, 1 },
                           { 103, 1 },
                           { 99, 0 },
                           { 98, -1 },
                           { 105, 2 },
                           { 106, -1 },
                           { std::numeric_limits<int64_t>::min(), -1 },
                           { std::numeric_limits<int64_t>::max(), -1 } };
    for (const auto& c : cases)
        EXPECT_EQ (c.index < 0 ? -1 : m[(size_t) c.index].id, p.noteMap().noteIdAt (c.key)) << c.key;
}

// A group edit finds each key's note as a note edit does, in whatever order the keys come, and a burst
// of them is one entry that undo and redo take back and forth, for groups changed in place under the
// lock and for the large ones changed on a copy of the map.
TEST (MapEdits, GroupEditsOfAnySizeAndOrder)
{
    std::vector<TuneNote> map;
    for (int64_t i = 0; i < 1500; ++i)
        map.push_back (makeNote (10000 + 4800 * i, 10000 + 4800 * i + 4000, 6000.0f + (float) (i % 9) * 100.0f));

    struct Case
    {
        const char* name;
        size_t count; // every third note from the 10th on, so keys fall between notes too
        bool reversed;
    } cases[] = {
        { "a few, ascending", 4, false },
        { "a few, descending", 4, true },
        { "as many as change in place", vnk::NoteMap::directGroupKeys, false },
        { "more, ascending", 480, false },
        { "more than change in place", 700, false },
        { "more, descending", 700, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockedProcessor p;
        setMap (p, map);
        std::vector<int64_t> keys;
        auto expected = map;
        for (size_t k = 0; k < c.count; ++k)
        {
            const size_t i = 10 + 3 * (k % 490) + (k / 490);       // past 490 keys the walk starts over
            keys.push_back (map[i].start + (k % 2 == 0 ? 1 : -1)); // one sample off still finds it
            expected[i].state = TuneNote::manual;
            expected[i].manualTarget = 7300.0f;
        }
        keys.push_back (map[20].start + 2); // two samples off finds nothing
        keys.push_back (keys.front());      // a key given twice changes its note once more
        if (c.reversed)
            std::reverse (keys.begin(), keys.end());

        for (float target = 6900.0f; target <= 7300.0f; target += 100.0f, p.now += 300)
            p.noteMap().editNotes (at (p, keys), setManual (target)); // a drag across five semitones
        EXPECT_TRUE (sameMap (mapOf (p), expected));
        ASSERT_EQ (vnk::ProcessorProbe::undoStack (p).size(), 1u);
        p.noteMap().undo();
        EXPECT_TRUE (sameMap (mapOf (p), map));
        p.noteMap().redo();
        EXPECT_TRUE (sameMap (mapOf (p), expected));
    }
}

TEST (MapEdits, TransformResultKeptInOrder)
{
    ClockedProcessor p;
    setMap (p, threeNotes());
    p.noteMap().editMap ([] (std::vector<TuneNote>& m) {
        m[0].start = 8000;
        return true;
    });
    const auto m = mapOf (p);
    ASSERT_EQ (3u, m.size());
    EXPECT_EQ (3000, m[0].start);
    EXPECT_EQ (8000, m[2].start);
}

//==============================================================================
// The audio path runs on its own thread, as a host's does, while this thread edits, undoes, redoes,
// saves and restores. Run under ThreadSanitizer by `make tsan`.
TEST (MapEdits, EditsWhileAudioRuns)
{
    const double seconds = std::getenv ("OLVANTO_STRESS_SECONDS") != nullptr
                               ? std::atof (std::getenv ("OLVANTO_STRESS_SECONDS"))
                               : 2.0;
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    olvanto::host::PlayHead head;
    head.isPlaying = true;
    TuneProcessor p;
    olvanto::host::setUpInsert (p, head, 2, rate, block);
    p.prepareToPlay (rate, block);
    p.timerCallback(); // capture memory for the first half minute

    std::vector<TuneNote> notes;
    for (int i = 0; i < 400; ++i)
        notes.push_back (makeNote (2400 * i, 2400 * i + 2000, 5700.0f + (float) (i % 12) * 100.0f));
    setMap (p, notes);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        const auto voice = olvanto::test::sine (196.0, rate, (int) rate * 10, 0.3f);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        size_t pos = 0;
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, voice.data() + pos, block);
            p.processBlock (buffer, midi);
            head.timeInSamples += block;
            pos = (pos + block) % (voice.size() - block);
            if (pos < block)
                head.timeInSamples = 0; // loop the song, as a cycling host does
            blocks.fetch_add (1);
        }
    });

    const auto until = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    int round = 0;
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        const auto m = mapOf (p);
        const int64_t key = m.empty() ? 0 : m[(size_t) round % m.size()].start;
        switch (round++ % 9)
        {
            case 0: p.noteMap().editNote (at (p, key), setManual (6100.0f)); break;
            case 1: p.noteMap().editNotes (at (p, { key, key + 4800 }), toggleIgnore); break;
            case 8:
                p.noteMap().editNotes (at (p, std::vector<int64_t> (vnk::NoteMap::directGroupKeys + 1, key)),
                                       toggleIgnore);
                break; // on a copy
            case 2: p.noteMap().editMap (splitAt (key, key + 1000)); break;
            case 3: p.noteMap().undo(); break;
            case 4: p.noteMap().redo(); break;
            case 5: p.getStateInformation (saved); break;
            case 6: p.setStateInformation (saved.getData(), (int) saved.getSize()); break;
            case 7: p.noteMap().editMap (joinAt (key + 1000)); break;
        }
    }
    stop.store (true);
    audio.join();

    EXPECT_GT (blocks.load(), 10);
    EXPECT_GT (round, 100);
    const auto m = mapOf (p);
    EXPECT_TRUE (
        std::is_sorted (m.begin(), m.end(), [] (const TuneNote& a, const TuneNote& b) { return a.start < b.start; }));

    // The last state saved while everything ran restores as it was saved.
    TuneProcessor q;
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    q.getStateInformation (again);
    EXPECT_EQ (saved, again);
}

//==============================================================================
// Undoing an edit gives back what the edit changed and nothing else: notes the engine captured since
// stay, whatever the edit was, and redo keeps them too.
TEST (MapEdits, UndoKeepsNotesCapturedSince)
{
    struct Case
    {
        const char* name;
        std::function<void (ClockedProcessor&)> edit;
    };
    const Case cases[] = {
        { "split", [] (ClockedProcessor& p) { p.noteMap().editMap (splitAt (5000, 7000)); } },
        { "delete", [] (ClockedProcessor& p) { p.noteMap().editMap (removeKeys ({ 3000 })); } },
        { "clear", [] (ClockedProcessor& p) { p.noteMap().editMap (clearAll()); } },
        { "group edit",
          [] (ClockedProcessor& p) {
              p.noteMap().editNotes (at (p, { 1000, 5000 }), setManual (6100.0f));
          } },
        { "note edit", [] (ClockedProcessor& p) { p.noteMap().editNote (at (p, 3000), setFine (12.0f)); } },
    };
    const auto captured = makeNote (20000, 24000, 6700.0f);
    const auto withCaptured = [&] (std::vector<TuneNote> m) {
        m.push_back (captured);
        return m;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockedProcessor p;
        setMap (p, threeNotes());
        c.edit (p);
        const auto edited = mapOf (p);

        // The host plays on and the engine captures a new note, as it does on the audio thread.
        setMap (p, withCaptured (edited));
        p.noteMap().undo();
        EXPECT_TRUE (sameMap (withCaptured (threeNotes()), mapOf (p)));
        p.noteMap().redo();
        EXPECT_TRUE (sameMap (withCaptured (edited), mapOf (p)));
    }
}

// Undo and redo of an entry that changed many notes, after the engine changed the map in between,
// give what taking the entry's notes out and putting the others back one at a time gives, each found
// by its id (a note put back whose id the map lacks goes in after the notes starting with it), also
// where notes start within a sample or two of each other.
TEST (MapEdits, UndoOfManyNotesTakesThemOutAndPutsThemBackOneByOne)
{
    const auto oneByOne = [] (std::vector<TuneNote> map, const std::vector<TuneNote>& out,
                              const std::vector<TuneNote>& in) {
        for (const auto& n : out)
            if (const int i = vnk::NoteMap::findNote (map, n.id); i >= 0)
                map.erase (map.begin() + i);
        for (const auto& n : in)
        {
            map.insert (std::upper_bound (map.begin(), map.end(), n,
                                          [] (const TuneNote& a, const TuneNote& b) { return a.start < b.start; }),
                        n);
        }
        return map;
    };
    juce::Random random (17);
    const auto someNotes = [&] (int count) {
        std::vector<TuneNote> m;
        int64_t at = 1000;
        for (int i = 0; i < count; ++i)
        {
            at += random.nextInt (4) == 0 ? random.nextInt (3)
                                          : 500 + random.nextInt (2000); // some a sample or two apart
            m.push_back (makeNote (at, at + 400, 5000.0f + (float) random.nextInt (2000)));
        }
        return m;
    };

    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE (round);
        ClockedProcessor p;
        const auto start = someNotes (300);
        setMap (p, start);
        // An entry that removes, changes and adds notes, as a structural edit of the view does.
        p.noteMap().editMap ([&] (std::vector<TuneNote>& m) {
            m.erase (std::remove_if (m.begin(), m.end(), [&] (const TuneNote&) { return random.nextInt (5) == 0; }),
                     m.end());
            for (auto& n : m)
                if (random.nextInt (4) == 0)
                    n.fine = (float) random.nextInt (40);
            const auto more = someNotes (40);
            m.insert (m.end(), more.begin(), more.end());
            return true;
        });
        const auto entry = vnk::ProcessorProbe::undoStack (p).back();

        // The engine captures, drops and refreshes notes meanwhile.
        auto meanwhile = mapOf (p);
        meanwhile.erase (meanwhile.begin() + random.nextInt ((int) meanwhile.size()));
        const auto captured = someNotes (30);
        meanwhile.insert (meanwhile.end(), captured.begin(), captured.end());
        std::stable_sort (meanwhile.begin(), meanwhile.end(),
                          [] (const TuneNote& a, const TuneNote& b) { return a.start < b.start; });
        p.noteMap().replaceMap (meanwhile);

        p.noteMap().undo();
        const auto undone = oneByOne (meanwhile, entry.mapAfter, entry.mapBefore);
        EXPECT_TRUE (sameMap (mapOf (p), undone));
        p.noteMap().redo();
        EXPECT_TRUE (sameMap (mapOf (p), oneByOne (undone, entry.mapBefore, entry.mapAfter)));
    }
}

// A restored state starts a fresh history: undo cannot bring back the session it replaced.
TEST (MapEdits, ARestoreStartsAFreshHistory)
{
    ClockedProcessor p;
    setMap (p, threeNotes());
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    p.noteMap().editMap (removeKeys ({ 1000 }));
    p.noteMap().editNote (at (p, 3000), setFine (5.0f));
    p.noteMap().undo();
    ASSERT_FALSE (vnk::ProcessorProbe::undoStack (p).empty());
    ASSERT_FALSE (vnk::ProcessorProbe::redoStack (p).empty());

    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (vnk::ProcessorProbe::undoStack (p).empty());
    EXPECT_TRUE (vnk::ProcessorProbe::redoStack (p).empty());
    p.noteMap().undo();
    p.noteMap().redo();
    EXPECT_TRUE (sameMap (threeNotes(), mapOf (p)));
}

// The histories follow the map when the sample rate changes: edits made at 44.1 kHz, undone and redone
// after a prepare at 48 kHz, land where the rescaled notes are.
TEST (MapEdits, HistoriesFollowASampleRateChange)
{
    ClockedProcessor p;
    p.setRateAndBufferSizeDetails (44100.0, 512);
    p.prepareToPlay (44100.0, 512);
    std::vector<TuneNote> notes;
    for (int i = 0; i < 6; ++i)
        notes.push_back (makeNote (44100 * (i + 1), 44100 * (i + 1) + 30000, 6000.0f + 100.0f * (float) i));
    setMap (p, notes);
    p.noteMap().editNote (at (p, 88200), setManual (6300.0f));
    p.now += 1000;
    p.noteMap().editNotes (at (p, { 132300, 176400 }), setFine (-8.0f));
    p.noteMap().editMap (splitAt (220500, 230000));
    p.noteMap().editMap (removeKeys ({ 264600 }));
    const auto edited = mapOf (p);
    p.noteMap().undo(); // one entry waits on the redo history

    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    const auto toNewRate = [] (std::vector<TuneNote> m) {
        for (auto& n : m)
        {
            n.start = std::llround ((double) n.start * 48000.0 / 44100.0);
            n.end = std::llround ((double) n.end * 48000.0 / 44100.0);
        }
        return m;
    };

    while (! vnk::ProcessorProbe::undoStack (p).empty())
        p.noteMap().undo();
    EXPECT_TRUE (sameMap (toNewRate (notes), mapOf (p)));
    while (! vnk::ProcessorProbe::redoStack (p).empty())
        p.noteMap().redo();
    EXPECT_TRUE (sameMap (toNewRate (edited), mapOf (p)));
}

// Edits that change every note of a full map hold two versions of it each: the history drops its
// oldest entries to stay within its memory, and the newest still undo.
TEST (MapEdits, TheHistoryIsBoundedByMemory)
{
    ClockedProcessor p;
    std::vector<TuneNote> notes;
    for (int i = 0; i < vnk::Tuner::maxNotes - 1; ++i)
        notes.push_back (makeNote (1000 * i, 1000 * i + 900));
    setMap (p, notes);
    for (int i = 0; i < 150; ++i)
        p.noteMap().editMap ([] (std::vector<TuneNote>& m) {
            for (auto& n : m)
                n.end += 1;
            return true;
        });

    size_t bytes = 0;
    for (const auto& e : vnk::ProcessorProbe::undoStack (p))
        bytes += sizeof (e) + (e.mapBefore.capacity() + e.mapAfter.capacity()) * sizeof (TuneNote);
    std::printf ("%zu entries, %.1f MB\n", vnk::ProcessorProbe::undoStack (p).size(), (double) bytes / (1 << 20));
    EXPECT_LE (bytes, vnk::NoteMap::historyBytes);
    EXPECT_GE (vnk::ProcessorProbe::undoStack (p).size(), 2u);
    p.noteMap().undo();
    EXPECT_EQ (mapOf (p).back().end, notes.back().end + 149);
}

// A transform runs while the engine is free to take the lock (the audio thread never waits for it), may
// add more notes than any room reserved, and what the engine added meanwhile is kept.
TEST (MapEdits, TransformsRunOutsideTheLock)
{
    ClockedProcessor p;
    setMap (p, threeNotes());
    const auto captured = makeNote (2200, 2800, 6100.0f);
    int runs = 0;
    const bool done = p.noteMap().editMap ([&] (std::vector<TuneNote>& m) {
        // Another thread reads the map meanwhile; it could not while the lock were held.
        auto reader = std::async (std::launch::async, [&] { return p.noteMap().mapCounts().notes; });
        EXPECT_EQ (reader.wait_for (std::chrono::seconds (10)), std::future_status::ready)
            << "the transform runs under the engine's lock";
        if (runs++ == 0)
        {
            auto withCaptured = threeNotes(); // the engine captures a note meanwhile
            withCaptured.insert (withCaptured.begin() + 1, captured);
            setMap (p, withCaptured);
        }
        for (int i = 0; i < 100; ++i)
            m.push_back (makeNote (100000 + 1000 * i, 100000 + 1000 * i + 500));
        return true;
    });
    ASSERT_TRUE (done);
    EXPECT_EQ (runs, 2); // once on the map it first copied, again on the map with the captured note
    const auto m = mapOf (p);
    EXPECT_EQ (m.size(), 104u);
    EXPECT_TRUE (std::any_of (m.begin(), m.end(), [&] (const TuneNote& n) { return sameNote (n, captured); }));
    EXPECT_TRUE (
        std::is_sorted (m.begin(), m.end(), [] (const TuneNote& a, const TuneNote& b) { return a.start < b.start; }));
    EXPECT_GE (vnk::Tuner::MapReader (p.engine()).notes().capacity(),
               (size_t) vnk::Tuner::reservedNotes); // the audio thread inserts without allocating
}

// An engine that changes the map during every try does not make an edit get lost: the last try is
// made under the lock, and the edit is installed and recorded.
TEST (MapEdits, AnEditIsMadeEvenWhileTheEngineKeepsChangingTheMap)
{
    ClockedProcessor p;
    setMap (p, threeNotes());
    int runs = 0;
    const bool done = p.noteMap().editMap ([&] (std::vector<TuneNote>& m) {
        if (++runs <= 1000)
            vnk::Tuner::MapWriter (vnk::ProcessorProbe::tuner (p))
                .changed(); // as the engine's writes do, between the copy and the swap
        m.erase (m.begin());
        return true;
    });
    EXPECT_TRUE (done);
    EXPECT_EQ (runs, 1001);
    EXPECT_EQ (mapOf (p).size(), 2u);
    ASSERT_EQ (vnk::ProcessorProbe::undoStack (p).size(), 1u);
    p.noteMap().undo();
    EXPECT_TRUE (sameMap (threeNotes(), mapOf (p)));
}
