// The note map view's controls: the selection they follow, their layout, the tick that follows the
// play position, the transport and history buttons, and every command the per-note and map buttons
// and the sliders make, with the undo entry each one leaves.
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

// Compares note by note in map order, so the same notes in another order fail. The size check
// comes first because the loop indexes both maps by the length of the first; it leaves this helper
// only, and the calling test goes on.
void expectSameMap (const Map& actual, const Map& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_TRUE (vnk::sameNote (actual[i], expected[i])) << actual[i].start << " vs " << expected[i].start;
    }
}

// Three notes: A automatic, B manual with every setting changed, C ignored.
Map threeNotes()
{
    auto a = mapNote (48000, 72000, 5990.0f);
    // B starts off the round 96000 so that a cut at 97500 lies exactly 1440 samples, or 30 ms at
    // 48 kHz, after it. Moving this start also moves the limits that the SPLIT cases check.
    auto b = mapNote (96060, 144000, 6210.0f);
    b.state = TuneNote::manual;
    b.manualTarget = 6300.0f;
    b.fine = 7.0f;
    b.vibrato = 0.5f;
    b.centering = 0.8f;
    auto c = mapNote (192000, 216000, 6405.0f);
    c.state = TuneNote::ignored;
    return { a, b, c };
}
// The starts of the three notes above, used as their names in the tables. They have to change
// together with threeNotes().
constexpr int64_t A = 48000, B = 96060, C = 192000;

struct ViewTest : ::testing::Test
{
    // The narrow view, in which the per-note controls sit in the rows above and below the plot.
    // Tests that need the big view or another size build their own display.
    ViewTest() { view.setBounds (0, 0, 620, 250); }

    // Declared before the view, which refers to it: members are built in this order and destroyed
    // in reverse. Tests move its `now` by hand to set the time between edits.
    ClockedProcessor proc;
    TuneDisplay view { proc };
};

// The selection and the history name notes by id; these cases name them by start. A start no note
// has becomes an id no note has.
int64_t idOf (const TuneProcessor& p, int64_t start)
{
    // A negative start stands for "no note" and passes through, so -1 in a table stays -1 in the
    // selection.
    if (start < 0)
        return start;
    const int64_t id = p.noteMap().noteIdAt (start);
    // For example, start 999 becomes id 1000999. This relies on the ids that the map hands out in
    // these small tests staying far below a million.
    return id >= 0 ? id : 1000000 + start;
}
std::vector<int64_t> idsOf (const TuneProcessor& p, std::vector<int64_t> starts)
{
    // The list came in by value, so it can be rewritten in place without touching the table it was
    // taken from.
    for (auto& s : starts)
        s = idOf (p, s);
    return starts;
}

// A control has to be both enabled and fully opaque to count as lit. It is no plain opposite of
// dimmed(): a control that is disabled but still opaque is neither, and fails whichever of the two
// a test expects.
bool lit (const juce::Component& c)
{
    return c.isEnabled() && c.getAlpha() == 1.0f;
}
bool dimmed (const juce::Component& c)
{
    // 0.35 is kept as 89 of 255, which reads back as about 0.349, so an exact comparison would
    // fail.
    return ! c.isEnabled() && std::abs (c.getAlpha() - 0.35f) < 0.01f; // components keep alpha in 8 bits
}
} // namespace

