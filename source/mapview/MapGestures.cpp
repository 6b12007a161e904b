#include "mapview/MapGestures.h"

#include "mapview/MapScene.h"

#include <algorithm>
#include <cmath>

namespace vnk
{
namespace
{
// A drag that holds still keeps its undo entry open: a drag event repeats this often while the button
// is down, well inside the history's merge window.
constexpr int heldDragRepeatMs = 250;

bool inPlot (juce::Rectangle<float> plot, juce::Point<float> p) noexcept
{
    return p.x >= plot.getX() && p.x < plot.getRight() && p.y >= plot.getY() && p.y < plot.getBottom();
}

uint32_t now() noexcept
{
    return juce::Time::getMillisecondCounter();
}
} // namespace

MapGestures::MapGestures (const NoteMap& m, PreviewTone& preview, MapViewState& s, MapCommands& c, juce::Component& v,
                          std::function<void()> syncSel)
    : map (m), tone (preview), state (s), commands (c), view (v), sync (std::move (syncSel))
{}

void MapGestures::stamp() noexcept
{
    state.touched (now());
}

MapGestures::Drag MapGestures::drag() const noexcept
{
    if (overviewDragging)
        return Drag::overview;
    if (noteDragArmed)
        return Drag::notes;
    if (state.banding())
        return Drag::band;
    return scrolling ? Drag::scroll : Drag::none;
}

//==============================================================================
int64_t MapGestures::noteAt (juce::Point<float> p, TuneNote& out) const
{
    const auto& port = state.viewport();
    const float s = port.semitoneHeight();
    const double r = timelineRateOf (map);
    // Only notes starting before p.x + 2 px and reaching p.x - 6 px can be hit (a bar is at least 4 px
    // wide, and 2 px around it count); one more pixel on each side keeps rounding out of the question.
    const auto from = (int64_t) std::floor (port.timeOfX (p.x - 7.0f) * r) - 1;
    const auto to = (int64_t) std::ceil (port.timeOfX (p.x + 3.0f) * r) + 1;
    for (const auto& n : map.notesOverlapping (from, to))
    {
        const float x0 = port.xOfTime ((double) n.start / r), x1 = port.xOfTime ((double) n.end / r);
        if (p.x < x0 - 2.0f || p.x > std::max (x1, x0 + 4.0f) + 2.0f)
            continue;
        if (std::abs (p.y - port.yOfPitch (placedPitch (n))) <= 0.6f * s)
        {
            out = n;
            return n.id;
        }
    }
    return -1;
}

//==============================================================================
void MapGestures::mouseDown (const juce::MouseEvent& e)
{
    overviewDragging = false;
    if (! state.mapMode())
        return;

    const auto p = e.position;
    const auto plot = state.viewport().plot();
    if (state.big() && p.x >= plot.getX() && p.x < plot.getRight() && p.y >= plot.getBottom() + 4.0f
        && p.y < plot.getBottom() + 35.0f)
    {
        overviewDragging = true;
        moveOverview (p.x);
        return;
    }
    if (! inPlot (plot, p))
        return;

    view.grabKeyboardFocus();
    stamp();
    TuneNote hit;
    const int64_t h = noteAt (p, hit);
    state.clearBand();
    scrolling = false;
    noteDragArmed = false;
    origins.clear();

    auto& selection = state.selection();
    const auto mods = e.mods;
    if (h < 0)
    {
        if (mods.isAltDown() || mods.isRightButtonDown())
        {
            scrolling = true;
            state.setFollow (false);
            scrollAnchor = state.viewport().start();
        }
        else
        {
            state.setBand (p, p);
            if (! mods.isShiftDown())
                selection.clear();
        }
    }
    else
    {
        // A note taken out of the group is no longer selected and is not dragged.
        bool removed = false;
        if (mods.isShiftDown())
            removed = ! selection.toggle (h);
        else
            selection.click (h);
        noteDragArmed = selection.primary() >= 0 && ! removed;

        if (noteDragArmed)
        {
            // Where each dragged note starts from, found by its id as every edit finds it.
            const auto keys = selection.targets();
            origins.reserve (keys.size());
            TuneNote n;
            for (const auto key : keys)
                if (map.noteById (key, n))
                    origins.emplace_back (n.id, MapCommands::dragOrigin (n));
            std::sort (origins.begin(), origins.end());
            view.beginDragAutoRepeat (heldDragRepeatMs);
        }

        // The pressed note sounds at the pitch it is shown at.
        lastHeard = placedPitch (hit);
        if (lastHeard > 0.0f && tone.enabled())
            tone.request (lastHeard);
    }
    state.setPitchHeld (noteDragArmed);

    sync();
    view.repaint();
}

void MapGestures::mouseDrag (const juce::MouseEvent& e)
{
    if (! state.mapMode())
        return;
    stamp();
    const auto p = e.position;

    if (overviewDragging)
    {
        moveOverview (p.x);
    }
    else if (noteDragArmed)
    {
        const float s = state.viewport().semitoneHeight();
        if (s <= 0.0f)
            return;
        const int dy = juce::roundToInt (p.y - e.mouseDownPosition.y);
        const int steps = juce::roundToInt ((float) dy / -s);
        if (steps == 0 && ! noteDragMoved)
            return;
        noteDragMoved = true; // from here on every drag event edits, also one back at the origin
        dragSelectedTo (steps);
    }
    else if (state.banding())
    {
        state.setBand (state.bandStart(), p);
        view.repaint();
    }
    else if (scrolling && e.mouseWasDraggedSinceMouseDown())
    {
        auto& port = state.viewport();
        const float w = port.plot().getWidth();
        if (w > 0.0f)
        {
            port.setStart (scrollAnchor - (double) juce::roundToInt (p.x - e.mouseDownPosition.x) / w * port.span());
            view.repaint();
        }
    }
}

void MapGestures::mouseUp (const juce::MouseEvent& e)
{
    if (overviewDragging)
    {
        overviewDragging = false;
        return;
    }

    if (state.mapMode())
    {
        const bool dragged = e.mouseWasDraggedSinceMouseDown();
        if (dragged && state.banding())
            selectBand();
        else if (! noteDragMoved && ! (dragged && scrolling) && inPlot (state.viewport().plot(), e.position))
            state.setCursor (std::max (0.0, state.viewport().timeOfX (e.position.x))); // a click, on a note or not
    }

    state.clearBand();
    scrolling = false;
    noteDragArmed = noteDragMoved = false;
    state.setPitchHeld (false);
    view.repaint();
}

void MapGestures::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! state.mapMode() || ! inPlot (state.viewport().plot(), e.position))
        return;

    state.setCursor (std::max (0.0, state.viewport().timeOfX (e.position.x)));
    TuneNote hit;
    const int64_t h = noteAt (e.position, hit);
    if (h < 0)
    {
        // Empty plot: play from the cursor, also while playing (it starts again there).
        commands.playFrom (state.cursor());
        view.repaint();
        return;
    }

    // On a note: cut it at the cursor; the second part becomes the selection.
    state.selection().select (h);
    commands.splitAtCursor();
    view.repaint();
}

