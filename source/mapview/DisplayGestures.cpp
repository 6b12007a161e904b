// Mouse, wheel and keys of the map view, in MAP mode only (LIVE mode lets all of them pass).
//
// A press starts at most one of four drags, chosen in mouseDown and ended in mouseUp: the big view's
// overview (a press in its strip), a note drag (a press on a note), a scroll (alt or the right button
// on empty plot) and a rubber band (empty plot otherwise). A note drag moves the selected notes by
// whole semitones and records one undo entry; the map is read only through the processor's copies.
#include "mapview/TuneDisplay.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace
{
// A drag that holds still keeps its undo entry open: a drag event repeats this often while the button
// is down, well inside the history's merge window.
constexpr int heldDragRepeatMs = 250;

bool inPlot (juce::Rectangle<float> plot, juce::Point<float> p) noexcept
{
    return p.x >= plot.getX() && p.x < plot.getRight() && p.y >= plot.getY() && p.y < plot.getBottom();
}

// The semitone a drag starts from: the note's target without its fine offset while it has one, else
// the semitone nearest to what was sung.
float dragOrigin (const vnk::TuneNote& n) noexcept
{
    const float target = n.state == vnk::TuneNote::manual      ? n.manualTarget
                         : n.state == vnk::TuneNote::automatic ? n.autoTarget
                                                               : 0.0f;
    if (target > 0.0f && target + n.fine > 0.0f)
        return target;
    return 100.0f * std::round (n.sung / 100.0f);
}

float semitoneOf (float origin, int steps) noexcept
{
    return 100.0f * std::round (origin / 100.0f) + 100.0f * (float) steps;
}

uint32_t now() noexcept
{
    return juce::Time::getMillisecondCounter();
}
} // namespace

//==============================================================================
int64_t TuneDisplay::noteAt (juce::Point<float> p, vnk::TuneNote& out) const
{
    const float s = semitoneHeight();
    const double rate = timelineRate();
    // Only notes starting before p.x + 2 px and reaching p.x - 6 px can be hit (a bar is at least 4 px
    // wide, and 2 px around it count); one more pixel on each side keeps rounding out of the question.
    const auto from = (int64_t) std::floor (timeOfX (p.x - 7.0f) * rate) - 1;
    const auto to = (int64_t) std::ceil (timeOfX (p.x + 3.0f) * rate) + 1;
    for (const auto& n : proc.notesOverlapping (from, to))
    {
        const float x0 = xOfTime ((double) n.start / rate), x1 = xOfTime ((double) n.end / rate);
        if (p.x < x0 - 2.0f || p.x > std::max (x1, x0 + 4.0f) + 2.0f)
            continue;
        const float pitch = shownPitch (n);
        if (std::abs (p.y - yOfPitch (pitch > 0.0f ? pitch : n.sung)) <= 0.6f * s)
        {
            out = n;
            return n.start;
        }
    }
    return -1;
}

//==============================================================================
void TuneDisplay::mouseDown (const juce::MouseEvent& e)
{
    overviewDragging = false;
    if (! mapMode)
        return;

    const auto p = e.position;
    const auto plot = plotBounds();
    if (big && p.x >= plot.getX() && p.x < plot.getRight() && p.y >= plot.getBottom() + 4.0f
        && p.y < plot.getBottom() + 35.0f)
    {
        overviewDragging = true;
        moveOverview (p.x);
        return;
    }
    if (! inPlot (plot, p))
        return;

    grabKeyboardFocus();
    lastUserTime = now();
    vnk::TuneNote hit;
    int64_t h = noteAt (p, hit);
    banding = scrolling = false;
    noteDragArmed = false;
    dragOrigins.clear();

    const auto mods = e.mods;
    if (h < 0)
    {
        if (mods.isAltDown() || mods.isRightButtonDown())
        {
            scrolling = true;
            follow = false;
            scrollAnchor = viewStart;
        }
        else
        {
            banding = true;
            bandStart = bandEnd = p;
            if (! mods.isShiftDown())
            {
                selKeys.clear();
                selKey = -1;
            }
        }
    }
    else
    {
        bool removed = false;
        if (mods.isShiftDown())
        {
            if (selKeys.empty() && selKey >= 0 && selKey != h)
                selKeys.push_back (selKey); // the single selection becomes a group
            const auto it = std::find (selKeys.begin(), selKeys.end(), h);
            removed = it != selKeys.end();
            if (removed)
                selKeys.erase (it);
            else
                selKeys.push_back (h);
            // A note taken out of the group is no longer selected: the group's last note leads it.
            if (removed)
                h = selKeys.empty() ? -1 : selKeys.back();
        }
        else if (selKeys.size() < 2 || (h != selKey && std::find (selKeys.begin(), selKeys.end(), h) == selKeys.end()))
        {
            selKeys.clear();
        }
        selKey = h;
        noteDragArmed = h >= 0 && ! removed;

        if (noteDragArmed)
        {
            // Where each dragged note starts from, found by its key as every edit finds it.
            const auto keys = targetKeys();
            dragOrigins.reserve (keys.size());
            vnk::TuneNote n;
            for (const auto key : keys)
                if (proc.noteNear (key, n))
                    dragOrigins.emplace_back (n.start, dragOrigin (n));
            std::sort (dragOrigins.begin(), dragOrigins.end());
            beginDragAutoRepeat (heldDragRepeatMs);
        }

        // The pressed note sounds at the pitch it is shown at.
        const float pitch = shownPitch (hit);
        lastHeard = pitch > 0.0f ? pitch : hit.sung;
        if (lastHeard > 0.0f && proc.isPreviewEnabled())
            proc.requestPreview (lastHeard);
    }

    syncSel();
    repaint();
}

void TuneDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (! mapMode)
        return;
    lastUserTime = now();
    const auto p = e.position;

    if (overviewDragging)
    {
        moveOverview (p.x);
    }
    else if (noteDragArmed)
    {
        const float s = semitoneHeight();
        if (s <= 0.0f)
            return;
        const int dy = juce::roundToInt (p.y - e.mouseDownPosition.y);
        const int steps = juce::roundToInt ((float) dy / -s);
        if (steps == 0 && ! noteDragMoved)
            return;
        noteDragMoved = true; // from here on every drag event edits, also one back at the origin
        dragSelectedTo (steps);
    }
    else if (banding)
    {
        bandEnd = p;
        repaint();
    }
    else if (scrolling && e.mouseWasDraggedSinceMouseDown())
    {
        const float w = plotBounds().getWidth();
        if (w > 0.0f)
        {
            viewStart = scrollAnchor - (double) juce::roundToInt (p.x - e.mouseDownPosition.x) / w * viewSpan;
            repaint();
        }
    }
}

void TuneDisplay::mouseUp (const juce::MouseEvent& e)
{
    if (overviewDragging)
    {
        overviewDragging = false;
        return;
    }

    if (mapMode)
    {
        const bool dragged = e.mouseWasDraggedSinceMouseDown();
        if (dragged && banding)
            selectBand();
        else if (! noteDragMoved && ! (dragged && scrolling) && inPlot (plotBounds(), e.position))
            cursor = std::max (0.0, timeOfX (e.position.x)); // a click, on a note or not, places the cursor
    }

    banding = scrolling = false;
    noteDragArmed = noteDragMoved = false;
    repaint();
}

void TuneDisplay::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! mapMode || ! inPlot (plotBounds(), e.position))
        return;

    cursor = std::max (0.0, timeOfX (e.position.x));
    vnk::TuneNote hit;
    const int64_t h = noteAt (e.position, hit);
    if (h < 0)
    {
        // Empty plot: play from the cursor, also while playing (it starts again there).
        const auto from = (int64_t) (cursor * timelineRate());
        proc.requestPlay (from < 1 ? 0 : from);
        repaint();
        return;
    }

    // On a note: cut it at the cursor; the second part becomes the selection.
    selKeys.clear();
    selKey = h;
    splitAtCursor();
    repaint();
}

void TuneDisplay::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! mapMode || ! std::isfinite (wheel.deltaX) || ! std::isfinite (wheel.deltaY))
        return;
    lastUserTime = now();
    follow = false;

    const auto mods = e.mods;
    const double factor = std::pow (0.8, 6.0 * (double) wheel.deltaY);
    if (mods.isAltDown())
    {
        // More semitones in the plot as the factor grows.
        pitchZoom = juce::jlimit (0.5f, 2.5f, (float) (pitchZoom * factor));
        resized();
    }
    else if (mods.isCtrlDown() || mods.isCommandDown())
    {
        // Time zoom around the mouse: the time under it stays where it is.
        const double at = timeOfX (e.position.x);
        const double span = juce::jlimit (2.0, 120.0, viewSpan * factor);
        viewStart = at - (at - viewStart) * span / viewSpan;
        viewSpan = span;
    }
    else
    {
        const float d = std::abs (wheel.deltaY) < std::abs (wheel.deltaX) ? wheel.deltaX : wheel.deltaY;
        viewStart += (double) d * viewSpan * -0.6; // not clamped: the view may show time before 0
    }
    repaint();
}

