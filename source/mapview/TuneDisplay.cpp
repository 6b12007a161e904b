// The map view's controls, their layout, the selection they follow and the 33 ms tick.
#include "mapview/TuneDisplay.h"

#include "editor/Palette.h"

#include <algorithm>
#include <cmath>

namespace
{
// Opacity of a control that can't be used at present; it stays visible but dimmed.
constexpr float disabledAlpha = 0.35f;

void enable (juce::Component& c, bool on)
{
    c.setEnabled (on);
    c.setAlpha (on ? 1.0f : disabledAlpha);
}

// The label and unit are copied into the text function because the slider keeps calling it long
// after this call returns. The step of 1.0 rounds what the bar shows to whole cents or percent.
void styleSlider (juce::Slider& s, double lo, double hi, double resetTo, const juce::String& label,
                  const juce::String& unit)
{
    s.setSliderStyle (juce::Slider::LinearBar);
    s.setColour (juce::Slider::trackColourId, juce::Colour (0x59c77dff));
    s.setColour (juce::Slider::textBoxOutlineColourId, vnk::withAlphaByte (vnk::kCream, 0x4c));
    s.setColour (juce::Slider::textBoxTextColourId, vnk::kCream);
    s.setRange (lo, hi, 1.0);
    s.setDoubleClickReturnValue (true, resetTo); // alt-click returns there too
    s.textFromValueFunction = [label, unit] (double v) {
        return label + " " + juce::String (juce::roundToInt (v)) + " " + unit;
    };
    s.setTextBoxIsEditable (false); // a click and drag moves the bar rather than opening a text field
    // Text made before the function was set would lack the label and unit, so it is made again.
    s.updateText();
}
} // namespace

TuneDisplay::TuneDisplay (TuneProcessor& p)
    : proc (p),
      pBypass (p.apvts.getRawParameterValue ("bypass")),
      pKey (p.apvts.getRawParameterValue ("key")),
      pScale (p.apvts.getRawParameterValue ("scale"))
{
    setWantsKeyboardFocus (true);

    for (auto* b : { &liveButton, &mapButton, &autoButton, &ignoreButton, &clearButton, &soundButton, &bigButton,
                     &playButton, &undoButton, &redoButton, &splitButton, &joinButton, &deleteButton })
        addAndMakeVisible (*b);
    liveButton.onClick = [this] { setMap (false); };
    mapButton.onClick = [this] { setMap (true); };
    autoButton.onClick = [this] { autoSelected(); };
    ignoreButton.onClick = [this] { ignoreSelected(); };
    clearButton.onClick = [this] { clearMap(); };
    // This button flips itself before onClick runs, so the state read here is already the new one.
    // LIVE and MAP don't flip themselves; setMap sets both.
    soundButton.onClick = [this] { setSound (soundButton.getToggleState()); };
    // onBig is looked up at the click, so it may be assigned after construction.
    bigButton.onClick = [this] {
        if (onBig)
            onBig();
    };
    playButton.onClick = [this] { togglePlay(); };
    undoButton.onClick = [this] { undo(); };
    redoButton.onClick = [this] { redo(); };
    splitButton.onClick = [this] { splitAtCursor(); };
    joinButton.onClick = [this] { joinSelected(); };
    deleteButton.onClick = [this] { deleteSelected(); };

    soundButton.setClickingTogglesState (true);
    const bool sound = proc.apvts.state.getProperty ("mapSound", true);
    soundButton.setToggleState (sound, juce::dontSendNotification);
    // Setting the toggle without notification doesn't run onClick, so the stored choice is passed
    // to the processor here.
    proc.setPreviewEnabled (sound);

    styleSlider (fineSlider, -50.0, 50.0, 0.0, "Fine", "ct");
    styleSlider (vibratoSlider, -200.0, 300.0, 100.0, "Vibrato", "%");
    styleSlider (centeringSlider, 0.0, 100.0, 100.0, "Centering", "%");
    // 100 % is the neutral setting, a note's factor of 1.0. It is set before the change handlers
    // exist, so preparing the sliders edits no note.
    vibratoSlider.setValue (100.0, juce::dontSendNotification);
    centeringSlider.setValue (100.0, juce::dontSendNotification);
    for (auto* s : { &fineSlider, &vibratoSlider, &centeringSlider })
    {
        s->setLookAndFeel (&barLook);
        addAndMakeVisible (*s);
    }
    fineSlider.onValueChange = [this] { setFine (fineSlider.getValue()); };
    vibratoSlider.onValueChange = [this] { setVibrato (vibratoSlider.getValue()); };
    centeringSlider.onValueChange = [this] { setCentering (centeringSlider.getValue()); };

    // Runs syncSel and resized, so the controls must be set up by now; the timer starts last so
    // that a tick finds the view complete.
    setMap (proc.apvts.state.getProperty ("mapView", true));
    updateTransport();
    startTimer (33);
}