// Each case puts a selection in place, lets syncSel() reconcile it with the map, then reads back
// both the selection and what the controls show. The cases share one view, so each also has to
// clear what the case before it left on the buttons and sliders.
TEST_F (ViewTest, SelectionFollowsTheMap)
{
    auto map = threeNotes();
    map[2].split = 1;
    // D starts at 216000, exactly where C ends, which is what makes it joinable. E carries the
    // same split mark, but D ends at 260000 and leaves a gap before 300000.
    auto d = mapNote (216000, 260000, 6500.0f); // cut from C
    d.split = 1;
    map.push_back (d);
    auto e = mapNote (300000, 320000, 6500.0f); // split, but nothing ends where it starts
    e.split = 1;
    map.push_back (e);
    constexpr int64_t D = 216000, E = 300000;
    proc.noteMap().replaceMap (map);

    struct Case
    {
        const char* name;
        int64_t selKey;
        std::vector<int64_t> selKeys;
        int64_t wantKey;
        std::vector<int64_t> wantKeys;
        bool has, split, join;
        // Fine is in cents, the other two in percent. With no selection the sliders rest at 0, 100
        // and 100, the values of an unedited note.
        double fine, vibrato, centering;
        bool ignored, automatic;
    } cases[] = {
        { "nothing selected", -1, {}, -1, {}, false, false, false, 0, 100, 100, false, false },
        { "an automatic note", A, {}, A, {}, true, true, false, 0, 100, 100, false, true },
        { "a manual note", B, {}, B, {}, true, true, false, 7, 50, 80, false, false },
        { "a note that is gone", B + 2, {}, -1, {}, false, false, false, 0, 100, 100, false, false },
        { "gone: the group's first takes over",
          999,
          { C, A },
          C,
          { C, A },
          true,
          false,
          false,
          0,
          100,
          100,
          true,
          false },
        { "gone, and the group's first too", 999, { 777, A }, -1, {}, false, false, false, 0, 100, 100, false, false },
        { "a split note alone can be joined", D, {}, D, {}, true, true, true, 0, 100, 100, false, true },
        { "a split note in a group cannot", D, { D, A }, D, { D, A }, true, false, false, 0, 100, 100, false, true },
        { "a split note with nothing to join onto", E, {}, E, {}, true, true, false, 0, 100, 100, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Selected by id without looking at the map, so a note that is gone can be put in. A
        // missing primary is replaced by the group's first note if that one exists; otherwise the
        // whole selection is dropped, even when a later member of the group, such as A behind 777,
        // is still there.
        view.viewState().selection().set (idOf (proc, c.selKey), idsOf (proc, c.selKeys));
        view.syncSel();
        EXPECT_EQ (view.viewState().selection().primary(), idOf (proc, c.wantKey));
        EXPECT_EQ (view.viewState().selection().group(), idsOf (proc, c.wantKeys));
        // The casts give the list one element type, as buttons and sliders are different classes.
        // These six need only a selection, while SPLIT and JOIN below also need it to be a single
        // note.
        for (const juce::Component* control : { (juce::Component*) &view.controls().button (Control::autoNotes),
                                                (juce::Component*) &view.controls().button (Control::ignoreNotes),
                                                (juce::Component*) &view.controls().slider (Control::fine),
                                                (juce::Component*) &view.controls().slider (Control::vibrato),
                                                (juce::Component*) &view.controls().slider (Control::centering),
                                                (juce::Component*) &view.controls().button (Control::remove) })
            EXPECT_TRUE (c.has ? lit (*control) : dimmed (*control)) << control->getName();
        EXPECT_TRUE (c.split ? lit (view.controls().button (Control::split))
                             : dimmed (view.controls().button (Control::split)));
        EXPECT_TRUE (c.join ? lit (view.controls().button (Control::join))
                            : dimmed (view.controls().button (Control::join)));
        EXPECT_EQ (view.controls().slider (Control::fine).getValue(), c.fine);
        EXPECT_EQ (view.controls().slider (Control::vibrato).getValue(), c.vibrato);
        // Centering is stored as a float, and 0.8 has no exact value there, so 80 % is compared
        // with a tolerance. The 0.5 of the vibrato is exact.
        EXPECT_NEAR (view.controls().slider (Control::centering).getValue(), c.centering, 1e-4);
        EXPECT_EQ (view.controls().button (Control::ignoreNotes).getToggleState(), c.ignored);
        EXPECT_EQ (view.controls().button (Control::autoNotes).getToggleState(), c.automatic);
    }
    EXPECT_TRUE (vnk::ProcessorProbe::undoStack (proc).empty()); // syncing never edits
}

TEST_F (ViewTest, ModesShowTheirControlsAndAreRemembered)
{
    EXPECT_TRUE (view.viewState().mapMode()); // MAP unless the state says otherwise
    // Leaving the map writes the mode into the parameter tree's state. That is where the second
    // view below finds it, with nothing passed between the two views.
    view.setMap (false);
    EXPECT_FALSE ((bool) proc.parameterTree().state.getProperty ("mapView"));
    EXPECT_TRUE (view.controls().button (Control::live).getToggleState());
    // In the live view only the two mode buttons stay visible, as one of them is the way back to
    // the map.
    for (const juce::Component* c : view.getChildren())
        EXPECT_EQ (c->isVisible(),
                   c == &view.controls().button (Control::live) || c == &view.controls().button (Control::map))
            << c->getName();

    TuneDisplay reopened (proc);
    EXPECT_FALSE (reopened.viewState().mapMode());
    reopened.setMap (true);
    for (const juce::Component* c : reopened.getChildren())
        EXPECT_EQ (c->isVisible(), c != &reopened.controls().slider (Control::centering))
            << c->getName(); // centering: big view only

    // setBig() alone does not tell what the panel shows, since that also depends on the selection;
    // syncSel() brings the controls up to date before they are checked.
    reopened.setBig (true);
    reopened.syncSel();
    EXPECT_FALSE (reopened.controls().button (Control::big).isVisible());
    // Hidden with the panel: nothing is selected.
    EXPECT_FALSE (reopened.controls().slider (Control::centering).isVisible());
}

// The pitch span grows with the height, but not in proportion: 1700 cents at 200 px, 2720 at 400
// and 3600 at 600. The zoom multiplies that result, so 200 px at zoom 2 show 3400 cents and 600 px
// at zoom 0.5 show 1800.
TEST_F (ViewTest, LayoutAndPitchSpanFollowTheSize)
{
    struct Case
    {
        bool big;
        int height;
        float zoom, span;
        int playX;
    } cases[] = { { false, 200, 1.0f, 1700.0f, 246 }, { false, 600, 1.0f, 3600.0f, 246 },
                  { false, 400, 1.0f, 2720.0f, 246 }, { false, 200, 2.0f, 3400.0f, 246 },
                  { false, 600, 0.5f, 1800.0f, 246 }, { true, 600, 1.0f, 3600.0f, 198 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.height) + (c.big ? " big" : " small") + " zoom " + juce::String (c.zoom));
        TuneDisplay v (proc);
        v.setBig (c.big);
        // Set before the bounds, so the layout that follows already works with this zoom.
        v.viewState().viewport().setPitchZoom (c.zoom);
        v.setBounds (0, 0, 700, c.height);
        // JUCE has called this once from setBounds(), as the size changed. A second pass has to
        // arrive at the same layout.
        v.resized();
        EXPECT_FLOAT_EQ (v.viewState().viewport().pitchSpan(), c.span);
        EXPECT_EQ (v.controls().button (Control::play).getBounds(), juce::Rectangle<int> (c.playX, 6, 52, 18));
        // The right-hand buttons are placed from the right edge. At a width of 700, CLEAR MAP ends
        // at 690, REDO ends at 600, 4 px before it, and UNDO ends at 546, again 4 px before REDO.
        EXPECT_EQ (v.controls().button (Control::clearMap).getBounds(),
                   juce::Rectangle<int> (604, c.height - 26, 86, 20));
        EXPECT_EQ (v.controls().button (Control::redo).getBounds(), juce::Rectangle<int> (550, c.height - 26, 50, 20));
        EXPECT_EQ (v.controls().button (Control::undo).getBounds(), juce::Rectangle<int> (496, c.height - 26, 50, 20));
        // In the big view these controls belong to the floating panel, whose place depends on the
        // selected note, so they have no fixed bounds to check here.
        if (! c.big)
        {
            EXPECT_EQ (v.controls().button (Control::autoNotes).getBounds(),
                       juce::Rectangle<int> (40, c.height - 26, 52, 20));
            EXPECT_EQ (v.controls().slider (Control::vibrato).getBounds(),
                       juce::Rectangle<int> (268, c.height - 26, 110, 20));
            EXPECT_EQ (v.controls().button (Control::remove).getBounds(), juce::Rectangle<int> (400, 6, 54, 18));
        }
        // The plot leaves 38 px on the left and 8 on the right: 38 + 654 = 692 of 700. In a small
        // view 200 px high it is 200 - 38 - 26 = 136 px tall and ends at 166, 8 px above the
        // button row at 174. The big view gives up 36 px more below it.
        EXPECT_EQ (v.viewState().viewport().plot(),
                   juce::Rectangle<float> (38, 30, 654, (float) c.height - 38 - (c.big ? 62 : 26)));
    }
}