bool TuneDisplay::keyPressed (const juce::KeyPress& key)
{
    if (! mapMode)
        return false;

    const auto mods = key.getModifiers().withoutMouseButtons();
    const bool plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    int code = key.getKeyCode();
    if (code >= 0 && code <= 255)
        code = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code);

    if (plain && (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey))
    {
        deleteSelected();
        return true;
    }
    if (plain && code == juce::KeyPress::spaceKey)
    {
        togglePlay();
        return true;
    }
    if (code == 'z' && mods.isCommandDown() && ! mods.isAltDown())
    {
        // Tells the host as the UNDO and REDO buttons do, so that it knows the project changed.
        if (mods.isShiftDown())
            redo();
        else if (mods == juce::ModifierKeys (juce::ModifierKeys::commandModifier))
            undo();
        else
            return false;
        return true;
    }
    return false;
}

//==============================================================================
void TuneDisplay::moveOverview (float x)
{
    const float w = plotBounds().getWidth();
    const double at = w > 0.0f ? juce::jlimit (0.0, 1.0, (double) (x - 38.0f) / (double) w) : 0.0;
    viewStart = at * overviewLength - viewSpan / 2.0;
    follow = false;
    lastUserTime = now();
    repaint();
}

void TuneDisplay::dragSelectedTo (int steps)
{
    auto keys = targetKeys();
    if (! keys.empty())
    {
        // Each note goes to the semitone its drag started from plus the steps. The keys go in ascending
        // order, so the notes come to the change in the order of the origins (sorted by key), and each
        // finds its origin right after the last one's.
        if (! std::is_sorted (keys.begin(), keys.end()))
            std::sort (keys.begin(), keys.end());
        size_t next = 0;
        const auto& origins = dragOrigins;
        const TuneProcessor::NoteChange change = [&origins, &next, steps] (vnk::TuneNote& n) {
            size_t i = next;
            if (i >= origins.size() || origins[i].first != n.start)
                i = (size_t) (std::lower_bound (origins.begin(), origins.end(), std::make_pair (n.start, -1.0e30f))
                              - origins.begin());
            for (; i < origins.size() && origins[i].first == n.start; ++i)
            {
                n.state = vnk::TuneNote::manual;
                n.manualTarget = semitoneOf (origins[i].second, steps);
            }
            next = i;
        };
        if (keys.size() == 1)
            proc.editNote (keys.front(), change);
        else
            proc.editNotes (keys, change);
        repaint();
    }
    syncSel();

    // A new tone each time the pressed note reaches another semitone.
    vnk::TuneNote focus;
    if (selKey >= 0 && proc.noteNear (selKey, focus))
    {
        const auto it = std::lower_bound (dragOrigins.begin(), dragOrigins.end(),
                                          std::make_pair (focus.start, -1.0e30f));
        if (it != dragOrigins.end() && it->first == focus.start)
        {
            const float heard = semitoneOf (it->second, steps);
            if (heard != lastHeard)
            {
                lastHeard = heard;
                if (heard > 0.0f && proc.isPreviewEnabled())
                    proc.requestPreview (heard);
            }
        }
    }
}

void TuneDisplay::selectBand()
{
    const auto band = juce::Rectangle<float>::leftTopRightBottom (
        std::min (bandStart.x, bandEnd.x), std::min (bandStart.y, bandEnd.y), std::max (bandStart.x, bandEnd.x),
        std::max (bandStart.y, bandEnd.y));
    if (band.getWidth() > 0.0f && band.getHeight() > 0.0f)
    {
        // Every note of the map whose bar overlaps the band, also beyond the visible span.
        const float s = semitoneHeight();
        const double rate = timelineRate();
        const auto from = (int64_t) std::floor (timeOfX (band.getX() - 5.0f) * rate) - 1;
        const auto to = (int64_t) std::ceil (timeOfX (band.getRight() + 1.0f) * rate) + 1;
        std::unordered_set<int64_t> have (selKeys.begin(), selKeys.end());
        for (const auto& n : proc.notesOverlapping (from, to))
        {
            const float x0 = xOfTime ((double) n.start / rate);
            const float x1 = std::max (xOfTime ((double) n.end / rate), x0 + 4.0f);
            const float pitch = shownPitch (n);
            const float y = yOfPitch (pitch > 0.0f ? pitch : n.sung);
            const float top = y - 0.4f * s, bottom = y + 0.4f * s;
            if (x0 < band.getRight() && x1 > band.getX() && top < band.getBottom() && bottom > band.getY()
                && have.insert (n.start).second)
                selKeys.push_back (n.start);
        }
    }
    selKey = selKeys.empty() ? -1 : selKeys.back();
    syncSel();
}
