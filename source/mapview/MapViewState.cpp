/*
 * Keeps the viewport in step with the mode, the view's size and playback. Changes of mode or size
 * go through setSize, which picks the strip below the plot, and each play position may turn the
 * page.
 */
#include "mapview/MapViewState.h"

namespace vnk
{
void MapViewState::setMapMode (bool on) noexcept
{
    map = on;
    updateReserve();
}

void MapViewState::setBig (bool on) noexcept
{
    bigView = on;
    updateReserve();
}

void MapViewState::setSize (int width, int height) noexcept
{
    port.setSize (width, height, map ? (bigView ? 62 : 26) : 0);
}

void MapViewState::updateReserve() noexcept
{
    // The size goes back in unchanged, only to choose the strip again from the flags, so the
    // setters store their flag first.
    setSize (port.width(), port.height());
}

void MapViewState::setOthers (bool show, std::vector<uint64_t> which)
{
    othersOn = show;
    otherList = std::move (which);
}

void MapViewState::followPlayPosition (int64_t position, double rate, bool mouseDown, uint32_t nowMs) noexcept
{
    if (position >= 0 && position != lastPosition)
    {
        if (following && ! mouseDown)
        {
            const double t = (double) position / rate;
            // From start 10 s and span 8 s the page turns past 17.88 s or before 9.95 s; position
            // 18 s gives start 17.52 s.
            if (t > port.start() + 0.985 * port.span() || t < port.start() - 0.05)
                port.setStart (t - 0.06 * port.span());
        }
        else if (! following && nowMs - lastTouch > 4000)
        {
            // Only the flag changes here, so the page can turn at the next new position at the
            // earliest.
            following = true;
        }
    }
    lastPosition = position;
}

void MapViewState::setBand (juce::Point<float> from, juce::Point<float> to) noexcept
{
    bandOn = true;
    bandFrom = from;
    bandTo = to;
}

bool MapViewState::operator== (const MapViewState& o) const
{
    return map == o.map && bigView == o.bigView && othersOn == o.othersOn && otherList == o.otherList
           && selected == o.selected && port == o.port && cursorAt == o.cursorAt && bandOn == o.bandOn
           && bandFrom == o.bandFrom && bandTo == o.bandTo && panelArea == o.panelArea;
}
} // namespace vnk
