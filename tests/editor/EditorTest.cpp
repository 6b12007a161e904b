// The knob panel: its grid from the item list, its attachments, its header and its meter.
#include "editor/Editor.h"
#include "processor/TuneProcessor.h"
#include "shell/TuneWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using R = juce::Rectangle<int>;

namespace params = vnk::params;
// Knob items of the layout cases.
const juce::String amount = params::amount.id, vib = params::vibrato.id, max = params::maxShift.id;
// A leading "=" asks for a combo box and a bare id for a knob; "!" puts the parameter on the power
// button, which takes no cell of the grid.
const juce::String key = "=" + juce::String (params::key.id);
// The layout needs six cells, not six different parameters, so ids may repeat. control() would
// find the first of them.
const juce::StringArray sixKnobs { amount, vib, max, amount, vib, max };
using Region = vnk::PanelRegion;

// A panel on a fresh processor, with a meter value the test sets.
struct Panel
{
    explicit Panel (juce::StringArray items = TuneWindow::panelItems(),
                    std::vector<vnk::PanelRegion> regions = TuneWindow::panelRegions())
    {
        // The meter reads `value` through this Panel, so a test sets `value`, calls
        // timerCallback() and then looks at the result. The lambdas hold `this`, so a Panel must
        // stay where it was built.
        editor = std::make_unique<vnk::Editor> (
            proc, proc.parameterTree(), std::move (items), std::move (regions), "Tune", "Shift",
            [this] { return value; }, 100.0f, [this] { return juce::String (value) + " ct"; });
        editor->setVisible (true);
    }

    // Scale 1 makes image pixels equal to editor coordinates, so tests can look up pixels at
    // positions taken from getMeterBounds().
    juce::Image paint() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    vnk::Editor::Control& control (const char* id)
    {
        for (auto* c : editor->controls)
            if (c->paramId == id)
                return *c;
        // Throwing fails the test at once, where a null control would be dereferenced by the
        // caller.
        throw std::runtime_error ("no control");
    }

    // The pointer is not checked, so the id must be that of an existing parameter.
    juce::RangedAudioParameter& param (const char* id) { return *proc.parameterTree().getParameter (id); }

    // Takes the value in the parameter's own units and notifies as a host would, so attached
    // controls hear of it.
    void setPlain (const char* id, float plain) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (plain)); }

    // Declared before the editor, and so destroyed after it: the editor is built on references to
    // the processor and its parameters.
    TuneProcessor proc;
    float value = 0.0f;
    std::unique_ptr<vnk::Editor> editor;
};
} // namespace

