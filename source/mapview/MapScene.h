#pragma once

#include "processor/TuneProcessor.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vnk
{
class MapViewState;

// What the map view reads of one instance: its note map, its captured input, its targets and the
// parameters it shows.
struct MapSource
{
    const NoteMap& map;
    const Capture& capture;
    const TuneTargets& targets;
    const juce::AudioProcessorValueTreeState& parameters;

    static MapSource of (const TuneProcessor& p) noexcept
    {
        return { p.noteMap(), p.capture(), p.targets(), p.parameterTree() };
    }
};

// Everything one paint of the map view draws from the processor, copied at once so that painting
// never reads the live structures and two copies can be compared to find what changed on screen.
// [message thread]
class MapScene
{
public:
    static constexpr int liveFrames = 1200; // frames of history the LIVE view shows, the newest last

    // Copies what the view shows now, with the bypass, key and scale parameters' values: bypassed
    // hides the tuned curves, the key and scale mark the tonic. In MAP mode the notes of the visible span and a second on each
    // side, the curve points of the visible span and of the edited notes among them, and (when the
    // view is wide enough for the status line) the map's counts; notes and counts are taken from
    // `onScreen` when the map has not changed since it was copied. In LIVE mode the live history.
    void gather (const MapSource&, float bypass, float key, float scale, const MapViewState&, const MapScene& onScreen);

    bool valid() const noexcept { return copied; }         // copied at least once
    bool live() const noexcept { return liveMode; }        // copied for LIVE mode; otherwise for MAP mode
    double rate() const noexcept { return timelineRate; }  // timeline samples per second
    int64_t position() const noexcept { return playedTo; } // timeline sample leaving the engine; -1: none
    // MAP mode: what the copy was made from, read before it: the map's version and the count of curve
    // points the message thread had set (with the position, these tell two copies' curves apart).
    int mapVersion() const noexcept { return version; }
    uint32_t curveEdits() const noexcept { return curveEditsSeen; }
    bool bypassed() const noexcept { return bypassOn; }
    // The host played past the end of the capture store: nothing later is kept or plays.
    bool timelineFull() const noexcept { return full; }

    // The lanes: every target pitch the automatic decisions may choose (cents, ascending, over the
    // whole range a view can show), the reference pitch's shift of the semitone grid in cents, and
    // the pitch class marked as the tonic (-1: none, as in Chromatic, Custom or with a scale file).
    const std::vector<float>& targets() const noexcept { return targetPitches; }
    float reference() const noexcept { return referenceShift; }
    int tonic() const noexcept { return tonicClass; }
    // Whether the lanes and their colours are drawn alike from both scenes.
    bool sameLanes (const MapScene& o) const noexcept
    {
        return tonicClass == o.tonicClass && referenceShift == o.referenceShift && targetPitches == o.targetPitches;
    }

    // How an edited note's preview follows the settings: the cents Transpose adds, the share of the
    // note's own vibrato that Vibrato and Speed keep, and whether Speed 0 holds it flat on its target.
    struct Preview
    {
        float shift = 0.0f, vibratoKept = 1.0f;
        bool flat = false;
        bool operator== (const Preview& o) const noexcept
        {
            return shift == o.shift && vibratoKept == o.vibratoKept && flat == o.flat;
        }
    };
    const Preview& preview() const noexcept { return previewSettings; }

    // MAP mode: the notes overlapping the copied span as of mapVersion, in map order, the curve points,
    // and the counts of the whole map (only when counted).
    const std::vector<TuneNote>& notes() const noexcept { return mapNotes; }
    const vnk::NoteMap::Curves& curves() const noexcept { return mapCurves; }
    bool counted() const noexcept { return countsCopied; }
    const vnk::NoteMap::MapCounts& counts() const noexcept { return mapCounts; }

    // LIVE mode: the live history, oldest frame first.
    const vnk::NoteMap::Live& history() const noexcept { return liveHistory; }

    // The curve point `i`, or 0 (no pitch) outside the copied range.
    static int16_t point (const std::vector<int16_t>& curve, int64_t first, int64_t i) noexcept
    {
        const int64_t k = i - first;
        return k >= 0 && k < (int64_t) curve.size() ? curve[(size_t) k] : (int16_t) 0;
    }

private:
    bool copied = false, liveMode = false, bypassOn = false, full = false;
    double timelineRate = 48000.0;
    int64_t playedTo = -1;
    std::vector<float> targetPitches;
    float referenceShift = 0.0f;
    Preview previewSettings;
    int tonicClass = -1;
    int version = 0;
    uint32_t curveEditsSeen = 0;
    int64_t noteFrom = 0, noteTo = 0;
    std::vector<TuneNote> mapNotes;
    vnk::NoteMap::Curves mapCurves;
    bool countsCopied = false;
    vnk::NoteMap::MapCounts mapCounts;
    vnk::NoteMap::Live liveHistory;
};

// The rate note positions and curves count at: the engine's timeline rate, or 48 kHz before it is prepared.
inline double timelineRateOf (const NoteMap& map) noexcept
{
    const double r = map.timelineRate();
    return r > 0.0 ? r : 48000.0;
}
inline double timelineRateOf (const TuneProcessor& p) noexcept
{
    return timelineRateOf (p.noteMap());
}

// The upper median of a non-empty set: the element at index n / 2 once partially sorted (v is reordered).
inline float upperMedian (std::vector<float>& v)
{
    const auto mid = v.begin() + (std::ptrdiff_t) (v.size() / 2);
    std::nth_element (v.begin(), mid, v.end());
    return *mid;
}

// Field by field: two notes that would be drawn alike and edited alike.
inline bool sameNote (const TuneNote& a, const TuneNote& b) noexcept
{
    return a.start == b.start && a.end == b.end && a.sung == b.sung && a.autoTarget == b.autoTarget
           && a.state == b.state && a.manualTarget == b.manualTarget && a.fine == b.fine && a.vibrato == b.vibrato
           && a.centering == b.centering && a.split == b.split && a.doubt == b.doubt;
}

// The pitch a note is shown at: its target with the fine offset; 0 when it is ignored or has no target.
inline float shownPitch (const TuneNote& n) noexcept
{
    if (n.state == TuneNote::ignored)
        return 0.0f;
    if (n.state == TuneNote::manual)
        return n.manualTarget + n.fine;
    return n.autoTarget > 0.0f ? n.autoTarget + n.fine : 0.0f;
}

// Where a note's bar is drawn and hit: its shown pitch, or what was sung when it shows none.
inline float placedPitch (const TuneNote& n) noexcept
{
    const float shown = shownPitch (n);
    return shown > 0.0f ? shown : n.sung;
}
} // namespace vnk
