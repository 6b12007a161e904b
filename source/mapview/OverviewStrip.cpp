/*
 * Turns the notes of the listed instances into small coloured marks and keeps them in one image.
 * collect has to run first: it refreshes each instance's stored marks, settles the drawing order
 * and returns the length and pitch range, which the caller can hand to marks. marks then redraws
 * the image only if its key differs from the last one drawn.
 */
#include "mapview/OverviewStrip.h"

#include "mapview/MapInstances.h"
#include "mapview/MapScene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vnk
{
namespace
{
// The colours of other instances, by their place among them.
const juce::uint32 pal[] = { 0xffffa94d, 0xff69db7c, 0xffffe066, 0xffff8fab, 0xff74c0fc };

// Lays one rectangle over premultiplied pixels with the coverage of each pixel, as an anti-aliased
// fill would: the strip's tens of thousands of small marks cost a fraction of filling them one by one.
void blendRect (juce::Image::BitmapData& d, float x0, float y0, float x1, float y1, juce::PixelARGB colour)
{
    // Clipping to the image keeps every row and column in bounds, and with nothing negative left
    // the casts to int round down.
    x0 = std::max (x0, 0.0f);
    y0 = std::max (y0, 0.0f);
    x1 = std::min (x1, (float) d.width);
    y1 = std::min (y1, (float) d.height);
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int row = (int) y0; (float) row < y1; ++row)
    {
        // The share of this row that is covered: a mark from y 3.25 to 5.25 covers rows 3, 4 and 5
        // by 0.75, 1 and 0.25.
        const float cy = std::min (y1, (float) row + 1.0f) - std::max (y0, (float) row);
        auto* line = reinterpret_cast<juce::PixelARGB*> (d.getLinePointer (row));
        for (int col = (int) x0; (float) col < x1; ++col)
        {
            const float cx = std::min (x1, (float) col + 1.0f) - std::max (x0, (float) col);
            // Row share times column share, scaled so that 256 is a fully covered pixel.
            const auto alpha = (juce::uint32) juce::roundToInt (cx * cy * 256.0f);
            if (alpha > 0)
                line[col].blend (colour, alpha);
        }
    }
}
} // namespace

juce::Colour otherInstanceColour (int k) noexcept
{
    // The colours repeat after five instances; k must not be negative.
    return juce::Colour (pal[k % 5]);
}

std::tuple<double, float, float> OverviewStrip::collect (const MapInstances& instances)
{
    // Each source counts as gone until the registry lists it again below.
    for (auto& source : sources)
        source.used = false;
    order.clear();
    size_t mine = std::numeric_limits<size_t>::max();
    instances.forEach ([&] (const MapInstances::Instance& q) {
        // The instance's marks, made again only when its map or its rate changed.
        const auto& map = q.source().map;
        const double rate = timelineRateOf (map);
        auto it = std::find_if (sources.begin(), sources.end(),
                                [&q] (const Source& x) { return x.serial == q.serial(); });
        if (it == sources.end())
        {
            sources.emplace_back();
            it = std::prev (sources.end());
            it->serial = q.serial();
        }
        const int version = map.mapVersion(); // read first: a change during the copy shows at the next paint
        if (it->version != version || it->rate != rate)
        {
            map.notesOverlapping (std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), work);
            it->version = version;
            it->rate = rate;
            it->minis.clear();
            it->end = 0.0;
            // The range starts inverted, so the first note sets both ends, and it stays inverted
            // if no note has a pitch.
            it->low = std::numeric_limits<float>::max();
            it->high = std::numeric_limits<float>::lowest();
            for (const auto& note : work)
            {
                const float pitch = placedPitch (note);
                // Written as a negation so that a NaN pitch is skipped along with zero and
                // negative ones.
                if (! (pitch > 0.0f))
                    continue;
                it->minis.push_back ({ (double) note.start / rate, (double) note.end / rate, pitch });
                it->end = std::max (it->end, (double) note.end / rate);
                it->low = std::min (it->low, pitch);
                it->high = std::max (it->high, pitch);
            }
        }
        it->used = true;
        // An index, since a later emplace_back may move the sources and invalidate iterators.
        const auto index = (size_t) (it - sources.begin());
        if (q.serial() == instances.ownSerial())
            mine = index;
        else
            order.push_back (index);
    });
    ownLast = mine != std::numeric_limits<size_t>::max();
    // Its own marks go last, so they lie over the others wherever the registry lists it.
    if (ownLast)
        order.push_back (mine);

    // Instances that left the registry are forgotten.
    for (size_t i = sources.size(); i-- > 0;)
    {
        // Going from the back keeps the indices still to be visited valid. Entries of the order
        // past the erased one move down: with sources A, B, C and order {2, 0}, losing B gives {1,
        // 0}. Unused sources were never put in the order.
        if (sources[i].used)
            continue;
        sources.erase (sources.begin() + (std::ptrdiff_t) i);
        for (auto& index : order)
            if (index > i)
                --index;
    }

    double end = 10.0;
    float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
    for (const auto index : order)
    {
        const auto& source = sources[index];
        end = std::max (end, source.end);
        if (! source.minis.empty())
        {
            low = std::min (low, source.low);
            high = std::max (high, source.high);
        }
    }
    return { end, low, high };
}

const juce::Image& OverviewStrip::marks (float left, float width, double length, float low, float high,
                                         juce::Colour tuned)
{
    Key key;
    for (const auto index : order)
    {
        const auto& source = sources[index];
        key.sources.emplace_back (source.serial, source.version, source.rate);
    }
    // The left edge is not in the key because the marks are stored relative to it.
    key.length = length;
    key.width = (int) std::ceil (width);
    key.low = low;
    key.high = high;
    key.tuned = tuned.getARGB();
    if (key == drawn && image.isValid())
        return image;

    // Placed as the strip places everything, from the plot's left edge, then moved into the image.
    const auto xOn = [&] (double seconds) { return left + width * (float) juce::jlimit (0.0, 1.0, seconds / length); };
    // Cleared to transparent, in the ARGB layout that blendRect's pixel cast relies on.
    image = juce::Image (juce::Image::ARGB, key.width, 25, true, juce::SoftwareImageType());
    juce::Image::BitmapData d (image, juce::Image::BitmapData::readWrite);
    for (size_t k = 0; k < order.size(); ++k)
    {
        const auto index = order[k];
        // With this instance last, k is also each other instance's place among the others, which
        // picks its colour.
        const bool mine = ownLast && k + 1 == order.size();
        const auto colour = mine ? tuned : otherInstanceColour ((int) k).withAlpha ((juce::uint8) 0x8c);
        const auto pixel = colour.getPixelARGB(); // premultiplied
        for (const auto& m : sources[index].minis)
        {
            const float x0 = xOn (m.start) - left;
            // At least 1.5 pixels wide, so a very short note still shows on a long strip.
            const float x1 = std::max (xOn (m.end) - left, x0 + 1.5f);
            // The lowest pitch has its top edge at 20 and the highest at 3. With low 100 and high
            // 300, pitch 200 lands at 11.5 and half covers rows 11 and 13.
            const float y = 20.0f - 17.0f * (m.pitch - low) / (high - low);
            blendRect (d, x0, y, x1, y + 2.0f, pixel);
        }
    }
    drawn = key;
    // The caller gets a reference to the member, whose content the next redraw replaces.
    return image;
}
} // namespace vnk