TEST (EditorLayout, PluginItemsGiveTheSixColumnPanel)
{
    Panel p;
    auto& e = *p.editor;
    EXPECT_EQ (e.getColumns(), 6);
    // Six columns of 104 px with 190 px to their left and 70 px to their right make 190 + 624 + 70
    // = 884. Four rows of 126 px below a 48 px header, with 8 px under them, make 48 + 504 + 8 =
    // 560.
    EXPECT_EQ (e.getBounds(), R (0, 0, 884, 560));
    // The meter stands 24 px right of the grid's end at 814, and its foot at 534 is 26 px above
    // the panel's bottom edge.
    EXPECT_EQ (e.getMeterBounds(), R (838, 66, 22, 468));
    ASSERT_NE (e.getPowerButton(), nullptr);
    EXPECT_EQ (e.getPowerButton()->getBounds(), R (708, 11, 98, 24));
    EXPECT_EQ (e.getPowerButton()->getButtonText(), "BYPASS");

    // The map view's region across the first two rows, then the third row of controls in item order,
    // and the fourth under its knobs.
    EXPECT_EQ (e.regionOf (TuneWindow::Regions::map), R (190, 48, 624, 252));
    const char* ids[] = { params::key.id,      params::scale.id,       params::amount.id, params::vibrato.id,
                          params::maxShift.id, params::keepOutside.id, params::speed.id,  params::transpose.id,
                          params::formant.id,  params::mix.id };
    ASSERT_EQ (e.controls.size(), 10);
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (ids[i]);
        const auto& c = *e.controls[i];
        EXPECT_EQ (c.paramId, ids[i]);
        // x and y count from the grid's corner at (190, 48), not from the panel's. Items 6 to 9
        // sit in columns 2 to 5, so item 6 (Speed) has x = 208, right under item 2 (Amount). The
        // first two cells of the fourth row hold no control.
        EXPECT_EQ (c.x, i < 6 ? i * 104 : (i - 4) * 104);
        EXPECT_EQ (c.y, i < 6 ? 252 : 378);
        // Key, Scale and Keep Outside are the choices; the other seven are knobs.
        const bool combo = i < 2 || i == 5;
        EXPECT_EQ (c.combo != nullptr, combo);
        EXPECT_EQ (c.slider != nullptr, ! combo);
    }

    // Key's cell starts at (190, 300), which is the grid's corner plus two rows. The box is inset
    // 6 px on both sides, 104 - 12 = 92, and starts 5 px below its label, which ends at 352.
    EXPECT_EQ (p.control (params::key.id).combo->getBounds(), R (196, 357, 92, 26));
    EXPECT_EQ (p.control (params::key.id).label.getBounds(), R (190, 334, 104, 18));
    // Column 2 starts at 190 + 208 = 398. A knob's label is at the top of the cell, unlike a combo
    // box's, and the knob follows straight below its 18 px.
    EXPECT_EQ (p.control (params::amount.id).slider->getBounds(), R (398, 318, 104, 104));
    EXPECT_EQ (p.control (params::amount.id).label.getBounds(), R (398, 300, 104, 18));
    EXPECT_EQ (p.control (params::maxShift.id).label.getText(), "Max Shift");

    // The value boxes and combo texts take the panel's colours, not JUCE's defaults.
    for (auto* c : e.controls)
    {
        SCOPED_TRACE (c->paramId);
        juce::Component* owner = c->slider != nullptr ? (juce::Component*) c->slider.get() : c->combo.get();
        juce::Label* text = nullptr;
        // JUCE's sliders and combo boxes show their text in a Label child that has no public
        // accessor, so it is searched for among the children.
        for (auto* child : owner->getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                text = l;
        ASSERT_NE (text, nullptr);
        EXPECT_EQ (text->findColour (juce::Label::textColourId), vnk::kCream);
        if (c->slider != nullptr)
        {
            // Combo boxes are left out here: the outline colour is checked for the knobs' value
            // boxes alone.
            EXPECT_EQ (text->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
        }
    }
    EXPECT_EQ (p.control (params::keepOutside.id).combo->getNumItems(), 2);
    EXPECT_EQ (p.control (params::key.id).combo->getItemText (11), "B");
}

// The sizes follow from width = 190 + 104 * columns + 70 and height = 48 + 126 * rows + 8, the
// height being at least 220. One row would come to 182 and so gives 220; two rows give 308 and
// three give 434. Three columns give 572.
TEST (EditorLayout, ColumnsRowsAndSizeFollowTheItemsAndRegions)
{
    // Plain regions are given as column, row, columns, rows. In the case with { "r", 1, 0, 1, 1 }
    // the region lies at x = 190 + 104 = 294, the first knob takes column 0 and the second skips
    // to column 2, so lastX is 208. Header slots are laid from 700 leftwards: "a" takes 650 to
    // 700, then a gap of 10 and a width of 30 put "r" at 610. With widths 400 and 300, "r" would
    // span -10 to 290 and is cut to 190 to 290.
    struct Case
    {
        // lastX and lastY are pixel offsets from the grid's corner, and -1 means that the case has
        // no controls to check. An empty `region` means that "r" is expected nowhere.
        const char* what;
        juce::StringArray items;
        std::vector<vnk::PanelRegion> regions;
        int columns, width, height;
        int lastX, lastY; // grid cell of the last control
        R region;         // where region "r" lies
    } cases[] = {
        { "nothing countable", { "!" + juce::String (params::bypass.id) }, {}, 1, 364, 220, -1, -1, {} },
        { "one knob", { amount }, {}, 1, 364, 220, 0, 0, {} },
        { "seven knobs wrap after six", { amount, vib, max, amount, vib, max, amount }, {}, 6, 884, 308, 0, 126, {} },
        { "a region's cells count as columns and are passed over",
          { amount, vib },
          { { "r", 1, 0, 1, 1 } },
          3,
          572,
          220,
          208,
          0,
          { 294, 48, 104, 126 } },
        { "two rows kept free, then a partial row that counts whole",
          { max },
          { { "r", 0, 0, 6, 2 } },
          6,
          884,
          434,
          0,
          252,
          { 190, 48, 624, 252 } },
        { "controls flow around a region in the middle of a row",
          { amount, vib, max, amount },
          { { "r", 1, 0, 2, 1 } },
          6,
          884,
          220,
          520,
          0,
          { 294, 48, 208, 126 } },
        { "the lowest region decides the rows, and its reach the columns",
          {},
          { { "r", 4, 1, 1, 1 } },
          5,
          780,
          308,
          -1,
          -1,
          { 606, 174, 104, 126 } },
        { "a region wider than six columns is cut to the grid",
          { amount },
          { { "r", 0, 0, 9, 1 } },
          6,
          884,
          308,
          0,
          126,
          { 190, 48, 624, 126 } },
        { "a region off the grid keeps nothing", { amount }, { { "r", -3, 0, 2, 1 } }, 1, 364, 220, 0, 0, {} },
        { "an unnamed region is only left empty", { amount, vib }, { { {}, 0, 0, 1, 1 } }, 3, 572, 220, 208, 0, {} },
        // The room under combo boxes: 9 px under the box, as wide as the boxes it spans.
        { "the room under a box reserves no cell and counts no column",
          { key, amount },
          { Region::underBoxes ("r", 0, 0, 1) },
          2,
          468,
          220,
          104,
          0,
          { 196, 140, 92, 28 } },
        { "the room under boxes is cut to the grid",
          { key, key },
          { Region::underBoxes ("r", 1, 0, 3) },
          2,
          468,
          220,
          104,
          0,
          { 300, 140, 92, 28 } },
        { "the room under boxes of a row the panel lacks is nowhere",
          { key },
          { Region::underBoxes ("r", 0, 1, 1) },
          1,
          364,
          220,
          0,
          0,
          {} },
        // Header slots from the row's right end (700 px, 8 px short of the power button) leftwards.
        { "a header slot sits its gap left of the one before it",
          sixKnobs,
          { Region::headerSlot ("a", 50, 0), Region::headerSlot ("r", 30, 10) },
          6,
          884,
          220,
          520,
          0,
          { 610, 12, 30, 20 } },
        { "a header slot past the row's left end is cut",
          sixKnobs,
          { Region::headerSlot ("a", 400, 0), Region::headerSlot ("r", 300, 10) },
          6,
          884,
          220,
          520,
          0,
          { 190, 12, 100, 20 } },
        { "the header line runs under the slots to the power button's right edge",
          sixKnobs,
          { Region::headerLine ("r"), Region::headerSlot ("a", 50, 0), Region::headerSlot ({}, 30, 10) },
          6,
          884,
          220,
          520,
          0,
          { 610, 35, 196, 14 } },
        { "a header line under no slots is nowhere", sixKnobs, { Region::headerLine ("r") }, 6, 884, 220, 520, 0, {} },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh processor and editor for each case, so nothing carries over from the one before.
        Panel p (c.items, c.regions);
        EXPECT_EQ (p.editor->getColumns(), c.columns);
        EXPECT_EQ (p.editor->getWidth(), c.width);
        EXPECT_EQ (p.editor->getHeight(), c.height);
        EXPECT_EQ (p.editor->regionOf ("r"), c.region);
        // An empty name must find nothing, even in the cases that do contain an unnamed region or
        // slot.
        EXPECT_TRUE (p.editor->regionOf ({}).isEmpty());
        if (c.lastX >= 0)
        {
            // getLast() gives null on an empty list, so this has to stop the test before the two
            // lines below dereference it.
            ASSERT_FALSE (p.editor->controls.isEmpty());
            EXPECT_EQ (p.editor->controls.getLast()->x, c.lastX);
            EXPECT_EQ (p.editor->controls.getLast()->y, c.lastY);
        }
    }
}

// An item naming a parameter that does not exist leaves its cell empty instead of crashing.
TEST (EditorLayout, UnknownParameterLeavesAnEmptyCell)
{
    // "!nothing" takes no cell, the two unknown ids take columns 0 and 1, and the real knob lands
    // in column 2.
    Panel p ({ "!nothing", "nope", "=nope", amount }, {});
    EXPECT_EQ (p.editor->getPowerButton(), nullptr);
    // The unknown items still have entries in the list, which keeps the indices in step with the
    // cells. Code walking the controls must expect both slider and combo to be null.
    ASSERT_EQ (p.editor->controls.size(), 3);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (p.editor->controls[i]->slider, nullptr);
        EXPECT_EQ (p.editor->controls[i]->combo, nullptr);
        EXPECT_FALSE (p.editor->controls[i]->label.isVisible());
    }
    EXPECT_EQ (p.control (params::amount.id).slider->getBounds(), R (190 + 208, 48 + 18, 104, 104));
    // Painting has to cope with the entries that have neither slider nor combo.
    EXPECT_FALSE (p.paint().isNull());
}

