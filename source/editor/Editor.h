#pragma once

#include "editor/Look.h"
#include "editor/PanelGrid.h"
#include "editor/TickPace.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vnk
{
// A control panel built from a list of short text items: a grid of labelled knobs and combo boxes
// attached to parameters, a header with title, latency read-out and power button, a logo column on
// the left and one centre-zero bar meter on the right.
//
// Items, in grid order (six cells at most per row, 104 x 126 px each):
//   "!id"  the header's power button for parameter id (takes no cell)
//   "~id"  the header's switch between the two items of choice parameter id, beside the latency it
//          gives (takes no cell)
//   "=id"  a combo box for choice parameter id
//   "id"   a rotary knob for float parameter id
// The controls fill the cells in reading order, passing over the regions of whole cells the panel
// keeps free for the component around it; that component asks where a named region of any kind
// lies with regionOf. The grid has as many columns as there are cells, controls and reserved ones
// together, from one to six, and enough rows for the last control and the lowest region of cells.
//
// Used alone, the panel lays out its own components when it is resized. Inside a window that lays
// out the whole (setLaidOutByParent), that window's resized() does it with layout() and place().
class Editor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int cellWidth = PanelGrid::cellWidth, rowHeight = PanelGrid::rowHeight,
                         cellHeight = PanelGrid::cellHeight;

    // One grid cell and the components that show its parameter.
    struct Control
    {
        int x = 0; // column * 104
        int y = 0; // height of the rows above
        int height = cellHeight;
        juce::String paramId;
        juce::Label label;
        std::unique_ptr<juce::Slider> slider;
        std::unique_ptr<juce::ComboBox> combo;
        // after the components they drive, so they go first
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachment;
    };

    // valueSource and textSource are read on every 33 ms tick; halfRange is the meter's half range.
    Editor (juce::AudioProcessor& owner, juce::AudioProcessorValueTreeState& state, juce::StringArray items,
            std::vector<PanelRegion> declaredRegions, juce::String titleText, juce::String meterCaption,
            std::function<float()> valueSource, float halfRange, std::function<juce::String()> textSource);
    ~Editor() override;

    // Paints the dark violet field with glows and streaks behind the controls (or plain, when off).
    void setNeonBackdrop (bool on);

    // Where the panel's own components go on its grid: the header's buttons, the meter's bar and,
    // in item order, each control's label and body (its knob or its combo box).
    struct Layout
    {
        struct Cell
        {
            juce::Rectangle<int> label, body;
        };
        juce::Rectangle<int> power, modeSwitch, meter;
        std::vector<Cell> controls;
    };
    Layout layout() const;
    // Puts the panel's own components where `layout` says.
    void place (const Layout&);
    // When on, resized() leaves the layout to the component around the panel.
    void setLaidOutByParent (bool on) noexcept { laidOutByParent = on; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The header's latency text for a latency in samples at a sample rate.
    static juce::String latencyText (int samples, double sampleRate);

    // The part of the meter's bar that is lit for a value and half range: upwards from the centre in
    // cyan for positive values, downwards in orange for negative ones.
    struct MeterFill
    {
        juce::Rectangle<float> area;
        bool negative = false;
    };
    static MeterFill meterFill (juce::Rectangle<float> bar, float value, float halfRange) noexcept;

    int getColumns() const noexcept { return columns; }
    // Where things go on the panel at its current size; layout() and regionOf() read it.
    PanelGrid grid() const noexcept { return { columns, getWidth(), getHeight() }; }
    // The cell of the control for parameter `paramId` (empty when the panel has none).
    juce::Rectangle<int> cellOf (const juce::String& paramId) const;
    // Where the region called `name` lies on the grid (empty when the panel has none, or none of it
    // lies in the grid).
    juce::Rectangle<int> regionOf (const juce::String& name) const;
    juce::Rectangle<int> getMeterBounds() const noexcept { return meterBounds; }
    float getMeterShown() const noexcept { return meterShown; }
    int getShownLatency() const noexcept { return shownLatency; }
    const juce::String& getShownLatencyText() const noexcept { return shownLatencyText; }
    juce::TextButton* getPowerButton() const noexcept { return powerButton.get(); }
    juce::TextButton* getModeSwitch() const noexcept { return modeSwitch.get(); }
    const juce::Image& getBackdropCache() const noexcept { return backdropCache; }
    // The backdrop as last drawn one to one over the whole panel (invalid until then, or without one).
    const juce::Image& getBackdropOnScreen() const noexcept { return backdropOnScreen; }

private:
    void addPowerButton (const juce::String& paramId);
    void addModeSwitch (const juce::String& paramId);
    int titleWidth() const;
    static constexpr float titleFontHeight = 22.0f;
    void addControl (const juce::String& paramId, bool asCombo, int col, int gy);
    bool isReserved (int column, int row) const noexcept;
    void paintNeonBackdrop (juce::Graphics&, juce::Rectangle<int> area);
    void paintHeader (juce::Graphics&);
    void paintMeter (juce::Graphics&);
    float meterHalfRange() const;
    std::pair<int, double> currentLatency() const;

    std::function<void (juce::Graphics&, juce::Rectangle<int>)> backdrop;
    juce::Image backdropCache;
    juce::Image backdropOnScreen; // backdropCache at half size, for drawing one to one
    Look look;
    juce::AudioProcessorValueTreeState& apvts;

public:
    juce::OwnedArray<Control> controls; // one per control item, in item order

private:
    std::unique_ptr<juce::TextButton> powerButton;
    std::unique_ptr<juce::ParameterAttachment> powerAttachment;
    std::unique_ptr<juce::TextButton> modeSwitch;
    std::unique_ptr<juce::ParameterAttachment> modeAttachment;
    juce::Image logo;
    int shownLatency = -1;
    juce::String shownLatencyText;
    juce::String title;
    juce::String meterLabel;
    std::function<float()> meterValue;
    std::function<juce::String()> meterText;
    float meterRange;
    float meterShown = 0.0f;
    float meterDrawnRange = -1.0f; // what the meter was last repainted with
    juce::String meterDrawnText;
    TickPace pace;
    juce::Rectangle<int> meterBounds;

public:
    std::function<float()> meterRangeSource; // when set, its result is the meter's half range
    // When set, the header shows this latency (samples, and the rate they count at) in place of the
    // processor's reported one, e.g. the latency it will report once the host has prepared it.
    std::function<std::pair<int, double>()> latencySource;

private:
    int columns = 4;
    std::vector<PanelRegion> regions; // as declared, those of cells cut to the grid; none off it
    bool laidOutByParent = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace vnk
