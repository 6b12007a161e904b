// What only the big view draws: the maps of other instances faintly behind this one's notes, the
// overview strip of every instance's whole performance below the plot, and the floating panel's
// background under its controls.
//
// Other instances are reached only through the registry, holding its mutex for the whole walk: an
// instance being destroyed leaves the registry first and waits for the mutex, so every instance
// found listed here stays whole until the walk ends. `others` may hold instances that are gone; its
// pointers are only compared with the listed ones, never followed.
#include "mapview/TuneDisplay.h"

#include "editor/Palette.h"
#include "processor/TuneRegistry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using vnk::withAlphaByte;

// The colours of other instances, by their place among them.
const juce::uint32 pal[] = { 0xffffa94d, 0xff69db7c, 0xffffe066, 0xffff8fab, 0xff74c0fc };

juce::Colour otherColour (int k)
{
    return juce::Colour (pal[k % 5]);
}

double rateOf (const TuneProcessor& p)
{
    const double r = p.timelineRate();
    return r > 0.0 ? r : 48000.0;
}

// Empty `others` draws every other instance; otherwise only those listed.
bool drawn (const std::vector<TuneProcessor*>& others, const TuneProcessor* p)
{
    return others.empty() || std::find (others.begin(), others.end(), p) != others.end();
}

// Lays one rectangle over premultiplied pixels with the coverage of each pixel, as an anti-aliased
// fill would: the strip's tens of thousands of small marks cost a fraction of filling them one by one.
void blendRect (juce::Image::BitmapData& d, float x0, float y0, float x1, float y1, juce::PixelARGB colour)
{
    x0 = std::max (x0, 0.0f);
    y0 = std::max (y0, 0.0f);
    x1 = std::min (x1, (float) d.width);
    y1 = std::min (y1, (float) d.height);
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int row = (int) y0; (float) row < y1; ++row)
    {
        const float cy = std::min (y1, (float) row + 1.0f) - std::max (y0, (float) row);
        auto* line = reinterpret_cast<juce::PixelARGB*> (d.getLinePointer (row));
        for (int col = (int) x0; (float) col < x1; ++col)
        {
            const float cx = std::min (x1, (float) col + 1.0f) - std::max (x0, (float) col);
            const auto alpha = (juce::uint32) juce::roundToInt (cx * cy * 256.0f);
            if (alpha > 0)
                line[col].blend (colour, alpha);
        }
    }
}
} // namespace

void TuneDisplay::paintOthers (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const float s = semitoneHeight();
    const auto clip = g.getClipBounds().toFloat().expanded (4.0f);
    auto& registry = TuneRegistry::get();
    const juce::ScopedLock sl (registry.mutex);

    int k = -1, n = 0;
    for (auto* q : registry.processors)
    {
        if (q == &proc)
            continue;
        ++k; // counts every other instance, drawn or not, so each keeps its colour
        if (! drawn (others, q) || ! q->hasCurves())
            continue;
        const auto colour = otherColour (k);
        const double rate = rateOf (*q);

        // Its notes in the visible span, bars and outlines in its colour at the pitch they are tuned to.
        q->notesOverlapping ((int64_t) std::floor (viewStart * rate) - 1,
                             (int64_t) std::ceil ((viewStart + viewSpan) * rate) + 1, otherNotes);
        juce::RectangleList<float> bars;
        for (const auto& note : otherNotes)
        {
            const float x0 = xOfTime ((double) note.start / rate);
            const float x1 = std::max (xOfTime ((double) note.end / rate), x0 + 4.0f);
            const float pitch = shownPitch (note) > 0.0f ? shownPitch (note) : note.sung;
            const juce::Rectangle<float> bar (x0, yOfPitch (pitch) - 0.3f * s, x1 - x0, 0.6f * s);
            if (bar.expanded (1.0f).intersects (clip))
                bars.addWithoutMerging (bar);
        }
        g.setColour (colour.withAlpha ((juce::uint8) 0x29));
        g.fillRectList (bars);
        g.setColour (colour.withAlpha ((juce::uint8) 0x8c));
        for (const auto& bar : bars)
            g.drawRect (bar, 0.8f);

        // Its tuned curve over the visible span.
        const int step = std::max (1, q->curveStep());
        const double stepSeconds = (double) step / rate;
        const auto first = std::max<int64_t> (0, (int64_t) (viewStart / stepSeconds));
        const auto last = (int64_t) ((viewStart + viewSpan) / stepSeconds) + 1;
        q->curves (first, last + 1, otherCurves);
        // Thin and faint: drawn within a quarter pixel of every point, at a fraction of the cost.
        paintMapCurve (g, otherCurves, otherCurves.tuned, rate, colour.withAlpha ((juce::uint8) 0xb2), false, 1.2f,
                       plot, 0.25f);

        g.setColour (colour);
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawText (q->displayName(),
                    juce::Rectangle<float> (plot.getX() + 6.0f, plot.getY() + 14.0f + 13.0f * (float) n, 220.0f, 12.0f),
                    juce::Justification::centredLeft, true);
        ++n;
    }
}

