#include "shell/TuneWindow.h"

#include <cmath>

namespace
{
const juce::Colour amountViolet { 0xffc77dff };
}

const juce::StringArray& TuneWindow::panelItems()
{
    // The power button and the mode switch in the header; in the grid, the row of tuning controls and the row of
    // sound controls, which the regions below put under the map view and under the tuning knobs.
    namespace params = vnk::params;
    const auto power = [] (const char* id) { return juce::String ("!") + id; };
    const auto box = [] (const char* id) { return juce::String ("=") + id; };
    static const juce::StringArray items { power (params::bypass.id), juce::String ("~") + params::mode.id,
                                           box (params::key.id),      box (params::scale.id),
                                           params::amount.id,         params::vibrato.id,
                                           params::maxShift.id,       box (params::keepOutside.id),
                                           params::speed.id,          params::transpose.id,
                                           params::formant.id,        params::mix.id };
    return items;
}

const std::vector<vnk::PanelRegion>& TuneWindow::panelRegions()
{
    using Region = vnk::PanelRegion;
    static const std::vector<Region> regions {
        { Regions::map, 0, 0, 6, 2 }, // the map view, across the first two rows
        { {}, 0, 3, 2, 1 },           // left empty under the key strip, so Speed starts under Amount
        // The key strip across the room under the Key and Scale boxes; the reference bar under Keep Outside's.
        Region::underBoxes (Regions::notes, 0, 2, 2),
        Region::underBoxes (Regions::reference, 5, 2, 1),
        // In the header, from the power button leftwards: FIND KEY, the scale file's clear button and the
        // scale file, with the message line under them.
        Region::headerSlot (Regions::findKey, 88, 0),
        Region::headerSlot (Regions::clearFile, 22, 26),
        Region::headerSlot (Regions::scaleFile, 132, 2),
        Region::headerLine (Regions::message),
    };
    return regions;
}

juce::String TuneWindow::signedText (double value, int decimals)
{
    const auto text = decimals > 0 ? juce::String (value, decimals) : juce::String (juce::roundToInt (value));
    return value > 0.0 && text.getDoubleValue() != 0.0 ? "+" + text
           : text.getDoubleValue() == 0.0              ? text.trimCharactersAtStart ("-")
                                                       : text;
}

juce::String TuneWindow::centsText (float cents)
{
    cents = std::isfinite (cents) ? juce::jlimit (-1.0e6f, 1.0e6f, cents) : 0.0f;
    return juce::String ((long long) std::nearbyint (cents)) + " ct";
}

std::unique_ptr<TuneWindow> TuneWindow::create (TuneProcessor& p)
{
    auto panel = std::make_unique<vnk::Editor> (
        p, p.parameterTree(), panelItems(), panelRegions(), "Tune", "Shift",
        [&p] { return p.engine().correctionNow(); }, 100.0f, [&p] { return centsText (p.engine().correctionNow()); });

    // Amount is the knob users reach for first; it alone is violet.
    for (auto* c : panel->controls)
    {
        if (c->paramId == vnk::params::amount.id && c->slider != nullptr)
        {
            c->slider->setColour (juce::Slider::rotarySliderFillColourId, amountViolet);
            c->label.setColour (juce::Label::textColourId, amountViolet);
            c->slider->repaint();
        }
    }
    // The sound controls show their units: milliseconds, signed semitones and percent.
    const auto units = [] (const juce::String& id) -> std::function<juce::String (double)> {
        if (id == vnk::params::speed.id)
            return [] (double v) { return juce::String (juce::roundToInt (v)) + " ms"; };
        if (id == vnk::params::transpose.id)
            return [] (double v) { return signedText (v, 0) + " st"; };
        if (id == vnk::params::formant.id)
            return [] (double v) { return signedText (v, 1) + " st"; };
        if (id == vnk::params::mix.id)
            return [] (double v) { return juce::String (juce::roundToInt (v)) + " %"; };
        return {};
    };
    for (auto* c : panel->controls)
        if (auto text = units (c->paramId); text && c->slider != nullptr)
        {
            c->slider->textFromValueFunction = std::move (text);
            c->slider->updateText();
            // Transpose and Formant move either way from 0 in the middle.
            const bool centred = c->paramId == vnk::params::transpose.id || c->paramId == vnk::params::formant.id;
            c->slider->getProperties().set ("vnkCentred", centred);
        }
    panel->meterRangeSource = [] { return 100.0f; };
    // Before the host prepares the processor it reports no latency yet; the header shows the one it will.
    panel->latencySource = [&p] { return p.expectedLatency(); };

    return std::make_unique<TuneWindow> (p, panel.release());
}

