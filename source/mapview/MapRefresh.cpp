/*
 * Works out on each tick which areas of the map view are out of date, and hands a paint the data
 * to draw. A tick copies the present state into probe, compares it with scene, turns the
 * differences into horizontal pixel spans and swaps the two copies. beginPaint then draws the
 * swapped-in scene, or gathers its own when the whole view is painted and none is waiting.
 * sceneFresh links the two: a tick that swapped in visible changes sets it, a paint clears it. Of
 * the two, beginPaint moves the pitch centre; tick only asks whether it would move.
 */
#include "mapview/MapRefresh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnk
{
namespace
{
constexpr int liveFrames = MapScene::liveFrames;

// Horizontal spans [from, to] of the plot that must be painted again, in pixels.
struct Spans
{
    std::vector<juce::Range<float>> list;

    // Joins the new span only with the last one, which suffices for spans arriving roughly left to
    // right. Overlaps with earlier spans stay in the list as they are.
    void add (float from, float to)
    {
        if (! list.empty() && from <= list.back().getEnd() && to >= list.back().getStart())
            list.back() = list.back().getUnionWith ({ from, to });
        else
            list.push_back ({ from, std::max (from, to) });
    }
};

// Compares just the newest liveFrames values, so each of the three histories must hold at least
// that many.
bool sameHistory (const vnk::NoteMap::Live& a, const vnk::NoteMap::Live& b) noexcept
{
    const auto tail = [] (const auto& x, const auto& y) {
        return std::equal (x.end() - liveFrames, x.end(), y.end() - liveFrames);
    };
    return tail (a.sung, b.sung) && tail (a.tuned, b.tuned) && tail (a.target, b.target);
}

juce::Rectangle<int> boundsOf (const MapViewState& view)
{
    return { 0, 0, view.viewport().width(), view.viewport().height() };
}
} // namespace

// The parameter pointers are looked up once here and loaded again at every gather. The objects
// that own refers to must outlive this one.
MapRefresh::MapRefresh (const MapSource& own, const MapInstances& others)
    : source (own),
      instances (others),
      bypass (vnk::params::bypass.value (own.parameters)),
      key (vnk::params::key.value (own.parameters)),
      scale (vnk::params::scale.value (own.parameters))
{}

void MapRefresh::gather (MapScene& s, const MapViewState& view)
{
    // scene goes along as the copy on screen, so a gather into probe can reuse its notes and
    // counts. When s is scene itself, nothing is reused.
    s.gather (source, bypass->load(), key->load(), scale->load(), view, scene);
}

float MapRefresh::easedPitchMid (const MapScene& s, const MapViewState& view)
{
    const float now = view.viewport().pitchMid();
    float mid = now;
    bool any = true;
    float m = 0.0f;
    if (s.live())
    {
        // Only frames with a pitch count; silence would drag the median to 0. The work is done on
        // a copy because upperMedian reorders its input.
        medianWork.clear();
        const auto& sung = s.history().sung;
        for (auto it = sung.end() - liveFrames; it != sung.end(); ++it)
            if (*it > 0.0f)
                medianWork.push_back (*it);
        any = ! medianWork.empty();
        m = any ? upperMedian (medianWork) : 0.0f;
    }
    else
    {
        if (view.pitchHeld())
            return now; // the grid holds still under a note being dragged
        // The notes copied stay the same while the map and the span they were copied for do.
        const NotesMedian::Key copied { s.mapVersion(), s.notesSpan() };
        if (! (notesMedian.valid && notesMedian.key == copied))
        {
            medianWork.clear();
            for (const auto& n : s.notes())
                medianWork.push_back (n.sung);
            notesMedian = { copied, ! medianWork.empty() ? upperMedian (medianWork) : 0.0f, true };
        }
        any = ! s.notes().empty();
        m = notesMedian.median;
    }

    // With a centre of 6000 and a median of 6400 this gives 6024. With nothing to show, the centre
    // stays put, or falls back to 6400 if it was never set.
    if (any)
        mid += (m - mid) * (mid <= 0.0f ? 1.0f : 0.06f);
    return mid <= 0.0f ? 6400.0f : mid;
}

const MapScene& MapRefresh::beginPaint (juce::Rectangle<int> clip, MapViewState& view)
{
    bool fresh = sceneFresh;
    // live() equal to mapMode() means the scene was copied for the other mode, so even a partial
    // paint cannot use it.
    if (! fresh && (clip.contains (boundsOf (view)) || ! scene.valid() || scene.live() == view.mapMode()))
    {
        gather (scene, view);
        fresh = true;
    }
    sceneFresh = false;
    if (fresh)
    {
        // The centre must be set before the view is copied to shown; otherwise the next tick would
        // see a different view and repaint everything.
        view.viewport().setPitchMid (easedPitchMid (scene, view));
        shown = view;
    }
    return scene;
}

void MapRefresh::everything (const MapViewState& view)
{
    repainted.add (boundsOf (view));
}

const juce::RectangleList<int>& MapRefresh::tick (const MapViewState& view)
{
    repainted.clear();
    // No gather here: the paint that follows finds no valid scene and makes the first copy itself.
    if (! scene.valid())
    {
        everything (view);
        return repainted;
    }
    // The big view also shows the other instances: their maps in the overview, and behind this one's
    // their notes, curves and names. Any change of those repaints it whole.
    if (view.big())
    {
        auto now = othersNow (view);
        if (now != othersShown)
        {
            othersShown = std::move (now);
            everything (view);
            return repainted;
        }
    }

    gather (probe, view);
    const auto& port = view.viewport();
    // The last test keeps full repaints coming until the easing no longer changes the centre,
    // since each paint moves it just one step.
    bool all = view != shown || probe.live() != scene.live() || probe.rate() != scene.rate()
               || probe.bypassed() != scene.bypassed() || probe.timelineFull() != scene.timelineFull()
               || ! probe.sameLanes (scene) || ! (probe.preview() == scene.preview())
               || easedPitchMid (probe, view) != port.pitchMid();

    const auto plot = port.plot();
    Spans spans;
    bool countsChanged = false;
    if (! all && probe.live())
    {
        all = ! sameHistory (probe.history(), scene.history());
    }
    else if (! all)
    {
        all = probe.notes().empty() != scene.notes().empty(); // the empty map's message comes or goes
        countsChanged = probe.counted() != scene.counted() || probe.counts().notes != scene.counts().notes
                        || probe.counts().edited != scene.counts().edited;

        const double rate = probe.rate();
        const auto& oc = scene.curves();
        const auto& nc = probe.curves();
        const double stepSeconds = (double) nc.step / rate;
        const int64_t span = std::max<int64_t> (1, (int64_t) (port.span() / stepSeconds));
        // Example: with a point every 5 ms and 60 s shown over 1000 pixels, span is 12000, the
        // stride 8 and a point 0.083 pixels wide, so reach is about 6.7.
        const float pointWidth = (float) (stepSeconds / port.span()) * plot.getWidth();
        // A point reaches its neighbours (one stride of drawn points away) and the glow's half width.
        const float reach = pointWidth * (float) std::max<int64_t> (1, span / 1400) + 6.0f;

        const auto noteSpan = [&] (int64_t start, int64_t end) {
            const float x0 = port.xOfTime ((double) start / rate);
            spans.add (x0 - reach, std::max (port.xOfTime ((double) end / rate), x0 + 4.0f) + reach);
        };

        // Both the old and the new place of the play line are painted, the old one to erase it. A
        // negative position has no line.
        if (probe.position() != scene.position())
            for (const auto p : { scene.position(), probe.position() })
                if (p >= 0)
                {
                    const float x = port.xOfTime ((double) p / rate);
                    spans.add (x - 2.0f, x + 2.0f);
                }

        // Notes that came, went or changed, matched by start.
        const auto& a = scene.notes();
        const auto& b = probe.notes();
        // Walks both lists in step, so both must ascend by start. With starts 100, 300 before and
        // 100, 200, 300 now, 200 is painted as new and the others are paired. A note whose start
        // moved counts as one gone and one come.
        for (size_t i = 0, j = 0; i < a.size() || j < b.size();)
        {
            if (j == b.size() || (i < a.size() && a[i].start < b[j].start))
            {
                noteSpan (a[i].start, a[i].end);
                ++i;
            }
            else if (i == a.size() || b[j].start < a[i].start)
            {
                noteSpan (b[j].start, b[j].end);
                ++j;
            }
            else
            {
                if (! sameNote (a[i], b[j]))
                {
                    noteSpan (a[i].start, a[i].end);
                    noteSpan (b[j].start, b[j].end);
                }
                ++i;
                ++j;
            }
        }

        // Curve points that changed. Under an edited note the preview depends on the note's whole
        // sung curve, so the whole note is painted again.
        std::vector<std::pair<int64_t, int64_t>> edited;
        // Notes from both copies are taken, so one whose edit was just undone is still covered.
        for (const auto* notes : { &a, &b })
            for (const auto& n : *notes)
                if (n.isEdited())
                    edited.emplace_back (n.start, n.end);
        // Sorting and merging leave disjoint, ascending spans, which the single forward index k
        // below relies on: 100-200, 150-300 and 400-500 become 100-300 and 400-500.
        std::sort (edited.begin(), edited.end());
        std::vector<std::pair<int64_t, int64_t>> merged;
        for (const auto& e : edited)
        {
            if (! merged.empty() && e.first <= merged.back().second)
                merged.back().second = std::max (merged.back().second, e.second);
            else
                merged.push_back (e);
        }

        const int64_t first = std::min (oc.first, nc.first);
        const int64_t last = std::max (oc.first + (int64_t) oc.sung.size(), nc.first + (int64_t) nc.sung.size());
        // Where both copies hold points, runs of equal points are skipped a block at a time: a long
        // span holds hundreds of thousands of them, nearly all unchanged.
        const int64_t bothFrom = std::max (oc.first, nc.first);
        // The outer max makes the common range empty, not negative, when the two copies do not
        // overlap.
        const int64_t bothTo = std::max (
            bothFrom, std::min (oc.first + (int64_t) oc.sung.size(), nc.first + (int64_t) nc.sung.size()));
        // The caller must keep the block inside both copies. The range is measured on sung, so
        // tuned has to be as long.
        const auto sameBlock = [&] (int64_t i, int64_t n) {
            const auto bytes = (size_t) n * sizeof (int16_t);
            return std::memcmp (&oc.sung[(size_t) (i - oc.first)], &nc.sung[(size_t) (i - nc.first)], bytes) == 0
                   && std::memcmp (&oc.tuned[(size_t) (i - oc.first)], &nc.tuned[(size_t) (i - nc.first)], bytes) == 0;
        };
        constexpr int64_t block = 256;
        size_t k = 0;
        for (int64_t i = first; i < last; ++i)
        {
            // Blocks are tested only at multiples of 256 from bothFrom, so a block that differs is
            // compared once and then walked point by point, not compared again at each of its
            // points.
            if (i >= bothFrom && i + block <= bothTo && (i - bothFrom) % block == 0 && sameBlock (i, block))
            {
                i += block - 1;
                continue;
            }
            // A point held by one copy only is compared with 0, so it counts as changed only if it
            // carries a pitch.
            if (MapScene::point (oc.sung, oc.first, i) == MapScene::point (nc.sung, nc.first, i)
                && MapScene::point (oc.tuned, oc.first, i) == MapScene::point (nc.tuned, nc.first, i))
                continue;
            // Spans are in timeline samples, hence the conversion from point index. k need not go
            // back, as i only grows.
            const int64_t at = i * nc.step;
            while (k < merged.size() && merged[k].second <= at)
                ++k;
            if (k < merged.size() && merged[k].first <= at)
            {
                noteSpan (merged[k].first, merged[k].second);
                continue;
            }
            const float x = port.xOfTime ((double) i * stepSeconds);
            spans.add (x - reach, x + reach);
        }

        // Much of the plot: paint it all.
        float width = 0.0f;
        // Lengths are summed before clipping to the plot and with any overlaps, so the sum can
        // overstate the area and bring a full repaint sooner, but not miss one.
        for (const auto& r : spans.list)
            width += r.getLength();
        all = all || width > 0.6f * plot.getWidth();
    }

    // Must follow the comparisons, which hold references into both copies. It happens even without
    // differences, so the next tick compares with this one.
    std::swap (scene, probe);
    if (all)
    {
        sceneFresh = true;
        everything (view);
        return repainted;
    }

    const auto plotArea = plot.getSmallestIntegerContainer();
    for (const auto& r : spans.list)
    {
        // Rounds outward, so 10.3 to 14.2 becomes 10 to 15 and partly covered pixels are included.
        // Spans outside the plot end up empty.
        const auto strip = juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (r.getStart()), plotArea.getY(),
                                                                     (int) std::ceil (r.getEnd()), plotArea.getBottom())
                               .getIntersection (plotArea);
        if (! strip.isEmpty())
            repainted.add (strip);
    }
    // The counts cover the whole map, so they can change through a note outside the visible span
    // that yields no strip.
    if (countsChanged)
        repainted.add ({ port.width() - 332, 8, 160, 12 });
    // The overview strip shows this instance's notes and play position too.
    if (view.big() && ! repainted.isEmpty())
        repainted.add (juce::Rectangle<int> (0, plotArea.getBottom(), port.width(), 40));
    // Left alone when nothing is painted: a flag set now would make a later full paint draw this
    // copy instead of gathering newer data.
    if (! repainted.isEmpty())
        sceneFresh = true;
    return repainted;
}

std::vector<uint64_t> MapRefresh::othersNow (const MapViewState& view) const
{
    // Each listed instance by its serial, map version, play position and name, then what is drawn.
    std::vector<uint64_t> v;
    instances.forEach ([&] (const MapInstances::Instance& q) {
        // This instance is left out because tick compares its scenes in detail.
        if (q.serial() == instances.ownSerial())
            return;
        v.push_back (q.serial());
        v.push_back ((uint64_t) q.source().map.mapVersion());
        // As the position is part of the list, another instance that plays makes the big view
        // repaint whole at each tick where it moved.
        v.push_back ((uint64_t) q.source().map.enginePosition());
        v.push_back ((uint64_t) q.name().hashCode64());
    });
    v.push_back (view.showsOthers() ? 1 : 0);
    v.insert (v.end(), view.others().begin(), view.others().end());
    return v;
}
} // namespace vnk