void TuneDisplay::collectOverview (vnk::Overview& o, double& end, float& low, float& high)
{
    auto& registry = TuneRegistry::get();
    const juce::ScopedLock sl (registry.mutex);

    for (auto& source : o.sources)
        source.used = false;
    o.order.clear();
    size_t own = std::numeric_limits<size_t>::max();
    for (auto* q : registry.processors)
    {
        // The instance's marks, made again only when its map or its rate changed.
        const double rate = rateOf (*q);
        auto it = std::find_if (o.sources.begin(), o.sources.end(),
                                [q] (const vnk::Overview::Source& x) { return x.serial == q->serial(); });
        if (it == o.sources.end())
        {
            o.sources.emplace_back();
            it = std::prev (o.sources.end());
            it->serial = q->serial();
        }
        const int version = q->mapVersion(); // read first: a change during the copy shows at the next paint
        if (it->version != version || it->rate != rate)
        {
            q->notesOverlapping (std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), o.work);
            it->version = version;
            it->rate = rate;
            it->minis.clear();
            it->end = 0.0;
            it->low = std::numeric_limits<float>::max();
            it->high = std::numeric_limits<float>::lowest();
            for (const auto& note : o.work)
            {
                const float pitch = shownPitch (note) > 0.0f ? shownPitch (note) : note.sung;
                if (! (pitch > 0.0f))
                    continue;
                it->minis.push_back ({ (double) note.start / rate, (double) note.end / rate, pitch });
                it->end = std::max (it->end, (double) note.end / rate);
                it->low = std::min (it->low, pitch);
                it->high = std::max (it->high, pitch);
            }
        }
        it->used = true;
        const auto index = (size_t) (it - o.sources.begin());
        if (q == &proc)
            own = index;
        else
            o.order.push_back (index);
    }
    o.ownLast = own != std::numeric_limits<size_t>::max();
    if (o.ownLast)
        o.order.push_back (own);

    // Instances that left the registry are forgotten.
    for (size_t i = o.sources.size(); i-- > 0;)
    {
        if (o.sources[i].used)
            continue;
        o.sources.erase (o.sources.begin() + (std::ptrdiff_t) i);
        for (auto& index : o.order)
            if (index > i)
                --index;
    }

    end = 10.0;
    low = std::numeric_limits<float>::max();
    high = std::numeric_limits<float>::lowest();
    for (const auto index : o.order)
    {
        const auto& source = o.sources[index];
        end = std::max (end, source.end);
        if (! source.minis.empty())
        {
            low = std::min (low, source.low);
            high = std::max (high, source.high);
        }
    }
}