TuneWindow::TuneWindow (TuneProcessor& p, vnk::Editor* panel)
    : juce::AudioProcessorEditor (p), proc (p), editor (panel), display (p), tuning (p, *panel)
{
    editor->setNeonBackdrop (true);
    editor->setLaidOutByParent (true); // resized() here lays it out with the rest
    addAndMakeVisible (*editor);
    editor->addAndMakeVisible (display);
    display.setBackdropPixels ([this] { return std::pair { editor->getBackdropOnScreen(), display.getPosition() }; });
    display.setOnBig ([this] { toggleBigWindow(); });
    setSize (editor->getWidth(), editor->getHeight());
}

TuneWindow::~TuneWindow()
{
    bigWindow.reset(); // the big window first: its views use the panel's look and feel
}

void TuneWindow::toggleBigWindow()
{
    if (bigWindow != nullptr)
    {
        bigWindow.reset();
        return;
    }

    auto window = std::make_unique<BigMapWindow>();
    // The close button asks for the window to go on the next message-loop turn, never from inside its
    // own handler; a window opened again meanwhile is not the one that asked.
    window->onClose = [owner = juce::Component::SafePointer<TuneWindow> (this),
                       asking = juce::Component::SafePointer<BigMapWindow> (window.get())] {
        juce::MessageManager::callAsync ([owner, asking] {
            if (owner != nullptr && asking != nullptr && owner->bigWindow.get() == asking.getComponent())
                owner->bigWindow.reset();
        });
    };
    window->setLookAndFeel (&editor->getLookAndFeel());

    auto content = std::make_unique<BigContent> (proc);
    content->setSize (1200, 652);
    window->setUsingNativeTitleBar (true);
    window->setContentOwned (content.release(), true);
    window->setResizable (true, true);
    window->setResizeLimits (640, 352, 6000, 4000);
    window->setAlwaysOnTop (true);
    window->centreWithSize (1200, 652);
    window->setVisible (true);
    bigWindow = std::move (window);
}

TuneWindow::Layout TuneWindow::layout (const vnk::Editor& panel)
{
    Layout l;
    l.panel = panel.layout();

    // The map view covers its region, 2 px clear of the logo column, the header and the meter.
    l.map = panel.regionOf (Regions::map).withTrimmedLeft (2).withTrimmedTop (2).withTrimmedRight (2);

    l.tuning.strip = panel.regionOf (Regions::notes);
    // The reference bar is 22 px high, in the middle of its room.
    const auto reference = panel.regionOf (Regions::reference);
    l.tuning.reference = reference.withSizeKeepingCentre (reference.getWidth(), 22);
    l.tuning.file = panel.regionOf (Regions::scaleFile);
    l.tuning.clear = panel.regionOf (Regions::clearFile);
    l.tuning.findKey = panel.regionOf (Regions::findKey);
    l.tuning.message = panel.regionOf (Regions::message);
    return l;
}

void TuneWindow::resized()
{
    editor->setBounds (getLocalBounds());
    const auto l = layout (*editor);
    editor->place (l.panel);
    display.setBounds (l.map);
    tuning.place (l.tuning);
}
