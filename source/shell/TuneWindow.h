#pragma once

#include "editor/Editor.h"
#include "mapview/TuneDisplay.h"
#include "processor/TuneProcessor.h"
#include "shell/BigMapWindow.h"
#include "shell/TuningControls.h"

#include <memory>
#include <vector>

// The plug-in's editor: the knob panel configured for pitch correction, with the note map view set
// into the region of the panel's grid kept for it (its first two rows), and the tuning controls
// (allowed notes, reference pitch, scale file, FIND KEY) in the room the panel's own controls leave
// free. resized() places all of them from the panel's grid.
class TuneWindow : public juce::AudioProcessorEditor
{
public:
    TuneWindow (TuneProcessor&, vnk::Editor* panel);
    ~TuneWindow() override;

    // Builds the panel with the plug-in's items, meter and colours, and the window around it.
    static std::unique_ptr<TuneWindow> create (TuneProcessor&);

    // Where the window puts the map view and the tuning controls on a panel laid out by `grid`.
    struct Layout
    {
        juce::Rectangle<int> map;
        TuningControls::Areas tuning;
    };
    static Layout layout (const vnk::Editor& panel);

    // The meter's value text: the correction in cents to the nearest integer, halves to even.
    static juce::String centsText (float cents);
    // A value with its sign (+7, -2.5; zero unsigned) to `decimals` decimals.
    static juce::String signedText (double value, int decimals);

    // The panel's items, and the regions of its grid kept for the map view and left empty.
    static const juce::StringArray& panelItems();
    static const std::vector<vnk::PanelRegion>& panelRegions();
    static constexpr const char* mapRegion = "map";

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
