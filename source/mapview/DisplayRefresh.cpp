// What a tick of the map view repaints. The view ticks 30 times a second but changes far less often:
// each tick copies what a paint would show (the scene) and compares it with what is on screen. Nothing
// changed: nothing is painted. Only the play position, a few notes or curve points changed: only the
// strips of the plot they cover are painted. The view itself scrolled, zoomed, re-centred or its
// selection changed: everything is painted. What the user sees is the same as with a full repaint
// on every tick.
#include "mapview/TuneDisplay.h"

#include "engine/Scale.h"
#include "processor/TuneRegistry.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int liveFrames = vnk::MapScene::liveFrames;

// The targets copied for the lanes: every pitch a view can show, whatever its centre and zoom.
constexpr float lowestLane = -1200.0f, highestLane = 14000.0f;

// Horizontal spans [from, to] of the plot that must be painted again, in pixels.
struct Spans
{
    std::vector<juce::Range<float>> list;

    void add (float from, float to)
    {
        if (! list.empty() && from <= list.back().getEnd() && to >= list.back().getStart())
            list.back() = list.back().getUnionWith ({ from, to });
        else
            list.push_back ({ from, std::max (from, to) });
    }
};

bool sameHistory (const TuneProcessor::Live& a, const TuneProcessor::Live& b) noexcept
{
    const auto tail = [] (const auto& x, const auto& y) {
        return std::equal (x.end() - liveFrames, x.end(), y.end() - liveFrames);
    };
    return tail (a.sung, b.sung) && tail (a.tuned, b.tuned) && tail (a.target, b.target);
}
} // namespace

void TuneDisplay::gather (vnk::MapScene& s)
{
    s.valid = true;
    s.live = ! mapMode;
    s.rate = timelineRate();
    s.position = proc.enginePosition();
    s.bypassed = pBypass->load() > 0.5f;
    s.targets = proc.targetsBetween (lowestLane, highestLane);
    s.reference = proc.referenceCents();
    const int scale = (int) std::lround (pScale->load());
    const bool tonal = (scale == vnk::majorScale || scale == vnk::minorScale) && ! proc.hasScaleFile();
    s.tonic = tonal ? (int) std::lround (pKey->load()) : -1;
    if (s.live)
    {
        proc.liveHistory (s.history);
        return;
    }

    // Notes: the visible span and a second on each side. An unchanged map version means the copy
    // on screen is still right, and the lock is left alone.
    const int version = proc.mapVersion();
    const auto from = (int64_t) std::floor ((viewStart - 1.0) * s.rate);
    const auto to = (int64_t) std::ceil ((viewStart + viewSpan + 1.0) * s.rate);
    const bool unchanged = &s != &scene && scene.valid && ! scene.live && scene.mapVersion == version
                           && scene.noteFrom == from && scene.noteTo == to && scene.rate == s.rate;
    if (unchanged)
        s.notes = scene.notes;
    else
        proc.notesOverlapping (from, to, s.notes);
    s.mapVersion = version;
    s.noteFrom = from;
    s.noteTo = to;

    s.counted = getWidth() >= 901;
    if (s.counted)
        s.counts = unchanged && scene.counted ? scene.counts : proc.mapCounts();

    // Curves: the visible points, and those under the edited notes, whose previews read the sung curve.
    const int step = std::max (1, proc.curveStep());
    const double stepSeconds = (double) step / s.rate;
    int64_t lo = std::max<int64_t> (0, (int64_t) (viewStart / stepSeconds));
    int64_t hi = (int64_t) ((viewStart + viewSpan) / stepSeconds) + 1;
    for (const auto& n : s.notes)
    {
        if (fullyAutomatic (n) || n.state == vnk::TuneNote::ignored)
            continue;
        lo = std::min (lo, std::max<int64_t> (0, n.start / step));
        hi = std::max (hi, n.end / step);
    }
    proc.curves (lo, std::max (lo, hi + 1), s.curves);
}

float TuneDisplay::easedPitchMid (const vnk::MapScene& s)
{
    float mid = pitchMid;
    medianWork.clear();
    if (s.live)
    {
        for (auto it = s.history.sung.end() - liveFrames; it != s.history.sung.end(); ++it)
            if (*it > 0.0f)
                medianWork.push_back (*it);
    }
    else
    {
        if (noteDragArmed)
            return pitchMid; // the grid holds still under a note being dragged
        for (const auto& n : s.notes)
            medianWork.push_back (n.sung);
    }

    if (! medianWork.empty())
    {
        const float m = vnk::upperMedian (medianWork);
        mid += (m - mid) * (mid <= 0.0f ? 1.0f : 0.06f);
    }
    return mid <= 0.0f ? 6400.0f : mid;
}

vnk::MapView TuneDisplay::viewNow() const
{
    vnk::MapView v;
    v.width = getWidth();
    v.height = getHeight();
    v.mapMode = mapMode;
    v.big = big;
    v.showOthers = showOthers;
    v.banding = banding;
    v.viewStart = viewStart;
    v.viewSpan = viewSpan;
    v.cursor = cursor;
    v.pitchMid = pitchMid;
    v.pitchSpan = pitchSpan;
    v.selKey = selKey;
    v.selKeys = selKeys;
    v.bandStart = bandStart;
    v.bandEnd = bandEnd;
    v.panel = panel;
    return v;
}