void TuneDisplay::paintOverview (juce::Graphics& g, juce::Colour tuned)
{
    const auto plot = plotBounds();
    const float width = plot.getWidth();
    const juce::Rectangle<float> strip (38.0f, plot.getBottom() + 7.0f, width, 25.0f);

    double end = 10.0;
    float low = 0.0f, high = 0.0f;
    collectOverview (overview, end, low, high);
    const double position = scene.position >= 0 ? (double) scene.position / scene.rate : -1.0;
    overviewLength = std::max (position, end) * 1.03;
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
        return 38.0f + width * (float) juce::jlimit (0.0, 1.0, seconds / overviewLength);
    };

    if (anyNotes && width >= 1.0f)
    {
        vnk::Overview::Key key;
        for (const auto index : overview.order)
        {
            const auto& source = overview.sources[index];
            key.sources.emplace_back (source.serial, source.version, source.rate);
        }
        key.length = overviewLength;
        key.width = (int) std::ceil (width);
        key.low = low;
        key.high = high;
        key.tuned = tuned.getARGB();
        if (! (key == overview.drawn) || ! overview.marks.isValid())
        {
            overview.marks = juce::Image (juce::Image::ARGB, key.width, 25, true, juce::SoftwareImageType());
            juce::Image::BitmapData d (overview.marks, juce::Image::BitmapData::readWrite);
            for (size_t k = 0; k < overview.order.size(); ++k)
            {
                const auto index = overview.order[k];
                const bool mine = overview.ownLast && k + 1 == overview.order.size();
                const auto colour = mine ? tuned : otherColour ((int) k).withAlpha ((juce::uint8) 0x8c);
                const auto pixel = colour.getPixelARGB(); // premultiplied
                for (const auto& m : overview.sources[index].minis)
                {
                    const float x0 = xOn (m.start) - 38.0f;
                    const float x1 = std::max (xOn (m.end) - 38.0f, x0 + 1.5f);
                    const float y = 20.0f - 17.0f * (m.pitch - low) / (high - low);
                    blendRect (d, x0, y, x1, y + 2.0f, pixel);
                }
            }
            overview.drawn = key;
        }
        g.setOpacity (1.0f); // an image is drawn at the opacity of the colour last set
        g.drawImageAt (overview.marks, 38, (int) strip.getY());
    }

    // The span the plot shows.
    const float a = xOn (std::max (viewStart, 0.0));
    const float b = std::max (xOn (viewStart + viewSpan), a + 6.0f);
    const juce::Rectangle<float> window (a, strip.getY(), b - a, strip.getHeight());
    g.setColour (withAlphaByte (vnk::kCream, 0x1a));
    g.fillRoundedRectangle (window, 3.0f);
    g.setColour (withAlphaByte (vnk::kCream, 0xd9));
    g.drawRoundedRectangle (window, 3.0f, 1.2f);

    if (cursor >= 0.0)
    {
        g.setColour (withAlphaByte (vnk::kCyan, 0xe6));
        g.fillRect (juce::Rectangle<float> (xOn (cursor) - 0.5f, strip.getY(), 1.0f, strip.getHeight()));
    }
    if (position >= 0.0)
    {
        g.setColour (withAlphaByte (juce::Colours::white, 0xcc));
        g.fillRect (juce::Rectangle<float> (xOn (position) - 0.5f, strip.getY(), 1.0f, strip.getHeight()));
    }

    g.setFont (juce::Font (10.0f, juce::Font::plain));
    g.setColour (withAlphaByte (juce::Colours::white, 0x73));
    g.drawText (timeLabel (std::trunc (overviewLength), 1.0),
                juce::Rectangle<float> (38.0f + width - 60.0f, strip.getY() + 1.0f, 56.0f, 11.0f),
                juce::Justification::centredRight, false);
    g.drawText ("0:00", juce::Rectangle<float> (8.0f, strip.getY() + 7.0f, 27.0f, 11.0f),
                juce::Justification::centredRight, false);

    // The floating panel's background; its controls paint over it.
    if (panel.getWidth() > 0 && panel.getHeight() > 0)
    {
        const auto box = panel.toFloat();
        if (selKeys.size() >= 2)
        {
            g.setColour (vnk::kCream);
            g.setFont (juce::Font (10.0f, juce::Font::bold));
            g.drawText (juce::String ((int) selKeys.size()) + " notes",
                        juce::Rectangle<float> (box.getX(), box.getY() - 14.0f, box.getWidth(), 12.0f),
                        juce::Justification::centredLeft, true);
        }
        g.setColour (juce::Colour (0xf0141a26));
        g.fillRoundedRectangle (box, 7.0f);
        g.setColour (tuned.withAlpha ((juce::uint8) 0xb2));
        g.drawRoundedRectangle (box, 7.0f, 1.0f);
    }
}
