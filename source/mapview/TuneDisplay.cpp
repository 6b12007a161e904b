// The map view as a component: its parts put together, the mode, the selection's sync and the tick.
#include "mapview/TuneDisplay.h"

namespace
{
const juce::Identifier mapViewProperty { "mapView" };
} // namespace

// The lambdas handed to mapCommands and mapGestures end in syncSel, which uses mapControls. That
// member is constructed after both, so neither may call back from its own constructor.
TuneDisplay::TuneDisplay (TuneProcessor& p)
    : parts (vnk::MapCommands::Parts::of (p)),
      source (vnk::MapSource::of (p)),
      instances (p.serial()),
      mapCommands (parts, state, *this, [this] { syncSel(); }),
      mapGestures (parts.map, parts.preview, state, mapCommands, *this, [this] { syncSel(); }),
      mapControls (*this, [this] (vnk::MapControls::Control c) { perform (c); }),
      refreshing (source, instances),
      painter (instances)
{
    setWantsKeyboardFocus (true);

    const bool sound = mapCommands.soundOn();
    mapControls.showSound (sound);
    parts.preview.setEnabled (sound);

    // A state without the property opens in MAP mode. This comes before the timer starts, so the
    // first tick finds the mode, selection and layout in place.
    setMap (parts.parameters.state.getProperty (mapViewProperty, true));
    mapControls.showTransport (parts.map.canUndo(), parts.map.canRedo(), parts.playback.isPlaying());
    startTimer (33);
}

TuneDisplay::~TuneDisplay()
{
    // Stopped here because the Timer base is destroyed only after the members that timerCallback
    // uses.
    stopTimer();
}

//==============================================================================
void TuneDisplay::perform (vnk::MapControls::Control c)
{
    using C = vnk::MapControls::Control;
    switch (c)
    {
        case C::live: setMap (false); break;
        case C::map: setMap (true); break;
        case C::autoNotes: mapCommands.autoSelected(); break;
        case C::ignoreNotes: mapCommands.ignoreSelected(); break;
        case C::clearMap: mapCommands.clearMap(); break;
        // The callback only says which control acted, so the toggle and the three sliders are read
        // back here for their new value.
        case C::sound: mapCommands.setSound (mapControls.button (C::sound).getToggleState()); break;
        case C::big:
            // Empty until setOnBig is called, and calling an empty std::function throws.
            if (bigAction)
                bigAction();
            break;
        case C::play: mapCommands.togglePlay(); break;
        case C::undo: mapCommands.undo(); break;
        case C::redo: mapCommands.redo(); break;
        case C::split: mapCommands.splitAtCursor(); break;
        case C::join: mapCommands.joinSelected(); break;
        case C::remove: mapCommands.deleteSelected(); break;
        case C::fine: mapCommands.setFine (mapControls.slider (C::fine).getValue()); break;
        case C::vibrato: mapCommands.setVibrato (mapControls.slider (C::vibrato).getValue()); break;
        case C::centering: mapCommands.setCentering (mapControls.slider (C::centering).getValue()); break;
    }
}

void TuneDisplay::setMap (bool map)
{
    // The mode goes into the state first: syncSel reaches layoutPanel, which asks the state for
    // it.
    state.setMapMode (map);
    // Without an undo manager, so switching the view never becomes an undo step.
    parts.parameters.state.setProperty (mapViewProperty, map, nullptr);
    mapControls.showMode (map);
    state.setFollow (true);
    syncSel();
    resized();
    repaint();
}

void TuneDisplay::setBig (bool big)
{
    state.setBig (big);
}

void TuneDisplay::showOthers (bool show, std::vector<uint64_t> which)
{
    state.setOthers (show, std::move (which));
}

void TuneDisplay::setOnBig (std::function<void()> onBig)
{
    bigAction = std::move (onBig);
}

void TuneDisplay::syncSel()
{
    // Notes are looked up again by key, since an edit may have changed or removed them. Without a
    // focus note the controls get a null pointer, and canJoin is not asked.
    vnk::TuneNote focus;
    const bool has = state.selection().refresh (
        [this] (int64_t key, vnk::TuneNote& n) { return parts.map.noteById (key, n); }, focus);
    mapControls.show (state, has ? &focus : nullptr, has && parts.map.canJoin (state.selection().primary()));
    layoutPanel();
}