TEST (EditorAttachments, ControlsAndParametersMoveEachOther)
{
    Panel p;
    auto& knob = *p.control (params::amount.id).slider;
    // The synchronous notification runs the attachment before setValue() returns, so the parameter
    // can be read on the next line.
    knob.setValue (40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.proc.parameterTree().getRawParameterValue (params::amount.id)->load(), 40.0f);
    // Now the other direction. No message loop runs in between, so the knob must have followed by
    // the time setPlain() returns.
    p.setPlain (params::amount.id, 55.0f);
    EXPECT_DOUBLE_EQ (knob.getValue(), 55.0);
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), "55");

    auto& scale = *p.control (params::scale.id).combo;
    scale.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (p.param (params::scale.id).getCurrentValueAsText(), "Minor");
    // Keys are counted from C, so index 9 is A.
    p.setPlain (params::key.id, 9.0f);
    EXPECT_EQ (p.control (params::key.id).combo->getText(), "A");

    // The power button toggles bypass as one gesture and follows it.
    auto& power = *p.editor->getPowerButton();
    EXPECT_FALSE (power.getToggleState());
    // Calling onClick directly skips the button's own click handling, so the toggle state checked
    // below must have come from the handler or back from the parameter.
    power.onClick();
    EXPECT_EQ (p.param (params::bypass.id).getCurrentValueAsText(), "On");
    EXPECT_TRUE (power.getToggleState());
    power.onClick();
    EXPECT_EQ (p.param (params::bypass.id).getCurrentValueAsText(), "Off");
    EXPECT_FALSE (power.getToggleState());
    // A change from the host's side has to light the button too, with no click involved.
    p.setPlain (params::bypass.id, 1.0f);
    EXPECT_TRUE (power.getToggleState());
}

