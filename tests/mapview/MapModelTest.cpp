// The note map against its rules, over thousands of seeded random sequences of what users and the
// engine do to it: every command and gesture of the map view (single notes, groups, drags, cuts, joins,
// deletes), undo and redo, engine passes that create, extend, refresh, move, reset and drop notes,
// saving and restoring, and sample rate changes. After every step: the map is sorted by start, no two
// notes share an id, notes an edit did not touch are unchanged, and an undo or redo that is offered
// changes the map. At the end of each sequence, undoing everything gives the map as it was at its start
// and redoing everything the map as it was at its end, apart from the notes the engine changed.
//
// A failing sequence names its seed; OLVANTO_MODEL_SEED=<seed> runs that one alone, and
// OLVANTO_MODEL_SEQUENCES=<n> runs more of them.
#include "MapViewFixture.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace olvanto::test;
using vnk::TuneNote;

namespace
{
using Map = std::vector<TuneNote>;
using Ids = std::set<int64_t>;

// The slack applies only to start and end; every other field must match exactly, floats included.
// With slack 1, a start of 1000 matches 1001 but not 1002.
bool sameNote (const TuneNote& a, const TuneNote& b, int64_t slack)
{
    return a.id == b.id && std::abs (a.start - b.start) <= slack && std::abs (a.end - b.end) <= slack
           && a.sung == b.sung && a.autoTarget == b.autoTarget && a.state == b.state && a.manualTarget == b.manualTarget
           && a.fine == b.fine && a.vibrato == b.vibrato && a.centering == b.centering && a.sungFull == b.sungFull
           && a.frozenTarget == b.frozenTarget && a.frozenHash == b.frozenHash && a.split == b.split;
}

// Notes sharing an id collapse into the last of them, so a comparison built on this cannot see
// duplicates. That is why step() checks the ids of the list itself.
std::map<int64_t, TuneNote> byId (const Map& m)
{
    std::map<int64_t, TuneNote> out;
    for (const auto& n : m)
        out[n.id] = n;
    return out;
}

// The ids whose notes differ between two maps (changed, gone or new).
Ids changed (const Map& a, const Map& b)
{
    // The first pass finds notes that differ or are gone, the second those only in b. Since both
    // maps are looked up by id, a mere change of order does not count as a change.
    const auto x = byId (a), y = byId (b);
    Ids ids;
    for (const auto& [id, n] : x)
        if (const auto it = y.find (id); it == y.end() || ! sameNote (n, it->second, 0))
            ids.insert (id);
    for (const auto& [id, n] : y)
        if (x.count (id) == 0)
            ids.insert (id);
    return ids;
}

std::string describe (const Map& m)
{
    std::ostringstream s;
    for (const auto& n : m)
        s << " #" << n.id << "[" << n.start << "," << n.end << ")s" << n.state << " m" << n.manualTarget << " f"
          << n.fine << " v" << n.vibrato << " c" << n.centering << " sung" << n.sung << " at" << n.autoTarget
          << (n.split ? " split" : "");
    return s.str();
}

// One random sequence with its own processor and view. Each choice draws from `random`, so adding,
// removing or reordering a pick() call changes what every seed does from there on. The standard
// library decides how a distribution maps its draws, so a seed repeats its sequence only with the
// same library.
struct Model
{
    explicit Model (uint32_t seed) : random (seed)
    {
        view.setBounds (0, 0, 1200, 600);
        auto& port = view.viewState().viewport();
        port.setStart (0.0);
        port.setSpan (12.0);
        port.setPitchMid (6200.0f);
        proc.prepareToPlay (rate, 512);
        Map start;
        // A count of 0 starts the sequence on an empty map, so the commands also meet that case.
        const int count = pick (0, 14);
        int64_t at = pick (0, 4800);
        for (int i = 0; i < count; ++i)
        {
            const int64_t length = pick (2400, 48000);
            auto n = mapNote (at, at + length, 5800.0f + (float) pick (0, 800));
            if (pick (0, 3) == 0)
            {
                n.state = TuneNote::manual;
                n.manualTarget = 100.0f * (float) pick (58, 66);
            }
            start.push_back (n);
            // One time in five the next note starts together with this one or halfway through it.
            // Otherwise it starts 0 to 24000 samples after this one ends. For a note at 5000 of
            // length 10000, the next is at 5000, at 10000, or from 15000 to 39000. The position
            // never goes back, so the list is built in order of start.
            at += pick (0, 4) == 0 ? pick (0, 1) * length / 2 : length + pick (0, 24000); // some overlap
        }
        proc.noteMap().replaceMap (start);
        begin();
    }

