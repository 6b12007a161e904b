#pragma once

#include "mapview/MapInstances.h"
#include "mapview/MapScene.h"
#include "mapview/MapViewState.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace vnk
{
// What a tick of the map view repaints. The view ticks 30 times a second but changes far less often:
// each tick copies what a paint would show (the scene) and compares it with what is on screen. Nothing
// changed: nothing is painted. Only the play position, a few notes or curve points changed: only the
// strips of the plot they cover are painted. The view itself scrolled, zoomed, re-centred or its
// selection changed: everything is painted. What the user sees is the same as with a full repaint on
// every tick. [message thread]
class MapRefresh
{
public:
    // `own` is what the view shows; `instances` are what the big view also shows of the others.
    MapRefresh (const MapSource& own, const MapInstances& instances);

    // The scene a paint draws from. A paint of the whole view draws fresh data; one of a part of it
    // (the window system uncovering it) draws the scene already on screen, so the parts agree. A
    // fresh scene also eases the plot's pitch centre toward what it shows.
    const MapScene& beginPaint (juce::Rectangle<int> clip, MapViewState&);

    // Copies the scene again and returns the areas of the view to repaint (none: nothing changed).
    const juce::RectangleList<int>& tick (const MapViewState&);
    const juce::RectangleList<int>& lastRepaint() const noexcept { return repainted; }

private:
    // Where the pitch centre moves on a paint of `s`: 6 % of the way toward the median of what it
    // shows, at once while nothing has been shown yet, held while a note drag is armed.
    float easedPitchMid (const MapScene& s, const MapViewState&);
    // The big view also shows the other instances: what of them is on screen.
    std::vector<uint64_t> othersNow (const MapViewState&) const;
    void everything (const MapViewState&);
    void gather (MapScene&, const MapViewState&);

    const MapSource source;
    const MapInstances instances;
    // The parameters the map shows: bypass hides the tuned curves, key and scale mark the tonic.
    const std::atomic<float>* const bypass;
    const std::atomic<float>* const key;
    const std::atomic<float>* const scale;
    MapScene scene, probe;   // what is on screen (or about to be), and the tick's fresh copy
    MapViewState shown;      // the view's state when the scene was painted
    bool sceneFresh = false; // the tick put a new scene in place that no paint has drawn yet
    juce::RectangleList<int> repainted;
    std::vector<float> medianWork;
    // The median of the notes' sung pitches in MAP mode, with what the notes were copied for.
    struct NotesMedian
    {
        struct Key
        {
            int mapVersion = 0;
            std::pair<int64_t, int64_t> span;
            bool operator== (const Key& o) const noexcept { return mapVersion == o.mapVersion && span == o.span; }
        } key;
        float median = 0.0f;
        bool valid = false;
    } notesMedian;
    std::vector<uint64_t> othersShown;
};
} // namespace vnk
