#pragma once

#include "editor/Editor.h"
#include "mapview/TuneDisplay.h"
#include "processor/TuneProcessor.h"
#include "shell/BigMapWindow.h"
#include "shell/TuningControls.h"

#include <memory>

// The plug-in's editor: the knob panel configured for pitch correction, with the note map view set
// into the panel's two empty grid rows at (192, 50, 620, 250) in its coordinates, and the tuning
// controls (allowed notes, reference pitch, scale file, FIND KEY) in the room the panel leaves free.
class TuneWindow : public juce::AudioProcessorEditor
{
public:
    TuneWindow (TuneProcessor&, vnk::Editor* panel);
    ~TuneWindow() override;

    // Builds the panel with the plug-in's items, meter and colours, and the window around it. With
    // OLVANTO_BIGSHOT set, the map view shows itself as the big view does, in MAP mode with the last
    // manual note selected; OLVANTO_OTHERS then also shows the other instances' maps.
    static std::unique_ptr<TuneWindow> create (TuneProcessor&);
    static constexpr int mapX = 192, mapY = 50, mapWidth = 620, mapHeight = 250;

    // The meter's value text: the correction in cents to the nearest integer, halves to even.
    static juce::String centsText (float cents);

    static const juce::StringArray& panelItems();

    vnk::Editor& panel() noexcept { return *editor; }
    TuneDisplay& mapView() noexcept { return display; }
    TuningControls& tuningControls() noexcept { return tuning; }

    void resized() override;

    // The BIG button: opens "Olvanto - Map" when it is closed, closes it when it is open.
    void toggleBigWindow();
    BigMapWindow* bigMapWindow() noexcept { return bigWindow.get(); }

private:
    TuneProcessor& proc;
    std::unique_ptr<vnk::Editor> editor;
    TuneDisplay display;                     // a child of the panel, destroyed before it
    TuningControls tuning;                   // its controls are children of the panel too
    std::unique_ptr<BigMapWindow> bigWindow; // while open; closed first when the editor goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuneWindow)
};
