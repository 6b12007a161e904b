#pragma once

#include "mapview/MapSelection.h"
#include "mapview/MapViewport.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace vnk
{
// Everything the map view's user has set up on screen, apart from the notes themselves: LIVE or MAP
// mode, the small or the big view and the other instances it shows, the selection, the time and
// pitch spans, the edit cursor, whether the view follows the play position, and what a drag in
// progress shows (the rubber band, the pitch held still under a dragged note). Painting depends on
// all of it, so two states compare equal exactly when they paint alike. [message thread]
class MapViewState
{
public:
    // MAP (true) or LIVE mode, and the big view (fixed before the view is first used).
    bool mapMode() const noexcept { return map; }
    void setMapMode (bool on) noexcept;
    bool big() const noexcept { return bigView; }
    void setBig (bool on) noexcept;
    // The view's size; the plot leaves room below it for the bottom row (small view, 26 px) or the
    // overview strip (big view, 62 px) in MAP mode.
    void setSize (int width, int height) noexcept;

    // The big view draws other instances faintly behind the map when `show` is set: those whose serial
    // (TuneProcessor::serial, never reused) is in `which`, or all when it is empty. A serial of 0
    // stands for a chosen instance that is gone: it matches none.
    bool showsOthers() const noexcept { return othersOn; }
    const std::vector<uint64_t>& others() const noexcept { return otherList; }
    void setOthers (bool show, std::vector<uint64_t> which);

    MapSelection& selection() noexcept { return selected; }
    const MapSelection& selection() const noexcept { return selected; }
    MapViewport& viewport() noexcept { return port; }
    const MapViewport& viewport() const noexcept { return port; }

    // The edit cursor in seconds; negative: none.
    double cursor() const noexcept { return cursorAt; }
    void setCursor (double seconds) noexcept { cursorAt = seconds; }

    // Following: while set, a tick that sees the play position leave the view turns the page so that
    // it lands 6 % from the left edge. A press, drag or wheel move stamps the time of the user's last
    // touch; more than 4 s after it, a moving play position brings following back.
    bool follows() const noexcept { return following; }
    void setFollow (bool on) noexcept { following = on; }
    void touched (uint32_t nowMs) noexcept { lastTouch = nowMs; }
    uint32_t lastTouched() const noexcept { return lastTouch; }
    void followPlayPosition (int64_t position, double rate, bool mouseDown, uint32_t nowMs) noexcept;
    int64_t lastPlayPosition() const noexcept { return lastPosition; }

    // A rubber band being dragged, from where it was pressed to where the mouse is; none when empty.
    bool banding() const noexcept { return bandOn; }
    juce::Point<float> bandStart() const noexcept { return bandFrom; }
    juce::Point<float> bandEnd() const noexcept { return bandTo; }
    void setBand (juce::Point<float> from, juce::Point<float> to) noexcept;
    void clearBand() noexcept { bandOn = false; }
    // The pitch centring holds still while a note drag is armed, so the grid stays under the mouse.
    bool pitchHeld() const noexcept { return holdPitch; }
    void setPitchHeld (bool on) noexcept { holdPitch = on; }

    // The big view: where the floating per-note panel is (empty: hidden), and how many seconds the
    // overview strip covers (found while painting it).
    juce::Rectangle<int> panel() const noexcept { return panelArea; }
    void setPanel (juce::Rectangle<int> area) noexcept { panelArea = area; }
    double overviewLength() const noexcept { return overviewSeconds; }
    void setOverviewLength (double seconds) noexcept { overviewSeconds = seconds; }

    // Alike on screen: everything above except following, the play position last seen, the held
    // pitch and the overview's length, which painting does not draw from the state.
    bool operator== (const MapViewState& o) const;
    bool operator!= (const MapViewState& o) const { return ! (*this == o); }

private:
    void updateReserve() noexcept;

    bool map = false, bigView = false, othersOn = false;
    std::vector<uint64_t> otherList;
    MapSelection selected;
    MapViewport port;
    double cursorAt = -1.0;
    bool following = true;
    uint32_t lastTouch = 0;
    int64_t lastPosition = -1;
    bool bandOn = false, holdPitch = false;
    juce::Point<float> bandFrom, bandTo;
    juce::Rectangle<int> panelArea;
    double overviewSeconds = 10.0;
};
} // namespace vnk
