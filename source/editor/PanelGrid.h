#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vnk
{
// A named part of a panel that the component around the panel fills; the name is how that
// component asks where it lies. What it covers depends on its kind:
//   cells       whole grid cells, `columns` x `rows` from the cell at (column, row), kept free of the
//               panel's own controls (an unnamed block is simply left empty);
//   underBoxes  the room under the combo boxes of `columns` cells of row `row` from `column`, which
//               those boxes leave free (it reserves no cell);
//   headerSlot  a slot `width` px wide in the header's row of buttons, `gap` px left of the header
//               slot declared before it; the first one ends where the row does, by the power button;
//   headerLine  the line under the header's slots, from the leftmost one to the power button's right.
struct PanelRegion
{
    enum class Kind
    {
        cells,
        underBoxes,
        headerSlot,
        headerLine
    };

    juce::String name;
    int column = 0, row = 0, columns = 1, rows = 1;
    Kind kind = Kind::cells;
    int width = 0, gap = 0;

    static PanelRegion underBoxes (juce::String name, int column, int row, int columns);
    static PanelRegion headerSlot (juce::String name, int width, int gap);
    static PanelRegion headerLine (juce::String name);
};

// Where a panel of a given size puts things: the logo column on the left, the header on top, the
// grid of cells (104 px wide, rows 126 px apart, a cell's controls 122 px high) below the header,
// the power button at the header's right and the meter right of the grid. Everything placed on a
// panel, by the panel or by the window around it, is placed from this.
class PanelGrid
{
public:
    static constexpr int cellWidth = 104, rowHeight = 126, cellHeight = 122;
    static constexpr int logoWidth = 190, headerHeight = 48, meterWidth = 70;

    PanelGrid (int columns, int width, int height) noexcept;

    // The size of a panel with `columns` columns and `rows` rows of cells: the logo column, the grid
    // and the meter's column side by side, the header and the rows with 8 px under them, 220 px at least.
    static juce::Rectangle<int> panelBounds (int columns, int rows) noexcept;

    int columns() const noexcept { return cols; }
    // The grid's top-left corner: right of the logo column, below the header.
    int left() const noexcept { return gridLeft; }
    int top() const noexcept { return gridTop; }

    // One cell; and the whole cells of a region, rows 126 px apart (the gaps between rows included).
    juce::Rectangle<int> cell (int column, int row) const noexcept;
    juce::Rectangle<int> cells (const PanelRegion&) const noexcept;

    juce::Rectangle<int> header() const noexcept;   // the whole strip above the grid
    juce::Rectangle<int> title() const noexcept;    // where the title is written, left in the header
    juce::Rectangle<int> logoArea() const noexcept; // the logo is fitted into this, in the logo column
    juce::Rectangle<int> powerButton() const noexcept;
    // The row the header's other buttons share: from the grid's left edge to 8 px short of the power
    // button, 20 px high and centred on it.
    juce::Rectangle<int> headerRow() const noexcept;
    // The 14 px line under the header's row of buttons from x `left` to the power button's right edge.
    juce::Rectangle<int> headerLine (int left) const noexcept;
    // The header's latency read-out after a title `titleWidth` px wide, and the mode switch beside it.
    juce::Rectangle<int> latencyText (int titleWidth) const noexcept;
    juce::Rectangle<int> modeSwitch (int titleWidth) const noexcept;
    juce::Rectangle<int> meter() const noexcept; // the main meter's bar

    // The parts of a control's cell: the label on top and the body under it; a combo box sits in the
    // middle of the body with its label just above it, and leaves room under it as wide as itself.
    static juce::Rectangle<int> labelOf (juce::Rectangle<int> cell) noexcept;
    static juce::Rectangle<int> bodyOf (juce::Rectangle<int> cell) noexcept;
    static juce::Rectangle<int> comboBoxOf (juce::Rectangle<int> cell) noexcept;
    static juce::Rectangle<int> comboLabelOf (juce::Rectangle<int> cell) noexcept;
    static juce::Rectangle<int> underBoxOf (juce::Rectangle<int> cell) noexcept;

private:
    int cols, w, h, gridLeft, gridTop;
};
} // namespace vnk