    // Both ends are included, so pick (0, 3) == 0 holds one time in four.
    int pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); }
    double timeline() const { return vnk::timelineRateOf (proc); }
    auto& selection() { return view.viewState().selection(); }
    vnk::MapViewport& port() { return view.viewState().viewport(); }

    // A fresh reference point: the map at the start of the history.
    void begin()
    {
        // The map is read back from the processor, so `first` has the ids in use there. After a
        // restore the ids are new, which makes the old engineTouched set meaningless, and the
        // history is empty, so there is no earlier rounding left to allow for.
        first = proc.noteMap().notes();
        engineTouched.clear();
        slack = 0;
    }

    // A random note of the map, or none.
    bool someNote (TuneNote& n)
    {
        // On an empty map this returns false, leaves n as it was and draws no random number.
        const auto m = proc.noteMap().notes();
        if (m.empty())
            return false;
        n = m[(size_t) pick (0, (int) m.size() - 1)];
        return true;
    }

    juce::Point<float> centreOf (const TuneNote& n)
    {
        // Dividing a position by the timeline rate gives seconds, which the viewport turns into x.
        // The point need not lie inside the window: at 48000 the initial notes can start as late
        // as 19.6 s, while the view opens 12 s wide.
        const double r = timeline();
        return { (port().xOfTime ((double) n.start / r) + port().xOfTime ((double) n.end / r)) * 0.5f,
                 port().yOfPitch (vnk::placedPitch (n)) };
    }

    // The engine, as the audio thread changes the map under its lock.
    void engine()
    {
        // The lock is held until the function returns, so the change and the call of changed()
        // happen under one hold. Each branch enters the note's id in engineTouched, because
        // unwind() cannot expect such notes to match. A draw whose condition fails, such as moving
        // an unedited note, leaves the map alone but still marks the note.
        vnk::Tuner::MapWriter locked (vnk::ProcessorProbe::tuner (proc));
        auto& map = locked.notes();
        const auto byStart = [] (const TuneNote& a, const TuneNote& b) { return a.start < b.start; };
        const int what = pick (0, 5);
        if (what == 0 || map.empty())
        {
            // A note heard where none was.
            auto n = mapNote (pick (0, 500000), 0, 5800.0f + (float) pick (0, 800));
            n.end = n.start + pick (2400, 48000);
            n.id = proc.noteMap().newNoteId();
            engineTouched.insert (n.id);
            // upper_bound places the note behind those with the same start, which keeps the map
            // sorted without sorting it again.
            map.insert (std::upper_bound (map.begin(), map.end(), n, byStart), n);
        }
        else
        {
            const auto i = (size_t) pick (0, (int) map.size() - 1);
            // A reference into the vector: after the sort or the erase below it no longer stands
            // for the chosen note, so neither branch uses it afterwards.
            auto& n = map[i];
            engineTouched.insert (n.id);
            if (what == 1)
            {
                n.end += pick (1, 24000); // sung longer on this pass
            }
            else if (what == 2)
            {
                n.sung += (float) pick (-30, 30); // refreshed
                // The target is the nearest whole semitone: sung 6240 refreshed by +30 becomes
                // 6270, and its target goes from 6200 to 6300.
                n.autoTarget = 100.0f * std::round (n.sung / 100.0f);
                n.frozenTarget = n.autoTarget;
                n.sungFull = n.sung;
            }
            else if (what == 3 && n.isEdited() && n.split == 0)
            {
                // The singer came in earlier or later: the edited note follows, keeping its id.
                const int64_t length = n.end - n.start;
                // The start stops at 0 and the length is kept: a note from 5000 to 15000 moved by
                // -11000 ends up from 0 to 10000. The move can carry it past its neighbours, hence
                // the sort.
                n.start = std::max<int64_t> (0, n.start + pick (-11000, 11000));
                n.end = n.start + length;
                std::stable_sort (map.begin(), map.end(), byStart);
            }
            else if (what == 4 && n.isEdited())
            {
                // Sung differently: a new note in its place.
                const auto s = n.start, e = n.end;
                // Start and end are copied first because the assignment overwrites the whole note.
                // Both ids end up in engineTouched: the old one is missing from the final map and
                // the new one is extra, and expectLike() must accept both.
                n = mapNote (s, e, n.sung + 400.0f);
                n.id = proc.noteMap().newNoteId();
                engineTouched.insert (n.id);
            }
            else if (what == 5 && ! n.isEdited() && n.split == 0)
            {
                map.erase (map.begin() + (std::ptrdiff_t) i); // skipped over by a later pass
            }
        }
        locked.changed();
    }

    // What the step may change: the notes of the selection, those it names, and new notes.
    Ids targets()
    {
        const auto t = selection().targets();
        return Ids (t.begin(), t.end());
    }

    // A one-note entry names its note by key. For other entries, every note in the maps they hold
    // counts as touched, so the check on untouched notes is looser there.
    Ids entryIds (const vnk::NoteMap::Edit& e)
    {
        Ids ids;
        if (e.kind == vnk::NoteMap::Edit::oneNote)
            ids.insert (e.noteKey);
        for (const auto* notes : { &e.mapBefore, &e.mapAfter })
            for (const auto& n : *notes)
                ids.insert (n.id);
        return ids;
    }

    // One random step; returns its name.
    std::string step()
    {
        proc.now += (uint32_t) pick (0, 1200); // some edits merge, some do not
        // A copy, so it keeps the state before the step while the commands change the processor's
        // map.
        const auto before = proc.noteMap().notes();
        Ids allowed;
        // Turned off for steps that may change any note. A step that leaves `allowed` empty with
        // this on, such as selecting, must not change any existing note at all.
        bool checkUntouched = true;
        std::string name;
        TuneNote n;
        auto& commands = view.commands();
        Pointer mouse { view };

        // Several labels on one case give it more weight: UNDO gets three of the 28 draws, REDO
        // two. The default takes 27, so a new case needs a higher upper bound here, and the band
        // must keep a number of its own.
        const int choice = pick (0, 27);
        switch (choice)
        {
            case 0:
            case 1:
                name = "select one";
                if (someNote (n))
                    selection().select (n.id);
                view.syncSel();
                break;
            case 2:
            {
                name = "select a group";
                std::vector<int64_t> group;
                for (int k = pick (2, 5); k > 0; --k)
                    if (someNote (n) && std::find (group.begin(), group.end(), n.id) == group.end())
                        group.push_back (n.id);
                // Repeated draws are dropped, so the group can be smaller than k: a map of one
                // note gives a group of one. The last note added becomes the primary, and an empty
                // map gives -1 for none.
                selection().set (group.empty() ? -1 : group.back(), group);
                view.syncSel();
                break;
            }
            case 3:
                name = "AUTO";
                // Taken before the command runs, here and in the cases below, so that it names the
                // notes the command was given, whatever is selected afterwards.
                allowed = targets();
                commands.autoSelected();
                break;
            case 4:
                name = "IGNORE";
                allowed = targets();
                commands.ignoreSelected();
                break;
            case 5:
                name = "Fine";
                allowed = targets();
                commands.setFine ((double) pick (-50, 50));
                break;
            case 6:
                name = "Vibrato";
                allowed = targets();
                commands.setVibrato ((double) pick (0, 150));
                break;
            case 7:
                name = "Centering";
                allowed = targets();
                commands.setCentering ((double) pick (0, 100));
                break;
            case 8:
            {
                name = "drag by command";
                allowed = targets();
                // The origins are collected once, before the first move. Each moveSelected() call
                // gets the same ones with a new step from -3 to 3, like successive positions of
                // one drag.
                std::vector<std::pair<int64_t, float>> origins;
                for (const auto id : selection().targets())
                    if (proc.noteMap().noteById (id, n))
                        origins.emplace_back (id, vnk::MapCommands::dragOrigin (n));
                std::sort (origins.begin(), origins.end());
                for (int k = pick (1, 4); k > 0; --k)
                    commands.moveSelected (origins, pick (-3, 3));
                break;
            }
            case 9:
            case 10:
            {
                name = "SPLIT";
                allowed = targets();
                if (proc.noteMap().noteById (selection().primary(), n))
                {
                    const double r = timeline();
                    // The cursor lands anywhere in the primary note, both edges included, so a cut
                    // at the very start or end is tried too. The limit of 1 << 30 keeps the 64-bit
                    // length within the int that pick() takes.
                    view.viewState().setCursor (
                        (double) (n.start + pick (0, (int) std::min<int64_t> (n.end - n.start, 1 << 30))) / r);
                }
                allowed.insert (selection().primary());
                // This comes after the cursor is set and before the button is read, so that the
                // button answers for the new cursor and selection.
                view.syncSel();
                if (view.controls().button (Control::split).isEnabled()) // as the button offers it
                    commands.splitAtCursor();
                break;
            }
            case 11:
            {
                name = "JOIN";
                allowed = targets();
                allowed.insert (selection().primary());
                const auto m = proc.noteMap().notes();
                const int i = vnk::NoteMap::findNote (m, selection().primary());
                if (i >= 0)
                {
                    // Joining can also change the note the primary was cut from, which need not be
                    // selected. A negative index means there is none.
                    if (const int from = vnk::NoteMap::cutFrom (m, (size_t) i); from >= 0)
                        allowed.insert (m[(size_t) from].id);
                }
                view.syncSel();
                if (view.controls().button (Control::join).isEnabled()) // as the button offers it
                {
                    commands.joinSelected();
                    EXPECT_FALSE (changed (before, proc.noteMap().notes()).empty())
                        << "an offered JOIN changed nothing";
                }
                break;
            }
            case 12:
                name = "DELETE";
                allowed = targets();
                commands.deleteSelected();
                break;
            case 13:
                name = "CLEAR MAP";
                checkUntouched = false;
                // Clears only one time in five; otherwise the step does nothing, which leaves
                // later steps more notes to work on.
                if (pick (0, 4) == 0)
                    commands.clearMap();
                break;
            case 14:
            case 15:
            case 16:
            case 17:
            case 18:
            {
                const bool forward = choice >= 17;
                name = forward ? "REDO" : "UNDO";
                // Asked before the command, which itself changes what can be undone or redone.
                const bool offered = forward ? proc.noteMap().canRedo() : proc.noteMap().canUndo();
                if (forward)
                    commands.redo();
                else
                    commands.undo();
                const auto after = proc.noteMap().notes();
                if (offered)
                {
                    EXPECT_FALSE (changed (before, after).empty()) << "an offered " << name << " changed nothing";
                    // A redone entry has moved to the end of the undo stack and an undone one to
                    // the end of the redo stack, so back() is the entry just applied. Its notes
                    // are the ones this step may change.
                    const auto& moved = forward ? vnk::ProcessorProbe::undoStack (proc)
                                                : vnk::ProcessorProbe::redoStack (proc);
                    allowed = entryIds (moved.back());
                }
                else
                {
                    EXPECT_TRUE (changed (before, after).empty());
                }
                break;
            }
            case 19:
            case 20:
                name = "engine";
                checkUntouched = false;
                engine();
                view.syncSel();
                break;
            case 21:
            {
                name = "save and restore";
                checkUntouched = false;
                if (pick (0, 3) != 0)
                    break;
                juce::MemoryBlock saved;
                proc.getStateInformation (saved);
                proc.setStateInformation (saved.getData(), (int) saved.getSize());
                const auto restored = proc.noteMap().notes();
                // The notes are compared by position because their ids differ after a restore. The
                // loop stops at the shorter list, so a wrong count is reported without reading
                // past the end.
                EXPECT_EQ (restored.size(), before.size());
                for (size_t i = 0; i < restored.size() && i < before.size(); ++i)
                {
                    auto was = before[i];
                    was.id = restored[i].id; // ids are not saved
                    EXPECT_TRUE (sameNote (restored[i], was, 0)) << "restored note " << i;
                }
                EXPECT_FALSE (proc.noteMap().canUndo() || proc.noteMap().canRedo());
                view.syncSel();
                begin();
                break;
            }
            case 22:
            {
                name = "rate change";
                checkUntouched = false;
                if (pick (0, 5) != 0)
                    break;
                const double rates[] = { 44100.0, 48000.0, 96000.0 };
                const double to = rates[pick (0, 2)];
                if (std::abs (to - rate) < 1.0)
                    break;
                // `first` lives outside the processor, so it has to be rescaled here, and before
                // `rate` is overwritten, since the ratio needs the old value. From 48000 to 96000
                // the ratio is 2, and a start of 24000 becomes 48000.
                for (auto& f : first)
                {
                    f.start = vnk::Tuner::rescalePosition (f.start, to / rate);
                    f.end = vnk::Tuner::rescalePosition (f.end, to / rate);
                }
                rate = to;
                proc.prepareToPlay (rate, 512);
                // Positions are whole samples, so each rescaling can round. Every rate change
                // since begin() therefore allows one more sample of difference: three changes give
                // a slack of 3.
                slack += 1;
                view.syncSel();
                break;
            }
            case 23:
                name = "click";
                if (someNote (n))
                {
                    mouse.click (centreOf (n),
                                 juce::ModifierKeys (pick (0, 1) ? juce::ModifierKeys::shiftModifier : 0));
                    allowed = {}; // a click selects, it edits nothing
                }
                break;
            case 24:
                name = "mouse drag";
                if (someNote (n))
                {
                    const auto at = centreOf (n);
                    mouse.press (at);
                    // Read after the press, because pressing a note can change the selection, and
                    // the drag moves what is selected then.
                    allowed = targets();
                    const float s = port().semitoneHeight();
                    // Each position is measured from the press point, not from the previous one,
                    // so offsets of 3 and then -1 semitones leave the pointer one below where it
                    // began.
                    for (int k = pick (1, 3); k > 0; --k)
                        mouse.drag (at.translated (0.0f, s * (float) pick (-3, 3)));
                    mouse.release (mouse.down);
                }
                break;
            case 25:
                name = "double-click";
                if (someNote (n))
                {
                    const auto at = centreOf (n);
                    TuneNote hit;
                    // Where notes overlap, the one under the pointer may not be the one drawn, so
                    // the view is asked which it would hit, before the double-click can change the
                    // map.
                    if (const auto h = view.gestures().noteAt (at, hit); h >= 0)
                        allowed.insert (h);
                    mouse.doubleClick (at);
                    allowed.insert (selection().primary());
                }
                break;
            case 26:
                name = "Delete key";
                allowed = targets();
                view.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
                break;
            default:
            {
                name = "band";
                const float x0 = (float) pick (40, 1100), y0 = (float) pick (20, 500);
                mouse.press ({ x0, y0 }, juce::ModifierKeys (pick (0, 1) ? juce::ModifierKeys::shiftModifier : 0));
                allowed = targets(); // pressed on a note, the band is a drag of the selection
                mouse.drag ({ x0 + (float) pick (5, 300), y0 + (float) pick (5, 200) });
                mouse.release ({ x0 + 1.0f, y0 + 1.0f });
                break;
            }
        }

        const auto after = proc.noteMap().notes();
        // Equal starts pass, as the overlapping notes of the initial map need.
        EXPECT_TRUE (std::is_sorted (after.begin(), after.end(), [] (const TuneNote& a, const TuneNote& b) {
            return a.start < b.start;
        })) << "not sorted";
        Ids ids;
        for (const auto& x : after)
        {
            EXPECT_GT (x.id, 0) << "a note without an id";
            EXPECT_TRUE (ids.insert (x.id).second) << "two notes with id " << x.id;
        }
        if (checkUntouched)
        {
            const auto was = byId (before);
            // A changed id passes if the step was allowed to touch it or if it did not exist
            // before, as with the new part of a cut. A note that disappears counts as changed and
            // must be allowed.
            for (const auto id : changed (before, after))
                EXPECT_TRUE (allowed.count (id) != 0 || was.count (id) == 0)
                    << "note #" << id << " changed, though the step did not touch it";
        }
        return name;
    }

    // Undoing everything and redoing everything, from where every pending redo has been redone.
    void unwind()
    {
        // Pending redos go first, so that `last` is the far end of the history; otherwise redoing
        // everything later would run past it. The guard ends the loop if the history never reports
        // its end.
        for (int guard = 0; proc.noteMap().canRedo() && guard < 1000; ++guard)
            EXPECT_TRUE (proc.noteMap().redo());
        const auto last = proc.noteMap().notes();
        for (int guard = 0; proc.noteMap().canUndo() && guard < 1000; ++guard)
            EXPECT_TRUE (proc.noteMap().undo());
        EXPECT_FALSE (proc.noteMap().undo());
        expectLike (proc.noteMap().notes(), first, "undo all");
        for (int guard = 0; proc.noteMap().canRedo() && guard < 1000; ++guard)
            EXPECT_TRUE (proc.noteMap().redo());
        EXPECT_FALSE (proc.noteMap().redo());
        expectLike (proc.noteMap().notes(), last, "redo all");
    }

    // Every note the engine left alone is as in `expected`, and none is missing or extra.
    void expectLike (const Map& actual, const Map& expected, const char* what)
    {
        const auto a = byId (actual), e = byId (expected);
        for (const auto& [id, n] : e)
        {
            // Notes the engine touched are skipped here and accepted as extras below, since undo
            // is not expected to restore them.
            if (engineTouched.count (id) != 0)
                continue;
            const auto it = a.find (id);
            EXPECT_TRUE (it != a.end() && sameNote (it->second, n, slack))
                << what << ": note #" << id << (it == a.end() ? " missing" : " differs") << "\nexpected"
                << describe ({ n }) << "\nactual  " << (it == a.end() ? std::string() : describe ({ it->second }));
        }
        for (const auto& [id, n] : a)
            EXPECT_TRUE (e.count (id) != 0 || engineTouched.count (id) != 0) << what << ": note #" << id << " extra";
    }

    std::mt19937 random;
    double rate = 48000.0;
    ClockedProcessor proc;
    // Declared after `proc`, which it is built on, so it is also destroyed first.
    TuneDisplay view { proc };
    Map first;
    Ids engineTouched;
    int64_t slack = 0;
};

