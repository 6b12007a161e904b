// What one paint of the map view copies from the processor.
#include "mapview/MapScene.h"

#include "engine/Scale.h"
#include "mapview/MapViewState.h"

#include <algorithm>
#include <cmath>

namespace vnk
{
namespace
{
// The targets copied for the lanes: every pitch a view can show, whatever its centre and zoom.
constexpr float lowestLane = -1200.0f, highestLane = 14000.0f;

// The status line with the map's counts shows from this width on.
constexpr int countsWidth = 901;
} // namespace

void MapScene::gather (const MapSource& source, float bypass, float key, float scale, const MapViewState& view,
                       const MapScene& onScreen)
{
    copied = true;
    liveMode = ! view.mapMode();
    timelineRate = timelineRateOf (source.map);
    playedTo = source.map.enginePosition();
    curveEditsSeen = source.map.curveEdits();
    bypassOn = bypass > 0.5f;
    full = source.capture.timelineFull();
    targetPitches.clear();
    source.targets.grid().forEach (lowestLane, highestLane, [this] (float t) { targetPitches.push_back (t); });
    referenceShift = source.targets.referenceCents();
    // As the engine applies them: whole semitones and milliseconds, the vibrato kept in proportion to
    // Speeds below the default.
    const float speed = std::round (params::speed.value (source.parameters)->load());
    previewSettings.shift = 100.0f * std::round (params::transpose.value (source.parameters)->load());
    previewSettings.flat = speed <= 0.0f;
    previewSettings.vibratoKept = 0.01f * params::vibrato.value (source.parameters)->load()
                                  * std::min (1.0f, speed / Tuner::defaultSpeed);
    const int scaleIndex = (int) std::lround (scale);
    const bool tonal = (scaleIndex == majorScale || scaleIndex == minorScale) && ! source.targets.hasScaleFile();
    tonicClass = tonal ? (int) std::lround (key) : -1;
    if (liveMode)
    {
        source.map.liveHistory (liveHistory);
        return;
    }

    // Notes: the visible span and a second on each side. An unchanged map version means the copy
    // on screen is still right, and the lock is left alone.
    const auto& port = view.viewport();
    const int mapVersion = source.map.mapVersion();
    const auto from = (int64_t) std::floor ((port.start() - 1.0) * timelineRate);
    const auto to = (int64_t) std::ceil ((port.start() + port.span() + 1.0) * timelineRate);
    const bool unchanged = this != &onScreen && onScreen.copied && ! onScreen.liveMode && onScreen.version == mapVersion
                           && onScreen.noteFrom == from && onScreen.noteTo == to
                           && onScreen.timelineRate == timelineRate;
    if (unchanged)
        mapNotes = onScreen.mapNotes;
    else
        source.map.notesOverlapping (from, to, mapNotes);
    version = mapVersion;
    noteFrom = from;
    noteTo = to;

    countsCopied = port.width() >= countsWidth;
    if (countsCopied)
        mapCounts = unchanged && onScreen.countsCopied ? onScreen.mapCounts : source.map.mapCounts();

    // Curves: the visible points, and those under the edited notes, whose previews read the sung curve.
    const int step = std::max (1, source.map.curveStep());
    const double stepSeconds = (double) step / timelineRate;
    int64_t lo = std::max<int64_t> (0, (int64_t) (port.start() / stepSeconds));
    int64_t hi = (int64_t) ((port.start() + port.span()) / stepSeconds) + 1;
    for (const auto& n : mapNotes)
    {
        if (! n.isEdited() || n.state == TuneNote::ignored)
            continue;
        lo = std::min (lo, std::max<int64_t> (0, n.start / step));
        hi = std::max (hi, n.end / step);
    }
    source.map.curves (lo, std::max (lo, hi + 1), mapCurves);
}
} // namespace vnk
