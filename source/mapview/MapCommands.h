#pragma once

#include "mapview/MapViewState.h"
#include "processor/TuneProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vnk
{
// What the per-note buttons and sliders, the map-wide buttons, the keys and the gestures ask of the
// note map, the history and playback. Every change of the map goes through the note map's edit
// operations, which record it for undo: one note with editNote, a group with editNotes (a burst of
// slider moves merges into one entry), a change of the map's notes with editMap. The attribute
// commands act on the selection's targets: its group, or its primary note alone. [message thread]
class MapCommands
{
public:
    // The parts of an instance the commands act on: its note map with the history, its playback and
    // preview tone, and its parameters, whose state remembers SOUND and whose processor tells the host.
    struct Parts
    {
        NoteMap& map;
        Playback& playback;
        PreviewTone& preview;
        juce::AudioProcessorValueTreeState& parameters;

        static Parts of (TuneProcessor& p) noexcept
        {
            return { p.noteMap(), p.playback(), p.preview(), p.parameterTree() };
        }
    };

    // `view` is repainted after a change; `sync` brings the selection and the controls that follow it
    // into line with the map (the owner's syncSel).
    MapCommands (const Parts&, MapViewState&, juce::Component& view, std::function<void()> sync);

    void autoSelected();   // back to fully automatic
    void ignoreSelected(); // ignored <-> automatic, each note on its own
    // The sliders' values; no sync afterwards, so the slider being dragged keeps its place.
    void setFine (double cents);
    void setVibrato (double percent);
    void setCentering (double percent);
    // A note drag: each note of `origins` (its id, and the pitch its drag started from, sorted by id)
    // goes manual at that semitone plus `steps`.
    void moveSelected (const std::vector<std::pair<int64_t, float>>& origins, int steps);

    // The primary note, cut at the cursor; the second part, a new note, becomes the selection.
    // Neither part may be shorter than 30 ms. True when it was cut.
    bool splitAtCursor();
    void joinSelected(); // the primary note, split off, back onto the note it was cut from
    void deleteSelected();
    // The next doubtful note in map order after the primary one (or the first from the cursor, else
    // from the view's start), or the one before it, wrapping around: selected, the cursor in it, and
    // scrolled into view. False when the map holds no doubtful note.
    bool selectDoubtful (bool backwards);
    void clearMap();

    // PLAY / STOP: playback of the captured performance from the cursor, else from the view's start.
    void togglePlay();
    // Playback from `seconds`, also while playing (it starts again there).
    void playFrom (double seconds);
    // UNDO and REDO; the host learns that the project changed.
    void undo();
    void redo();
    // SOUND: note previews on or off, remembered in the processor's state as "mapSound" (default on).
    void setSound (bool on);
    bool soundOn() const;

    // The semitone a drag of a note starts from: its target without the fine offset while it has
    // one, else the semitone nearest to what was sung.
    static float dragOrigin (const TuneNote&) noexcept;
    // `origin`'s semitone moved by `steps`.
    static float semitoneOf (float origin, int steps) noexcept;

private:
    void editSelected (const vnk::NoteMap::NoteChange& change);
    // Runs editMap with the transform, then syncs and repaints; true when the map was changed.
    bool structural (const vnk::NoteMap::MapTransform& transform);

    // Tells the host the project changed (undo and redo leave that to their callers).
    void tellHost();

    NoteMap& map;
    Playback& player;
    PreviewTone& tone;
    juce::AudioProcessorValueTreeState& parameters;
    MapViewState& state;
    juce::Component& view;
    std::function<void()> sync;
};
} // namespace vnk
