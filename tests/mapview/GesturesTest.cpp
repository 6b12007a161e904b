// The map view's mouse, wheel and keys, driven with the events JUCE would deliver: what each gesture
// does to the selection, the map, the view (start, span, pitch zoom, follow, cursor) and the undo
// history, on hand-made maps where the geometry matters and on a phrase captured through the processor.
#include "MapViewFixture.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace olvanto::test;
using vnk::TuneNote;

namespace
{
using Map = std::vector<TuneNote>;
using Keys = std::vector<int64_t>;

const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);
const auto command = juce::ModifierKeys (juce::ModifierKeys::commandModifier);
const auto commandShift = juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
const auto commandAlt = juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::altModifier);

// A automatic, B manual with a fine offset, C ignored, D shorter than 4 px, E and F overlapping at
// one pitch (E first in the map), G automatic without a target.
constexpr int64_t A = 48000, B = 96000, C = 144000, D = 192000, E = 240000, F = 249600, G = 312000;
// Each call builds the map afresh, so a test can load it, then call again for an untouched base to
// compare with or to edit into the expected result. Notes lie in order of start, which makes index
// 0 A, 1 B, 2 C and so on; the drag cases rely on those indices.
Map sevenNotes()
{
    auto a = mapNote (A, 72000, 5990.0f);
    // B shows at its manual target plus the fine offset, 6300 + 7 = 6307 cents, and not at the
    // 6210 it was sung at.
    auto b = mapNote (B, 124800, 6210.0f);
    b.state = TuneNote::manual;
    b.manualTarget = 6300.0f;
    b.fine = 7.0f;
    auto c = mapNote (C, 168000, 6405.0f);
    c.state = TuneNote::ignored;
    auto d = mapNote (D, 192960, 5800.0f); // 20 ms: 1.4 px
    // E runs from 5.0 to 5.8 s and F from 5.2 to 5.6 s, so F lies wholly within E and a point at
    // 5.3 s touches both.
    auto e = mapNote (E, 278400, 6100.0f);
    auto f = mapNote (F, 268800, 6100.0f);
    auto g = mapNote (G, 336000, 6150.0f);
    // A target of 0 stands for none; such a note is drawn, pressed and dragged from its sung
    // pitch, here 6150.
    g.autoTarget = 0.0f;
    return { a, b, c, d, e, f, g };
}

// The size check returns from this helper when the sizes differ, so the loop cannot index past the
// shorter map. It does not end the calling test, which goes on with its next line.
void expectSameMap (const Map& actual, const Map& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_TRUE (vnk::sameNote (actual[i], expected[i]))
            << "note " << i << ": state " << actual[i].state << " target " << actual[i].manualTarget;
}

// The small view, 620 x 250 (plot 574 x 186 at (38, 30), 1700 cents high), showing 0 to 8 s with
// 6200 cents in the middle.
struct GestureTest : ::testing::Test
{
    GestureTest()
    {
        proc.noteMap().replaceMap (sevenNotes());
        view.setBounds (0, 0, 620, 250);
        port().setPitchMid (6200.0f);
    }

    vnk::MapViewState& state() { return view.viewState(); }
    vnk::MapViewport& port() { return state().viewport(); }
    const vnk::MapViewport& port() const { return view.viewState().viewport(); }
    float x (double seconds) const { return port().xOfTime (seconds); }
    float y (float cents) const { return port().yOfPitch (cents); }
    // The height of one semitone in pixels. Screen y grows downwards, so the tests move the mouse
    // up by k semitones with an offset of -k * s().
    float s() const { return port().semitoneHeight(); }
    // The middle of a note's bar, where a user presses it.
    juce::Point<float> on (int64_t key) const
    {
        for (const auto& n : proc.noteMap().notes())
            if (n.start == key)
            {
                // G has no target, so its shown pitch is 0 and the press falls back to the sung
                // pitch. The place is read from the map at the time of the call: once a note has
                // been dragged, the same call gives its new place.
                const float shown = vnk::shownPitch (n);
                return { (x ((double) n.start / mapRate) + x ((double) n.end / mapRate)) / 2.0f,
                         y (shown > 0.0f ? shown : n.sung) };
            }
        ADD_FAILURE() << "no note at " << key;
        return {};
    }
    // The selection names notes by id; these cases name them by start.
    int64_t idOf (int64_t start) const { return start < 0 ? start : proc.noteMap().noteIdAt (start); }
    // Negative ids pass through, so -1 (nothing selected, nothing hit) compares directly with a
    // case's -1. An id the map does not hold gives -2, which equals neither a start nor -1 and so
    // fails the comparison.
    int64_t startOf (int64_t id) const
    {
        TuneNote n;
        return id < 0 ? id : proc.noteMap().noteById (id, n) ? n.start : -2;
    }
    // Sets the selection directly, without a click, so no cursor moves and no tone is asked for by
    // a press. The keys are taken by value: they are rewritten from starts to ids in place, and
    // the case table they came from keeps its starts.
    void select (int64_t key, Keys keys = {})
    {
        for (auto& k : keys)
            k = idOf (k);
        state().selection().set (idOf (key), std::move (keys));
        view.syncSel();
    }
    int64_t primaryStart() const { return startOf (view.viewState().selection().primary()); }
    // Keeps the group's own order, so the comparisons also check the order in which notes joined,
    // such as { G, A, B } after a band added B.
    Keys groupStarts() const
    {
        Keys starts;
        for (const auto id : view.viewState().selection().group())
            starts.push_back (startOf (id));
        return starts;
    }