TEST (EditorHeader, LatencyTexts)
{
    // 256 samples at 48 kHz are 5.33 ms and keep one decimal; 960 are 20 ms and show none. A
    // negative count reads as zero latency, and a rate of 0 gives 0.0 ms instead of a division by
    // zero.
    struct Case
    {
        int samples;
        double rate;
        const char* text;
    } cases[] = {
        { 0, 48000, "ZERO LATENCY" },    { -5, 48000, "ZERO LATENCY" }, { 256, 48000, "LATENCY 5.3 ms" },
        { 960, 48000, "LATENCY 20 ms" }, { 100, 0, "LATENCY 0.0 ms" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vnk::Editor::latencyText (c.samples, c.rate), c.text) << c.samples << " @ " << c.rate;
}

TEST (EditorHeader, PaintShowsTheProcessorsCurrentLatency)
{
    Panel p;
    p.proc.prepareToPlay (44100.0, 512);
    // No tick has run yet, so the paint itself must pick up the latency.
    p.paint();
    EXPECT_EQ (p.editor->getShownLatency(), p.proc.getLatencySamples());
    // 706 ms at 44.1 kHz is about 31,135 samples. The text is pinned here, so a change to the
    // processor's latency at this rate needs a new number.
    EXPECT_EQ (vnk::Editor::latencyText (p.proc.getLatencySamples(), 44100.0), "LATENCY 706 ms");

    // Changes the latency behind the open editor's back; the tick and the paint after it must
    // bring the new figure.
    p.proc.setLatencySamples (960);
    p.editor->timerCallback();
    p.paint();
    EXPECT_EQ (p.editor->getShownLatency(), 960);
}

TEST (EditorMeter, ValueMapsToACentreZeroBar)
{
    // The fill is min(|value| / range, 1) * 171, with a range of at least 1. For +40 of 100 it is
    // 0.4 * 171 = 68.4, so the top lies at 237 - 68.4 = 168.6. For -150 the ratio is held at 1,
    // and the area starts at the centre and runs down. For 0.5 with range 0.25 the range becomes
    // 1, which gives 85.5.
    const juce::Rectangle<float> bar (838, 66, 22, 342); // centre at 237, half height 171
    struct Case
    {
        const char* what;
        float value, range;
        float top, height;
        bool negative;
    } cases[] = {
        { "+40 of 100 fills 40 % of the upper half", 40, 100, 237 - 68.4f, 68.4f, false },
        { "-150 of 100 fills the whole lower half", -150, 100, 237, 171, true },
        { "+100 of 100 fills the upper half", 100, 100, 66, 171, false },
        { "zero is empty", 0, 100, 237, 0, false },
        { "a range below 1 counts as 1", 0.5f, 0.25f, 237 - 85.5f, 85.5f, false },
        { "not a number is empty", std::nanf (""), 100, 237, 0, false },
        { "a range that is not a number counts as 1", 2, std::nanf (""), 66, 171, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto f = vnk::Editor::meterFill (bar, c.value, c.range);
        EXPECT_FLOAT_EQ (f.area.getX(), 838);
        EXPECT_FLOAT_EQ (f.area.getWidth(), 22);
        // The expected tops and heights are rounded decimals in float, so a thousandth of a pixel
        // is allowed.
        EXPECT_NEAR (f.area.getY(), c.top, 1e-3);
        EXPECT_NEAR (f.area.getHeight(), c.height, 1e-3);
        EXPECT_EQ (f.negative, c.negative);
    }
}

// The tick takes the value as it is (no smoothing) and the bar is painted from it, cyan above the
// centre for positive values, orange below for negative ones, the range coming from its source.
TEST (EditorMeter, TickShowsTheNewValueAtOnce)
{
    Panel p;
    p.editor->meterRangeSource = [] { return 100.0f; };
    // The half height is 234 px, so +60 of 100 lights 0.6 * 234 = 140.4 px, from about 159.6 down
    // to 300.
    const auto m = p.editor->getMeterBounds(); // (838, 66, 22, 468), centre 300
    const int x = m.getCentreX(), centre = m.getCentreY();

    p.value = 60.0f;
    // The tick is called directly, so the test neither waits for the timer nor depends on its
    // pace.
    p.editor->timerCallback();
    EXPECT_FLOAT_EQ (p.editor->getMeterShown(), 60.0f);
    auto img = p.paint();
    // The two probes sit a few pixels either side of the fill's end at 140.4, so a wrong scale or
    // a smoothed value would show.
    EXPECT_EQ (img.getPixelAt (x, centre - 137), vnk::kCyan);  // inside the lit 140.4 px
    EXPECT_EQ (img.getPixelAt (x, centre - 147), vnk::kPanel); // above it
    EXPECT_EQ (img.getPixelAt (x, centre + 50), vnk::kPanel);  // nothing below the centre

    p.value = -150.0f;
    p.editor->timerCallback();
    img = p.paint();
    // -150 exceeds the range and fills the lower half to its end at 534, so a pixel 3 px above
    // that must be lit.
    EXPECT_EQ (img.getPixelAt (x, m.getBottom() - 3), juce::Colour (0xffff9f43));
    // Row 187 is in the upper half and was cyan at +60, whose fill began at about 159.6. It must
    // be clear again now that the value is negative.
    EXPECT_EQ (img.getPixelAt (x, 237 - 50), vnk::kPanel);
}

TEST (EditorBackdrop, RenderedOncePerSize)
{
    Panel p;
    p.editor->setNeonBackdrop (true);
    // Switching the backdrop on renders nothing by itself; the first paint does.
    EXPECT_FALSE (p.editor->getBackdropCache().isValid());

    p.paint();
    const auto first = p.editor->getBackdropCache();
    ASSERT_TRUE (first.isValid());
    // The cache holds two pixels per unit in both directions, 1768 by 1120 here, although the
    // snapshot is taken at scale 1.
    EXPECT_EQ (first.getBounds(), R (0, 0, 884 * 2, 560 * 2));
    p.paint();
    // Comparing two juce::Image objects asks whether they share the same pixel data, not whether
    // they look alike. Holding `first` keeps that data alive for the comparison.
    EXPECT_TRUE (p.editor->getBackdropCache() == first); // the same pixels, not a new render

    // A new size makes the cached picture unusable, and the next paint must replace it: 700 by 300
    // gives 1400 by 600.
    p.editor->setSize (700, 300);
    p.paint();
    EXPECT_EQ (p.editor->getBackdropCache().getBounds(), R (0, 0, 1400, 600));

    // Setting the backdrop again drops the cache even though it was already on.
    p.editor->setNeonBackdrop (true);
    EXPECT_FALSE (p.editor->getBackdropCache().isValid());
}

// A view's timer ticks fast while things change and slows after a second without change; any change
// or a mouse or key event brings the fast ticks back at once.
TEST (TickPace, SlowsWhenNothingChangesAndQuickensAtOnce)
{
    vnk::TickPace pace;
    // The loop makes quietTicks - 1 quiet calls, which must all stay fast; the next one completes
    // the count and is the first slow one.
    for (int i = 1; i < vnk::TickPace::quietTicks; ++i)
        EXPECT_EQ (vnk::TickPace::fastMs, pace.after (false)) << i;
    EXPECT_EQ (vnk::TickPace::slowMs, pace.after (false));
    EXPECT_EQ (vnk::TickPace::slowMs, pace.after (false));
    EXPECT_EQ (vnk::TickPace::fastMs, pace.after (true));
    // The change has restarted the count, so this quiet tick is the first of a new run and stays
    // fast.
    EXPECT_EQ (vnk::TickPace::fastMs, pace.after (false));
    // Enough quiet ticks to be slow again, provided quietTicks is at most 100. Otherwise the pace
    // would still be fast and the check on wake() would prove nothing.
    for (int i = 0; i < 100; ++i)
        pace.after (false);
    EXPECT_EQ (vnk::TickPace::fastMs, pace.wake());
}