void MapGestures::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! state.mapMode() || ! std::isfinite (wheel.deltaX) || ! std::isfinite (wheel.deltaY))
        return;
    stamp();
    state.setFollow (false);

    auto& port = state.viewport();
    const auto mods = e.mods;
    const double factor = std::pow (0.8, 6.0 * (double) wheel.deltaY);
    if (mods.isAltDown())
    {
        port.zoomPitch (factor); // more semitones in the plot as the factor grows
    }
    else if (mods.isCtrlDown() || mods.isCommandDown())
    {
        port.zoomTime (factor, e.position.x); // the time under the mouse stays where it is
    }
    else
    {
        const float d = std::abs (wheel.deltaY) < std::abs (wheel.deltaX) ? wheel.deltaX : wheel.deltaY;
        port.setStart (port.start() + (double) d * port.span() * -0.6); // not clamped: time before 0 shows
    }
    view.repaint();
}

bool MapGestures::keyPressed (const juce::KeyPress& key)
{
    if (! state.mapMode())
        return false;

    const auto mods = key.getModifiers().withoutMouseButtons();
    const bool plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    int code = key.getKeyCode();
    if (code >= 0 && code <= 255)
        code = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code);

    if (plain && (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey))
    {
        commands.deleteSelected();
        return true;
    }
    if (code == 'n' && (plain || mods == juce::ModifierKeys (juce::ModifierKeys::shiftModifier)))
    {
        commands.selectDoubtful (mods.isShiftDown()); // N: the next doubtful note, shift+N the one before
        return true;
    }
    if (plain && code == juce::KeyPress::spaceKey)
    {
        commands.togglePlay();
        return true;
    }
    if (code == 'z' && mods.isCommandDown() && ! mods.isAltDown())
    {
        // Tells the host as the UNDO and REDO buttons do, so that it knows the project changed.
        if (mods.isShiftDown())
            commands.redo();
        else if (mods == juce::ModifierKeys (juce::ModifierKeys::commandModifier))
            commands.undo();
        else
            return false;
        return true;
    }
    return false;
}