    // The order of these three members matters: the view is built on the processor and the pointer
    // on the view, and they are destroyed the other way round.
    ClockedProcessor proc;
    TuneDisplay view { proc };
    Pointer mouse { view };
};

// Returns what the view answers: true when it used the key, false when it leaves the key to
// others.
bool pressKey (TuneDisplay& view, int code, juce::ModifierKeys mods = {})
{
    return view.keyPressed (juce::KeyPress (code, mods, 0));
}
} // namespace

//==============================================================================
TEST_F (GestureTest, HitTestingFindsTheFirstNoteUnderThePoint)
{
    // The cases bracket the reach of a hit. Sideways it ends between 2 and 2.5 px beyond the bar,
    // up and down between 0.59 and 0.65 semitones from the pitch. A note narrower than 4 px is hit
    // as if 4 px wide, so D, 1.4 px wide, still answers at 4 + 2 = 6 px past its start and no
    // longer at 7.
    const float xA = x (1.0), xA1 = x (1.5), yA = y (6000.0f), xD = x (4.0);
    struct Case
    {
        const char* name;
        juce::Point<float> at;
        int64_t want;
    } cases[] = {
        { "on A's bar", { (xA + xA1) / 2.0f, yA }, A },
        { "2 px left of A's start", { xA - 2.0f, yA }, A },
        { "2.5 px left of it", { xA - 2.5f, yA }, -1 },
        { "2 px right of A's end", { xA1 + 2.0f, yA }, A },
        { "2.5 px right of it", { xA1 + 2.5f, yA }, -1 },
        { "0.59 semitones above A", { xA + 5.0f, yA - 0.59f * s() }, A },
        { "0.65 semitones below A", { xA + 5.0f, yA + 0.65f * s() }, -1 },
        { "B at its target with the fine offset", { x (2.2), y (6307.0f) }, B },
        { "ignored C at its sung pitch", { x (3.2), y (6405.0f) }, C },
        { "a 1.4 px note, 6 px past its start", { xD + 6.0f, y (5800.0f) }, D },
        { "7 px past its start", { xD + 7.0f, y (5800.0f) }, -1 },
        { "E and F overlap: the earlier in the map", { x (5.3), y (6100.0f) }, E },
        { "G without a target, at its sung pitch", { x (6.7), y (6150.0f) }, G },
        { "between notes", { x (1.8), yA }, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TuneNote hit;
        // noteAt returns an id and fills in the note; the id is turned into a start to match the
        // table. On a miss the negative result passes through unchanged, and the filled-in note is
        // not looked at.
        EXPECT_EQ (startOf (view.gestures().noteAt (c.at, hit)), c.want);
        if (c.want >= 0)
        {
            EXPECT_EQ (hit.start, c.want);
        }
    }

    TuneNote hit;
    view.gestures().noteAt ({ x (2.2), y (6307.0f) }, hit);
    EXPECT_TRUE (vnk::sameNote (hit, sevenNotes()[1])); // the whole note is copied out
}

TEST_F (GestureTest, ClicksSelectAndPlaceTheCursor)
{
    struct Case
    {
        const char* name;
        // The selection before the click: the leading note and the group. An empty group with a
        // leading note is a plain single selection, which is a different state from a group of
        // one, { B }; shift-clicking turns the first into the second.
        int64_t selKey;
        Keys selKeys;
        int64_t clickOn; // -1: empty plot at 1.8 s
        juce::ModifierKeys mods;
        int64_t wantKey;
        Keys wantKeys;
        // Checked between press and release. A shift-click that takes a note out of the group arms
        // no drag, nor does a press on empty plot.
        bool armed; // a drag of the notes would follow
    } cases[] = {
        { "a note", -1, {}, B, {}, B, {}, true },
        { "another note", A, {}, B, {}, B, {}, true },
        { "shift: the selected note joins a group", B, {}, B, shift, B, { B }, true },
        { "shift again: it leaves it, nothing selected", B, { B }, B, shift, -1, {}, false },
        { "shift: a second note makes a group of both", A, {}, B, shift, B, { A, B }, true },
        { "shift on a member of three: out, the last leads", A, { A, B, C }, B, shift, C, { A, C }, false },
        { "a member of a group keeps the group", A, { A, C }, C, {}, C, { A, C }, true },
        { "a note outside the group ends it", A, { A, C }, B, {}, B, {}, true },
        { "a single-note group is dropped", A, { A }, B, {}, B, {}, true },
        { "empty plot clears the selection", B, { A, B }, -1, {}, -1, {}, false },
        { "empty plot with shift keeps it", B, { A, B }, -1, shift, B, { A, B }, false },
        { "empty plot with alt keeps it", B, {}, -1, alt, B, {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        select (c.selKey, c.selKeys);
        // Cleared for each case, so the cursor found after the click was placed by that click and
        // not by the case before.
        state().setCursor (-1.0);
        // 1.8 s lies in the gap between A, which ends at 1.5 s, and B, which starts at 2.0 s.
        const auto at = c.clickOn >= 0 ? on (c.clickOn) : juce::Point<float> (x (1.8), y (6000.0f));
        mouse.press (at, c.mods);
        EXPECT_EQ (view.gestures().drag() == Drag::notes, c.armed);
        mouse.release (at);
        EXPECT_EQ (primaryStart(), c.wantKey);
        EXPECT_EQ (groupStarts(), c.wantKeys);
        // The cursor goes to the time under the mouse, not to the start of the note that was
        // clicked.
        EXPECT_NEAR (state().cursor(), port().timeOfX (at.x), 1e-9); // every click places the cursor
        EXPECT_EQ (view.gestures().drag(), Drag::none);
    }
    EXPECT_TRUE (vnk::ProcessorProbe::undoStack (proc).empty()); // selecting never edits

    // Outside the plot nothing happens; a press in it takes the keyboard.
    select (B);
    // The plot starts at x 38 and y 30, so the first click is left of it and the second above it.
    // B stays selected, and the cursor stays at 1.8 s, where the last case of the loop put it.
    mouse.click ({ 20.0f, y (6000.0f) });
    mouse.click ({ x (1.8), 10.0f });
    EXPECT_EQ (primaryStart(), B);
    EXPECT_NEAR (state().cursor(), port().timeOfX (x (1.8)), 1e-9);
}

TEST_F (GestureTest, NoteDragsMoveBySemitonesWithOneUndoEntry)
{
    // Makes a change to the expected map: note i becomes manual at the target, with all else, the
    // fine offset included, as it was. The group case applies three of these to one map.
    const auto manualAt = [] (size_t i, float target) {
        return [i, target] (Map& m) {
            m[i].state = TuneNote::manual;
            m[i].manualTarget = target;
        };
    };
    struct Case
    {
        const char* name;
        Keys group; // selected before the press, with the pressed note among them
        int64_t pressOn;
        // Distances from the press, not from the event before. They round to whole semitones: 1.4
        // gives 1, so A goes from 6000 to 6100, and -3.2 gives -3, so it ends at 5700. G, sung at
        // 6150, counts from semitone 6200, and one down leaves it at 6100.
        std::vector<float> path; // semitones above the press, one drag event each
        uint32_t msPerEvent;
        std::function<void (Map&)> expected; // none: unchanged
        // The kind of the undo entry, 0 in the cases that drag one note and 1 in the one that
        // drags a group. With -1 the stack must stay empty, and the undo checks are skipped.
        int entryKind;                       // -1: nothing recorded
    } cases[] = {
        { "up 1.4 semitones", {}, A, { 0.5f, 1.0f, 1.4f }, 40, manualAt (0, 6100.0f), 0 },
        { "up 0.4: nothing moves", {}, A, { 0.2f, 0.4f }, 40, {}, -1 },
        { "up and back: manual at its origin", {}, A, { 1.4f, 0.7f, 0.0f }, 40, manualAt (0, 6000.0f), 0 },
        { "down across three semitones", {}, A, { -0.6f, -1.5f, -2.5f, -3.2f }, 40, manualAt (0, 5700.0f), 0 },
        { "an ignored note goes from its sung semitone", {}, C, { 1.0f }, 40, manualAt (2, 6500.0f), 0 },
        { "a manual note keeps its fine offset", {}, B, { 2.0f }, 40, manualAt (1, 6500.0f), 0 },
        { "without a target: from its sung semitone", {}, G, { -1.0f }, 40, manualAt (6, 6100.0f), 0 },
        { "held still for 2 s: still one entry",
          {},
          A,
          { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 2.0f },
          250,
          manualAt (0, 6200.0f),
          0 },
        { "a group moves together",
          { A, C, B },
          B,
          { 1.0f },
          40,
          [&] (Map& m) {
              manualAt (0, 6100.0f) (m);
              manualAt (1, 6400.0f) (m);
              manualAt (2, 6500.0f) (m);
          },
          1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Map, undo stack and clock are all reset between cases: the map to its start state, the
        // stack so that its one entry belongs to this drag, and the clock 10 s on so that no edit
        // falls close in time to the last case's.
        proc.noteMap().replaceMap (sevenNotes());
        vnk::ProcessorProbe::undoStack (proc).clear();
        proc.now += 10000;
        // Without a group nothing is selected beforehand, and it is the press itself that selects
        // the note. With one, the pressed note already belongs to the group, so the press keeps
        // the group and the drag moves all of it.
        select (c.group.empty() ? -1 : c.pressOn, c.group);

        // Taken once, before the press, because the note moves during the drag and on() would then
        // give another point.
        const auto start = on (c.pressOn);
        mouse.press (start);
        for (const float semitones : c.path)
        {
            proc.now += c.msPerEvent;
            // The clock advances before each event, as it would for a slow hand: the held case
            // spends 8 events of 250 ms, 2 s, on one semitone before going on to the next. The 3
            // px to the right must not move the note in time.
            mouse.drag (start.translated (3.0f, -semitones * s()));
        }
        // Letting go must not shift the pitch range, or the note just placed would jump under the
        // mouse.
        const float midBefore = port().pitchMid();
        mouse.release (start.translated (3.0f, -c.path.back() * s()));

        auto after = sevenNotes();
        if (c.expected)
            c.expected (after);
        expectSameMap (proc.noteMap().notes(), after);
        EXPECT_EQ (port().pitchMid(), midBefore);
        EXPECT_EQ (primaryStart(), c.pressOn);
        if (c.entryKind < 0)
        {
            EXPECT_TRUE (vnk::ProcessorProbe::undoStack (proc).empty());
            continue;
        }
        ASSERT_EQ (vnk::ProcessorProbe::undoStack (proc).size(), 1u);
        EXPECT_EQ (vnk::ProcessorProbe::undoStack (proc).back().kind, c.entryKind);
        // Undoing the single entry has to bring back the whole starting map, however many events
        // the drag had and however many notes it moved.
        proc.noteMap().undo();
        expectSameMap (proc.noteMap().notes(), sevenNotes());
    }
}

TEST_F (GestureTest, TheDraggedNoteSoundsAtEachNewSemitone)
{
    // Each entry: where the mouse is (semitones above the press) and the tone asked for, 0 for none.
    const auto start = on (A);
    // The count of tones asked for tells a new request from a repeated one; the pitch alone would
    // look the same in both cases.
    const int before = proc.preview().requests();
    mouse.press (start);
    EXPECT_EQ (proc.preview().requests(), before + 1);
    EXPECT_EQ (proc.preview().pitch(), 6000.0f);

    const struct
    {
        // Tones follow the rounded semitone: 1.2 enters the first one above and sounds 6100, 1.4
        // is still in it and stays silent, 2.6 rounds to 3 and sounds 6300. Coming back to the
        // origin sounds 6000 again, and -0.2 does not leave it.
        float at, tone;
    } steps[] = { { 0.3f, 0 }, { 1.2f, 6100 }, { 1.4f, 0 }, { 2.6f, 6300 }, { 0.0f, 6000 }, { -0.2f, 0 } };
    int requests = proc.preview().requests();
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.at);
        mouse.drag (start.translated (0.0f, -step.at * s()));
        if (step.tone > 0)
        {
            // The expected count rises only in steps that name a tone, so the check after this
            // block catches both a tone too many in those steps and any tone in the silent ones.
            EXPECT_EQ (proc.preview().requests(), ++requests);
            EXPECT_EQ (proc.preview().pitch(), step.tone);
        }
        EXPECT_EQ (proc.preview().requests(), requests);
    }
    mouse.release (start);

    // Pressing an ignored note sounds its sung pitch; with SOUND off nothing sounds.
    mouse.click (on (C));
    EXPECT_EQ (proc.preview().pitch(), 6405.0f);
    // Setting the state without notification does not run the button's handler, so it is called by
    // hand on the next line, once, as a real click would.
    view.controls().button (Control::sound).setToggleState (false, juce::dontSendNotification);
    view.controls().button (Control::sound).onClick();
    requests = proc.preview().requests();
    mouse.press (on (A));
    mouse.drag (on (A).translated (0.0f, -1.0f * s()));
    mouse.release (on (A));
    EXPECT_EQ (proc.preview().requests(), requests);
}

TEST_F (GestureTest, RubberBandsAddTheNotesTheyTouch)
{
    const float top = y (6500.0f), bottom = y (5900.0f);
    struct Case
    {
        const char* name;
        double viewStart;
        int64_t selKey;
        Keys selKeys;
        juce::ModifierKeys mods;
        juce::Point<float> from, to;
        // After a band the last note of the group leads, even when the band added nothing: { G, E
        // } led by G ends up led by E in the case without height.
        int64_t wantKey;
        Keys wantKeys;
    };
    // A starts at 1.0 s: from a view starting at 1.6 s it lies left of the plot.
    const float leftOfA = 38.0f + (float) ((1.0 - 1.6) / 8.0) * port().plot().getWidth() - 40.0f;
    // All the x values in this table are worked out here, while the view still starts at 0. The
    // one case with another start computes its end point by hand: A's start falls 43 px left of
    // the plot's edge, and 40 px more takes the band past it.
    const Case cases[] = {
        { "over A, B and C", 0, B, {}, {}, { x (0.8), top }, { x (3.2), bottom }, C, { A, B, C } },
        { "dragged right to left, bottom to top",
          0,
          -1,
          {},
          {},
          { x (3.2), bottom },
          { x (0.8), top },
          C,
          { A, B, C } },
        { "with shift: added to the group, once each",
          0,
          G,
          { G, A },
          shift,
          { x (0.8), top },
          { x (2.2), bottom },
          B,
          { G, A, B } },
        { "without shift: the old group goes", 0, G, { G }, {}, { x (0.8), top }, { x (1.2), bottom }, A, { A } },
        { "touching A's start only: not A", 0, -1, {}, {}, { x (0.5), top }, { x (1.0), bottom }, -1, {} },
        { "no height: nothing, and with shift the group stays",
          0,
          G,
          { G, E },
          shift,
          { x (0.8), top },
          { x (3.2), top },
          E,
          { G, E } },
        { "beyond the view: the whole map counts", 1.6, -1, {}, {}, { 45.0f, top }, { leftOfA, bottom }, A, { A } },
        { "a short 1.4 px note counts 4 px wide",
          0,
          -1,
          {},
          {},
          { x (4.0) + 3.0f, top },
          { x (4.0) + 3.5f, bottom + 40.0f },
          D,
          { D } },
    };
    // The band from 6500 down to 5900 cents takes in the pitches of all the notes but D at 5800,
    // so D's case reaches 40 px further down. That band begins 3 px after D's start, beyond its
    // real 1.4 px but within the 4 px it is counted as.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        select (c.selKey, c.selKeys);
        // Set in every case, since the one that starts at 1.6 s would otherwise leave its view to
        // the next.
        port().setStart (c.viewStart);
        mouse.press (c.from, c.mods);
        EXPECT_TRUE (state().banding());
        mouse.drag (c.to);
        EXPECT_EQ (state().bandEnd(), c.to);
        mouse.release (c.to);
        EXPECT_FALSE (state().banding());
        EXPECT_EQ (primaryStart(), c.wantKey);
        EXPECT_EQ (groupStarts(), c.wantKeys);
    }
}

TEST_F (GestureTest, ScrollZoomAndTheOverviewMoveTheView)
{
    const uint32_t then = juce::Time::getMillisecondCounter();
    const float plotW = port().plot().getWidth();
    using Gesture = std::function<void (GestureTest&)>;
    // Two drag events, at half and at full distance. The view must end up moved by the full
    // distance from the press, not by the sum of both: 100 px right is 100 / 574 * 8 = 1.39 s
    // earlier.
    const auto dragWith = [] (juce::ModifierKeys mods, float dx) {
        return [mods, dx] (GestureTest& t) {
            // Worked out when the gesture runs, after the loop has set the view. 3.7 s lies
            // between C's end at 3.5 s and D's start at 4.0 s.
            const juce::Point<float> at { t.x (3.7), t.y (6000.0f) }; // no note there
            t.mouse.press (at, mods);
            t.mouse.drag (at.translated (dx * 0.5f, 0.0f));
            t.mouse.drag (at.translated (dx, 0.0f));
            t.mouse.release (at.translated (dx, 0.0f));
        };
    };
    // The expected values show the scale: scrolling moves by 0.6 of the span per unit, so -0.25
    // over 8 s gives 1.2 s later. Zooming multiplies by 0.8 to the power of six times the amount,
    // so 0.2 gives 0.8 to the 1.2. When the sideways part is the larger, the vertical part adds
    // nothing.
    const auto wheel = [] (juce::ModifierKeys mods, float atSeconds, float dx, float dy) {
        return [=] (GestureTest& t) { t.mouse.wheel ({ t.x (atSeconds), 100.0f }, mods, dx, dy); };
    };
    // The mouse is at 4 s in a view that starts at 2 s, a quarter of the way across, and must stay
    // over that time. Zoomed in to 1 s the factor is 0.125 and the start 4 - 0.25 = 3.75 s; zoomed
    // out to four hours the start goes far below zero.
    const auto zoomed = [] (double factor) { return 4.0 - 2.0 * factor; }; // 2 s from the left stays put
    struct Case
    {
        const char* name;
        Gesture gesture;
        double viewStart, viewSpan;
        float pitchZoom;
        bool follow;
    } cases[] = {
        { "alt-drag 100 px right", dragWith (alt, 100.0f), 2.0 - 100.0 / plotW * 8.0, 8.0, 1.0f, false },
        { "right-button drag 50 px left",
          dragWith (juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), -50.0f), 2.0 + 50.0 / plotW * 8.0,
          8.0, 1.0f, false },
        { "alt-drag within the drag threshold", dragWith (alt, 3.0f), 2.0, 8.0, 1.0f, false },
        { "wheel down", wheel ({}, 4.0f, 0.0f, -0.25f), 2.0 + 1.2, 8.0, 1.0f, false },
        { "wheel sideways", wheel ({}, 4.0f, 0.5f, 0.1f), 2.0 - 2.4, 8.0, 1.0f, false },
        { "ctrl-wheel zooms in around the mouse", wheel (command, 4.0f, 0.0f, 0.2f), zoomed (std::pow (0.8, 1.2)),
          8.0 * std::pow (0.8, 1.2), 1.0f, false },
        { "ctrl-wheel stops at 1 s", wheel (command, 4.0f, 0.0f, 5.0f), zoomed (0.125), 1.0, 1.0f, false },
        { "ctrl-wheel stops at four hours", wheel (command, 4.0f, 0.0f, -8.0f), zoomed (1800.0), 14400.0, 1.0f, false },
        { "alt-wheel shows more semitones", wheel (alt, 4.0f, 0.0f, -0.2f), 2.0, 8.0, (float) std::pow (0.8, -1.2),
          false },
        { "alt-wheel stops at 2.5", wheel (alt, 4.0f, 0.0f, -5.0f), 2.0, 8.0, 2.5f, false },
        { "alt-wheel stops at 0.5", wheel (alt, 4.0f, 0.0f, 5.0f), 2.0, 8.0, 0.5f, false },
        { "a click on the overview strip does nothing in the small view",
          [] (GestureTest& t) {
              t.mouse.click ({ 300.0f, t.port().plot().getBottom() + 10.0f });
          },
          2.0, 8.0, 1.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        port().setStart (2.0);
        port().setSpan (8.0);
        port().setPitchZoom (1.0f);
        // Called by hand because the bounds do not change between cases, and JUCE calls it only
        // when the size does.
        view.resized();
        state().setFollow (true);
        // Puts the last touch at 0, so that a time at or after the start of the test can only come
        // from this case's gesture.
        state().touched (0);
        c.gesture (*this);
        EXPECT_NEAR (port().start(), c.viewStart, 1e-5);
        EXPECT_NEAR (port().span(), c.viewSpan, 1e-6);
        EXPECT_NEAR (port().pitchZoom(), c.pitchZoom, 1e-5);
        EXPECT_NEAR (port().pitchSpan(), 1700.0f * port().pitchZoom(), 0.01f);
        EXPECT_EQ (state().follows(), c.follow);
        // Compares two truths: touched since the test began, and no longer following. The alt-drag
        // within the threshold counts as well: it leaves the start where it was but still stops
        // the following.
        EXPECT_EQ (state().lastTouched() >= then, ! c.follow); // every gesture that moves the view holds off following
        EXPECT_EQ (view.gestures().drag(), Drag::none);
    }
    EXPECT_TRUE (vnk::ProcessorProbe::undoStack (proc).empty());

    // The big view's overview strip: a press centres the view there, a drag follows, a release ends it.
    view.setBig (true);
    view.setBounds (0, 0, 1000, 500);
    // A round length set directly, so that half way along the strip is 50 s and a quarter is 25 s;
    // the view then starts half its 8 s span before that.
    state().setOverviewLength (100.0);
    port().setSpan (8.0);
    // No cursor, so that the check after the release shows that pressing the strip does not place
    // one.
    state().setCursor (-1.0);
    const auto plot = port().plot();
    const float strip = plot.getBottom() + 10.0f;
    mouse.press ({ plot.getX() + plot.getWidth() * 0.5f, strip });
    EXPECT_EQ (view.gestures().drag(), Drag::overview);
    EXPECT_NEAR (port().start(), 50.0 - 4.0, 1e-4);
    EXPECT_FALSE (state().follows());
    mouse.drag ({ plot.getX() + plot.getWidth() * 0.25f, strip });
    EXPECT_NEAR (port().start(), 25.0 - 4.0, 1e-4);
    mouse.drag ({ -50.0f, strip });
    // The time under the mouse is held at 0, not the start of the view, which therefore comes out
    // at 0 - 4 = -4 s.
    EXPECT_NEAR (port().start(), -4.0, 1e-9); // clamped to the strip's start
    mouse.release ({ -50.0f, strip });
    EXPECT_EQ (view.gestures().drag(), Drag::none);
    EXPECT_EQ (state().cursor(), -1.0);
    // Following is turned on again so that a press the strip wrongly took would show by turning it
    // off.
    state().setFollow (true);
    mouse.click ({ plot.getX() + 10.0f, plot.getBottom() + 3.0f }); // just above the strip: nothing
    EXPECT_TRUE (state().follows());
    EXPECT_NEAR (port().start(), -4.0, 1e-9);
}

// N moves the selection to the next doubtful note in map order (shift+N to the one before), wrapping
// around, with the cursor in it and the note in view; notes the user decided are no longer in doubt.
// The view marks doubtful notes in amber.
TEST_F (GestureTest, NFindsTheDoubtfulNotes)
{
    auto map = proc.noteMap().notes();
    ASSERT_GE (map.size(), 5u);
    for (auto& n : map)
        n.doubt = 0;
    map[1].doubt = map[3].doubt = map[4].doubt = 1; // the second is manual: decided by the user
    proc.noteMap().replaceMap (map);
    // Read back after the replacement, so the starts and pitches used below are those of the map
    // the view shows.
    map = proc.noteMap().notes();
    // Presses N and returns the start of the note then selected. The key must count as used in
    // every call, including the last one, when there is no doubtful note to go to.
    const auto n = [&] (bool back) {
        EXPECT_TRUE (view.keyPressed (juce::KeyPress ('n', back ? juce::ModifierKeys::shiftModifier : 0, 0)));
        return startOf (state().selection().primary());
    };
    select (map[0].start);
    // Index 1 is passed over because it is manual, which leaves 3 and 4. From 3 the step back
    // finds nothing doubtful before it and wraps to 4.
    EXPECT_EQ (n (false), map[3].start);
    EXPECT_EQ (n (false), map[4].start);
    EXPECT_EQ (n (false), map[3].start); // around again
    EXPECT_EQ (n (true), map[4].start);
    // The cursor goes to the middle of the note: for E, (240000 + 278400) / 2 = 259200 samples, or
    // 5.4 s.
    EXPECT_NEAR (state().cursor() * mapRate, (double) (map[4].start + map[4].end) / 2.0, 1.0);

    // Drawn: an amber dot above the start of a doubtful note, none above the others.
    const auto image = paintWhole (view);
    // Looks at one pixel, 1.5 px right of the note's start and 5 px above a point 0.4 semitones
    // over its pitch. Amber is much red and green with little blue. If the view draws the dot
    // elsewhere, these offsets have to follow.
    const auto dot = [&] (const TuneNote& note) {
        const float x = port().xOfTime ((double) note.start / mapRate) + 1.5f;
        const float y = port().yOfPitch (vnk::placedPitch (note)) - 0.4f * s() - 5.0f;
        const auto c = image.getPixelAt (juce::roundToInt (x), juce::roundToInt (y));
        return c.getRed() > 200 && c.getGreen() > 140 && c.getBlue() < 110;
    };
    EXPECT_TRUE (dot (map[3]));
    EXPECT_FALSE (dot (map[0]));
    EXPECT_FALSE (dot (map[1]));

    // Without doubtful notes, N selects nothing new.
    for (auto& x : map)
        x.doubt = 0;
    proc.noteMap().replaceMap (map);
    select (map[2].start);
    EXPECT_EQ (n (false), map[2].start);
}

TEST_F (GestureTest, KeysDeletePlayUndoAndRedo)
{
    HostListener listener;
    proc.addListener (&listener);
    const auto del = juce::KeyPress::deleteKey, back = juce::KeyPress::backspaceKey;
    struct Case
    {
        const char* name;
        bool undoFirst;
        int key;
        juce::ModifierKeys mods;
        bool used;
        // Counts after the key. Deleting three of the seven notes leaves 4, as one undo entry on
        // top of the drag's, so 2. Undoing moves the drag's entry to the redo stack, giving 0 and
        // 1, and redoing moves it back.
        size_t notesAfter, undoAfter, redoAfter;
    } cases[] = {
        // From the seven notes, with one drag of A recorded and the group {B, C, G} selected.
        { "delete", false, del, {}, true, 4, 2, 0 },
        { "backspace", false, back, {}, true, 4, 2, 0 },
        { "shift-delete", false, del, shift, false, 7, 1, 0 },
        { "ctrl-z undoes", false, 'z', command, true, 7, 0, 1 },
        { "ctrl-shift-Z redoes what was undone", true, 'Z', commandShift, true, 7, 1, 0 },
        { "ctrl-alt-z", false, 'z', commandAlt, false, 7, 1, 0 },
        { "plain z", false, 'z', {}, false, 7, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        proc.noteMap().replaceMap (sevenNotes());
        vnk::ProcessorProbe::undoStack (proc).clear();
        vnk::ProcessorProbe::redoStack (proc).clear();
        proc.now += 10000;
        mouse.press (on (A));
        mouse.drag (on (A).translated (0.0f, -s()));
        mouse.release (on (A).translated (0.0f, -s()));
        if (c.undoFirst)
            proc.noteMap().undo();
        // Selected only after the drag, whose press on A would have replaced the group.
        select (C, { B, C, G });
        // The drag before may have told the host of changes too; counting from here leaves only
        // those the key causes.
        listener.stateChanges = 0;

        EXPECT_EQ (pressKey (view, c.key, c.mods), c.used);
        EXPECT_EQ (proc.noteMap().notes().size(), c.notesAfter);
        EXPECT_EQ (vnk::ProcessorProbe::undoStack (proc).size(), c.undoAfter);
        EXPECT_EQ (vnk::ProcessorProbe::redoStack (proc).size(), c.redoAfter);
        EXPECT_EQ (listener.stateChanges, c.used ? 1 : 0); // the host learns of every change
        if (c.used && c.notesAfter < 7)
        {
            EXPECT_EQ (primaryStart(), -1);
            EXPECT_TRUE (state().selection().group().empty());
        }
    }
    // The listener is local to this test while the processor belongs to the fixture and outlives
    // it, so it must be taken off before the test returns.
    proc.removeListener (&listener);
}

//==============================================================================
namespace
{
// A view of a processor that a host drives, holding the demo singer's captured phrase.
struct CapturedTest : ::testing::Test
{
    CapturedTest()
    {
        playPhrase (host);
        view.setBounds (0, 0, 620, 250);
        port().setPitchMid (6200.0f);
    }

    // The longest note with a target among those in the first eight seconds.
    TuneNote longNote() const
    {
        // Ending before 7.5 s keeps the note inside the 8 s that the view spans, so its middle can
        // be pressed without scrolling. Of notes equally long the first is kept.
        TuneNote best;
        for (const auto& n : proc.noteMap().notes())
            if (n.end < (int64_t) (7.5 * mapRate) && vnk::shownPitch (n) > 0.0f
                && n.end - n.start > best.end - best.start)
                best = n;
        return best;
    }
    vnk::MapViewState& state() { return view.viewState(); }
    vnk::MapViewport& port() { return state().viewport(); }
    const vnk::MapViewport& port() const { return view.viewState().viewport(); }
    // Where a note is pressed, with the plot centred on its pitch.
    juce::Point<float> on (const TuneNote& n)
    {
        // This moves the view: the pitch range is centred on the note first, so its y is valid
        // whatever its pitch. Points worked out before this call may no longer lie where they did.
        port().setPitchMid (vnk::shownPitch (n));
        return { port().xOfTime ((double) (n.start + n.end) * 0.5 / mapRate), port().yOfPitch (vnk::shownPitch (n)) };
    }
    // A point of the plot at `seconds` where no note is.
    juce::Point<float> emptyAt (double seconds) const
    {
        // Tries points from just below the plot's top downwards, 4 px apart, and takes the first
        // one that hits no note. If none is free the test is marked failed and the origin, which
        // lies outside the plot, is returned.
        TuneNote n;
        for (float y = 32.0f; y < port().plot().getBottom(); y += 4.0f)
            if (view.gestures().noteAt ({ port().xOfTime (seconds), y }, n) < 0)
                return { port().xOfTime (seconds), y };
        ADD_FAILURE() << "no empty place at " << seconds << " s";
        return {};
    }
    // Engine position in seconds after `seconds` of host silence while internal playback runs.
    double playedFor (double seconds)
    {
        // Playback advances only as blocks are processed, so the host has to run for that long
        // before the position means anything.
        host.idle ((int) (seconds * mapRate), 512);
        return (double) proc.noteMap().enginePosition() / mapRate;
    }

    // The host owns the processor, so it comes first; the reference, the view and the pointer
    // after it each depend on the one before.
    Host host { mapRate, 512 };
    TuneProcessor& proc = host.processor();
    TuneDisplay view { proc };
    Pointer mouse { view };
};
} // namespace

TEST_F (CapturedTest, DraggingACapturedNoteChangesOnlyThatNote)
{
    const auto before = proc.noteMap().notes();
    const auto note = longNote();
    ASSERT_GT (note.end - note.start, (int64_t) (0.2 * mapRate));
    const float s = port().semitoneHeight();
    const auto at = on (note);

    mouse.press (at);
    // About twenty small events, as a hand would send, crossing two semitones on the way. The
    // release at exactly 2 semitones settles the target 200 cents up, and all of it must still be
    // one undo entry.
    for (float k = 0.1f; k < 2.0f; k += 0.1f)
        mouse.drag (at.translated (0.0f, -k * s));
    mouse.release (at.translated (0.0f, -2.0f * s));

    const auto after = proc.noteMap().notes();
    ASSERT_EQ (after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
    {
        // The dragged note is found by its start, which a drag up or down leaves as it was.
        if (before[i].start != note.start)
        {
            EXPECT_TRUE (vnk::sameNote (after[i], before[i])) << i;
            continue;
        }
        EXPECT_EQ (after[i].state, TuneNote::manual);
        EXPECT_EQ (after[i].manualTarget, note.autoTarget + 200.0f);
    }
    EXPECT_EQ (vnk::ProcessorProbe::undoStack (proc).size(), 1u);
    EXPECT_TRUE (view.keyPressed (juce::KeyPress ('z', command, 0)));
    const auto undone = proc.noteMap().notes();
    for (size_t i = 0; i < undone.size(); ++i)
        EXPECT_TRUE (vnk::sameNote (undone[i], before[i])) << i;
}

TEST_F (CapturedTest, DoubleClicksCutANoteOrPlayFromThere)
{
    // On a note: cut at the click, the second part selected.
    const auto note = longNote();
    const auto at = on (note);
    mouse.doubleClick (at);
    // The click's place turned into samples by the view's own mapping and rounded to the nearest,
    // which is where the second part has to start.
    const auto cutAt = (int64_t) std::llround (port().timeOfX (at.x) * mapRate);
    TuneNote second;
    ASSERT_TRUE (proc.noteMap().noteById (state().selection().primary(), second));
    EXPECT_EQ (second.start, cutAt);
    EXPECT_EQ (second.split, 1);
    EXPECT_EQ (second.end, note.end);
    EXPECT_FALSE (proc.playback().isPlaying());

    // On empty plot: play from there, and from a new place while playing; follow is left alone.
    state().setFollow (false);
    mouse.doubleClick (emptyAt (2.0));
    EXPECT_TRUE (proc.playback().isPlaying());
    EXPECT_FALSE (state().follows());
    // 1 s later playback is about 0.8 s past its start: its preroll renders in the first 0.2 s.
    EXPECT_NEAR (playedFor (1.0) - 2.0, 0.82, 0.12);
    // Double-clicking while playing moves the playback: 1 s later it is about 0.82 s past the new
    // place, not further on from the old one.
    mouse.doubleClick (emptyAt (6.0));
    EXPECT_NEAR (playedFor (1.0) - 6.0, 0.82, 0.12);
    // One pixel is 8 / 574 = 0.014 s, so the tolerance is about a pixel and a half.
    EXPECT_NEAR (state().cursor(), 6.0, 0.02);

    // Space stops and starts as PLAY does: from the cursor, following.
    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    // One block is run between the key and the check, so that the processor has had a chance to
    // act on the stop.
    host.idle (512, 512);
    EXPECT_FALSE (proc.playback().isPlaying());
    state().setCursor (3.0);
    EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    // Following was turned off above and the double-clicks left it so; only the space key can have
    // turned it on.
    EXPECT_TRUE (state().follows());
    EXPECT_NEAR (playedFor (1.0) - 3.0, 0.82, 0.12);
}

TEST_F (CapturedTest, LiveModeIgnoresEveryGesture)
{
    const auto note = longNote();
    // A note is selected before the map is switched off, so that the delete key would have
    // something to remove if it were still heard.
    state().selection().setPrimary (proc.noteMap().noteIdAt (note.start));
    view.syncSel();
    view.setMap (false);
    // Start and cursor get values of their own, 1 s and 2 s, so that a gesture that set either
    // would show in the checks at the end.
    port().setStart (1.0);
    state().setCursor (2.0);
    const auto before = proc.noteMap().notes();
    const int previews = proc.preview().requests();

    const auto at = on (note);
    mouse.press (at);
    mouse.drag (at.translated (0.0f, -30.0f));
    mouse.release (at.translated (0.0f, -30.0f));
    mouse.doubleClick ({ port().xOfTime (0.5), 100.0f });
    // The three wheel calls are the three that act in map mode: with command it zooms time, with
    // alt it zooms pitch, and plain it scrolls.
    mouse.wheel (at, command, 0.0f, 1.0f);
    mouse.wheel (at, alt, 0.0f, 1.0f);
    mouse.wheel (at, {}, 0.0f, 1.0f);
    // Each key must come back unused, so that JUCE can offer it to the components around the view.
    for (const auto& key : { juce::KeyPress (juce::KeyPress::deleteKey), juce::KeyPress (juce::KeyPress::spaceKey),
                             juce::KeyPress ('z', command, 0) })
        EXPECT_FALSE (view.keyPressed (key));

    EXPECT_EQ (proc.noteMap().notes().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE (vnk::sameNote (proc.noteMap().notes()[i], before[i]));
    EXPECT_TRUE (vnk::ProcessorProbe::undoStack (proc).empty());
    EXPECT_FALSE (proc.playback().isPlaying());
    EXPECT_EQ (proc.preview().requests(), previews);
    EXPECT_EQ (state().selection().primary(), proc.noteMap().noteIdAt (note.start));
    EXPECT_EQ (port().start(), 1.0);
    EXPECT_EQ (port().span(), 8.0);
    EXPECT_EQ (port().pitchZoom(), 1.0f);
    EXPECT_EQ (state().cursor(), 2.0);
    EXPECT_TRUE (state().follows());
    EXPECT_EQ (view.gestures().drag(), Drag::none);
}
