// How the map view draws itself, apart from what only the big view draws (BigViewPainting.cpp).
#include "mapview/MapPainter.h"

#include "editor/Palette.h"
#include "mapview/PixelColumns.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using vnk::ColumnMerge;
using vnk::narrowBar;
using vnk::withAlphaByte;

const juce::Colour frameFill { 0xe6080b12 };
const juce::Colour tunedColour { vnk::MapPainter::tunedArgb };
const juce::Colour doubtColour { 0xffffb02e }; // amber: a doubtful note
const juce::Colour sungColour { 0xff4aa8ff };
const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

constexpr int liveFrames = vnk::MapScene::liveFrames;

juce::PathStrokeType strokeOf (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// A curve built point by point, each point continuing the line or starting a new piece of it; stroked
// only when it has a line at all. With a tolerance, points that the line would pass within that many
// pixels of are left out (every point stays that close to the line drawn), which makes a long thin
// curve far cheaper to stroke and looks the same.
struct Polyline
{
    juce::Path path;
    bool lines = false;
    float tolerance = 0.0f;
    std::vector<juce::Point<float>> skipped; // since the last point drawn, the newest last

    void add (float x, float y, bool continues)
    {
        if (! continues)
        {
            flush();
            path.startNewSubPath (x, y);
            anchor = { x, y };
            return;
        }
        lines = true;
        const juce::Point<float> p { x, y };
        if (tolerance > 0.0f && skipped.size() < 64 && within (p))
        {
            skipped.push_back (p);
            return;
        }
        flush();
        skipped.push_back (p);
        if (tolerance <= 0.0f)
            flush();
    }

    void stroke (juce::Graphics& g, juce::Colour colour, float thickness)
    {
        flush();
        if (! lines)
            return;
        g.setColour (colour);
        g.strokePath (path, strokeOf (thickness));
    }

private:
    juce::Point<float> anchor;

    // Every skipped point lies within the tolerance of the line from the anchor to p.
    bool within (juce::Point<float> p) const
    {
        const juce::Line<float> line (anchor, p);
        juce::Point<float> nearest;
        for (const auto& q : skipped)
            if (line.getDistanceFromPoint (q, nearest) > tolerance)
                return false;
        return true;
    }

    void flush()
    {
        if (skipped.empty())
            return;
        anchor = skipped.back();
        path.lineTo (anchor);
        skipped.clear();
    }
};

// A straight line of the given thickness drawn as JUCE draws one, as the rectangle it fills.
juce::Rectangle<float> verticalLine (float x, float top, float bottom, float thickness)
{
    return { x - thickness / 2.0f, top, thickness, bottom - top };
}

// The dashes of a vertical dashed line from top to bottom: `on` pixels drawn, `off` left out.
void addDashes (juce::RectangleList<float>& dashes, float x, float top, float bottom, float on, float off,
                float thickness)
{
    for (float y = top; y < bottom; y += on + off)
        dashes.addWithoutMerging (verticalLine (x, y, std::min (y + on, bottom), thickness));
}

// Premultiplied colour for laying one translucent colour over another.
struct Mix
{
    float r = 0, g = 0, b = 0, a = 0;

    void over (juce::Colour c, float coverage)
    {
        const float ca = c.getFloatAlpha() * coverage;
        r = c.getFloatRed() * ca + r * (1.0f - ca);
        g = c.getFloatGreen() * ca + g * (1.0f - ca);
        b = c.getFloatBlue() * ca + b * (1.0f - ca);
        a = ca + a * (1.0f - ca);
    }

    juce::Colour colour() const
    {
        if (a <= 0.0f)
            return juce::Colours::transparentBlack;
        return juce::Colour::fromFloatRGBA (r / a, g / a, b / a, a);
    }
};

} // namespace

namespace vnk
{
juce::String MapPainter::laneName (int midi)
{
    return juce::String (names[((midi % 12) + 12) % 12]) + juce::String (midi / 12 - 1);
}

juce::String MapPainter::timeLabel (double seconds, double gridStep)
{
    const auto n = (int64_t) seconds;
    auto label = juce::String (n / 60) + ":" + juce::String (n % 60).paddedLeft ('0', 2);
    if (gridStep < 1.0 && seconds - (double) n > 0.2)
        label << ".5";
    return label;
}

//==============================================================================
MapPainter::MapPainter (const MapInstances& others) : instances (others) {}

void MapPainter::paint (juce::Graphics& g, const MapScene& s, const MapViewState& v)
{
    sceneNow = &s;
    viewNow = &v;

    const int w = port().width(), h = port().height();
    const auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h).reduced (2.0f);
    const auto plot = port().plot();

    // The frame. Its inside is the plot's background, which lanes() lays together with the lanes.
    {
        juce::Graphics::ScopedSaveState save (g);
        if (! plot.isEmpty())
            g.excludeClipRegion (plot.toNearestInt());
        g.setColour (backdrop.isOpaque() ? backdrop.overlaidWith (frameFill) : frameFill);
        g.fillRoundedRectangle (area, 10.0f);
    }
    g.setColour (withAlphaByte (kCream, 0x29));
    g.drawRoundedRectangle (area, 10.0f, 1.0f);

    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.setColour (sungColour);
    g.drawText ("SUNG", w - 158, 8, 60, 12, juce::Justification::centredRight, true);
    g.setColour (tunedColour);
    g.drawText ("TUNED", w - 92, 8, 80, 12, juce::Justification::centredRight, true);

    if (view().mapMode())
        paintMap (g, plot);
    else
        paintLive (g, plot);

    sceneNow = nullptr;
    viewNow = nullptr;
}

