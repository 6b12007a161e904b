#pragma once

#include "editor/Editor.h"
#include "processor/TuneProcessor.h"

#include <memory>

// The plug-in's editor: the knob panel configured for pitch correction. The panel's two empty grid
// rows, (192, 50, 620, 250) in its coordinates, are where the note map view goes.
class TuneWindow : public juce::AudioProcessorEditor
{
public:
    TuneWindow (TuneProcessor&, vnk::Editor* panel);
    ~TuneWindow() override;

    // Builds the panel with the plug-in's items, meter and colours, and the window around it.
    static std::unique_ptr<TuneWindow> create (TuneProcessor&);

    // The meter's value text: the correction in cents to the nearest integer, halves to even.
    static juce::String centsText (float cents);

    static const juce::StringArray& panelItems();

    vnk::Editor& panel() noexcept { return *editor; }

    void resized() override;

private:
    TuneProcessor& proc;
    std::unique_ptr<vnk::Editor> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuneWindow)
};
