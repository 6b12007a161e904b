// What only the big view draws: the maps of other instances faintly behind this one's notes, the
// overview strip of every instance's whole performance below the plot, and the floating panel's
// background under its controls.
//
// Other instances are reached only through MapInstances: it leases each one drawn under the
// registry's mutex, and the walk draws them without the mutex. An instance being destroyed leaves the
// registry first and waits for the leases on it, so every instance leased here stays whole until the
// walk ends. The view's list of others may name instances that are gone; their serials only match
// none of the listed ones.
#include "mapview/MapPainter.h"

#include "editor/Palette.h"
#include "mapview/PixelColumns.h"

#include <algorithm>
#include <cmath>

namespace vnk
{
void MapPainter::paintOthers (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const float s = port().semitoneHeight();
    const auto clip = g.getClipBounds().toFloat().expanded (4.0f);
    int n = 0;
    for (const auto& other : instances.leaseOthers (view().others()))
    {
        const auto& q = other.instance();
        const auto& map = q.source().map;
        if (! map.hasCurves())
            continue;
        const auto colour = otherInstanceColour (other.place());
        const double rate = timelineRateOf (map);
        // What its curve's columns are made from, read before its points are.
        const int mapVersion = map.mapVersion();
        const int64_t position = map.enginePosition();
        const uint32_t curveEdits = map.curveEdits();

        // Its notes in the visible span, bars and outlines in its colour at the pitch they are tuned to.
        map.notesOverlapping ((int64_t) std::floor (port().start() * rate) - 1,
                              (int64_t) std::ceil ((port().start() + port().span()) * rate) + 1, otherNotes);
        // The outlines are the four sides Graphics::drawRect fills, all filled at once. Bars too narrow
        // for their outline's look to show are drawn in whole pixels, merged by pixel column where
        // they are narrower than one.
        juce::RectangleList<float> bars, outlines;
        auto& narrowBars = pixelRects[10];
        auto& narrowOutlines = pixelRects[11];
        // Bars narrower in time than a pixel are at most 4 px wide, where their outline covers nearly
        // all of them: each merged bar is drawn whole in the outline's colour.
        ColumnMerge crowded;
        crowded.width = 4;
        for (const auto& note : otherNotes)
        {
            const float x0 = port().xOfTime ((double) note.start / rate);
            const float end = port().xOfTime ((double) note.end / rate);
            const float x1 = std::max (end, x0 + 4.0f);
            juce::Rectangle<float> bar (x0, port().yOfPitch (placedPitch (note)) - 0.3f * s, x1 - x0, 0.6f * s);
            if (! bar.expanded (1.0f).intersects (clip))
                continue;
            if (bar.getWidth() < narrowBar)
            {
                const int top = nearestPixel (bar.getY()), bottom = nearestPixel (bar.getBottom());
                if (end - x0 < 1.0f)
                {
                    crowded.add ((int) std::floor (x0), top, bottom, narrowOutlines);
                    continue;
                }
                const int left = nearestPixel (x0);
                juce::Rectangle<int> r (left, top, std::max (1, nearestPixel (x1) - left), bottom - top);
                narrowBars.add (r);
                narrowOutlines.add (r.removeFromTop (1));
                narrowOutlines.add (r.removeFromBottom (1));
                narrowOutlines.add (r.removeFromLeft (1));
                narrowOutlines.add (r.removeFromRight (1));
                continue;
            }
            bars.addWithoutMerging (bar);
            outlines.addWithoutMerging (bar.removeFromTop (0.8f));
            outlines.addWithoutMerging (bar.removeFromBottom (0.8f));
            outlines.addWithoutMerging (bar.removeFromLeft (0.8f));
            outlines.addWithoutMerging (bar.removeFromRight (0.8f));
        }
        crowded.flush (narrowOutlines);
        g.setColour (colour.withAlpha ((juce::uint8) 0x29));
        g.fillRectList (bars);
        narrowBars.fill (g, colour.withAlpha ((juce::uint8) 0x29));
        g.setColour (colour.withAlpha ((juce::uint8) 0x8c));
        g.fillRectList (outlines);
        narrowOutlines.fill (g, colour.withAlpha ((juce::uint8) 0x8c));

        // Its tuned curve over the visible span, read where its engine keeps it: painting visits only
        // the points it draws, a few per pixel column however long the span.
        const auto tuned = map.tunedInPlace();
        const int step = std::max (1, map.curveStep());
        const double stepSeconds = (double) step / rate;
        const auto length = tuned.count;
        const auto first = std::clamp<int64_t> ((int64_t) (port().start() / stepSeconds), 0, length);
        const auto end = std::clamp<int64_t> ((int64_t) ((port().start() + port().span()) / stepSeconds) + 2, first,
                                              length);
        const CurvePoints points { tuned.points + first, first, end - first, step };
        auto key = columnsKey (points, rate, plot, g.getClipBounds());
        key.serial = q.serial();
        key.mapVersion = mapVersion;
        key.position = position;
        key.curveEdits = curveEdits;
        auto kept = std::find_if (otherColumns.begin(), otherColumns.end(),
                                  [&] (const KeptColumns& o) { return o.key.serial == key.serial; });
        if (kept == otherColumns.end())
            kept = otherColumns.insert (otherColumns.end(), KeptColumns {});
        // Thin and faint: drawn within a quarter pixel of every point, at a fraction of the cost.
        columnCurve = nullptr;
        paintKeptCurve (*kept, key, g, points, rate, colour.withAlpha ((juce::uint8) 0xb2), false, 1.2f, plot, 0.25f);
        kept->drawn = true;

        g.setColour (colour);
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawText (q.name(),
                    juce::Rectangle<float> (plot.getX() + 6.0f, plot.getY() + 14.0f + 13.0f * (float) n, 220.0f, 12.0f),
                    juce::Justification::centredLeft, true);
        ++n;
    }
    // Only the instances drawn now keep their columns.
    otherColumns.erase (
        std::remove_if (otherColumns.begin(), otherColumns.end(), [] (const KeptColumns& o) { return ! o.drawn; }),
        otherColumns.end());
    for (auto& o : otherColumns)
        o.drawn = false;
}

void MapPainter::paintOverview (juce::Graphics& g)
{
    const juce::Colour tuned { tunedArgb };
    const auto plot = port().plot();
    const float width = plot.getWidth();
    const juce::Rectangle<float> strip (38.0f, plot.getBottom() + 7.0f, width, 25.0f);

    auto [end, low, high] = overview.collect (instances);
    const double position = scene().position() >= 0 ? (double) scene().position() / scene().rate() : -1.0;
    overviewSeconds = std::max (position, end) * 1.03;
    const bool anyNotes = low <= high;
    if (anyNotes && high - low < 600.0f)
    {
        const float middle = (low + high) / 2.0f;
        low = middle - 300.0f;
        high = middle + 300.0f;
    }

    g.setColour (juce::Colour (0xff0a0f18));
    g.fillRoundedRectangle (strip, 4.0f);
    g.setColour (withAlphaByte (juce::Colours::white, 0x1a));
    g.drawRoundedRectangle (strip, 4.0f, 1.0f);

    const auto xOn = [&] (double seconds) {
        return 38.0f + width * (float) juce::jlimit (0.0, 1.0, seconds / overviewSeconds);
    };

    if (anyNotes && width >= 1.0f)
    {
        const auto& marks = overview.marks (38.0f, width, overviewSeconds, low, high, tuned);
        g.setOpacity (1.0f); // an image is drawn at the opacity of the colour last set
        g.drawImageAt (marks, 38, (int) strip.getY());
    }

    // The span the plot shows.
    const float a = xOn (std::max (port().start(), 0.0));
    const float b = std::max (xOn (port().start() + port().span()), a + 6.0f);
    const juce::Rectangle<float> window (a, strip.getY(), b - a, strip.getHeight());
    g.setColour (withAlphaByte (kCream, 0x1a));
    g.fillRoundedRectangle (window, 3.0f);
    g.setColour (withAlphaByte (kCream, 0xd9));
    g.drawRoundedRectangle (window, 3.0f, 1.2f);

    if (view().cursor() >= 0.0)
    {
        g.setColour (withAlphaByte (kCyan, 0xe6));
        g.fillRect (juce::Rectangle<float> (xOn (view().cursor()) - 0.5f, strip.getY(), 1.0f, strip.getHeight()));
    }
    if (position >= 0.0)
    {
        g.setColour (withAlphaByte (juce::Colours::white, 0xcc));
        g.fillRect (juce::Rectangle<float> (xOn (position) - 0.5f, strip.getY(), 1.0f, strip.getHeight()));
    }

    g.setFont (juce::Font (10.0f, juce::Font::plain));
    g.setColour (withAlphaByte (juce::Colours::white, 0x73));
    g.drawText (timeLabel (std::trunc (overviewSeconds), 1.0),
                juce::Rectangle<float> (38.0f + width - 60.0f, strip.getY() + 1.0f, 56.0f, 11.0f),
                juce::Justification::centredRight, false);
    g.drawText ("0:00", juce::Rectangle<float> (8.0f, strip.getY() + 7.0f, 27.0f, 11.0f),
                juce::Justification::centredRight, false);

    // The floating panel's background; its controls paint over it.
    const auto panel = view().panel();
    if (panel.getWidth() > 0 && panel.getHeight() > 0)
    {
        const auto box = panel.toFloat();
        const auto count = view().selection().group().size();
        if (count >= 2)
        {
            g.setColour (kCream);
            g.setFont (juce::Font (10.0f, juce::Font::bold));
            g.drawText (juce::String ((int) count) + " notes",
                        juce::Rectangle<float> (box.getX(), box.getY() - 14.0f, box.getWidth(), 12.0f),
                        juce::Justification::centredLeft, true);
        }
        g.setColour (juce::Colour (0xf0141a26));
        g.fillRoundedRectangle (box, 7.0f);
        g.setColour (tuned.withAlpha ((juce::uint8) 0xb2));
        g.drawRoundedRectangle (box, 7.0f, 1.0f);
    }
}
} // namespace vnk