void TuneDisplay::resized()
{
    // The size goes in before the viewport is read back for the layout. The floating panel is not
    // placed here; in MAP mode the next tick does that.
    state.setSize (getWidth(), getHeight());
    mapControls.layout (state.viewport(), state.big());
}

void TuneDisplay::layoutPanel()
{
    if (! state.big())
        return;

    vnk::TuneNote note;
    const int64_t key = state.selection().primary();
    // A negative key means no primary note and is tested before the lookup. In LIVE mode, or when
    // the note is gone, placePanel gets null, and the state still takes over the area it returns.
    const bool visible = state.mapMode() && key >= 0 && parts.map.noteById (key, note);
    state.setPanel (
        mapControls.placePanel (state.viewport(), visible ? &note : nullptr, vnk::timelineRateOf (parts.map)));
}

//==============================================================================
void TuneDisplay::timerCallback()
{
    if (state.mapMode())
    {
        // Following comes before the panel's layout and refreshing.tick, so both work with the
        // span as scrolled for this tick.
        state.followPlayPosition (parts.map.enginePosition(), vnk::timelineRateOf (parts.map), isMouseButtonDown(),
                                  juce::Time::getMillisecondCounter());
        if (state.big())
            layoutPanel();
        mapControls.showTransport (parts.map.canUndo(), parts.map.canRedo(), parts.playback.isPlaying());
    }

    const auto& areas = refreshing.tick (state);
    for (const auto& area : areas)
        repaint (area);

    // Slower once nothing has changed for a while: no repaint, no playback, the engine's position
    // standing still, no button held.
    const int64_t position = parts.map.enginePosition();
    const bool changed = ! areas.isEmpty() || parts.playback.isPlaying() || position != lastPosition
                         || isMouseButtonDown();
    // Kept for the next tick's comparison: 48000 followed by 48000 counts as standing still, 48000
    // followed by 49600 as a change.
    lastPosition = position;
    paceTimer (pace.after (changed));
}

void TuneDisplay::paceTimer (int ms)
{
    // startTimer restarts the countdown even at the same interval. Mouse moves arriving every 8 ms
    // would otherwise keep putting off a 33 ms tick for as long as they last.
    if (getTimerInterval() != ms)
        startTimer (ms);
}

void TuneDisplay::mouseMove (const juce::MouseEvent&)
{
    paceTimer (pace.wake());
}

void TuneDisplay::mouseEnter (const juce::MouseEvent&)
{
    paceTimer (pace.wake());
}

void TuneDisplay::paint (juce::Graphics& g)
{
    const auto& scene = refreshing.beginPaint (g.getClipBounds(), state);
    painter.paint (g, scene, state);
    // Read after painting, so the value belongs to the scene just drawn. In the other modes the
    // state keeps the length it had.
    if (state.big() && state.mapMode())
        state.setOverviewLength (painter.overviewLength());
}

//==============================================================================
void TuneDisplay::mouseDown (const juce::MouseEvent& e)
{
    paceTimer (pace.wake());
    mapGestures.mouseDown (e);
}

void TuneDisplay::mouseDrag (const juce::MouseEvent& e)
{
    // No wake needed: mouseDown has done it, and a held button counts as a change in
    // timerCallback.
    mapGestures.mouseDrag (e);
}

void TuneDisplay::mouseUp (const juce::MouseEvent& e)
{
    mapGestures.mouseUp (e);
}

void TuneDisplay::mouseDoubleClick (const juce::MouseEvent& e)
{
    mapGestures.mouseDoubleClick (e);
}

void TuneDisplay::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    paceTimer (pace.wake());
    mapGestures.mouseWheelMove (e, wheel);
}

bool TuneDisplay::keyPressed (const juce::KeyPress& key)
{
    paceTimer (pace.wake());
    // False lets JUCE offer the key to the parent component. The timer is woken either way.
    return mapGestures.keyPressed (key);
}
