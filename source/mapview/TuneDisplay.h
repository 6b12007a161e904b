#pragma once

#include "editor/TickPace.h"
#include "mapview/MapCommands.h"
#include "mapview/MapControls.h"
#include "mapview/MapGestures.h"
#include "mapview/MapInstances.h"
#include "mapview/MapPainter.h"
#include "mapview/MapRefresh.h"
#include "mapview/MapViewState.h"
#include "processor/TuneProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The note map view: in LIVE mode the last seconds of sung and tuned pitch as they pass through the
// plug-in, in MAP mode the captured performance as notes on a scrolling piano-roll grid with the sung
// and tuned curves, where the selected notes are set to automatic, ignored, fine-tuned, split, joined
// and deleted through the processor's edit operations.
//
// The component owns its parts and hands the JUCE callbacks to them:
//   MapViewState  what the user has set up on screen: mode, selection, spans, cursor, a drag's band
//   MapControls   the buttons and sliders, where they sit and what they show
//   MapCommands   what the buttons, sliders, keys and gestures change in the map, history and playback
//   MapGestures   the mouse, the wheel and the keys
//   MapRefresh    what a tick copies from the instance and which part of the view it repaints
//   MapPainter    how a copy (MapScene) and the state are drawn
//
// The processor is only where the parts come from: the view and its parts read and change the
// instance through its note map, playback, preview tone, capture, targets and parameters, and reach
// the other instances through MapInstances, by serial.
//
// [message thread] Everything here. The map is read only through the note map's copies, taken under
// the engine's lock and never held while drawing.
class TuneDisplay : public juce::Component, public juce::Timer
{
public:
    // Takes the instance's parts; the view keeps no reference to the processor itself.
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
    // Every 33 ms, every 250 ms once nothing has changed for a second: follows the play position,
    // updates UNDO, REDO and PLAY, repaints what changed.
    void timerCallback() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;

    // MAP (true) or LIVE mode; remembered in the parameters' state as "mapView".
    void setMap (bool map);
    // The big view: the per-note controls float in a panel by the selected note, an overview strip
    // sits below the plot. Set before the view is first shown.
    void setBig (bool big);
    // Other instances drawn faintly behind the map in the big view: those in `which`, or all when it
    // is empty (compared with the registry's instances, never followed).
    void showOthers (bool show, std::vector<uint64_t> which = {});
    // What the BIG button does.
    void setOnBig (std::function<void()> onBig);
    // The opaque colour the parent fills the view's area with, when it does: the view's background is
    // then laid opaque over it, which fills far faster than a translucent one. Transparent (the
    // default) when the parent paints anything else there.
    void setBackdrop (juce::Colour colour) { painter.setBackdrop (colour); }
    // Or the image it paints there, as MapPainter::setBackdropPixels takes it.
    void setBackdropPixels (vnk::MapPainter::BackdropPixels pixels) { painter.setBackdropPixels (std::move (pixels)); }

    // Brings the selection and every control that depends on it into line with the map; call it after
    // changing the selection through viewState().
    void syncSel();
    // Big view: floats the per-note controls in a panel next to the selected note.
    void layoutPanel();

    // The serial of the instance the view shows.
    uint64_t instance() const noexcept { return instances.ownSerial(); }
    vnk::MapViewState& viewState() noexcept { return state; }
    const vnk::MapViewState& viewState() const noexcept { return state; }
    vnk::MapControls& controls() noexcept { return mapControls; }
    vnk::MapCommands& commands() noexcept { return mapCommands; }
    vnk::MapGestures& gestures() noexcept { return mapGestures; }
    const vnk::MapGestures& gestures() const noexcept { return mapGestures; }

    // What the last timer tick asked to repaint (empty: nothing changed on screen).
    const juce::RectangleList<int>& lastRepaint() const noexcept { return refreshing.lastRepaint(); }

protected:
    // Every button and slider of the view acts through here.
    virtual void perform (vnk::MapControls::Control);

private:
    const vnk::MapCommands::Parts parts; // the instance's note map, playback, preview tone and parameters
    const vnk::MapSource source;         // what the view reads of the instance
    const vnk::MapInstances instances;
    vnk::MapViewState state;
    vnk::MapCommands mapCommands;
    vnk::MapGestures mapGestures;
    vnk::MapControls mapControls;
    vnk::MapRefresh refreshing;
    vnk::MapPainter painter;
    std::function<void()> bigAction;
    vnk::TickPace pace;
    int64_t lastPosition = -1;
    void paceTimer (int ms);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuneDisplay)
};