TuneDisplay::~TuneDisplay()
{
    // No tick may run during teardown, and the sliders let go of barLook while both still exist.
    stopTimer();
    for (auto* s : { &fineSlider, &vibratoSlider, &centeringSlider })
        s->setLookAndFeel (nullptr);
}

//==============================================================================
void TuneDisplay::setMap (bool map)
{
    // Set first because syncSel, resized and plotBounds all read it.
    mapMode = map;
    proc.apvts.state.setProperty ("mapView", map, nullptr);
    liveButton.setToggleState (! map, juce::dontSendNotification);
    mapButton.setToggleState (map, juce::dontSendNotification);
    follow = true;
    syncSel();
    resized();
    repaint();
}

// Picks the focus note whose values the controls show: selKey if it still finds a note, else the
// first of the group, which then becomes selKey. If that one is gone too, the whole selection is
// dropped. Call it after anything that can change or remove notes.
void TuneDisplay::syncSel()
{
    vnk::TuneNote focus;
    bool has = selKey >= 0 && proc.noteNear (selKey, focus);
    if (! has)
    {
        selKey = -1;
        if (! selKeys.empty())
        {
            selKey = selKeys.front();
            has = proc.noteNear (selKey, focus);
            if (! has)
            {
                selKeys.clear();
                selKey = -1;
            }
        }
    }

    centeringSlider.setVisible (mapMode && big);
    enable (centeringSlider, has);
    // Without notification, because the handler would otherwise write the focus note's rounded
    // value back to the selection as an edit.
    centeringSlider.setValue (has ? 100.0 * focus.centering : 100.0, juce::dontSendNotification);

    for (auto* c : std::initializer_list<juce::Component*> { &autoButton, &ignoreButton, &fineSlider, &vibratoSlider,
                                                             &splitButton, &joinButton, &deleteButton })
    {
        c->setVisible (mapMode);
        enable (*c, has);
    }
    // Splitting and joining work on the single note at selKey, so a group disables both. JOIN also
    // needs a note whose split mark is 1.
    if (selKeys.size() > 1)
        enable (splitButton, false);
    enable (joinButton, has && focus.split == 1 && selKeys.size() <= 1);

    // Must follow the loop above: in the big view it overrides the visibility set there and hides
    // the per-note controls when no note is selected.
    layoutPanel();

    for (auto* b : { &clearButton, &undoButton, &redoButton, &soundButton, &playButton })
        b->setVisible (mapMode);
    bigButton.setVisible (mapMode && ! big);

    fineSlider.setValue (has ? focus.fine : 0.0, juce::dontSendNotification);
    vibratoSlider.setValue (has ? 100.0 * focus.vibrato : 100.0, juce::dontSendNotification);
    ignoreButton.setToggleState (has && focus.state == vnk::TuneNote::ignored, juce::dontSendNotification);
    autoButton.setToggleState (has && fullyAutomatic (focus), juce::dontSendNotification);
}