void MapPainter::lanes (juce::Graphics& g, juce::Rectangle<float> plot)
{
    if (plot.isEmpty())
        return;

    const float plotTop = plot.getY(), plotBottom = plot.getBottom();
    const float low = port().pitchMid() - port().pitchSpan() / 2.0f, high = low + port().pitchSpan();

    // Two kinds of band: one per target the notes may go to, reaching halfway to its neighbours and at
    // most a semitone wide, so that a twelve-tone scale gives one lane per note of it; and, where no
    // target lies within a quarter tone, the semitone at the reference pitch, faint. Each semitone is
    // named at its place on the grid, brightly when a target lies within that quarter tone.
    struct Band
    {
        float top, bottom; // the filled part, one pixel short of the band
        juce::Colour colour;
    };
    struct Name
    {
        int midi;
        float pitch;
        juce::Colour colour;
    };
    std::vector<Band> grid, bands;
    std::vector<Name> names;
    const auto addBand = [&] (std::vector<Band>& into, float from, float to, juce::Colour colour) {
        const float top = port().yOfPitch (to), bottom = port().yOfPitch (from);
        if (bottom < plotTop || top > plotBottom)
            return false;
        const float fillTop = std::max (top, plotTop) + 0.5f;
        const float height = std::min (bottom, plotBottom) - std::max (top, plotTop) - 1.0f;
        if (height > 0.0f)
            into.push_back ({ fillTop, fillTop + height, colour });
        return true;
    };

    const auto& t = scene().targets();
    const auto from = std::lower_bound (t.begin(), t.end(), low - 100.0f);
    const auto to = std::upper_bound (from, t.end(), high + 100.0f);
    std::vector<bool> tonic ((size_t) (to - from), false);

    const float r = scene().reference();
    const int first = (int) std::floor ((low - r) / 100.0f), last = (int) std::ceil ((high - r) / 100.0f);
    for (int i = first; i <= last; ++i)
    {
        const float centre = 100.0f * (float) i + r;
        auto nearest = to;
        const auto above = std::lower_bound (from, to, centre);
        for (auto c : { above - (above == from ? 0 : 1), above })
            if (c != to && std::abs (*c - centre) < 25.0f
                && (nearest == to || std::abs (*c - centre) < std::abs (*nearest - centre)))
                nearest = c;

        const bool named = nearest != to;
        if (! named && ! addBand (grid, centre - 50.0f, centre + 50.0f, withAlphaByte (juce::Colours::white, 0x03)))
            continue;
        const int pc = ((i % 12) + 12) % 12;
        const bool isTonic = named && pc == scene().tonic();
        if (isTonic)
            tonic[(size_t) (nearest - from)] = true;
        names.push_back ({ i, centre, isTonic ? vnk::kCyan : withAlphaByte (vnk::kCream, named ? 0x99 : 0x38) });
    }

    for (auto it = from; it != to; ++it)
    {
        const float p = *it;
        const float below = it == t.begin() ? p - 50.0f : std::max (p - 50.0f, (*(it - 1) + p) / 2.0f);
        const float above = it + 1 == t.end() ? p + 50.0f : std::min (p + 50.0f, (p + *(it + 1)) / 2.0f);
        addBand (bands, below, above, withAlphaByte (vnk::kCyan, tonic[(size_t) (it - from)] ? 0x33 : 0x13));
    }

    // Each pixel row gets the frame's colour with every band that covers part of it laid over: the
    // grid first, then the targets. Both lists run from the top of the plot down and their bands do
    // not overlap one another, so a row looks only at the few bands it can reach. Rows of one colour
    // make one rectangle, and the plot's background is laid in the same pass.
    std::reverse (grid.begin(), grid.end());
    std::reverse (bands.begin(), bands.end());
    size_t gridAt = 0, bandAt = 0;
    const auto cover = [] (const std::vector<Band>& list, size_t& at, int row, Mix& mix) {
        while (at < list.size() && list[at].bottom <= (float) row)
            ++at;
        for (size_t j = at; j < list.size() && list[j].top < (float) row + 1.0f; ++j)
        {
            const float c = std::min (list[j].bottom, (float) row + 1.0f) - std::max (list[j].top, (float) row);
            if (c > 0.0f)
                mix.over (list[j].colour, c);
        }
    };

    const auto clip = g.getClipBounds();
    const int x = (int) plot.getX(), width = (int) plot.getWidth();
    const int top = (int) plotTop, bottom = (int) std::ceil (plotBottom);
    rowRuns.clear();
    for (int row = top; row < bottom; ++row)
    {
        Mix mix;
        if (backdrop.isOpaque())
            mix.over (backdrop, 1.0f); // laid opaque: filled without blending
        mix.over (frameFill, 1.0f);
        cover (grid, gridAt, row, mix);
        cover (bands, bandAt, row, mix);
        const auto c = mix.colour();
        if (rowRuns.empty() || rowRuns.back().second != c)
            rowRuns.emplace_back (row, c);
    }
    const juce::Rectangle<int> area (x, top, width, bottom - top);
    if (clip.intersects (plot.toNearestInt()) && ! backgroundOverBackdrop (g, area))
    {
        const int rowFrom = std::max (top, clip.getY()), rowTo = std::min (bottom, clip.getBottom());
        for (size_t i = 0; i < rowRuns.size(); ++i)
        {
            const int firstRow = std::max (rowRuns[i].first, rowFrom);
            const int end = std::min (i + 1 < rowRuns.size() ? rowRuns[i + 1].first : bottom, rowTo);
            if (end <= firstRow)
                continue;
            g.setColour (rowRuns[i].second);
            g.fillRect (x, firstRow, width, end - firstRow);
        }
    }

    if (clip.getX() > 36)
        return; // the names' column is not being painted
    g.setFont (juce::Font (10.5f, juce::Font::plain));
    for (const auto& n : names)
    {
        const float centre = port().yOfPitch (n.pitch);
        if (! (centre > plotTop + 5.0f && centre < plotBottom - 5.0f))
            continue;
        g.setColour (n.colour);
        g.drawText (laneName (n.midi), juce::Rectangle<float> (6.0f, centre - 7.0f, 30.0f, 14.0f),
                    juce::Justification::centredLeft, false);
    }
}

