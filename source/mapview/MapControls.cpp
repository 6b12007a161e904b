/*
 * Builds, places and updates the map view's buttons and sliders. The constructor ties each one to
 * a single callback taking a Control, so user input flows out there, while state flows in through
 * the show functions, which set values without notifying so that nothing comes back as an edit. In
 * the big view layout leaves the per-note controls alone, and placePanel gives them their bounds.
 * Both show and placePanel set their visibility and the later call wins, so placePanel has to
 * follow show if they are to vanish when there is no note.
 */
#include "mapview/MapControls.h"

#include "editor/Palette.h"
#include "mapview/MapScene.h"
#include "mapview/MapViewState.h"

#include <algorithm>

namespace vnk
{
namespace
{
// Pairs the enabled state with the fading, so a control can't look available while it ignores
// clicks.
void enable (juce::Component& c, bool on)
{
    c.setEnabled (on);
    c.setAlpha (on ? 1.0f : MapControls::disabledAlpha);
}

void styleSlider (juce::Slider& s, double lo, double hi, double resetTo, const juce::String& label,
                  const juce::String& unit)
{
    s.setSliderStyle (juce::Slider::LinearBar);
    s.setColour (juce::Slider::trackColourId, juce::Colour (0x59c77dff));
    s.setColour (juce::Slider::textBoxOutlineColourId, withAlphaByte (kCream, 0x4c));
    s.setColour (juce::Slider::textBoxTextColourId, kCream);
    // The step of 1.0 keeps the values whole, in cents or percent.
    s.setRange (lo, hi, 1.0);
    s.setDoubleClickReturnValue (true, resetTo); // alt-click returns there too
    // Label and unit are captured by value because the slider calls this long after styleSlider
    // has returned; a vibrato of 150 reads "Vibrato 150 %".
    s.textFromValueFunction = [label, unit] (double v) {
        return label + " " + juce::String (juce::roundToInt (v)) + " " + unit;
    };
    s.setTextBoxIsEditable (false); // a click and drag moves the bar rather than opening a text field
    // Assigning the function does not redraw the text, so it is refreshed here.
    s.updateText();
}
} // namespace

MapControls::MapControls (juce::Component& view, std::function<void (Control)> act)
{
    using C = Control;
    const std::pair<juce::TextButton*, Control> buttons[] = {
        { &liveButton, C::live },      { &mapButton, C::map },
        { &autoButton, C::autoNotes }, { &ignoreButton, C::ignoreNotes },
        { &clearButton, C::clearMap }, { &soundButton, C::sound },
        { &bigButton, C::big },        { &playButton, C::play },
        { &undoButton, C::undo },      { &redoButton, C::redo },
        { &splitButton, C::split },    { &joinButton, C::join },
        { &deleteButton, C::remove },
    };
    for (const auto& [b, c] : buttons)
    {
        view.addAndMakeVisible (*b);
        // Each button holds its own copy of the callback. The c = c form is needed because a
        // structured binding can't be captured by plain name in C++17.
        b->onClick = [act, c = c] { act (c); };
    }
    // SOUND flips its own state on a click, before onClick runs, so a handler can read the new
    // setting from the button.
    soundButton.setClickingTogglesState (true);

    styleSlider (fineSlider, -50.0, 50.0, 0.0, "Fine", "ct");
    styleSlider (vibratoSlider, -200.0, 300.0, 100.0, "Vibrato", "%");
    styleSlider (centeringSlider, 0.0, 100.0, 100.0, "Centering", "%");
    // A new slider stands at 0, which is right for Fine but not for these two, whose neutral value
    // is 100.
    vibratoSlider.setValue (100.0, juce::dontSendNotification);
    centeringSlider.setValue (100.0, juce::dontSendNotification);
    const std::pair<juce::Slider*, Control> sliders[] = { { &fineSlider, C::fine },
                                                          { &vibratoSlider, C::vibrato },
                                                          { &centeringSlider, C::centering } };
    for (const auto& [s, c] : sliders)
    {
        s->setLookAndFeel (&barLook);
        view.addAndMakeVisible (*s);
        s->onValueChange = [act, c = c] { act (c); };
    }
}

MapControls::~MapControls()
{
    // The sliders only borrow barLook, so they let go of it before it is destroyed.
    for (auto* s : { &fineSlider, &vibratoSlider, &centeringSlider })
        s->setLookAndFeel (nullptr);
}

juce::TextButton& MapControls::button (Control c)
{
    // There is no default case, so a compiler with switch warnings on points out a new Control
    // left out here. The slider values are listed only to leave the switch; callers pass a
    // button's Control.
    switch (c)
    {
        case Control::live: return liveButton;
        case Control::map: return mapButton;
        case Control::autoNotes: return autoButton;
        case Control::ignoreNotes: return ignoreButton;
        case Control::clearMap: return clearButton;
        case Control::sound: return soundButton;
        case Control::big: return bigButton;
        case Control::play: return playButton;
        case Control::undo: return undoButton;
        case Control::redo: return redoButton;
        case Control::split: return splitButton;
        case Control::join: return joinButton;
        case Control::remove: return deleteButton;
        case Control::fine:
        case Control::vibrato:
        case Control::centering: break;
    }
    jassertfalse; // a slider, not a button
    return deleteButton;
}

juce::Slider& MapControls::slider (Control c)
{
    jassert (c == Control::fine || c == Control::vibrato || c == Control::centering);
    // Anything but fine and vibrato gives the centering slider, so the assertion above guards the
    // precondition in debug builds.
    return c == Control::fine ? fineSlider : c == Control::vibrato ? vibratoSlider : centeringSlider;
}

//==============================================================================
void MapControls::layout (const MapViewport& port, bool big)
{
    const int w = port.width(), h = port.height();
    liveButton.setBounds (40, 6, 44, 18);
    mapButton.setBounds (86, 6, 44, 18);
    soundButton.setBounds (140, 6, 56, 18);
    bigButton.setBounds (198, 6, 40, 18);
    // BIG is hidden in the big view, and PLAY moves into its place there.
    playButton.setBounds (big ? 198 : 246, 6, 52, 18);

    // The row is 20 high, which leaves 6 px below it: a view 300 high has it from 274 to 294.
    const int row = h - 26;
    if (! big)
    {
        autoButton.setBounds (40, row, 52, 20);
        ignoreButton.setBounds (98, row, 62, 20);
        fineSlider.setBounds (166, row, 96, 20);
        vibratoSlider.setBounds (268, row, 110, 20);
        splitButton.setBounds (306, 6, 48, 18);
        joinButton.setBounds (356, 6, 42, 18);
        deleteButton.setBounds (400, 6, 54, 18);
    }
    // These three hang from the right edge: at a width of 800, CLEAR MAP spans 704 to 790, REDO
    // 650 to 700 and UNDO 596 to 646.
    clearButton.setBounds (w - 96, row, 86, 20);
    redoButton.setBounds (w - 150, row, 50, 20);
    undoButton.setBounds (w - 204, row, 50, 20);
}

void MapControls::show (const MapViewState& state, const TuneNote* focus, bool joinable)
{
    const bool has = focus != nullptr, map = state.mapMode();
    const auto groupSize = state.selection().group().size();

    centeringSlider.setVisible (map && state.big());
    enable (centeringSlider, has);
    // The note's factor is shown as percent, 0.5 as 50, and with no note the slider rests at 100.
    // The slider may round or limit what it shows, but without a notification the note keeps its
    // exact value.
    centeringSlider.setValue (has ? 100.0 * focus->centering : 100.0, juce::dontSendNotification);

    for (auto* c : std::initializer_list<juce::Component*> { &autoButton, &ignoreButton, &fineSlider, &vibratoSlider,
                                                             &splitButton, &joinButton, &deleteButton })
    {
        c->setVisible (map);
        enable (*c, has);
    }
    // This and the JOIN line must come after the loop, which has just enabled both buttons for any
    // focused note. Splitting and joining work on the primary note alone, so a group of two or
    // more turns them off.
    if (groupSize > 1)
        enable (splitButton, false);
    enable (joinButton, has && joinable && groupSize <= 1);

    for (auto* b : { &clearButton, &undoButton, &redoButton, &soundButton, &playButton })
        b->setVisible (map);
    bigButton.setVisible (map && ! state.big());

    fineSlider.setValue (has ? focus->fine : 0.0, juce::dontSendNotification);
    vibratoSlider.setValue (has ? 100.0 * focus->vibrato : 100.0, juce::dontSendNotification);
    ignoreButton.setToggleState (has && focus->state == TuneNote::ignored, juce::dontSendNotification);
    autoButton.setToggleState (has && ! focus->isEdited(), juce::dontSendNotification);
}

juce::Rectangle<int> MapControls::placePanel (const MapViewport& port, const TuneNote* note, double rate)
{
    const bool visible = note != nullptr;
    for (auto* c :
         std::initializer_list<juce::Component*> { &autoButton, &ignoreButton, &splitButton, &joinButton, &deleteButton,
                                                   &fineSlider, &vibratoSlider, &centeringSlider })
        c->setVisible (visible);
    if (! visible)
        return {};

    // Centred on the note, above it unless that would reach into the top rows, and kept in the plot.
    const auto plot = port.plot();
    // The middle of the note in pixels, less half the panel's width of 330.
    int x = juce::roundToInt ((port.xOfTime ((double) note->start / rate) + port.xOfTime ((double) note->end / rate))
                              / 2.0f)
            - 165;
    const float y = port.yOfPitch (placedPitch (*note)), s = port.semitoneHeight();
    // The panel is 58 high, so 68 above the note's top edge leaves a gap of 10. With the note's
    // centre at 200 and semitones 20 high, its edge is at 190 and the panel runs from 122 to 180.
    // An edge at 100 still gives 32, the smallest top allowed below; anything higher up puts the
    // panel 10 px under the note.
    int top = juce::roundToInt (y - s / 2.0f) > 99 ? juce::roundToInt (y - s / 2.0f) - 68
                                                   : juce::roundToInt (y + s / 2.0f) + 10;
    const int plotRight = 38 + (int) plot.getWidth(), plotBottom = 30 + (int) plot.getHeight();
    // The upper limit keeps the panel 2 px inside the plot's right edge. In a plot 300 wide it
    // would be 338 - 332 = 6, below the lower limit of 40, and jlimit needs its limits in order,
    // hence the max; the panel then overhangs on the right.
    x = juce::jlimit (40, std::max (40, plotRight - 332), x);
    top = juce::jlimit (32, std::max (32, plotBottom - 60), top);

    // Offsets within the panel: two rows of height 20 at 6 and 32, leaving 6 px under the second.
    // The returned size has to change along with them.
    autoButton.setBounds (x + 6, top + 6, 52, 20);
    ignoreButton.setBounds (x + 63, top + 6, 64, 20);
    splitButton.setBounds (x + 132, top + 6, 56, 20);
    joinButton.setBounds (x + 193, top + 6, 52, 20);
    deleteButton.setBounds (x + 250, top + 6, 66, 20);
    fineSlider.setBounds (x + 6, top + 32, 92, 20);
    vibratoSlider.setBounds (x + 102, top + 32, 104, 20);
    centeringSlider.setBounds (x + 210, top + 32, 114, 20);
    return { x, top, 330, 58 };
}

void MapControls::showMode (bool map)
{
    // The two are set as opposites, so exactly one of them is lit.
    liveButton.setToggleState (! map, juce::dontSendNotification);
    mapButton.setToggleState (map, juce::dontSendNotification);
}

void MapControls::showSound (bool on)
{
    soundButton.setToggleState (on, juce::dontSendNotification);
}

void MapControls::showTransport (bool canUndo, bool canRedo, bool playing)
{
    enable (undoButton, canUndo);
    enable (redoButton, canRedo);
    // The toggle state doubles as the record of which label is showing, so repeated calls with the
    // same value touch nothing. Setting it elsewhere without the text would leave the wrong word
    // on the button.
    if (playButton.getToggleState() != playing)
    {
        playButton.setToggleState (playing, juce::dontSendNotification);
        playButton.setButtonText (playing ? "STOP" : "PLAY");
    }
}
} // namespace vnk
