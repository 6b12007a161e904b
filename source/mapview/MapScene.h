#pragma once

#include "processor/TuneProcessor.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vnk
{
// Everything one paint of the map view draws from the processor, copied at once so that painting
// never reads the live structures and two copies can be compared to find what changed on screen.
struct MapScene
{
    static constexpr int liveFrames = 1200; // frames of history the LIVE view shows, the newest last

    bool valid = false;    // copied at least once
    bool live = false;     // copied for LIVE mode; otherwise for MAP mode
    double rate = 48000.0; // timeline samples per second
    int64_t position = -1; // timeline sample leaving the engine; -1: none
    bool bypassed = false;

    // The lanes: every target pitch the automatic decisions may choose (cents, ascending, over the
    // whole range a view can show), the reference pitch's shift of the semitone grid in cents, and
    // the pitch class marked as the tonic (-1: none, as in Chromatic, Custom or with a scale file).
    std::vector<float> targets;
    float reference = 0.0f;
    int tonic = -1;

    // MAP mode: the notes overlapping [noteFrom, noteTo) (the visible span and a second on each
    // side) as of mapVersion, the curve points of the visible span and of the edited notes among
    // them, and the counts of the whole map (only when the status line shows them).
    int mapVersion = 0;
    int64_t noteFrom = 0, noteTo = 0;
    std::vector<TuneNote> notes;
    TuneProcessor::Curves curves;
    bool counted = false;
    TuneProcessor::MapCounts counts;

    // LIVE mode: the live history, oldest frame first.
    TuneProcessor::Live history;

    // The curve point `i`, or 0 (no pitch) outside the copied range.
    static int16_t point (const std::vector<int16_t>& curve, int64_t first, int64_t i) noexcept
    {
        const int64_t k = i - first;
        return k >= 0 && k < (int64_t) curve.size() ? curve[(size_t) k] : (int16_t) 0;
    }
};

// The view's own state that painting depends on. When any of it changes, everything is repainted.
struct MapView
{
    int width = 0, height = 0;
    bool mapMode = false, big = false, showOthers = false, banding = false;
    double viewStart = 0.0, viewSpan = 0.0, cursor = -1.0;
    float pitchMid = 0.0f, pitchSpan = 0.0f;
    int64_t selKey = -1;
    std::vector<int64_t> selKeys;
    juce::Point<float> bandStart, bandEnd;
    juce::Rectangle<int> panel;

    bool operator== (const MapView& o) const
    {
        return width == o.width && height == o.height && mapMode == o.mapMode && big == o.big
               && showOthers == o.showOthers && banding == o.banding && viewStart == o.viewStart
               && viewSpan == o.viewSpan && cursor == o.cursor && pitchMid == o.pitchMid && pitchSpan == o.pitchSpan
               && selKey == o.selKey && selKeys == o.selKeys && bandStart == o.bandStart && bandEnd == o.bandEnd
               && panel == o.panel;
    }
    bool operator!= (const MapView& o) const { return ! (*this == o); }
};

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
           && a.centering == b.centering && a.split == b.split;
}
} // namespace vnk
