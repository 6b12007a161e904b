#pragma once

#include "mapview/MapCommands.h"
#include "mapview/MapViewState.h"
#include "processor/NoteMap.h"
#include "processor/PreviewTone.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vnk
{
// The map view's mouse, wheel and keys, in MAP mode only (LIVE mode lets all of them pass).
//
// A press starts at most one of four drags, chosen on the press and ended on the release: the big
// view's overview (a press in its strip), a note drag (a press on a note), a scroll (alt or the right
// button on empty plot) and a rubber band (empty plot otherwise). A note drag moves the selected notes
// by whole semitones and records one undo entry. [message thread]
class MapGestures
{
public:
    enum class Drag
    {
        none,
        overview,
        notes,
        band,
        scroll
    };

    // `map` is the note map the gestures find notes in (the commands change it), `preview` sounds the
    // notes picked or dragged; `view` is the component the events arrive at; `sync` is the owner's syncSel.
    MapGestures (const NoteMap& map, PreviewTone& preview, MapViewState&, MapCommands&, juce::Component& view,
                 std::function<void()> sync);

    void mouseDown (const juce::MouseEvent&);
    void mouseDrag (const juce::MouseEvent&);
    void mouseUp (const juce::MouseEvent&);
    void mouseDoubleClick (const juce::MouseEvent&);
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&);
    bool keyPressed (const juce::KeyPress&); // true when the key was used

    // The id of the first note in map order whose bar is under p, or -1; a hit copies the note
    // into `out`. A bar counts 2 px around it and at least 4 px wide, and 0.6 semitones above and below.
    int64_t noteAt (juce::Point<float> p, TuneNote& out) const;

    // The drag the last press started, until its release; a note drag's notes with the pitch each
    // started from, by id.
    Drag drag() const noexcept;
    const std::vector<std::pair<int64_t, float>>& dragOrigins() const noexcept { return origins; }

private:
    // The overview's view window centred at x; the dragged notes moved `steps` semitones from where
    // the drag began; the rubber band's notes added to the selection.
    void moveOverview (float x);
    void dragSelectedTo (int steps);
    void selectBand();
    void stamp() noexcept;

    const NoteMap& map;
    PreviewTone& tone;
    MapViewState& state;
    MapCommands& commands;
    juce::Component& view;
    std::function<void()> sync;

    bool overviewDragging = false, scrolling = false, noteDragArmed = false, noteDragMoved = false;
    double scrollAnchor = 0.0;                      // the view's start when a scroll began
    std::vector<std::pair<int64_t, float>> origins; // note id and pitch when a note drag began
    float lastHeard = 0.0f;                         // cents of the last note preview asked for
};
} // namespace vnk
