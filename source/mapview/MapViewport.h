#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vnk
{
// What part of the performance the map view shows and where it lands on screen: the time span
// across the plot, the pitch span up its height, and the plot's place in the view. The plot starts
// at (38, 30); in MAP mode a strip below it is kept for the bottom row of controls or the big view's
// overview. Painting, the gestures and the floating panel all place things through it. [message thread]
class MapViewport
{
public:
    static constexpr float plotLeft = 38.0f, plotTop = 30.0f;
    static constexpr double shortestSpan = 1.0, longestSpan = 4.0 * 3600.0; // seconds across the plot
    static constexpr float leastPitchZoom = 0.5f, mostPitchZoom = 2.5f;

    // The view's size and the strip kept below the plot. The pitch span follows the height.
    void setSize (int width, int height, int reserve) noexcept;
    int width() const noexcept { return w; }
    int height() const noexcept { return h; }

    juce::Rectangle<float> plot() const noexcept;
    float xOfTime (double seconds) const noexcept;
    double timeOfX (float x) const noexcept;
    float yOfPitch (float cents) const noexcept;
    float semitoneHeight() const noexcept; // pixels per 100 cents

    // Time: seconds at the plot's left edge (not clamped: the view may show time before 0) and across it.
    double start() const noexcept { return viewStart; }
    double span() const noexcept { return viewSpan; }
    void setStart (double seconds) noexcept { viewStart = seconds; }
    void setSpan (double seconds) noexcept; // within a second and four hours
    // A new span within a second and four hours, the time under x staying where it is.
    void zoomTime (double factor, float x) noexcept;

    // Pitch: cents at the plot's vertical middle (eased toward what is sung while painting), cents
    // across the plot's height, and the vertical zoom that scales them.
    float pitchMid() const noexcept { return mid; }
    void setPitchMid (float cents) noexcept { mid = cents; }
    float pitchSpan() const noexcept { return pitchRange; }
    float pitchZoom() const noexcept { return zoom; }
    void zoomPitch (double factor) noexcept; // within 0.5 to 2.5; more semitones as it grows
    void setPitchZoom (float zoom) noexcept;

    bool operator== (const MapViewport& o) const noexcept
    {
        return w == o.w && h == o.h && reserve == o.reserve && viewStart == o.viewStart && viewSpan == o.viewSpan
               && mid == o.mid && pitchRange == o.pitchRange && zoom == o.zoom;
    }
    bool operator!= (const MapViewport& o) const noexcept { return ! (*this == o); }

private:
    void updatePitchSpan() noexcept;

    int w = 0, h = 0, reserve = 0;
    double viewStart = 0.0, viewSpan = 8.0;
    float mid = 0.0f, pitchRange = 1700.0f, zoom = 1.0f;
};
} // namespace vnk