TEST_F (ViewTest, BigViewFloatsThePanelByItsNote)
{
    // 1200 x 700: the plot is 1154 x 600 with 3600 cents across it, centred on 6000.
    struct Case
    {
        const char* name;
        double from, to;
        float pitch;
        int x, y;
    } cases[] = {
        { "above a note in the middle", 3.0, 4.0, 6000.0f, 378, 254 },
        { "below a note near the top", 3.0, 4.0, 7600.0f, 378, 82 },
        { "pulled right of the left edge", 0.0, 0.5, 6000.0f, 40, 254 },
        { "pulled left of the right edge", 7.5, 8.0, 6000.0f, 860, 254 },
        { "kept above the plot's bottom", 3.0, 4.0, 4100.0f, 378, 570 },
        { "kept below the plot's top", 3.0, 4.0, 9000.0f, 378, 32 },
    };
    TuneDisplay v (proc);
    v.setBig (true);
    v.setBounds (0, 0, 1200, 700);
    // With 600 px for 3600 cents, one pixel is 6 cents. The centre pitch of 6000 then falls on y =
    // 30 + 300 = 330, the middle of the plot, and the positions in the table are worked out from
    // there.
    v.viewState().viewport().setPitchMid (6000.0f);
    // The view shows 8 s from 0, so a note from 3 to 4 s has its middle at x = 38 + 3.5 / 8 *
    // 1154, about 543. The 330 px wide panel centred on it starts at 378. Its bottom edge, 254 +
    // 58 = 312, is 18 px above the note at 330. Near an edge the panel stays 2 px inside the plot:
    // 40 on the left, 860 + 330 = 1190 on the right, 32 at the top and 628 at the bottom.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto n = mapNote ((int64_t) (c.from * mapRate), (int64_t) (c.to * mapRate), c.pitch);
        proc.noteMap().replaceMap ({ n });
        // Replacing the map gives the note an id of its own, so the selection has to be made after
        // it and looked up by start.
        v.viewState().selection().setPrimary (proc.noteMap().noteIdAt (n.start));
        v.layoutPanel();
        EXPECT_EQ (v.viewState().panel(), juce::Rectangle<int> (c.x, c.y, 330, 58));
        // The controls move with the panel, 6 px inside its border: AUTO at the top left, and
        // centering ending at 210 + 114 = 324 of 330 across and 32 + 20 = 52 of 58 down.
        EXPECT_EQ (v.controls().button (Control::autoNotes).getBounds(),
                   juce::Rectangle<int> (c.x + 6, c.y + 6, 52, 20));
        EXPECT_EQ (v.controls().slider (Control::centering).getBounds(),
                   juce::Rectangle<int> (c.x + 210, c.y + 32, 114, 20));
        EXPECT_TRUE (v.controls().button (Control::remove).isVisible()
                     && v.controls().slider (Control::centering).isVisible());
    }

    // Without a selected note there is nothing to float beside: the panel becomes empty and its
    // controls are hidden, not just dimmed.
    v.viewState().selection().setPrimary (-1);
    v.layoutPanel();
    EXPECT_TRUE (v.viewState().panel().isEmpty());
    EXPECT_FALSE (v.controls().button (Control::autoNotes).isVisible()
                  || v.controls().slider (Control::fine).isVisible()
                  || v.controls().slider (Control::centering).isVisible());
}

//==============================================================================
namespace
{
// A view of a processor that a host drives, for the tick and the transport.
struct TickTest : ::testing::Test
{
    TickTest() { view.setBounds (0, 0, 620, 250); }

    // Saves the tests from passing the host. The name is qualified because this member hides the
    // free function it calls.
    void playAt (int64_t sample) { olvanto::test::playAt (host, sample); }

    // Owns the processor that the view refers to, so it has to be built before the view and
    // outlive it.
    Host host { mapRate, 512 };
    TuneDisplay view { host.processor() };
};
} // namespace

