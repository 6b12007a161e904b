#pragma once

#include "mapview/TuneDisplay.h"
#include "support/HostFixture.h"

#include <Phrase.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace olvanto::test
{
constexpr double mapRate = 48000.0;
using Control = vnk::MapControls::Control;
using Drag = vnk::MapGestures::Drag;

// A note of a hand-made map: automatic, sung at `sung` cents and tuned to the nearest semitone.
vnk::TuneNote mapNote (int64_t start, int64_t end, float sung);

void setParameter (TuneProcessor&, const char* id, float plain);

// The demo singer's phrase in A minor, played through the host from the song's start as a host plays
// it (key and scale set to A minor first), followed by `tail` seconds of silence so the last notes are
// captured. With `seconds` above 0 only that much of the phrase is played, and no tail.
olvanto::phrase::Phrase playPhrase (Host&, double seconds = 0.0, double tail = 1.5);

// Runs one short block with the host playing so that the engine's play position becomes `sample`, or,
// for a negative `sample`, with the host stopped so that there is none.
void playAt (Host&, int64_t sample);

// The events of one press, its drags and its release, as JUCE's mouse source makes them.
struct Pointer
{
    TuneDisplay& view;
    juce::Point<float> down {};
    juce::ModifierKeys mods {};
    bool dragged = false;

    juce::MouseEvent event (juce::Point<float> at, int clicks = 1) const
    {
        const auto time = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, time,
                                 down, time, clicks, dragged);
    }
    void press (juce::Point<float> at, juce::ModifierKeys held = {})
    {
        down = at;
        dragged = false;
        mods = held.isAnyMouseButtonDown() ? held : held.withFlags (juce::ModifierKeys::leftButtonModifier);
        view.mouseDown (event (at));
    }
    void drag (juce::Point<float> at)
    {
        dragged = dragged || at.getDistanceFrom (down) >= 4.0f; // JUCE's threshold for a drag
        view.mouseDrag (event (at));
    }
    void release (juce::Point<float> at) { view.mouseUp (event (at)); }
    void click (juce::Point<float> at, juce::ModifierKeys held = {})
    {
        press (at, held);
        release (at);
    }
    // JUCE delivers a double-click after the second click's release.
    void doubleClick (juce::Point<float> at)
    {
        click (at);
        click (at);
        view.mouseDoubleClick (event (at, 2));
    }
    void wheel (juce::Point<float> at, juce::ModifierKeys held, float dx, float dy)
    {
        mods = held;
        juce::MouseWheelDetails w {};
        w.deltaX = dx;
        w.deltaY = dy;
        view.mouseWheelMove (event (at), w);
    }
};

// The component and its children painted whole, as the window would show them.
juce::Image paintWhole (juce::Component&, float scale = 1.0f);
} // namespace olvanto::test
