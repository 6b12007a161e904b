/*
 * Maps seconds and cents to pixels and back through one plot rectangle worked out from the view's
 * size. The pitch span is stored, so changes of height or zoom must recompute it.
 */
#include "mapview/MapViewport.h"

#include <algorithm>

namespace vnk
{
void MapViewport::setSize (int width, int height, int bottomReserve) noexcept
{
    w = width;
    h = height;
    reserve = bottomReserve;
    updatePitchSpan();
}

void MapViewport::updatePitchSpan() noexcept
{
    // The limits apply before the zoom: 400 px gives 2720 cents at zoom 1 and 1360 at 0.5.
    pitchRange = juce::jlimit (1700.0f, 3600.0f, 6.8f * (float) h) * zoom;
}

juce::Rectangle<float> MapViewport::plot() const noexcept
{
    // 46 is the left 38 plus 8 px on the right, 38 the top 30 plus 8 below.
    return { plotLeft, plotTop, (float) std::max (0, w - 46), (float) std::max (0, h - 38 - reserve) };
}

float MapViewport::xOfTime (double seconds) const noexcept
{
    return (float) (plotLeft + (seconds - viewStart) / viewSpan * (double) plot().getWidth());
}

double MapViewport::timeOfX (float x) const noexcept
{
    const float width = plot().getWidth();
    return width > 0.0f ? (double) (x - plotLeft) / (double) width * viewSpan + viewStart : viewStart;
}

float MapViewport::yOfPitch (float cents) const noexcept
{
    const float height = plot().getHeight();
    return plotTop + height - (cents - (mid - pitchRange / 2.0f)) * height / pitchRange;
}

float MapViewport::semitoneHeight() const noexcept
{
    return plot().getHeight() * 100.0f / pitchRange;
}

void MapViewport::setSpan (double seconds) noexcept
{
    viewSpan = juce::jlimit (shortestSpan, longestSpan, seconds);
}

void MapViewport::zoomTime (double factor, float x) noexcept
{
    const double at = timeOfX (x);
    const double span = juce::jlimit (shortestSpan, longestSpan, viewSpan * factor);
    // Start 10, span 8, x at 14 s and factor 0.5 give span 4 and start 12. Using the clamped span
    // keeps the start still at the limits.
    viewStart = at - (at - viewStart) * span / viewSpan;
    viewSpan = span;
}

void MapViewport::zoomPitch (double factor) noexcept
{
    setPitchZoom ((float) (zoom * factor));
}

void MapViewport::setPitchZoom (float z) noexcept
{
    zoom = juce::jlimit (leastPitchZoom, mostPitchZoom, z);
    updatePitchSpan();
}
} // namespace vnk