TEST_F (TickTest, FollowsThePlayPosition)
{
    // Read once, so the times in the table count back from one moment. The cases lie seconds
    // apart, and the few milliseconds until the tick reads the clock itself do not change a
    // result.
    const uint32_t now = juce::Time::getMillisecondCounter();
    // The view starts at 10 s and spans 8 s, so its page turns at 10 + 0.985 * 8 = 17.88 s: 17.9
    // is past that and 17.84 is not. A turned page puts the play position 6 % in, or 0.48 s, which
    // gives 17.9 - 0.48 = 17.42 and 9.9 - 0.48 = 9.42.
    struct Case
    {
        const char* name;
        bool follow;
        double position;    // seconds; negative: none
        double lastSeen;    // seconds at the previous tick; negative: none
        uint32_t sinceUser; // ms since the last press, drag or wheel move
        double wantStart;
        bool wantFollow;
    } cases[] = {
        { "inside the view", true, 12.0, -1, 9000, 10.0, true },
        { "past 98.5 % of it: the page turns", true, 17.9, -1, 9000, 17.42, true },
        { "at 98 % of it", true, 17.84, -1, 9000, 10.0, true },
        { "behind it: back to it", true, 9.9, -1, 9000, 9.42, true },
        { "less than 50 ms behind it", true, 9.96, -1, 9000, 10.0, true },
        { "no position", true, -1, -1, 9000, 10.0, true },
        { "a position that did not move", true, 30.0, 30.0, 9000, 10.0, true },
        { "not following, the user left 5 s ago", false, 30.0, -1, 5000, 10.0, true },
        { "not following, the user left 1 s ago", false, 30.0, -1, 1000, 10.0, false },
        { "not following, no position", false, -1, -1, 9000, 10.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cases share a view, so following, the start and the time of the last touch are all
        // set again before each tick.
        view.viewState().setFollow (c.follow);
        view.viewState().viewport().setStart (10.0);
        view.viewState().touched (now - c.sinceUser);
        // The tick before saw the play position there (with the mouse down, so the view stayed).
        view.viewState().followPlayPosition (c.lastSeen < 0 ? -1 : (int64_t) (c.lastSeen * mapRate), mapRate, true,
                                             now);
        playAt (c.position < 0 ? -1 : (int64_t) (c.position * mapRate));
        // After 5 s without a touch this tick turns following on again but does not yet move the
        // view, so the start is still 10 with the play position at 30 s. A position that has not
        // moved since the last tick does not pull the view along either.
        view.timerCallback();
        EXPECT_NEAR (view.viewState().viewport().start(), c.wantStart, 1e-4); // positions are whole samples
        EXPECT_EQ (view.viewState().follows(), c.wantFollow);
        // The tick has to store the position it saw, also when there was none, because the next
        // tick compares with it to tell whether playback moved.
        EXPECT_EQ (view.viewState().lastPlayPosition(), host.processor().noteMap().enginePosition());
    }
}

TEST_F (TickTest, KeepsAMovingPlayPositionInView)
{
    // Forward through a minute in steps of a third of a second, then a jump back to the song's start.
    std::vector<double> path;
    // Steps this small against a span of 8 s cross the page limit many times in the minute, each
    // time from a start that the view chose itself.
    for (double t = 0.0; t < 60.0; t += 1.0 / 3.0)
        path.push_back (t);
    path.push_back (2.0);
    for (const double t : path)
    {
        playAt ((int64_t) (t * mapRate));
        view.timerCallback();
        // The two bounds are those of a page turn: up to 50 ms before the start is tolerated, and
        // beyond 98.5 % of the span the page must already have turned in this same tick.
        EXPECT_GE (t, view.viewState().viewport().start() - 0.05) << t;
        EXPECT_LE (t, view.viewState().viewport().start() + 0.985 * view.viewState().viewport().span()) << t;
    }
    // The jump back lands far before the view, so the page is set anew with 2 s at 6 % of it, and
    // the start becomes 1.52 s.
    EXPECT_NEAR (view.viewState().viewport().start(), 2.0 - 0.48, 1e-4);
}

TEST_F (TickTest, PlayStartsAtTheCursorOrTheViewAndStops)
{
    // Recorded first so that there is something to play from each start in the table. The latest
    // run goes from 3 s to about 4.3 s, well within it.
    host.runMono (std::vector<float> ((size_t) (8 * mapRate)), 512, true); // eight seconds captured
    auto& proc = host.processor();
    struct Case
    {
        // A cursor of -1 means there is none, and playback then starts at the left edge of the
        // view. An edge before the song, such as -2, is raised to 0.
        double cursor, viewStart, from;
    } cases[] = { { 3.0, 0.0, 3.0 }, { -1.0, 1.0, 1.0 }, { -1.0, -2.0, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.cursor) + " " + juce::String (c.viewStart));
        view.viewState().setCursor (c.cursor);
        view.viewState().viewport().setStart (c.viewStart);
        // Switched off first, so that finding it on after the click shows that PLAY did it.
        view.viewState().setFollow (false);
        // The handler is called directly, as no real click reaches a component without a window.
        view.controls().button (Control::play).onClick();
        EXPECT_TRUE (view.viewState().follows());
        view.timerCallback();
        EXPECT_EQ (view.controls().button (Control::play).getButtonText(), "STOP");

        // 1.5 s later playback is about 1.3 s past its start: its preroll (0.3 s and one latency)
        // renders six blocks' worth per block, in the first 0.2 s.
        host.idle ((int) (1.5 * mapRate), 512);
        const double at = (double) proc.noteMap().enginePosition() / mapRate - c.from;
        // The position must have advanced by less than the 1.5 s that went through the host, since
        // the preroll takes up part of that time. The range leaves room for the latency and for
        // whole blocks.
        EXPECT_GT (at, 1.2);
        EXPECT_LT (at, 1.45);

        // The same button stops playback. Each case has to end stopped, or the next case's first
        // click would stop instead of start.
        view.controls().button (Control::play).onClick();
        // Another block runs before the check, so the audio side has had its turn after the stop.
        host.idle (512, 512);
        EXPECT_FALSE (proc.playback().isPlaying());
        view.timerCallback();
        EXPECT_EQ (view.controls().button (Control::play).getButtonText(), "PLAY");
        EXPECT_FALSE (view.controls().button (Control::play).getToggleState());
    }
}

TEST_F (ViewTest, UndoRedoAndSoundButtons)
{
    proc.noteMap().replaceMap (threeNotes());
    HostListener listener;
    // The processor keeps only a pointer to this local listener, so it has to be removed again
    // before the test returns.
    proc.addListener (&listener);
    view.viewState().selection().setPrimary (idOf (proc, A));
    view.syncSel();
    // Installing a map with replaceMap() is no edit, so there is nothing to undo yet.
    EXPECT_TRUE (dimmed (view.controls().button (Control::undo)));
    EXPECT_TRUE (dimmed (view.controls().button (Control::redo)));

    view.controls().button (Control::ignoreNotes).onClick();
    // UNDO and REDO are brought up to date by the tick, which is why one follows each change
    // before they are looked at.
    view.timerCallback();
    EXPECT_TRUE (lit (view.controls().button (Control::undo)));
    EXPECT_TRUE (dimmed (view.controls().button (Control::redo)));
    EXPECT_TRUE (view.controls().button (Control::ignoreNotes).getToggleState());

    // Cleared so that the IGNORE edit above is not counted, only what undo and redo report.
    listener.stateChanges = 0;
    view.controls().button (Control::undo).onClick();
    EXPECT_EQ (proc.noteMap().notes()[0].state, TuneNote::automatic);
    EXPECT_FALSE (view.controls().button (Control::ignoreNotes).getToggleState()); // synced
    EXPECT_EQ (listener.stateChanges, 1); // the host marks the project as changed
    view.timerCallback();
    EXPECT_TRUE (dimmed (view.controls().button (Control::undo)));
    EXPECT_TRUE (lit (view.controls().button (Control::redo)));

    view.controls().button (Control::redo).onClick();
    EXPECT_EQ (proc.noteMap().notes()[0].state, TuneNote::ignored);
    // One from the undo and one more from the redo.
    EXPECT_EQ (listener.stateChanges, 2);
    proc.removeListener (&listener);

    // SOUND: on by default; switched off, the processor stops previews and a new view remembers it.
    EXPECT_TRUE (view.controls().button (Control::sound).getToggleState());
    EXPECT_TRUE (proc.preview().enabled());
    auto& sound = view.controls().button (Control::sound);
    sound.setToggleState (false, juce::dontSendNotification); // what a click does first
    sound.onClick();
    EXPECT_FALSE (proc.preview().enabled());
    // A second view takes the setting from the processor's state. Building it must not switch the
    // previews back on, which the last line checks.
    TuneDisplay reopened (proc);
    EXPECT_FALSE (reopened.controls().button (Control::sound).getToggleState());
    EXPECT_FALSE (proc.preview().enabled());
}

