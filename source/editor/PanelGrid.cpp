/*
 * Integer arithmetic that turns a column count and a panel size into the rectangles of what lies
 * on the panel. The constructor fixes the grid's corner, and the member functions measure from it,
 * from the column count or from the panel's edges. The static ones split a cell the caller passes
 * in: the body gives the combo box, which gives its label and the room under it. Nothing changes
 * after construction, so calls may come in any order.
 */
#include "editor/PanelGrid.h"

#include <utility>

namespace vnk
{
PanelRegion PanelRegion::underBoxes (juce::String name, int column, int row, int columns)
{
    // The braces fill the members by position, so reordering PanelRegion's integers would still
    // compile but mix them up.
    return { std::move (name), column, row, columns, 1, Kind::underBoxes };
}

PanelRegion PanelRegion::headerSlot (juce::String name, int width, int gap)
{
    // With no columns and no rows, cells() returns an empty rectangle for this region.
    return { std::move (name), 0, 0, 0, 0, Kind::headerSlot, width, gap };
}

PanelRegion PanelRegion::headerLine (juce::String name)
{
    return { std::move (name), 0, 0, 0, 0, Kind::headerLine };
}

// Capping the corner at the panel's size keeps w - gridLeft and h - gridTop from going negative,
// which meter() relies on.
PanelGrid::PanelGrid (int columns, int width, int height) noexcept
    : cols (columns),
      w (width),
      h (height),
      gridLeft (juce::jmin (width, logoWidth)),
      gridTop (juce::jmin (height, headerHeight))
{}

juce::Rectangle<int> PanelGrid::panelBounds (int columns, int rows) noexcept
{
    // One row needs 48 + 126 + 8 = 182 px and is raised to 220; two rows give 308.
    return { 0, 0, logoWidth + columns * cellWidth + meterWidth,
             juce::jmax (headerHeight + rows * rowHeight + 8, 220) };
}

juce::Rectangle<int> PanelGrid::cell (int column, int row) const noexcept
{
    return { gridLeft + column * cellWidth, gridTop + row * rowHeight, cellWidth, cellHeight };
}

juce::Rectangle<int> PanelGrid::cells (const PanelRegion& r) const noexcept
{
    return { gridLeft + r.column * cellWidth, gridTop + r.row * rowHeight, r.columns * cellWidth, r.rows * rowHeight };
}

juce::Rectangle<int> PanelGrid::header() const noexcept
{
    return { 0, 0, w, gridTop };
}

juce::Rectangle<int> PanelGrid::title() const noexcept
{
    return { gridLeft + 8, 0, juce::jmax (w - gridLeft - 8, 0), juce::jmin (h, 44) };
}

juce::Rectangle<int> PanelGrid::logoArea() const noexcept
{
    return { 12, 12, juce::jmax (gridLeft - 24, 0), juce::jmax (h - 24, 0) };
}

juce::Rectangle<int> PanelGrid::powerButton() const noexcept
{
    // Placed by column count, not panel width: a wider panel leaves the button where it is, while
    // meter() follows the right edge.
    return { cols * cellWidth + 84, 11, 98, 24 };
}

juce::Rectangle<int> PanelGrid::headerRow() const noexcept
{
    const auto power = powerButton();
    return juce::Rectangle<int>::leftTopRightBottom (gridLeft, power.getY() + 1, power.getX() - 8,
                                                     power.getBottom() - 3);
}

juce::Rectangle<int> PanelGrid::headerLine (int left) const noexcept
{
    const auto power = powerButton();
    return juce::Rectangle<int>::leftTopRightBottom (left, power.getBottom(), power.getRight(), power.getBottom() + 14);
}

juce::Rectangle<int> PanelGrid::latencyText (int titleWidth) const noexcept
{
    return { gridLeft + titleWidth + 22, 15, 150, 14 };
}

juce::Rectangle<int> PanelGrid::modeSwitch (int titleWidth) const noexcept
{
    return headerRow().withX (gridLeft + titleWidth + 22 + 96).withWidth (60);
}

juce::Rectangle<int> PanelGrid::meter() const noexcept
{
    // At full size the column is 70 px, leaving a bar 22 px wide.
    const int right = w - gridLeft, below = h - gridTop, column = juce::jmin (right, meterWidth);
    return { gridLeft + right - column + 24, gridTop + 18, juce::jmax (column - 48, 0), juce::jmax (below - 44, 0) };
}

juce::Rectangle<int> PanelGrid::labelOf (juce::Rectangle<int> cell) noexcept
{
    return cell.withHeight (juce::jmin (cell.getHeight(), 18));
}

juce::Rectangle<int> PanelGrid::bodyOf (juce::Rectangle<int> cell) noexcept
{
    return cell.withTrimmedTop (juce::jmin (cell.getHeight(), 18));
}

juce::Rectangle<int> PanelGrid::comboBoxOf (juce::Rectangle<int> cell) noexcept
{
    const auto body = bodyOf (cell);
    return { cell.getX() + 6, body.getY() + (body.getHeight() - 26) / 2, 92, 26 };
}

juce::Rectangle<int> PanelGrid::comboLabelOf (juce::Rectangle<int> cell) noexcept
{
    const auto box = comboBoxOf (cell), body = bodyOf (cell);
    // In a 122 px cell the label spans 34 to 52 px down, 5 px above the box at 57.
    return { box.getX() + box.getWidth() / 2 - 52, body.getY() + body.getHeight() / 2 - 36, cellWidth, 18 };
}

juce::Rectangle<int> PanelGrid::underBoxOf (juce::Rectangle<int> cell) noexcept
{
    const auto box = comboBoxOf (cell);
    // There the box ends at 83, so this spans 92 to 120 and stays inside the cell.
    return box.withY (box.getBottom() + 9).withHeight (28);
}
} // namespace vnk
