#pragma once

#include "editor/Look.h"
#include "mapview/MapScene.h"
#include "mapview/Overview.h"
#include "processor/TuneProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The note map view: in LIVE mode the last seconds of sung and tuned pitch as they pass through the
// plug-in, in MAP mode the captured performance as notes on a scrolling piano-roll grid with the sung
// and tuned curves, where the selected notes are set to automatic, ignored, fine-tuned, split, joined
// and deleted through the processor's edit operations.
//
// [message thread] Every member, the timer and the painting run on the message thread. The map is
// read only through the processor's copies, taken under the engine's lock and never held while drawing.
//
// Sources: TuneDisplay.cpp (controls, layout, selection, timer), DisplayCommands.cpp (what the
// per-note and map buttons change), DisplayPaint.cpp (drawing), DisplayRefresh.cpp (what a tick
// repaints), DisplayGestures.cpp (mouse, wheel and keys), BigViewPaint.cpp (what only the big view draws).
class TuneDisplay : public juce::Component, public juce::Timer
{
public:
    explicit TuneDisplay (TuneProcessor&);
    ~TuneDisplay() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    // Every 33 ms: follows the play position, updates UNDO, REDO and PLAY, repaints what changed.
    void timerCallback() override;

    // MAP (true) or LIVE mode; remembered in the processor's state as "mapView".
    void setMap (bool map);
    // Brings the selection and every control that depends on it into line with the map.
    void syncSel();
    // Big view: floats the per-note controls in a panel next to the selected note.
    void layoutPanel();

    //==============================================================================
    // Commands of the buttons and sliders (DisplayCommands.cpp). The attribute commands act on the
    // selected notes: selKeys, or selKey alone when the group is empty.
    void autoSelected();   // back to fully automatic
    void ignoreSelected(); // ignored <-> automatic, each note on its own
    void setFine (double cents);
    void setVibrato (double percent);
    void setCentering (double percent);
    void splitAtCursor(); // the note starting at selKey, at the cursor
    void joinSelected();  // the split note starting at selKey, to the note before it
    void deleteSelected();
    void clearMap();
    // Runs editMap with the transform, then syncSel and repaint; true when the map was changed.
    template <typename Transform>
    bool structural (Transform&& transform)
    {
        const bool changed = proc.editMap (std::forward<Transform> (transform));
        syncSel();
        repaint();
        return changed;
    }

    // PLAY / STOP of internal playback, UNDO, REDO and SOUND.
    void togglePlay();
    void undo();
    void redo();
    void setSound (bool on);

    //==============================================================================
    // Plot geometry, shared by painting and the gestures. The plot starts at (38, 30); in MAP mode a
    // strip below it is kept for the bottom row of controls (26 px) or the big view's overview (62 px).
    juce::Rectangle<float> plotBounds() const noexcept;
    float xOfTime (double seconds) const noexcept;
    double timeOfX (float x) const noexcept;
    float yOfPitch (float cents) const noexcept;
    float semitoneHeight() const noexcept; // pixels per 100 cents
    double timelineRate() const noexcept;  // samples per second of note positions and curves

    // The pitch a note is drawn at: its target with the fine offset, 0 when ignored or without target.
    static float shownPitch (const vnk::TuneNote&) noexcept;
    static bool fullyAutomatic (const vnk::TuneNote&) noexcept;
    // The key (start) of the first note in map order whose bar is under p, or -1; a hit copies the note
    // into `out`. A bar counts 2 px around it and at least 4 px wide, and 0.6 semitones above and below.
    int64_t noteAt (juce::Point<float> p, vnk::TuneNote& out) const;

    // A lane's name for a MIDI note number ("C4" for 60); the time grid's label at t seconds.
    static juce::String laneName (int midi);
    static juce::String timeLabel (double seconds, double gridStep);

    // What the last timer tick asked to repaint (empty: nothing changed on screen).
    const juce::RectangleList<int>& lastRepaint() const noexcept { return repainted; }

    //==============================================================================
    double overviewLength = 10.0; // seconds covered by the big view's overview strip
    bool overviewDragging = false;
    TuneProcessor& proc;
    float pitchMid = 0.0f;              // cents at the vertical middle of the plot; eased while painting
    float pitchSpan = 1700.0f;          // cents across the plot height (resized)
    float pitchZoom = 1.0f;             // 0.5 ... 2.5
    float lastHeard = 0.0f;             // cents of the last note preview asked for
    std::vector<TuneProcessor*> others; // the big view draws these instances faintly
    bool big = false;                   // this is the big view
    bool showOthers = false;
    std::function<void()> onBig;                        // the BIG button
    double cursor = -1.0;                               // edit cursor, seconds; negative: none
    juce::Rectangle<int> panel;                         // the big view's floating per-note panel
    std::vector<int64_t> selKeys;                       // the selected group, by note start
    std::vector<std::pair<int64_t, float>> dragOrigins; // note start and pitch when a note drag began
    bool banding = false;                               // a rubber band is being dragged
    bool scrolling = false;
    juce::Point<float> bandStart, bandEnd;
    bool mapMode = false;
    bool follow = true; // the view follows the play position
    bool noteDragArmed = false;
    bool noteDragMoved = false;
    double viewStart = 0.0; // seconds at the plot's left edge
    double viewSpan = 8.0;  // seconds across the plot, 2 ... 120
    double scrollAnchor = 0.0;
    int64_t selKey = -1; // the primary selected note, by start; -1: none
    int64_t lastEnginePos = -1;
    uint32_t lastUserTime = 0; // millisecond counter at the last press, drag or wheel move