void TuneDisplay::resized()
{
    const int w = getWidth(), h = getHeight();
    // 6.8 cents per pixel, limited before the zoom: a height of 400 gives 2720 cents, 200 gives
    // 1700 rather than 1360, and zoom 0.5 can still go below 1700.
    pitchSpan = juce::jlimit (1700.0f, 3600.0f, 6.8f * (float) h) * pitchZoom;

    liveButton.setBounds (40, 6, 44, 18);
    mapButton.setBounds (86, 6, 44, 18);
    soundButton.setBounds (140, 6, 56, 18);
    bigButton.setBounds (198, 6, 40, 18);
    // BIG is hidden in the big view, so PLAY takes its place at 198.
    playButton.setBounds (big ? 198 : 246, 6, 52, 18);

    const int row = h - 26;
    // In the big view these controls float, and layoutPanel places them.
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
    clearButton.setBounds (w - 96, row, 86, 20);
    redoButton.setBounds (w - 150, row, 50, 20);
    undoButton.setBounds (w - 204, row, 50, 20);
}

void TuneDisplay::layoutPanel()
{
    if (! big)
        return;

    vnk::TuneNote note;
    const bool visible = mapMode && selKey >= 0 && proc.noteNear (selKey, note);
    for (auto* c :
         std::initializer_list<juce::Component*> { &autoButton, &ignoreButton, &splitButton, &joinButton, &deleteButton,
                                                   &fineSlider, &vibratoSlider, &centeringSlider })
        c->setVisible (visible);
    if (! visible)
    {
        panel = {};
        return;
    }

    const double rate = timelineRate();
    const auto plot = plotBounds();
    // Centres the panel on the note: 165 is half its width of 330.
    int x = juce::roundToInt ((xOfTime ((double) note.start / rate) + xOfTime ((double) note.end / rate)) / 2.0f) - 165;
    // An ignored note or one without a target has shown pitch 0, so the panel goes by its sung
    // pitch instead.
    const float pitch = shownPitch (note) > 0.0f ? shownPitch (note) : note.sung;
    const float y = yOfPitch (pitch), s = semitoneHeight();
    // Above the note's lane if there is room, else below, with a gap of 10 px. A lane edge at 150
    // gives top 82 and, with the height of 58, a bottom at 140; an edge at 80 sends the panel
    // under the lane.
    int top = juce::roundToInt (y - s / 2.0f) > 99 ? juce::roundToInt (y - s / 2.0f) - 68
                                                   : juce::roundToInt (y + s / 2.0f) + 10;
    const int plotRight = 38 + (int) plot.getWidth(), plotBottom = 30 + (int) plot.getHeight();
    // The inner max keeps the upper limit from falling below the lower one in a small plot, which
    // jlimit doesn't allow.
    x = juce::jlimit (40, std::max (40, plotRight - 332), x);
    top = juce::jlimit (32, std::max (32, plotBottom - 60), top);

    panel = { x, top, 330, 58 };
    autoButton.setBounds (x + 6, top + 6, 52, 20);
    ignoreButton.setBounds (x + 63, top + 6, 64, 20);
    splitButton.setBounds (x + 132, top + 6, 56, 20);
    joinButton.setBounds (x + 193, top + 6, 52, 20);
    deleteButton.setBounds (x + 250, top + 6, 66, 20);
    fineSlider.setBounds (x + 6, top + 32, 92, 20);
    vibratoSlider.setBounds (x + 102, top + 32, 104, 20);
    centeringSlider.setBounds (x + 210, top + 32, 114, 20);
}

//==============================================================================
void TuneDisplay::timerCallback()
{
    if (mapMode)
    {
        const int64_t position = proc.enginePosition();
        // Only a moving position scrolls the view, so the user can look around while playback
        // stands still.
        if (position >= 0 && position != lastEnginePos)
        {
            if (follow && ! isMouseButtonDown())
            {
                const double t = (double) position / timelineRate();
                // Turns pages rather than scrolling steadily. With viewStart 10 and a span of 8,
                // passing 17.88 s moves the start to about 17.4, which puts the play position 6 %
                // in from the left. A jump back before the left edge turns the page too.
                if (t > viewStart + 0.985 * viewSpan || t < viewStart - 0.05)
                    viewStart = t - 0.06 * viewSpan;
            }
            else if (! follow && juce::Time::getMillisecondCounter() - lastUserTime > 4000)
            {
                follow = true;
            }
        }
        lastEnginePos = position;

        // Scrolling and the eased pitchMid move the note on screen, so its panel is placed again
        // each tick.
        if (big)
            layoutPanel();

        updateTransport();
    }

    refresh();
}

