#pragma once

#include "editor/Look.h"
#include "engine/TuneNote.h"
#include "mapview/MapViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vnk
{
class MapViewState;

// The map view's buttons and sliders: where they sit, which of them show, and what they show of the
// selection, the history and playback. They only report what the user did, through `act`; the view
// decides what that does. [message thread]
//
//   top row     LIVE MAP  SOUND BIG PLAY  (small view: SPLIT JOIN DELETE)
//   bottom row  (small view: AUTO IGNORE Fine Vibrato)               UNDO REDO CLEAR MAP
//   big view    AUTO IGNORE SPLIT JOIN DELETE / Fine Vibrato Centering float in a panel by the note
class MapControls
{
public:
    enum class Control
    {
        live,
        map,
        autoNotes,
        ignoreNotes,
        clearMap,
        sound,
        big,
        play,
        undo,
        redo,
        split,
        join,
        remove,
        fine,      // slider, cents
        vibrato,   // slider, percent
        centering, // slider, percent
    };

    // Adds the controls to `view` as children.
    MapControls (juce::Component& view, std::function<void (Control)> act);
    ~MapControls();

    juce::TextButton& button (Control);
    juce::Slider& slider (Control); // fine, vibrato or centering

    // The rows of controls for a view of the viewport's size, small or big.
    void layout (const MapViewport&, bool big);
    // Brings the controls in line with the mode and the selection: which show, which are enabled, and
    // what the per-note ones show of `focus`, the primary selected note (nullptr: none); JOIN is
    // offered when `joinable` (the note has the note it was cut from to join). Sets nothing that
    // reports back through `act`.
    void show (const MapViewState&, const TuneNote* focus, bool joinable);
    // The big view's floating panel beside `note` (nullptr: hidden; positions at `rate`) and the
    // controls in it; returns the panel's area, empty when hidden.
    juce::Rectangle<int> placePanel (const MapViewport&, const TuneNote* note, double rate);
    // LIVE or MAP lit; SOUND on or off; UNDO and REDO enabled by the histories; PLAY or STOP.
    void showMode (bool map);
    void showSound (bool on);
    void showTransport (bool canUndo, bool canRedo, bool playing);

    static constexpr float disabledAlpha = 0.35f;

private:
    BarLook barLook; // the sliders' value text at the size of the buttons' text
    juce::TextButton liveButton { "LIVE" }, mapButton { "MAP" }, autoButton { "AUTO" }, ignoreButton { "IGNORE" },
        clearButton { "CLEAR MAP" }, soundButton { "SOUND" }, bigButton { "BIG" }, playButton { "PLAY" },
        undoButton { "UNDO" }, redoButton { "REDO" }, splitButton { "SPLIT" }, joinButton { "JOIN" },
        deleteButton { "DELETE" };
    juce::Slider fineSlider, vibratoSlider, centeringSlider;

    JUCE_DECLARE_NON_COPYABLE (MapControls)
};
} // namespace vnk