    vnk::BarLook barLook; // the sliders' value text at the size of the buttons' text

    juce::TextButton liveButton { "LIVE" }, mapButton { "MAP" }, autoButton { "AUTO" }, ignoreButton { "IGNORE" },
        clearButton { "CLEAR MAP" }, soundButton { "SOUND" }, bigButton { "BIG" }, playButton { "PLAY" },
        undoButton { "UNDO" }, redoButton { "REDO" }, splitButton { "SPLIT" }, joinButton { "JOIN" },
        deleteButton { "DELETE" };
    juce::Slider fineSlider, vibratoSlider, centeringSlider;

private:
    // The target keys of the attribute commands, and one edit of them (editNote or editNotes).
    std::vector<int64_t> targetKeys() const;
    void updateTransport(); // UNDO and REDO enabled by the histories, PLAY or STOP by playback
    void editSelected (const TuneProcessor::NoteChange& change);

    // Gestures (DisplayGestures.cpp): the overview's view window centred at x, the dragged notes moved
    // `steps` semitones from where the drag began, the rubber band's notes added to the selection.
    void moveOverview (float x);
    void dragSelectedTo (int steps);
    void selectBand();

    // Painting (DisplayPaint.cpp). The scene is the copy of the processor's data one paint draws from.
    void paintMap (juce::Graphics&, juce::Rectangle<float> area, juce::Rectangle<float> plot, juce::Colour tuned,
                   juce::Colour sung, bool bypassed);
    void paintLive (juce::Graphics&, juce::Rectangle<float> plot);
    void lanes (juce::Graphics&, juce::Rectangle<float> plot);
    void paintNotes (juce::Graphics&, juce::Rectangle<float> plot, juce::Colour tuned);
    void paintMapCurve (juce::Graphics&, const std::vector<int16_t>& curve, juce::Colour, bool hideEdited,
                        float thickness, juce::Rectangle<float> plot);
    // The same for a curve copied from any instance, whose points are `curves.step` samples at `rate`,
    // leaving out points the line passes within `tolerance` pixels of.
    void paintMapCurve (juce::Graphics&, const TuneProcessor::Curves& curves, const std::vector<int16_t>& curve,
                        double rate, juce::Colour, bool hideEdited, float thickness, juce::Rectangle<float> plot,
                        float tolerance);
    void paintPreviews (juce::Graphics&, juce::Rectangle<float> plot, juce::Colour tuned);
    // What only the big view draws (BigViewPaint.cpp): other instances' maps behind the notes, then the
    // overview strip and the floating panel's background over everything.
    void paintOthers (juce::Graphics&, juce::Rectangle<float> plot);
    void paintOverview (juce::Graphics&, juce::Colour tuned);
    void collectOverview (vnk::Overview&, double& end, float& low, float& high);

    // Refreshing (DisplayRefresh.cpp): copies what a paint shows, eases the pitch centring, and compares
    // the copy with what is on screen so a tick repaints only what changed.
    void gather (vnk::MapScene&);
    float easedPitchMid (const vnk::MapScene&);
    vnk::MapView viewNow() const;
    void refresh();
    void beginPaint (const juce::Graphics&);

    std::atomic<float>* pBypass = nullptr;
    std::atomic<float>* pKey = nullptr;
    std::atomic<float>* pScale = nullptr;

    vnk::MapScene scene, probe; // what is on screen (or about to be), and the tick's fresh copy
    vnk::MapView shown;         // the view's own state when the scene was painted
    bool sceneFresh = false;    // the tick put a new scene in place that no paint has drawn yet
    juce::RectangleList<int> repainted;
    std::vector<float> medianWork;
    std::vector<std::pair<int64_t, int64_t>> editedSpans; // per paint: edited notes' spans, merged
    vnk::Overview overview;                               // the big view's strip, between paints
    std::vector<uint64_t> othersShown;                    // the big view: what of the other instances is on screen
    std::vector<uint64_t> othersNow() const;
    std::vector<vnk::TuneNote> otherNotes; // per paint: one other instance's visible notes
    TuneProcessor::Curves otherCurves;     // and its visible curve points

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuneDisplay)
};