//==============================================================================
void MapGestures::moveOverview (float x)
{
    auto& port = state.viewport();
    const float w = port.plot().getWidth();
    const double at = w > 0.0f ? juce::jlimit (0.0, 1.0, (double) (x - 38.0f) / (double) w) : 0.0;
    port.setStart (at * state.overviewLength() - port.span() / 2.0);
    state.setFollow (false);
    stamp();
    view.repaint();
}

void MapGestures::dragSelectedTo (int steps)
{
    commands.moveSelected (origins, steps);
    sync();

    // A new tone each time the pressed note reaches another semitone.
    TuneNote focus;
    const int64_t key = state.selection().primary();
    if (key >= 0 && map.noteById (key, focus))
    {
        const auto it = std::lower_bound (origins.begin(), origins.end(), std::make_pair (focus.id, -1.0e30f));
        if (it != origins.end() && it->first == focus.id)
        {
            const float heard = MapCommands::semitoneOf (it->second, steps);
            if (heard != lastHeard)
            {
                lastHeard = heard;
                if (heard > 0.0f && tone.enabled())
                    tone.request (heard);
            }
        }
    }
}

void MapGestures::selectBand()
{
    const auto a = state.bandStart(), b = state.bandEnd();
    const auto band = juce::Rectangle<float>::leftTopRightBottom (std::min (a.x, b.x), std::min (a.y, b.y),
                                                                  std::max (a.x, b.x), std::max (a.y, b.y));
    std::vector<int64_t> touched;
    if (band.getWidth() > 0.0f && band.getHeight() > 0.0f)
    {
        // Every note of the map whose bar overlaps the band, also beyond the visible span.
        const auto& port = state.viewport();
        const float s = port.semitoneHeight();
        const double r = timelineRateOf (map);
        const auto from = (int64_t) std::floor (port.timeOfX (band.getX() - 5.0f) * r) - 1;
        const auto to = (int64_t) std::ceil (port.timeOfX (band.getRight() + 1.0f) * r) + 1;
        for (const auto& n : map.notesOverlapping (from, to))
        {
            const float x0 = port.xOfTime ((double) n.start / r);
            const float x1 = std::max (port.xOfTime ((double) n.end / r), x0 + 4.0f);
            const float y = port.yOfPitch (placedPitch (n));
            const float top = y - 0.4f * s, bottom = y + 0.4f * s;
            if (x0 < band.getRight() && x1 > band.getX() && top < band.getBottom() && bottom > band.getY())
                touched.push_back (n.id);
        }
    }
    state.selection().add (touched);
    sync();
}
} // namespace vnk