void TuneDisplay::updateTransport()
{
    enable (undoButton, proc.canUndo());
    enable (redoButton, proc.canRedo());
    const bool playing = proc.isPlaying();
    // PLAY follows the processor rather than the click, so it also resets when playback ends by
    // itself. The text is touched only on a change.
    if (playButton.getToggleState() != playing)
    {
        playButton.setToggleState (playing, juce::dontSendNotification);
        playButton.setButtonText (playing ? "STOP" : "PLAY");
    }
}

//==============================================================================
void TuneDisplay::togglePlay()
{
    if (proc.isPlaying())
    {
        proc.requestStop();
        return;
    }
    // Starts at the edit cursor, else at the left edge. That edge can be negative, since following
    // a position near 0 puts viewStart below it.
    const double t = cursor >= 0.0 ? cursor : std::max (viewStart, 0.0);
    proc.requestPlay (std::max<int64_t> (0, (int64_t) (t * timelineRate())));
    follow = true;
}

void TuneDisplay::undo()
{
    proc.undo();
    // Map edits aren't parameters, so the host is told separately that the plug-in's state
    // changed.
    proc.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {}.withNonParameterStateChanged (true));
    syncSel();
    repaint();
}

void TuneDisplay::redo()
{
    proc.redo();
    proc.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {}.withNonParameterStateChanged (true));
    syncSel();
    repaint();
}

void TuneDisplay::setSound (bool on)
{
    proc.setPreviewEnabled (on);
    proc.apvts.state.setProperty ("mapSound", on, nullptr);
}

//==============================================================================
juce::Rectangle<float> TuneDisplay::plotBounds() const noexcept
{
    // With 800 by 500 pixels, MAP mode gives a plot of 754 by 436 ending at y 466, clear of the
    // button row at 474. Before the first layout the sizes clamp to 0.
    const int reserve = mapMode ? (big ? 62 : 26) : 0;
    return { 38.0f, 30.0f, (float) std::max (0, getWidth() - 46), (float) std::max (0, getHeight() - 38 - reserve) };
}

float TuneDisplay::xOfTime (double seconds) const noexcept
{
    // Not clamped: times outside the view give x positions beyond the plot.
    return (float) (38.0 + (seconds - viewStart) / viewSpan * (double) plotBounds().getWidth());
}

double TuneDisplay::timeOfX (float x) const noexcept
{
    const float w = plotBounds().getWidth();
    // The inverse of xOfTime; a plot without width returns viewStart instead of dividing by zero.
    return w > 0.0f ? (double) (x - 38.0f) / (double) w * viewSpan + viewStart : viewStart;
}

float TuneDisplay::yOfPitch (float cents) const noexcept
{
    const float h = plotBounds().getHeight();
    // Pitch rises as y falls. With height 400, span 2000 and pitchMid 6000, a pitch of 6000 lands
    // at y 230, the middle, and a semitone is 20 px.
    return 30.0f + h - (cents - (pitchMid - pitchSpan / 2.0f)) * h / pitchSpan;
}

float TuneDisplay::semitoneHeight() const noexcept
{
    return plotBounds().getHeight() * 100.0f / pitchSpan;
}

double TuneDisplay::timelineRate() const noexcept
{
    const double r = proc.timelineRate();
    // The fallback keeps the rate positive, as callers divide by it.
    return r > 0.0 ? r : 48000.0;
}

float TuneDisplay::shownPitch (const vnk::TuneNote& n) noexcept
{
    if (n.state == vnk::TuneNote::ignored)
        return 0.0f;
    if (n.state == vnk::TuneNote::manual)
        return n.manualTarget + n.fine;
    // The fine offset is added only to a real target: 6000 with -12 gives 5988, while a missing
    // target stays 0, which callers take as no pitch.
    return n.autoTarget > 0.0f ? n.autoTarget + n.fine : 0.0f;
}

bool TuneDisplay::fullyAutomatic (const vnk::TuneNote& n) noexcept
{
    // Exact comparison is meant: the smallest departure from the neutral 0, 1 and 1 turns AUTO
    // off.
    return n.state == vnk::TuneNote::automatic && n.fine == 0.0f && n.vibrato == 1.0f && n.centering == 1.0f;
}