bool MapPainter::backgroundOverBackdrop (juce::Graphics& g, juce::Rectangle<int> area)
{
    if (! backdropPixels || backdrop.isOpaque() || area.isEmpty()
        || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
        return false;
    const auto [under, at] = backdropPixels();
    if (! under.isValid() || under.getFormat() != juce::Image::ARGB || ! under.getBounds().contains (area + at))
        return false;

    auto& bg = plotBackground;
    if (! bg.image.isValid() || ! (bg.under == under) || bg.at != at || bg.area != area || bg.rows != rowRuns)
    {
        // Each pixel as the translucent fill leaves it over the backdrop (the same blend), kept opaque.
        bg.image = {};
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        {
            const juce::Image::BitmapData from (under, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData to (image, juce::Image::BitmapData::writeOnly);
            for (size_t i = 0; i < rowRuns.size(); ++i)
            {
                const auto colour = rowRuns[i].second.getPixelARGB();
                const int end = i + 1 < rowRuns.size() ? rowRuns[i + 1].first : area.getBottom();
                for (int row = rowRuns[i].first; row < end; ++row)
                {
                    const auto* src = reinterpret_cast<const juce::PixelARGB*> (
                        from.getPixelPointer (area.getX() + at.x, row + at.y));
                    auto* dest = reinterpret_cast<juce::PixelRGB*> (to.getPixelPointer (0, row - area.getY()));
                    for (int k = 0; k < area.getWidth(); ++k)
                    {
                        auto p = src[k];
                        if (p.getAlpha() != 0xff)
                            return false; // not opaque: the translucent fill cannot be copied
                        p.blend (colour);
                        dest[k].set (p);
                    }
                }
            }
        }
        bg = { image, under, at, area, rowRuns };
    }
    g.drawImageAt (bg.image, area.getX(), area.getY());
    return true;
}

//==============================================================================
void MapPainter::paintLive (juce::Graphics& g, juce::Rectangle<float> plot)
{
    lanes (g, plot);
    if (plot.isEmpty() || ! g.clipRegionIntersects (plot.toNearestInt()))
        return;

    juce::RectangleList<float> dashes;
    for (int k = 1; k <= 5; ++k)
        addDashes (dashes, plot.getRight() - (float) k * plot.getWidth() / 6.0f, plot.getY(), plot.getBottom(), 3.0f,
                   4.0f, 0.7f);
    g.setColour (withAlphaByte (vnk::kCyan, 0x29));
    g.fillRectList (dashes);

    juce::Graphics::ScopedSaveState s (g);
    g.reduceClipRegion (plot.toNearestInt());

    const auto& live = scene().history();
    const auto liveCurve = [&] (const auto& values, juce::Colour colour, bool target, float thickness) {
        Polyline line;
        bool previousVoiced = false;
        float previous = 0.0f;
        const int newest = vnk::Tuner::liveSize - 1;
        for (int d = liveFrames - 1; d >= 0; --d)
        {
            const float v = values[(size_t) (newest - d)];
            if (! (v > 0.0f))
            {
                previousVoiced = false;
                continue;
            }
            const float x = plot.getX() + plot.getWidth() * (1.0f - (float) d / (float) liveFrames);
            const float y = juce::jlimit (plot.getY(), plot.getBottom(), port().yOfPitch (v));
            line.add (x, y, previousVoiced && (target ? v == previous : std::abs (v - previous) <= 250.0f));
            previousVoiced = true;
            previous = v;
        }
        line.stroke (g, colour, thickness);
    };

    liveCurve (live.target, juce::Colour (0x33c77dff), true, 0.8f * port().semitoneHeight());
    liveCurve (live.sung, juce::Colour (0xe64aa8ff), false, 1.6f);
    if (! scene().bypassed())
    {
        liveCurve (live.tuned, juce::Colour (0x2ec77dff), false, 7.0f);
        liveCurve (live.tuned, juce::Colour (0xffc77dff), false, 2.4f);
    }
}

//==============================================================================
void MapPainter::paintMap (juce::Graphics& g, juce::Rectangle<float> plot)
{
    columnCurve = nullptr;
    lanes (g, plot);

    const auto tuned = tunedColour, sung = sungColour;
    const bool bypassed = scene().bypassed();
    const int w = port().width(), h = port().height();
    if (! plot.isEmpty())
    {
        // Time grid: a line and a label every 10, 5, 1 or 0.5 s by zoom, and beyond two minutes across
        // every 30 s, 1, 5, 10 or 30 minutes, whichever first leaves 120 pixels between labels.
        const double span = port().span();
        double step = span > 40.0 ? 10.0 : span > 16.0 ? 5.0 : span > 6.0 ? 1.0 : 0.5;
        if (span > 120.0)
            for (const double wider : { 30.0, 60.0, 300.0, 600.0, 1800.0, 3600.0 })
                if ((step = wider) / span * (double) plot.getWidth() >= 120.0)
                    break;
        juce::RectangleList<float> dashes;
        g.setFont (juce::Font (9.5f, juce::Font::plain));
        g.setColour (withAlphaByte (vnk::kCream, 0x66));
        for (double t = std::ceil (port().start() / step) * step; t < port().start() + port().span(); t += step)
        {
            if (t < 0.0)
                continue;
            const float x = port().xOfTime (t);
            addDashes (dashes, x, plot.getY(), plot.getBottom(), 3.0f, 4.0f, 0.7f);
            g.drawText (timeLabel (t, step), juce::Rectangle<float> (x + 3.0f, plot.getY() + 1.0f, 40.0f, 10.0f),
                        juce::Justification::centredLeft, false);
        }
        g.setColour (withAlphaByte (vnk::kCyan, 0x29));
        g.fillRectList (dashes);

        // The tuned curve leaves out the spans of edited notes, where the previews show the result.
        editedSpans.clear();
        for (const auto& n : scene().notes())
        {
            if (! n.isEdited())
                continue;
            if (! editedSpans.empty() && n.start <= editedSpans.back().second)
                editedSpans.back().second = std::max (editedSpans.back().second, n.end);
            else
                editedSpans.emplace_back (n.start, n.end);
        }

        // Everything from here to the rubber band is clipped to the plot.
        if (g.clipRegionIntersects (plot.toNearestInt()))
        {
            juce::Graphics::ScopedSaveState s (g);
            g.reduceClipRegion (plot.toNearestInt());

            paintNotes (g, plot);
            if (view().big() && view().showsOthers())
                paintOthers (g, plot);

            paintMapCurve (g, scene().curves().sung, sung.withAlpha ((juce::uint8) 0xe6), false, 1.5f, plot);
            if (! bypassed)
            {
                paintMapCurve (g, scene().curves().tuned, tuned.withAlpha ((juce::uint8) 0x2e), true, 6.0f, plot, 2.2f);
                paintMapCurve (g, scene().curves().tuned, tuned, true, 2.2f, plot);
                paintPreviews (g, plot);
            }

            const auto cyan = withAlphaByte (vnk::kCyan, 0xe6);
            if (view().cursor() >= 0.0)
            {
                const float x = port().xOfTime (view().cursor());
                juce::RectangleList<float> cursorDashes;
                addDashes (cursorDashes, x, plot.getY(), plot.getBottom(), 4.0f, 3.0f, 1.0f);
                g.setColour (cyan);
                g.fillRectList (cursorDashes);
                juce::Path tip;
                tip.addTriangle (x - 5.0f, plot.getY(), x + 5.0f, plot.getY(), x, plot.getY() + 7.0f);
                g.fillPath (tip);
            }

            if (scene().position() >= 0)
            {
                g.setColour (withAlphaByte (juce::Colours::white, 0xb2));
                g.fillRect (verticalLine (port().xOfTime ((double) scene().position() / scene().rate()), plot.getY(),
                                          plot.getBottom(), 1.0f));
            }
        }

        if (view().banding())
        {
            const auto band = juce::Rectangle<float> (view().bandStart(), view().bandEnd()).getIntersection (plot);
            g.setColour (withAlphaByte (juce::Colours::white, 0x14));
            g.fillRect (band);
            g.setColour (withAlphaByte (juce::Colours::white, 0xb2));
            g.drawRect (band, 1.0f);
        }
    }

    if (view().big())
        paintOverview (g);

    if (w >= 901 && scene().counted())
    {
        g.setFont (juce::Font (9.5f, juce::Font::plain));
        g.setColour (withAlphaByte (vnk::kCream, 0x80));
        g.drawText (juce::String (scene().counts().notes) + " notes, " + juce::String (scene().counts().edited)
                        + " edited",
                    w - 332, 8, 160, 12, juce::Justification::centredRight, true);
    }

    if (scene().timelineFull())
    {
        g.setFont (juce::Font (11.0f, juce::Font::plain));
        g.setColour (withAlphaByte (vnk::kCream, 0xb3));
        const auto minutes = (int) ((double) vnk::Capture::limit / scene().rate() / 60.0);
        g.drawText ("The timeline is full: nothing past " + juce::String (minutes / 60) + " h "
                        + juce::String (minutes % 60) + " min is kept, played or given notes",
                    plot.withHeight (40.0f).translated (0.0f, 14.0f), juce::Justification::centredTop, true);
    }

    if (scene().notes().empty())
    {
        g.setFont (juce::Font (12.0f, juce::Font::plain));
        g.setColour (withAlphaByte (vnk::kCream, 0x73));
        g.drawText ("Play the song: the notes appear here as they go through the plugin", plot,
                    juce::Justification::centred, true);
    }
    else if (view().selection().primary() < 0 && w >= 901)
    {
        g.setFont (juce::Font (10.0f, juce::Font::plain));
        g.setColour (withAlphaByte (vnk::kCream, 0x59));
        g.drawText ("click = cursor  -  space = play  -  double-click a note = cut  -  drag = select several  -  "
                    "alt + drag = scroll",
                    w - 604, h - 24, 392, 16, juce::Justification::centredLeft, true);
    }
}

void MapPainter::paintNotes (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto tuned = tunedColour;
    const double rate = scene().rate();
    const float s = port().semitoneHeight();
    const auto clip = g.getClipBounds().toFloat().expanded (4.0f);
    const auto cream = vnk::kCream;

    // Bars too narrow for their rounded corners to show are drawn as plain rectangles in whole
    // pixels, each kind in one list; notes narrower than a pixel become part of their pixel column's
    // bar, merged with the others of their kind there.
    enum Kind
    {
        ignoredFill,
        ignoredEdge,
        tunedFill,
        editedFill,
        editedEdge,
        unvoicedEdge,
        kinds
    };
    PixelRects* const narrow = pixelRects.data(); // one per kind
    PixelRects& splits = pixelRects[kinds];
    ColumnMerge merged[kinds];
    for (int k = 0; k < kinds; ++k)
    {
        merged[k].width = 4; // the narrowest a bar is drawn
        merged[k].outline = k == ignoredEdge || k == editedEdge || k == unvoicedEdge;
    }
    const juce::Colour narrowColours[kinds] = { withAlphaByte (cream, 0x1a),
                                                withAlphaByte (cream, 0x73),
                                                tuned.withAlpha ((juce::uint8) 0x4c),
                                                tuned.withAlpha ((juce::uint8) 0x99),
                                                tuned,
                                                withAlphaByte (cream, 0x38) };
    const auto edge = [&narrow] (Kind k, juce::Rectangle<int> r) {
        narrow[k].add (r.removeFromTop (1));
        narrow[k].add (r.removeFromBottom (1));
        narrow[k].add (r.removeFromLeft (1));
        narrow[k].add (r.removeFromRight (1));
    };

    for (const auto& n : scene().notes())
    {
        const float x0 = port().xOfTime ((double) n.start / rate);
        const float x1 = std::max (port().xOfTime ((double) n.end / rate), x0 + 4.0f);
        const float pitch = shownPitch (n);
        const float y = port().yOfPitch (pitch > 0.0f ? pitch : n.sung);
        const juce::Rectangle<float> bar (x0, y - 0.4f * s, x1 - x0, 0.8f * s);
        if (! bar.expanded (4.0f).intersects (clip) || ! bar.expanded (4.0f).intersects (plot))
            continue;

        if (bar.getWidth() < narrowBar && ! view().selection().contains (n.id) && ! n.isDoubtful())
        {
            const bool edited = n.isEdited();
            const Kind fill = n.state == vnk::TuneNote::ignored ? ignoredFill
                              : pitch > 0.0f                    ? (edited ? editedFill : tunedFill)
                                                                : unvoicedEdge;
            const Kind outline = n.state == vnk::TuneNote::ignored ? ignoredEdge
                                 : pitch > 0.0f                    ? (edited ? editedEdge : kinds)
                                                                   : unvoicedEdge;
            const int top = nearestPixel (bar.getY()), bottom = nearestPixel (bar.getBottom());
            if (port().xOfTime ((double) n.end / rate) - x0 < 1.0f)
            {
                const int left = (int) std::floor (x0);
                if (fill != unvoicedEdge)
                    merged[fill].add (left, top, bottom, narrow[fill]);
                if (outline != kinds)
                    merged[outline].add (left, top, bottom, narrow[outline]);
            }
            else
            {
                const int left = nearestPixel (x0);
                const juce::Rectangle<int> r (left, top, std::max (1, nearestPixel (x1) - left), bottom - top);
                if (fill != unvoicedEdge)
                    narrow[fill].add (r);
                if (outline != kinds)
                    edge (outline, r);
            }
            if (n.split == 1)
                splits.add (juce::Rectangle<float> (x0 - 1.0f, bar.getY() - 3.0f, 2.0f, 0.8f * s + 6.0f)
                                .getSmallestIntegerContainer());
            continue;
        }

        if (n.state == vnk::TuneNote::ignored)
        {
            g.setColour (withAlphaByte (cream, 0x1a));
            g.fillRoundedRectangle (bar, 3.0f);
            g.setColour (withAlphaByte (cream, 0x73));
            g.drawRoundedRectangle (bar, 3.0f, 0.8f);
            g.drawLine (x0 + 3.0f, bar.getY() + 3.0f, x1 - 3.0f, bar.getBottom() - 3.0f, 0.8f);
        }
        else if (pitch > 0.0f)
        {
            const bool edited = n.isEdited();
            g.setColour (tuned.withAlpha ((juce::uint8) (edited ? 0x99 : 0x4c)));
            g.fillRoundedRectangle (bar, 3.0f);
            if (edited)
            {
                g.setColour (tuned);
                g.drawRoundedRectangle (bar, 3.0f, 1.0f);
            }
        }
        else
        {
            g.setColour (withAlphaByte (cream, 0x38));
            g.drawRoundedRectangle (bar, 3.0f, 0.7f);
        }

        if (n.split == 1)
        {
            g.setColour (withAlphaByte (vnk::kCyan, 0xe6));
            g.fillRect (x0 - 1.0f, bar.getY() - 3.0f, 2.0f, 0.8f * s + 6.0f);
        }

        if (n.isDoubtful())
        {
            // A close call of the automatic decision: an amber outline and a dot above the note's start,
            // so the eye finds the notes worth a look.
            g.setColour (doubtColour);
            g.drawRoundedRectangle (bar.expanded (1.5f), 4.0f, 1.2f);
            g.fillEllipse (x0 - 1.0f, bar.getY() - 7.5f, 5.0f, 5.0f);
        }

        if (view().selection().contains (n.id))
        {
            g.setColour (juce::Colours::white);
            g.drawRoundedRectangle (x0 - 1.0f, bar.getY() - 1.0f, x1 - x0 + 2.0f, 0.8f * s + 2.0f, 4.0f, 1.4f);
        }
    }

    for (int k = 0; k < kinds; ++k)
    {
        merged[k].flush (narrow[k]);
        narrow[k].fill (g, narrowColours[k]);
    }
    splits.fill (g, withAlphaByte (vnk::kCyan, 0xe6));
}

void MapPainter::paintMapCurve (juce::Graphics& g, const std::vector<int16_t>& curve, juce::Colour colour,
                                bool hideEdited, float thickness, juce::Rectangle<float> plot, float under)
{
    const auto& c = scene().curves();
    const CurvePoints points { curve.data(), c.first, (int64_t) curve.size(), c.step };
    // The scene copies the curve afresh for every paint: its columns are still those kept while it was
    // copied from the same map, position and points set.
    auto key = columnsKey (points, scene().rate(), plot, g.getClipBounds());
    key.points = nullptr;
    key.mapVersion = scene().mapVersion();
    key.position = scene().position();
    key.curveEdits = scene().curveEdits();
    paintKeptCurve (ownColumns[hideEdited ? 1 : 0], key, g, points, scene().rate(), colour, hideEdited, thickness, plot,
                    0.0f, under);
}

MapPainter::KeptColumns::Key MapPainter::columnsKey (const CurvePoints& c, double rate, juce::Rectangle<float> plot,
                                                     juce::Rectangle<int> clip) const noexcept
{
    KeptColumns::Key key;
    key.points = c.points;
    key.first = c.first;
    key.count = c.count;
    key.step = c.step;
    key.rate = rate;
    key.start = port().start();
    key.span = port().span();
    key.plot = plot;
    key.clip = clip;
    return key;
}

void MapPainter::paintKeptCurve (KeptColumns& kept, const KeptColumns::Key& key, juce::Graphics& g,
                                 const CurvePoints& c, double rate, juce::Colour colour, bool hideEdited,
                                 float thickness, juce::Rectangle<float> plot, float tolerance, float under)
{
    // The columns kept are taken as found for this curve, as far as its points are unchanged.
    columnCentsBefore = unchangedBefore (kept.key, key);
    std::swap (columnCents, kept.columns);
    paintMapCurve (g, c, rate, colour, hideEdited, thickness, plot, tolerance, under);
    std::swap (columnCents, kept.columns);
    kept.key = key;
    columnCentsBefore = std::numeric_limits<int64_t>::min();
}

int64_t MapPainter::unchangedBefore (const KeptColumns::Key& was, const KeptColumns::Key& now) noexcept
{
    const bool playedOn = was.position >= 0 && now.position >= was.position
                          && (double) (now.position - was.position) <= 10.0 * now.rate;
    return ! was.samePoints (now)         ? std::numeric_limits<int64_t>::min()
           : was.position == now.position ? std::numeric_limits<int64_t>::max()
           : playedOn                     ? (was.position - (int64_t) now.rate) / std::max (1, now.step)
                                          : std::numeric_limits<int64_t>::min();
}

void MapPainter::paintMapCurve (juce::Graphics& g, const CurvePoints& c, double rate, juce::Colour colour,
                                bool hideEdited, float thickness, juce::Rectangle<float> plot, float tolerance,
                                float under)
{
    if (c.count <= 0 || plot.getWidth() <= 0.0f)
        return;

    const double step = (double) c.step / rate; // seconds per point
    const int64_t last = c.first + c.count - 1;
    const int64_t from = std::max<int64_t> (0, (int64_t) (port().start() / step));
    const int64_t to = std::min<int64_t> ((int64_t) ((port().start() + port().span()) / step) + 1, last);
    if (to < from)
        return;

    // More than a point and a half to a pixel: what each column of pixels can show is the span of
    // pitches its points cover, drawn as one bar per column from the lowest to the highest, joined to
    // the column before where the line goes on.
    if ((double) (to - from) > 1.5 * plot.getWidth())
    {
        // The tuned curve is drawn twice (glow and line) from the same columns.
        const auto clipArea = g.getClipBounds();
        if (columnCurve != c.points || columnHidesEdited != hideEdited || columnClip != clipArea)
        {
            columnCurve = c.points;
            columnHidesEdited = hideEdited;
            columnClip = clipArea;
            if (columnCentsBefore != std::numeric_limits<int64_t>::max())
                spanColumns (c, step, from, to, hideEdited, clipArea.toFloat(), tolerance > 0.0f ? 6 : 16,
                             columnCentsBefore);
            columnCentsBefore = std::numeric_limits<int64_t>::min();
            // Turned into pixels once: y falls as the pitch rises, so a column's top is where its
            // highest pitch lands and its bottom where its lowest does.
            const auto yOf = [&] (float cents) {
                return juce::jlimit (plot.getY(), plot.getBottom(), port().yOfPitch (cents));
            };
            columnWork.resize (columnCents.size());
            for (size_t k = 0; k < columnCents.size(); ++k)
                columnWork[k] = { columnCents[k].column, yOf (columnCents[k].hi), yOf (columnCents[k].lo) };
        }
        const float half = thickness / 2.0f;
        auto& columns = pixelRects[7];
        // A column's bar from lo - h to hi + h, in whole pixels, as the rows [top, bottom).
        const auto rows = [] (const ColumnSpan& span, float h) {
            const int top = nearestPixel (span.lo - h);
            return std::pair { top, top + std::max (1, nearestPixel (span.hi + h) - top) };
        };
        for (const auto& span : columnWork)
        {
            const auto [top, bottom] = rows (span, half);
            if (under <= 0.0f)
            {
                columns.add ({ span.column, top, 1, bottom - top });
                continue;
            }
            // Only what shows above and below the line drawn over it.
            const auto [lineTop, lineBottom] = rows (span, under / 2.0f);
            if (lineTop > top)
                columns.add ({ span.column, top, 1, std::min (lineTop, bottom) - top });
            if (bottom > lineBottom)
                columns.add ({ span.column, std::max (lineBottom, top), 1, bottom - std::max (lineBottom, top) });
        }
        columns.fill (g, colour);
        return;
    }
    const int64_t stride = std::max<int64_t> (1, (to - from) / 1400);

    // Only points whose lines can reach the clip are built; one stride and the stroke's reach beyond it.
    // A curve that leaves points out is built whole, so that the points left out never depend on the clip.
    const auto clip = tolerance > 0.0f ? plot : g.getClipBounds().toFloat();
    const float reach = (float) stride * (float) (step / port().span()) * plot.getWidth() + thickness + 4.0f;
    const float left = clip.getX() - reach, right = clip.getRight() + reach;

    Polyline line;
    line.tolerance = tolerance;
    bool previousDrawn = false;
    int previous = 0;
    size_t hidden = 0; // the first edited span that may still hold a point
    for (int64_t i = from; i <= to; i += stride)
    {
        const int v = shownPoint (c, i, hideEdited, hidden);
        const bool drawn = v >= 1;
        const float x = port().xOfTime ((double) i * step);
        if (! drawn || x < left || x > right)
        {
            previousDrawn = false;
            continue;
        }
        line.add (x, juce::jlimit (plot.getY(), plot.getBottom(), port().yOfPitch ((float) v)),
                  previousDrawn && std::abs (v - previous) <= 250);
        previousDrawn = true;
        previous = v;
    }
    line.stroke (g, colour, thickness);
}

int MapPainter::shownPoint (const CurvePoints& c, int64_t i, bool hideEdited, size_t& hidden) const noexcept
{
    const int v = c.at (i);
    if (v < 1 || ! hideEdited)
        return v;
    const int64_t at = i * c.step;
    while (hidden < editedSpans.size() && editedSpans[hidden].second <= at)
        ++hidden;
    return hidden < editedSpans.size() && editedSpans[hidden].first <= at ? 0 : v;
}

void MapPainter::spanColumns (const CurvePoints& c, double step, int64_t from, int64_t to, bool hideEdited,
                              juce::Rectangle<float> clip, int perColumn, int64_t kept)
{
    // x of point i, worked out incrementally; only the points over the clip are visited.
    const double dx = step / port().span() * (double) port().plot().getWidth();
    const double x0 = (double) port().xOfTime (port().start()) - port().start() / step * dx;
    from = std::max (from, (int64_t) std::floor ((clip.getX() - 1.0f - x0) / dx));
    to = std::min (to, (int64_t) std::ceil ((clip.getRight() + 1.0f - x0) / dx));
    // Where a column holds many points, `perColumn` or so of them, spread over it, find its span.
    // The points visited do not depend on the clip, so a strip repainted looks as a whole paint does.
    const int64_t stride = std::max<int64_t> (1, (int64_t) (1.0 / std::abs (dx)) / perColumn);
    from -= ((from % stride) + stride) % stride;
    const auto columnOf = [x0, dx] (int64_t i) {
        const double x = x0 + (double) i * dx;
        const int at = (int) x; // floor, without a call
        return at - ((double) at > x ? 1 : 0);
    };
    auto value = [&, hidden = (size_t) 0] (int64_t i) mutable {
        return hideEdited ? shownPoint (c, i, true, hidden) : c.at (i);
    };

    // Spans are found in cents (the lowest as lo, the highest as hi).
    bool open = false, previousDrawn = false;
    int previous = 0, column = 0, highest = 0, lowest = 0; // the open column's, in cents
    // Columns kept: those before the one holding point `kept`. Every column opens at a point visited
    // in it and takes no point of a later column, so the pass resumes at the first point visited in
    // that column, from the point before it, and finds the same columns as a whole pass does.
    if (kept > to)
        return; // all of them
    int64_t i = from;
    if (kept > from)
    {
        const int firstFound = columnOf (kept);
        i = from + (kept - from) / stride * stride;
        if (columnOf (i) < firstFound)
            i += stride;
        while (i > from && columnOf (i - stride) >= firstFound)
            i -= stride;
    }
    if (i > from)
    {
        const int resumed = columnOf (i);
        columnCents.erase (std::find_if (columnCents.begin(), columnCents.end(),
                                         [resumed] (const ColumnSpan& s) { return s.column >= resumed; }),
                           columnCents.end());
        previous = value (i - stride);
        previousDrawn = previous >= 1;
    }
    else
        columnCents.clear();
    for (; i <= to; i += stride)
    {
        const int v = value (i);
        if (v < 1)
        {
            previousDrawn = false;
            continue;
        }
        const bool continues = previousDrawn && std::abs (v - previous) <= 250;
        const int at = columnOf (i);
        if (! open || at != column || ! continues)
        {
            if (open)
                columnCents.push_back ({ column, (float) lowest, (float) highest });
            // Reaches back to where the line left the column before.
            column = at;
            highest = continues ? std::max (v, previous) : v;
            lowest = continues ? std::min (v, previous) : v;
            open = true;
        }
        else
        {
            highest = std::max (highest, v);
            lowest = std::min (lowest, v);
        }
        previousDrawn = true;
        previous = v;
    }
    if (open)
        columnCents.push_back ({ column, (float) lowest, (float) highest });
}

void MapPainter::paintPreviews (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto tuned = tunedColour;
    const auto& c = scene().curves();
    if (c.sung.empty())
        return;
    const int64_t last = c.first + (int64_t) c.sung.size() - 1;
    const double step = (double) c.step / scene().rate();
    const auto clip = g.getClipBounds().toFloat();
    auto& glows = pixelRects[8]; // the previews of notes too narrow for their shape
    auto& lines = pixelRects[9];
    const auto light = juce::Colour ((juce::uint8) (255 - 0.8 * (255 - tuned.getRed())),
                                     (juce::uint8) (255 - 0.8 * (255 - tuned.getGreen())),
                                     (juce::uint8) (255 - 0.8 * (255 - tuned.getBlue())), (juce::uint8) 0xff);

    // Each note's sung pitches, kept while the notes and the points under them are unchanged.
    KeptColumns::Key key;
    key.mapVersion = scene().mapVersion();
    key.position = scene().position();
    key.curveEdits = scene().curveEdits();
    key.first = c.first;
    key.count = (int64_t) c.sung.size();
    key.step = c.step;
    key.rate = scene().rate();
    key.start = port().start(); // with the map's version, which notes the scene holds
    key.span = port().span();
    const int64_t unchanged = unchangedBefore (notePitches.key, key);
    notePitches.key = key;
    auto& pitches = notePitches.notes;
    if (unchanged == std::numeric_limits<int64_t>::min())
        pitches.clear();
    else if (unchanged != std::numeric_limits<int64_t>::max())
        for (auto& p : pitches)
            p.known = p.known && p.last < unchanged;
    pitches.resize (scene().notes().size());

    for (size_t j = 0; j < scene().notes().size(); ++j)
    {
        const auto& n = scene().notes()[j];
        if (n.state == vnk::TuneNote::ignored || ! n.isEdited())
            continue;
        const float target = n.state == vnk::TuneNote::manual ? n.manualTarget + n.fine
                             : n.autoTarget > 0.0f            ? n.autoTarget + n.fine
                                                              : 0.0f;
        if (! (target > 0.0f))
            continue;
        const int64_t i0 = std::max<int64_t> (0, n.start / c.step), i1 = std::min<int64_t> (n.end / c.step, last);
        if (i1 - i0 < 2)
            continue;
        // The preview lies within the note's span; notes off the clip are skipped.
        if (port().xOfTime ((double) i1 * step) < clip.getX() - 8.0f
            || port().xOfTime ((double) i0 * step) > clip.getRight() + 8.0f)
            continue;

        const auto value = [&] (int64_t i) { return (float) vnk::MapScene::point (c.sung, c.first, i); };
        auto& found = pitches[j];
        if (! found.known)
        {
            medianWork.clear();
            found = { 0.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), i1, true, false };
            for (int64_t i = i0; i <= i1; ++i)
                if (const float v = value (i); v > 0.0f)
                {
                    medianWork.push_back (v);
                    found.lowest = std::min (found.lowest, v);
                    found.highest = std::max (found.highest, v);
                }
            found.voiced = ! medianWork.empty();
            found.whole = found.voiced ? vnk::upperMedian (medianWork) : 0.0f;
        }
        if (! found.voiced)
            continue;
        const float whole = found.whole, lowest = found.lowest, highest = found.highest;

        // A note too narrow to show its preview's shape: the preview is the span of pitches it covers
        // (its vibrato scaled as the note's, around the target), drawn as a stroke that short looks,
        // rounded; narrower than a pixel, as a plain bar in its pixel column.
        const float xs = port().xOfTime ((double) n.start / scene().rate());
        const float xe = port().xOfTime ((double) n.end / scene().rate());
        if (xe - xs < narrowBar)
        {
            // Each step from a point's pitch to its y is monotonic, also as rounded, so the extremes of
            // y are those of the lowest and the highest pitch.
            const auto yOf = [&] (float v) {
                return juce::jlimit (plot.getY(), plot.getBottom(), port().yOfPitch (target + (v - whole) * n.vibrato));
            };
            const float lo = std::min (yOf (lowest), yOf (highest)), hi = std::max (yOf (lowest), yOf (highest));
            if (xe - xs >= 1.0f)
            {
                for (auto [colour, half] :
                     { std::pair { tuned.withAlpha ((juce::uint8) 0x2e), 3.0f }, std::pair { light, 1.1f } })
                {
                    g.setColour (colour);
                    g.fillRoundedRectangle ({ xs - half, lo - half, xe - xs + 2.0f * half, hi - lo + 2.0f * half },
                                            half);
                }
            }
            else
            {
                const int column = (int) std::floor (xs);
                for (auto [list, half] : { std::pair { &glows, 3.0f }, std::pair { &lines, 1.1f } })
                {
                    const int top = nearestPixel (lo - half);
                    list->add ({ column, top, 1, std::max (1, nearestPixel (hi + half) - top) });
                }
            }
            continue;
        }

        Polyline line;
        bool previousDrawn = false;
        for (int64_t i = i0; i <= i1; ++i)
        {
            const float v = value (i);
            if (! (v > 0.0f))
            {
                previousDrawn = false;
                continue;
            }
            const int64_t w0 = juce::jlimit (i0, std::max (i0, i1 - 22), i - 11), w1 = std::min (w0 + 22, i1);
            medianWork.clear();
            for (int64_t k = w0; k <= w1; ++k)
                if (value (k) > 0.0f)
                    medianWork.push_back (value (k));
            const float local = vnk::upperMedian (medianWork);
            // As the engine will tune it: the vibrato the note keeps (none at Speed 0, which also holds
            // the centre on the target), then Transpose.
            const auto& set = scene().preview();
            const float around = set.flat ? 0.0f
                                          : (v - local) * n.vibrato * set.vibratoKept
                                                + (local - whole) * (1.0f - n.centering);
            const float predicted = target + around + set.shift;
            line.add (port().xOfTime ((double) i * step),
                      juce::jlimit (plot.getY(), plot.getBottom(), port().yOfPitch (predicted)), previousDrawn);
            previousDrawn = true;
        }
        line.stroke (g, tuned.withAlpha ((juce::uint8) 0x2e), 6.0f);
        line.stroke (g, light, 2.2f);
    }
    glows.fill (g, tuned.withAlpha ((juce::uint8) 0x2e));
    lines.fill (g, light);
}
} // namespace vnk