void TuneDisplay::beginPaint (const juce::Graphics& g)
{
    // A paint that shows the whole view draws fresh data; one that shows a part of it (the window
    // system uncovering it) draws the scene already on screen, so the parts agree.
    bool fresh = sceneFresh;
    if (! fresh && (g.getClipBounds().contains (getLocalBounds()) || ! scene.valid || scene.live == mapMode))
    {
        gather (scene);
        fresh = true;
    }
    sceneFresh = false;
    if (fresh)
    {
        pitchMid = easedPitchMid (scene);
        shown = viewNow();
    }
}

void TuneDisplay::refresh()
{
    repainted.clear();
    const auto everything = [this] {
        repainted.add (getLocalBounds());
        repaint();
    };

    if (! scene.valid)
    {
        everything();
        return;
    }
    // The big view also shows the other instances: their maps in the overview, and behind this one's
    // their notes, curves and names. Any change of those repaints it whole.
    if (big)
    {
        auto now = othersNow();
        if (now != othersShown)
        {
            othersShown = std::move (now);
            everything();
            return;
        }
    }

    gather (probe);
    bool all = viewNow() != shown || probe.live != scene.live || probe.rate != scene.rate
               || probe.bypassed != scene.bypassed || probe.tonic != scene.tonic || probe.reference != scene.reference
               || probe.targets != scene.targets || easedPitchMid (probe) != pitchMid;

    const auto plot = plotBounds();
    Spans spans;
    bool countsChanged = false;
    if (! all && probe.live)
    {
        all = ! sameHistory (probe.history, scene.history);
    }
    else if (! all)
    {
        all = probe.notes.empty() != scene.notes.empty(); // the empty map's message comes or goes
        countsChanged = probe.counted != scene.counted || probe.counts.notes != scene.counts.notes
                        || probe.counts.edited != scene.counts.edited;

        const double rate = probe.rate;
        const auto& oc = scene.curves;
        const auto& nc = probe.curves;
        const double stepSeconds = (double) nc.step / rate;
        const int64_t span = std::max<int64_t> (1, (int64_t) (viewSpan / stepSeconds));
        const float pointWidth = (float) (stepSeconds / viewSpan) * plot.getWidth();
        // A point reaches its neighbours (one stride of drawn points away) and the glow's half width.
        const float reach = pointWidth * (float) std::max<int64_t> (1, span / 1400) + 6.0f;

        const auto noteSpan = [&] (int64_t start, int64_t end) {
            const float x0 = xOfTime ((double) start / rate);
            spans.add (x0 - reach, std::max (xOfTime ((double) end / rate), x0 + 4.0f) + reach);
        };

        if (probe.position != scene.position)
            for (const auto p : { scene.position, probe.position })
                if (p >= 0)
                {
                    const float x = xOfTime ((double) p / rate);
                    spans.add (x - 2.0f, x + 2.0f);
                }

        // Notes that came, went or changed, matched by start.
        const auto& a = scene.notes;
        const auto& b = probe.notes;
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
                if (! vnk::sameNote (a[i], b[j]))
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
        for (const auto* notes : { &a, &b })
            for (const auto& n : *notes)
                if (! fullyAutomatic (n))
                    edited.emplace_back (n.start, n.end);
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
        size_t k = 0;
        for (int64_t i = first; i < last; ++i)
        {
            if (vnk::MapScene::point (oc.sung, oc.first, i) == vnk::MapScene::point (nc.sung, nc.first, i)
                && vnk::MapScene::point (oc.tuned, oc.first, i) == vnk::MapScene::point (nc.tuned, nc.first, i))
                continue;
            const int64_t at = i * nc.step;
            while (k < merged.size() && merged[k].second <= at)
                ++k;
            if (k < merged.size() && merged[k].first <= at)
            {
                noteSpan (merged[k].first, merged[k].second);
                continue;
            }
            const float x = xOfTime ((double) i * stepSeconds);
            spans.add (x - reach, x + reach);
        }

        // Much of the plot: paint it all.
        float width = 0.0f;
        for (const auto& r : spans.list)
            width += r.getLength();
        all = all || width > 0.6f * plot.getWidth();
    }

    std::swap (scene, probe);
    if (all)
    {
        sceneFresh = true;
        everything();
        return;
    }

    const auto plotArea = plot.getSmallestIntegerContainer();
    for (const auto& r : spans.list)
    {
        const auto strip = juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (r.getStart()), plotArea.getY(),
                                                                     (int) std::ceil (r.getEnd()), plotArea.getBottom())
                               .getIntersection (plotArea);
        if (! strip.isEmpty())
            repainted.add (strip);
    }
    if (countsChanged)
        repainted.add ({ getWidth() - 332, 8, 160, 12 });
    // The overview strip shows this instance's notes and play position too.
    if (big && ! repainted.isEmpty())
        repainted.add (juce::Rectangle<int> (0, plotArea.getBottom(), getWidth(), 40));
    if (repainted.isEmpty())
        return;

    sceneFresh = true;
    for (const auto& r : repainted)
        repaint (r);
}

std::vector<uint64_t> TuneDisplay::othersNow() const
{
    // Each listed instance by its serial, map version, play position and name, then what is drawn.
    std::vector<uint64_t> v;
    auto& registry = TuneRegistry::get();
    const juce::ScopedLock sl (registry.mutex);
    for (auto* q : registry.processors)
    {
        if (q == &proc)
            continue;
        v.push_back (q->serial());
        v.push_back ((uint64_t) q->mapVersion());
        v.push_back ((uint64_t) q->enginePosition());
        v.push_back ((uint64_t) q->displayName().hashCode64());
    }
    v.push_back (showOthers ? 1 : 0);
    for (auto* q : others)
        v.push_back ((uint64_t) reinterpret_cast<uintptr_t> (q));
    return v;
}
