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
// (allowed notes, reference pitch, scale file, FIND KEY) in the regions declared for them where the
// panel's own controls leave room. resized() lays out all of them, the panel's own included, from
// the panel's grid.
class TuneWindow : public juce::AudioProcessorEditor
{
public:
    TuneWindow (TuneProcessor&, vnk::Editor* panel);
    ~TuneWindow() override;

    // Builds the panel with the plug-in's items, meter and colours, and the window around it.
    static std::unique_ptr<TuneWindow> create (TuneProcessor&);

    // Where everything goes on the panel at its size: its own components, the map view and the
    // tuning controls.
    struct Layout
    {
        vnk::Editor::Layout panel;
        juce::Rectangle<int> map;
        TuningControls::Areas tuning;
    };
    static Layout layout (const vnk::Editor& panel);

    // The meter's value text: the correction in cents to the nearest integer, halves to even.
    static juce::String centsText (float cents);
    // A value with its sign (+7, -2.5; zero unsigned) to `decimals` decimals.
    static juce::String signedText (double value, int decimals);

    // The panel's items, and the regions of its grid for the map view and the tuning controls (and
    // one left empty).
    static const juce::StringArray& panelItems();
    static const std::vector<vnk::PanelRegion>& panelRegions();
    // The regions' names.
    struct Regions
    {
        static constexpr const char* map = "map";
        static constexpr const char* notes = "notes";
        static constexpr const char* reference = "reference bar";
        static constexpr const char* scaleFile = "scale file";
        static constexpr const char* clearFile = "clear scale file";
        static constexpr const char* findKey = "find key";
        static constexpr const char* message = "message";
    };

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
