#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vnk
{
// A block of whole grid cells, `columns` x `rows` from the cell at (column, row), that a panel keeps
// free of its own controls for the component around it to fill. The name is how that component
// asks where the block lies; an unnamed block is simply left empty.
struct PanelRegion
{
    juce::String name;
    int column = 0, row = 0, columns = 1, rows = 1;
};

// Where a panel of a given size puts things: the logo column on the left, the header on top, the
// grid of cells (104 px wide, rows 126 px apart, a cell's controls 122 px high) below the header,
// the power button at the header's right and the meter right of the grid. Everything placed on a
// panel, by the panel or by the window around it, is placed from this.
class PanelGrid
{
public:
    static constexpr int cellWidth = 104, rowHeight = 126, cellHeight = 122;
    static constexpr int logoWidth = 190, headerHeight = 48;

    PanelGrid (int columns, int width, int height) noexcept;

    int columns() const noexcept { return cols; }
    // The grid's top-left corner: right of the logo column, below the header.
    int left() const noexcept { return gridLeft; }
    int top() const noexcept { return gridTop; }

    // One cell; and the whole cells of a region, rows 126 px apart (the gaps between rows included).
    juce::Rectangle<int> cell (int column, int row) const noexcept;
    juce::Rectangle<int> cells (const PanelRegion&) const noexcept;

    juce::Rectangle<int> powerButton() const noexcept;
    // The row the header's other buttons share: from the grid's left edge to 8 px short of the power
    // button, 20 px high and centred on it.
    juce::Rectangle<int> headerRow() const noexcept;
    // The header's latency read-out after a title `titleWidth` px wide, and the mode switch beside it.
    juce::Rectangle<int> latencyText (int titleWidth) const noexcept;
    juce::Rectangle<int> modeSwitch (int titleWidth) const noexcept;
    juce::Rectangle<int> meter() const noexcept; // the main meter's bar

    // The parts of a control's cell: the label on top and the body under it; a combo box sits in the
    // middle of the body with its label just above it.
    static juce::Rectangle<int> labelOf (juce::Rectangle<int> cell) noexcept;
    static juce::Rectangle<int> bodyOf (juce::Rectangle<int> cell) noexcept;
    static juce::Rectangle<int> comboBoxOf (juce::Rectangle<int> cell) noexcept;
    static juce::Rectangle<int> comboLabelOf (juce::Rectangle<int> cell) noexcept;

private:
    int cols, w, h, gridLeft, gridTop;
};
} // namespace vnk