// An unset or empty variable gives the fallback. Text that does not begin with a number is read as
// 0, which for the seed means that none was named.
uint32_t envNumber (const char* name, uint32_t fallback)
{
    const char* v = std::getenv (name);
    return v != nullptr && *v != 0 ? (uint32_t) std::strtoul (v, nullptr, 10) : fallback;
}
} // namespace

TEST (MapModel, RandomSequencesKeepTheMapsRules)
{
    const uint32_t only = envNumber ("OLVANTO_MODEL_SEED", 0);
    const uint32_t sequences = only != 0 ? 1 : envNumber ("OLVANTO_MODEL_SEQUENCES", 4000);
    for (uint32_t k = 0; k < sequences; ++k)
    {
        // Seeds count from 1, because 0 stands for no single seed: the default run covers 1 to
        // 4000. Each gets a new Model, so a seed behaves the same alone as in the full run.
        const uint32_t seed = only != 0 ? only : k + 1;
        SCOPED_TRACE ("seed " + std::to_string (seed) + " (OLVANTO_MODEL_SEED=" + std::to_string (seed)
                      + " runs it alone)");
        Model model (seed);
        std::vector<std::string> steps;
        // HasFailure() stays true for the rest of the test once anything fails, so the sequence
        // stops at the step that broke a rule, and that step is the last one listed.
        for (int i = 0; i < 40 && ! ::testing::Test::HasFailure(); ++i)
        {
            steps.push_back (model.step());
            if (::testing::Test::HasFailure())
            {
                std::string path;
                for (const auto& s : steps)
                    path += s + "; ";
                ADD_FAILURE() << "after: " << path << "\nmap:" << describe (model.proc.noteMap().notes());
            }
        }
        // Unwinding is only tried on a sequence with no failure so far. It can fail itself, so the
        // check below is made again and lists the steps for that case too.
        if (! ::testing::Test::HasFailure())
            model.unwind();
        if (::testing::Test::HasFailure())
        {
            std::string path;
            for (const auto& s : steps)
                path += s + "; ";
            ADD_FAILURE() << "steps: " << path;
        }
        if (::testing::Test::HasFailure())
            break; // the first failing seed is the one to look at
    }
}
