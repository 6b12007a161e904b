#include "shell/TuneWindow.h"

#include <cmath>

namespace
{
const juce::Colour amountViolet { 0xffc77dff };
}

const juce::StringArray& TuneWindow::panelItems()
{
    // The power button, two empty rows of six cells for the map view, then the row of controls.
    static const juce::StringArray items { "!bypass", "_", "_", "_", "_", "_", "_", "_", "_", "_", "_", "_", "_",
                                           "=key", "=scale", "amount", "vib", "max", "=keep" };
    return items;
}

juce::String TuneWindow::centsText (float cents)
{
    cents = std::isfinite (cents) ? juce::jlimit (-1.0e6f, 1.0e6f, cents) : 0.0f;
    return juce::String ((long long) std::nearbyint (cents)) + " ct";
}

std::unique_ptr<TuneWindow> TuneWindow::create (TuneProcessor& p)
{
    auto panel = std::make_unique<vnk::Editor> (
        p, p.apvts, panelItems(), "Tune", "Shift", [&p] { return p.correctionNow(); }, 100.0f,
        [&p] { return centsText (p.correctionNow()); });

    // Amount is the knob users reach for first; it alone is violet.
    for (auto* c : panel->controls)
    {
        if (c->paramId == "amount" && c->slider != nullptr)
        {
            c->slider->setColour (juce::Slider::rotarySliderFillColourId, amountViolet);
            c->label.setColour (juce::Label::textColourId, amountViolet);
            c->slider->repaint();
        }
    }
    panel->meterRangeSource = [] { return 100.0f; };
    // Before the host prepares the processor it reports no latency yet; the header shows the one it will.
    panel->latencySource = [&p] { return p.expectedLatency(); };

    return std::make_unique<TuneWindow> (p, panel.release());
}

TuneWindow::TuneWindow (TuneProcessor& p, vnk::Editor* panel)
    : juce::AudioProcessorEditor (p), proc (p), editor (panel)
{
    editor->setNeonBackdrop (true);
    addAndMakeVisible (*editor);
    setSize (editor->getWidth(), editor->getHeight());
}

TuneWindow::~TuneWindow()
{
    editor.reset();
}

void TuneWindow::resized()
{
    editor->setBounds (0, 0, editor->getWidth(), editor->getHeight());
}