//==============================================================================
TEST_F (ViewTest, CommandsEditTheMapWithOneUndoEntryEach)
{
    using Change = std::function<void (Map&)>;
    struct Case
    {
        const char* name;
        Change setup; // the map before, from the three notes
        int64_t selKey;
        // Empty for a single note. A group lists its primary note as well.
        std::vector<int64_t> selKeys;
        double cursor;
        std::function<void (TuneDisplay&)> command;
        Change expected; // the map after, from the map before; none: unchanged
        // In this table an edit to one note's settings has kind 0 and carries that note's id.
        // Group edits, cuts, joins and deletions have kind 1, with the key given literally: -77
        // for a group edit and 0 for the others.
        int entryKind;   // -1: nothing recorded
        int64_t entryKey;
        // Named by start and looked up after the command, so it can be a note that the command
        // made, like the second part of a cut.
        int64_t wantKey; // selKey afterwards
    };
    // Leaves both targets as they are: the manual target stays in the note, though its state no
    // longer uses it.
    const auto automatic = [] (TuneNote& n) {
        n.state = TuneNote::automatic;
        n.fine = 0.0f;
        n.vibrato = 1.0f;
        n.centering = 1.0f;
    };
    const auto splitB = [] (Map& m) {
        // Copied before the first part is shortened, so the second part keeps the old end of
        // 144000.
        auto second = m[1];
        second.start = 97500;
        second.split = 1;
        second.state = TuneNote::automatic;
        second.fine = 0.0f;
        second.vibrato = 1.0f; // centering and targets stay those of the note it came from
        m[1].end = 97500;
        // Placed straight after the first part, because maps are compared in order.
        m.insert (m.begin() + 2, second);
    };
    const auto auto_ = [] (TuneDisplay& v) { v.controls().button (Control::autoNotes).onClick(); };
    const auto ignore = [] (TuneDisplay& v) { v.controls().button (Control::ignoreNotes).onClick(); };
    const auto split = [] (TuneDisplay& v) { v.controls().button (Control::split).onClick(); };
    const auto join = [] (TuneDisplay& v) { v.controls().button (Control::join).onClick(); };
    const auto remove = [] (TuneDisplay& v) { v.controls().button (Control::remove).onClick(); };
    const auto clear = [] (TuneDisplay& v) { v.controls().button (Control::clearMap).onClick(); };
    const auto fine = [] (double x) {
        // Sent synchronously, so the edit is in the map when setValue() returns. The value is
        // captured by copy, since it outlives the call that made this command.
        return [x] (TuneDisplay& v) { v.controls().slider (Control::fine).setValue (x, juce::sendNotificationSync); };
    };
    // An empty function tests as false, and the loop then skips the step. As a setup it means the
    // plain three notes, as an expectation an unchanged map.
    const auto none = Change {};

    const Case cases[] = {
        { "AUTO resets an edited note", none, B, {}, -1, auto_, [&] (Map& m) { automatic (m[1]); }, 0, B, B },
        { "AUTO on an automatic note changes nothing and records nothing", none, A, {}, -1, auto_, none, -1, 0, A },
        { "AUTO on a group",
          none,
          B,
          { B, C },
          -1,
          auto_,
          [&] (Map& m) {
              // The group holds a manual and an ignored note, and both end up automatic under one
              // undo entry.
              automatic (m[1]);
              automatic (m[2]);
          },
          1,
          -77,
          B },
        { "AUTO without a selection", none, -1, {}, -1, auto_, none, -1, 0, -1 },
        { "IGNORE an automatic note",
          none,
          A,
          {},
          -1,
          ignore,
          [] (Map& m) { m[0].state = TuneNote::ignored; },
          0,
          A,
          A },
        { "IGNORE swaps a mixed group",
          none,
          A,
          { A, C },
          -1,
          ignore,
          [] (Map& m) {
              // Each note of the group is toggled by its own state, not set to that of the primary
              // note: A goes from automatic to ignored while C comes back from ignored.
              m[0].state = TuneNote::ignored;
              m[2].state = TuneNote::automatic;
          },
          1,
          -77,
          A },
        { "Fine", none, B, {}, -1, fine (-12), [] (Map& m) { m[1].fine = -12.0f; }, 0, B, B },
        { "Fine without a selection", none, -1, {}, -1, fine (9), none, -1, 0, -1 },
        { "Vibrato",
          none,
          A,
          {},
          -1,
          [] (TuneDisplay& v) { v.controls().slider (Control::vibrato).setValue (40, juce::sendNotificationSync); },
          [] (Map& m) { m[0].vibrato = 0.4f; },
          0,
          A,
          A },
        { "Centering on a group",
          none,
          A,
          { A, B },
          -1,
          [] (TuneDisplay& v) { v.controls().slider (Control::centering).setValue (30, juce::sendNotificationSync); },
          [] (Map& m) {
              // The slider is in percent and the note holds a fraction, so 30 becomes 0.3. B was
              // at 0.8, so the group takes the new value rather than a shift by the same amount.
              m[0].centering = 0.3f;
              m[1].centering = 0.3f;
          },
          1,
          -77,
          A },
        { "SPLIT exactly 30 ms into the note", none, B, {}, 97500.0 / mapRate, split, splitB, 1, 0, 97500 },
        { "SPLIT 29 ms into the note", none, B, {}, 97452.0 / mapRate, split, none, -1, 0, B },
        // 97440 / 48000 * 48000 is 97439.99999999999 in doubles: the cursor names sample 97440.
        { "SPLIT exactly 30 ms in, where the cursor's time is inexact",
          [] (Map& m) { m[1].start = 96000; },
          96000,
          {},
          97440.0 / mapRate,
          split,
          [] (Map& m) {
              auto second = m[1];
              // Rounding the cursor gives 97440, which is 1440 samples after 96000 and just
              // enough. Cutting the fraction off would give 97439, one sample short of 30 ms, and
              // the cut would be refused.
              second.start = 97440;
              second.split = 1;
              second.state = TuneNote::automatic;
              second.fine = 0.0f;
              second.vibrato = 1.0f;
              m[1].end = 97440;
              m.insert (m.begin() + 2, second);
          },
          1,
          0,
          97440 },
        { "SPLIT without a cursor", none, B, {}, -1, split, none, -1, 0, B },
        { "JOIN undoes a split", splitB, 97500, {}, -1, join, [] (Map& m) { m = threeNotes(); }, 1, 0, B },
        { "JOIN of a note that was not split", none, B, {}, -1, join, none, -1, 0, B },
        // JOIN puts a cut back together: a split-off note that no note ends at has nothing to join.
        { "JOIN across silence",
          [] (Map& m) {
              // The first note ends at 48000 and the second starts at 96000. The split mark alone
              // is not enough: a note has to end exactly where the marked one starts.
              m = { mapNote (0, 48000, 6000.0f), mapNote (96000, 144000, 6200.0f) };
              m[1].split = 1;
          },
          96000,
          {},
          -1,
          join,
          none,
          -1,
          0,
          96000 },
        { "JOIN inside a long note it was not cut from",
          [] (Map& m) {
              // The long note covers 96000 but ends at 240000, so overlapping the marked note does
              // not make it the other half of a cut.
              m = { mapNote (48000, 240000, 6000.0f), mapNote (96000, 144000, 6200.0f) };
              m[0].state = TuneNote::manual;
              m[0].manualTarget = 6000.0f;
              m[1].split = 1;
          },
          96000,
          {},
          -1,
          join,
          none,
          -1,
          0,
          96000 },
        { "JOIN finds the note it was cut from behind an overlapping one",
          [] (Map& m) {
              // The first note ends at 96000, where the third starts. The second lies between them
              // in the map but ends at 200000, so taking the direct neighbour would join the wrong
              // pair.
              m = { mapNote (48000, 96000, 6000.0f), mapNote (60000, 200000, 6400.0f),
                    mapNote (96000, 144000, 6000.0f) };
              m[2].split = 1;
          },
          96000,
          {},
          -1,
          join,
          [] (Map& m) {
              // The joined note takes the end of the part that goes, and keeps its own start and
              // settings.
              m[0].end = 144000;
              m.erase (m.begin() + 2);
          },
          1,
          0,
          48000 },
        { "DELETE a group", none, C, { A, C }, -1, remove, [] (Map& m) { m = { m[1] }; }, 1, 0, -1 },
        { "DELETE one note", none, B, {}, -1, remove, [] (Map& m) { m.erase (m.begin() + 1); }, 1, 0, -1 },
        { "DELETE without a selection", none, -1, {}, -1, remove, none, -1, 0, -1 },
        { "CLEAR MAP", none, A, { A, B }, -1, clear, [] (Map& m) { m.clear(); }, 1, 0, -1 },
        { "CLEAR MAP of an empty map", [] (Map& m) { m.clear(); }, -1, {}, -1, clear, none, -1, 0, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new processor for each case, so the undo history starts empty and its size shows what
        // this one command recorded.
        ClockedProcessor p;
        TuneDisplay v (p);
        v.setBounds (0, 0, 620, 250);
        auto before = threeNotes();
        if (c.setup)
            c.setup (before);
        // Has to come before the selection, which is given as ids that exist only once the notes
        // are in the map.
        p.noteMap().replaceMap (before);
        v.viewState().selection().set (idOf (p, c.selKey), idsOf (p, c.selKeys));
        v.viewState().setCursor (c.cursor);
        v.syncSel();
        // Looked up before the command runs, so that the entry is compared with the id the note
        // had when it was edited.
        const int64_t entryKey = c.entryKind == 0 ? idOf (p, c.entryKey) : c.entryKey;

        c.command (v);

        auto after = before;
        if (c.expected)
            c.expected (after);
        expectSameMap (p.noteMap().notes(), after);
        EXPECT_EQ (v.viewState().selection().primary(), idOf (p, c.wantKey));
        // When a command leaves no primary note, no group may stay behind either.
        if (c.wantKey < 0)
        {
            EXPECT_TRUE (v.viewState().selection().group().empty());
        }
        if (c.entryKind < 0)
        {
            EXPECT_TRUE (vnk::ProcessorProbe::undoStack (p).empty());
            // With nothing recorded there is no entry to inspect and nothing to undo.
            continue;
        }
        // Stops the test here if it fails, as back() needs an entry. A single entry also means
        // that the one undo below has to take back a whole group edit.
        ASSERT_EQ (vnk::ProcessorProbe::undoStack (p).size(), 1u);
        EXPECT_EQ (vnk::ProcessorProbe::undoStack (p).back().kind, c.entryKind);
        EXPECT_EQ (vnk::ProcessorProbe::undoStack (p).back().noteKey, entryKey);
        v.commands().undo();
        expectSameMap (p.noteMap().notes(), before);
        v.commands().redo();
        expectSameMap (p.noteMap().notes(), after);
    }
}

// Notes may share a start: a long manual note A overlapped by a manual note B, A cut where B starts.
// Every edit, undo and redo finds each note by its identity, so B is never taken for the new part.
TEST_F (ViewTest, NotesSharingAStartStayApart)
{
    auto a = mapNote (48000, 240000, 6000.0f);
    a.state = TuneNote::manual;
    a.manualTarget = 6000.0f;
    auto b = mapNote (96000, 192000, 6400.0f);
    b.state = TuneNote::manual;
    b.manualTarget = 6400.0f;
    proc.noteMap().replaceMap ({ a, b });
    // Taken while B is still the only note that starts at 96000. After the cut a lookup by start
    // could find either of two notes.
    const auto bId = proc.noteMap().noteIdAt (96000);

    auto& selection = view.viewState().selection();
    selection.select (proc.noteMap().noteIdAt (48000));
    // 2.0 s is sample 96000, exactly B's start. The cut leaves A from 48000 to 96000 and a new
    // part from 96000 to 240000 beside B, which ends at 192000.
    view.viewState().setCursor (2.0);
    view.syncSel();
    ASSERT_TRUE (view.commands().splitAtCursor());
    const auto split = proc.noteMap().notes();
    ASSERT_EQ (split.size(), 3u);
    EXPECT_NE (selection.primary(), bId); // the new part is selected, not B
    TuneNote part;
    // Found by id, with the end telling the two apart: 240000 belongs to the new part, 192000 to
    // B.
    ASSERT_TRUE (proc.noteMap().noteById (selection.primary(), part));
    EXPECT_EQ (part.start, 96000);
    EXPECT_EQ (part.end, 240000);

    // Checks content as well as id, so B fails this test if an edit meant for the new part changed
    // it.
    const auto hasB = [&] {
        TuneNote n;
        return proc.noteMap().noteById (bId, n) && n.start == 96000 && n.end == 192000 && n.manualTarget == 6400.0f;
    };
    // The second history entry, after the cut. The two undos below take back first this deletion
    // and then the cut.
    view.controls().button (Control::remove).onClick(); // DELETE of the new part
    EXPECT_EQ (proc.noteMap().notes().size(), 2u);
    EXPECT_TRUE (hasB());
    view.commands().undo(); // the new part is back, B stays
    expectSameMap (proc.noteMap().notes(), split);
    view.commands().undo(); // before the cut
    EXPECT_EQ (proc.noteMap().notes().size(), 2u);
    EXPECT_TRUE (hasB());
    view.commands().redo(); // the cut again: three notes, B among them
    expectSameMap (proc.noteMap().notes(), split);
    EXPECT_TRUE (hasB());
}

// The engine starts an edited note elsewhere when the singer comes in later: the selection and the
// history follow the note, so AUTO acts on it and UNDO takes the edit back.
TEST_F (ViewTest, TheSelectionAndTheHistoryFollowANoteTheEngineMoved)
{
    proc.noteMap().replaceMap ({ mapNote (23280, 60000, 6010.0f) });
    const auto id = proc.noteMap().noteIdAt (23280);
    view.viewState().selection().select (id);
    view.syncSel();
    view.controls().slider (Control::fine).setValue (12.0, juce::sendNotificationSync);

    // The notes read back carry their ids, and installing them again keeps those. This is what
    // lets the selection outlast a change of start.
    auto moved = proc.noteMap().notes(); // as a later pass moves it, keeping the note
    moved[0].start = 30464;
    proc.noteMap().replaceMap (moved);
    view.syncSel();
    EXPECT_EQ (view.viewState().selection().primary(), id);
    EXPECT_TRUE (lit (view.controls().button (Control::autoNotes)));

    proc.now += 1000; // a separate edit, not part of the slider's burst
    view.controls().button (Control::autoNotes).onClick();
    EXPECT_EQ (proc.noteMap().notes()[0].fine, 0.0f);
    EXPECT_EQ (view.viewState().selection().primary(), id);
    ASSERT_TRUE (proc.noteMap().canUndo());
    view.commands().undo();
    EXPECT_EQ (proc.noteMap().notes()[0].fine, 12.0f);
    // Undo takes back the edit alone. The start that the later pass gave the note stays at 30464
    // and does not return to 23280.
    EXPECT_EQ (proc.noteMap().notes()[0].start, 30464);
    view.commands().undo();
    EXPECT_EQ (proc.noteMap().notes()[0].fine, 0.0f);
    // Two edits and two undos: moving the note through replaceMap() left no entry of its own.
    EXPECT_FALSE (proc.noteMap().canUndo());
}

TEST_F (ViewTest, ASliderDragIsOneUndoEntry)
{
    struct Case
    {
        const char* name;
        std::vector<int64_t> keys;
        uint32_t gapMs;
        size_t entries;
    } cases[] = { { "one note, moves 50 ms apart", { A }, 50, 1 },
                  { "one note, moves 700 ms apart", { A }, 700, 5 },
                  { "a group, moves 50 ms apart", { A, B }, 50, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClockedProcessor p;
        TuneDisplay v (p);
        const auto before = threeNotes();
        p.noteMap().replaceMap (before);
        const auto ids = idsOf (p, c.keys);
        // A single note is selected as the primary with an empty group, since a group brings group
        // editing with it.
        v.viewState().selection().set (ids.front(), ids.size() > 1 ? ids : std::vector<int64_t> {});
        v.syncSel();
        for (int value = 1; value <= 5; ++value)
        {
            // The clock moves before each value, so the gap lies between neighbouring moves. At 50
            // ms they merge into one entry; at 700 ms each of the five stands alone.
            p.now += c.gapMs;
            v.controls().slider (Control::fine).setValue (value * 4, juce::sendNotificationSync);
        }
        // The last of the values 4, 8, 12, 16 and 20.
        EXPECT_EQ (p.noteMap().notes()[0].fine, 20.0f);
        EXPECT_EQ (vnk::ProcessorProbe::undoStack (p).size(), c.entries);
        // The slider kept its place: no sync while dragging.
        EXPECT_EQ (v.controls().slider (Control::fine).getValue(), 20.0);
        // Undoing as many times as there are entries has to lead back to the start, whether one
        // entry covers the whole drag or five cover a move each.
        for (size_t i = 0; i < c.entries; ++i)
            v.commands().undo();
        expectSameMap (p.noteMap().notes(), before);
    }
}

TEST (MapViewText, LaneNamesAndTimeLabels)
{
    struct Lane
    {
        // The octave is the number divided by 12, less one: 60 gives 5 - 1 = 4, and 127 gives 10 -
        // 1 = 9 with 7 semitones left, a G. Numbers below 12 fall into octave -1.
        int midi;
        const char* name;
    } lanes[] = { { 60, "C4" }, { 69, "A4" }, { 61, "C#4" }, { 12, "C0" }, { 11, "B-1" }, { 0, "C-1" }, { 127, "G9" } };
    for (const auto& l : lanes)
        EXPECT_EQ (vnk::MapPainter::laneName (l.midi), l.name) << l.midi;

    struct Label
    {
        // Tenths appear only where the step is below a second and the time is not whole, so 2.0 at
        // a step of 0.5 reads "0:02". At a step of 1 the fraction is dropped, not rounded: 1.5
        // reads "0:01".
        double t, step;
        const char* text;
    } labels[] = { { 0.0, 1.0, "0:00" },   { 65.0, 5.0, "1:05" }, { 600.0, 10.0, "10:00" },
                   { 1.5, 0.5, "0:01.5" }, { 2.0, 0.5, "0:02" },  { 1.5, 1.0, "0:01" } };
    for (const auto& l : labels)
        EXPECT_EQ (vnk::MapPainter::timeLabel (l.t, l.step), l.text) << l.t;
}

//==============================================================================
namespace
{
// Three notes at 1, 2 and 5 s; the sung curve flat at 6000 cents up to 4 s and at `sungAfter` from
// there, the tuned one at 6040 all along (so both show); the
// note at 2 s is `length` samples long at `pitch`, optionally moved by hand 300 cents up. Painted whole.
struct Picture
{
    Picture (float pitch, int64_t length, bool edited, float sungAfter, bool bypassed)
    {
        auto n = mapNote ((int64_t) (2.0 * mapRate), (int64_t) (2.0 * mapRate) + length, pitch);
        if (edited)
        {
            n.state = TuneNote::manual;
            n.manualTarget = pitch + 300.0f;
        }
        proc.noteMap().replaceMap ({ mapNote (48000, 72000, 6000.0f), n, mapNote (240000, 264000, 6000.0f) });
        // The curves have 100 points per second, so 800 points cover 8 s and index 400 below is
        // the point at 4 s.
        std::vector<int16_t> sung (800, 6000), tuned (800, 6040);
        std::fill (sung.begin() + 400, sung.end(), (int16_t) sungAfter);
        proc.noteMap().replaceCurves (sung, tuned);
        setParameter (proc, vnk::params::bypass.id, bypassed ? 1.0f : 0.0f);
        view.setBounds (0, 0, 620, 250);
        // Painted last, when map, curves, bypass and size are all in place. The first paint also
        // centres the pitch, so the coordinates below match the image only because they are read
        // after it.
        image = paintWhole (view);
    }

    int x (double seconds) const { return juce::roundToInt (view.viewState().viewport().xOfTime (seconds)); }
    int y (float cents) const { return juce::roundToInt (view.viewState().viewport().yOfPitch (cents)); }

    // Pixels of `area` in one of the map's colours.
    int count (bool (*kind) (juce::Colour), juce::Rectangle<int> area) const
    {
        int n = 0;
        for (int py = area.getY(); py < area.getBottom(); ++py)
            for (int px = area.getX(); px < area.getRight(); ++px)
                n += kind (image.getPixelAt (px, py)) ? 1 : 0;
        return n;
    }
    // The tests for colour compare channels instead of exact values, because anti-aliasing and
    // blending shade the pixels. Here green has to exceed red, while bar() needs red above green,
    // so no pixel counts as both.
    static bool sung (juce::Colour c)
    {
        return c.getBlue() > 150 && c.getBlue() > c.getRed() + 60 && c.getGreen() > c.getRed();
    }
    static bool tuned (juce::Colour c) { return c.getRed() > 150 && c.getBlue() > 200 && c.getGreen() < 150; }
    static bool preview (juce::Colour c) { return c.getRed() > 190 && c.getGreen() > 135 && c.getBlue() > 235; }
    static bool bar (juce::Colour c) { return c.getBlue() > c.getRed() && c.getRed() > c.getGreen() + 15; }

    TuneProcessor proc;
    TuneDisplay view { proc };
    juce::Image image;
};
} // namespace

TEST (MapViewPicture, WhatTheMapShows)
{
    // Bypassed, the tuned curve and the edited note's preview are gone; the sung curve stays. The
    // tuned curve always leaves the edited note to its preview.
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "correcting");
        Picture p (6000.0f, 24000, true, 6000.0f, bypassed);
        // Lies before the first note at 1 s, where nothing covers the curves, and is tall enough
        // to take in the sung curve at 6000 as well as the tuned one at 6040.
        const juce::Rectangle<int> open (p.x (0.2), p.y (6040.0f) - 5, p.x (0.9) - p.x (0.2), 10);
        // The note runs from 2.0 to 2.5 s. The area stays 50 ms inside both ends, so the outline
        // and the curves beside the note are not counted.
        const auto inNote = [&] (float cents) {
            return juce::Rectangle<int> (p.x (2.05), p.y (cents) - 3, p.x (2.45) - p.x (2.05), 7);
        };
        EXPECT_EQ (p.count (Picture::tuned, open) > 0, ! bypassed);
        EXPECT_GT (p.count (Picture::sung, open), 0);
        EXPECT_EQ (p.count (Picture::preview, inNote (6300.0f)) > 0, ! bypassed);
        EXPECT_EQ (p.count (Picture::tuned, inNote (6040.0f)), 0);
    }

    // A note one sample long is still a bar 4 px wide.
    Picture shortNote (6300.0f, 1, false, 6000.0f, false);
    const int x = shortNote.x (2.0), y = shortNote.y (6300.0f);
    // All six pixels of a 2 x 3 area inside the bar must have its colour, and none from 6 px on,
    // so the minimum width does not grow into a longer bar.
    EXPECT_EQ (shortNote.count (Picture::bar, { x + 1, y - 1, 2, 3 }), 6);
    EXPECT_EQ (shortNote.count (Picture::bar, { x + 6, y - 1, 4, 3 }), 0);

    // The sung curve joins a step of 200 cents and breaks at one of 300.
    for (const float step : { 200.0f, 300.0f })
    {
        SCOPED_TRACE (step);
        Picture p (6000.0f, 24000, false, 6000.0f + step, true);
        // Looks halfway up the step, at 6100 or 6150 cents, just before 4 s. Neither level of the
        // curve passes there, so sung pixels appear only if a line joins the two points.
        const juce::Rectangle<int> jump (p.x (4.0) - 2, p.y (6000.0f + step / 2.0f) - 2, 3, 5);
        // 250 merely separates the two tested steps; the limit itself lies somewhere between 200
        // and 300.
        EXPECT_EQ (p.count (Picture::sung, jump) > 0, step < 250.0f);
    }
}
