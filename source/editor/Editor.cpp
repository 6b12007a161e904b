/*
 * Builds a plugin editor from a list of item strings and a list of declared regions, and works out
 * where everything sits. The constructor first fixes the column count and clips the regions, then
 * turns each item into a header button or a grid control, skipping reserved cells, and sets the
 * size last so that the resulting layout pass finds the children in place. Attachments carry
 * values between the parameters and the widgets. Geometry is computed by layout() and applied by
 * place(), while cellOf() and regionOf() answer where a named control or region lies.
 */
#include "editor/Editor.h"

#include <BinaryData.h>

#include <algorithm>
#include <limits>

namespace vnk
{
namespace
{
// Defaults for every component drawn with the panel's look, the map view included.
void applyColourTable (Look& look)
{
    look.setColour (juce::Slider::textBoxTextColourId, kCream);
    look.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    look.setColour (juce::Label::textColourId, kCream);
    look.setColour (juce::ComboBox::backgroundColourId, kPanel);
    look.setColour (juce::ComboBox::textColourId, kCream);
    // Alpha 0x80 out of 0xff leaves the outline about half opaque; the menu highlight's 0x4c is
    // about 30 percent.
    look.setColour (juce::ComboBox::outlineColourId, withAlphaByte (kCyan, 0x80));
    look.setColour (juce::ComboBox::arrowColourId, kCyan);
    look.setColour (juce::PopupMenu::backgroundColourId, kPanel);
    look.setColour (juce::PopupMenu::textColourId, kCream);
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId, withAlphaByte (kCyan, 0x4c));
    look.setColour (juce::TextButton::buttonColourId, kPanel);
    look.setColour (juce::TextButton::buttonOnColourId, kCyan);
    look.setColour (juce::TextButton::textColourOffId, kCream);
    look.setColour (juce::TextButton::textColourOnId, kBg);
    look.setColour (juce::ComboBox::buttonColourId, kPanel);
}
} // namespace

Editor::Editor (juce::AudioProcessor& owner, juce::AudioProcessorValueTreeState& state, juce::StringArray items,
                std::vector<PanelRegion> declaredRegions, juce::String titleText, juce::String meterCaption,
                std::function<float()> valueSource, float halfRange, std::function<juce::String()> textSource)
    : juce::AudioProcessorEditor (owner),
      apvts (state),
      title (std::move (titleText)),
      meterLabel (std::move (meterCaption)),
      meterValue (std::move (valueSource)),
      meterText (std::move (textSource)),
      meterRange (halfRange)
{
    // The colours go in before the look is set, so children that inherit it from this editor find
    // the finished table.
    applyColourTable (look);
    setLookAndFeel (&look);
    logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);

    // Cells counted are controls and reserved cells; a region of cells also asks for the columns it reaches.
    constexpr int maxColumns = 6;
    // Cuts a region to the part inside a width by height grid starting at cell 0, 0. A region
    // starting at column -1 and three wide becomes column 0 and two wide; one wholly outside comes
    // back with no columns or rows, which isEmpty detects.
    const auto inGrid = [] (PanelRegion r, int width, int height) {
        const auto block = juce::Rectangle<int> (r.column, r.row, r.columns, r.rows)
                               .getIntersection ({ 0, 0, width, height });
        r.column = block.getX();
        r.row = block.getY();
        r.columns = block.getWidth();
        r.rows = block.getHeight();
        return r;
    };
    const auto isEmpty = [] (const PanelRegion& r) { return r.columns <= 0 || r.rows <= 0; };
    // Both kinds are measured in grid cells and so need clipping. The other kinds pass through
    // untouched.
    const auto inCells = [] (const PanelRegion& r) {
        return r.kind == PanelRegion::Kind::cells || r.kind == PanelRegion::Kind::underBoxes;
    };
    constexpr int anyRows = std::numeric_limits<int>::max();
    // Items starting with "!" or "~" become header buttons and take no cell, so they don't count
    // towards the columns.
    int countable = 0, reach = 0;
    for (const auto& item : items)
        if (! item.startsWith ("!") && ! item.startsWith ("~"))
            ++countable;
    for (const auto& r : declaredRegions)
    {
        // Only reserved cells can widen the grid; room under boxes is later cut to whatever width
        // results.
        if (r.kind != PanelRegion::Kind::cells)
            continue;
        const auto block = inGrid (r, maxColumns, anyRows);
        countable += block.columns * block.rows;
        if (! isEmpty (block))
            reach = juce::jmax (reach, block.column + block.columns);
    }
    // One control beside a reserved block at column 3, two wide and one high, counts 3 cells but
    // reaches column 5, so there are 5 columns. The lower limit of 1 keeps the divisions by
    // columns below valid for an empty list.
    columns = juce::jlimit (1, maxColumns, juce::jmax (countable, reach));

    int lowestRow = 0; // below the lowest region of cells
    for (const auto& r : declaredRegions)
    {
        // Clipped again, now to the final column count. That count is at least the reach found
        // above, so reserved cells lose nothing further here, but an underBoxes region at column 2
        // and four wide shrinks to two in a 4-column grid.
        const auto block = inCells (r) ? inGrid (r, columns, anyRows) : r;
        if (inCells (r) && isEmpty (block))
            continue;
        regions.push_back (block);
        if (r.kind == PanelRegion::Kind::cells)
            lowestRow = juce::jmax (lowestRow, block.row + block.rows);
    }

    // The regions must be complete before this pass, because isReserved reads them to decide where
    // each control may go.
    int next = 0; // the next cell, counted in reading order
    for (const auto& item : items)
    {
        if (item.startsWith ("!"))
        {
            addPowerButton (item.substring (1));
        }
        else if (item.startsWith ("~"))
        {
            addModeSwitch (item.substring (1));
        }
        else
        {
            // With 6 columns and cells 1 and 2 of the top row reserved, the first two controls
            // land in cells 0 and 3, and the fifth in cell 6, which is column 0 of the second row.
            while (isReserved (next % columns, next / columns))
                ++next;
            const bool asCombo = item.startsWith ("=");
            // The column is passed as a cell index but the row already as a pixel offset;
            // addControl scales only the column.
            addControl (asCombo ? item.substring (1) : item, asCombo, next % columns, (next / columns) * rowHeight);
            ++next;
        }
    }
    // With 6 columns and next at 10 this gives (10 + 5) / 6 = 2 rows. Reserved cells further down
    // raise the count, even when no control reaches them.
    const int rowsUsed = juce::jmax ((next + columns - 1) / columns, lowestRow); // a partial row counts whole

    // The room under the boxes of a row below the grid's rows lies off the panel.
    regions.erase (std::remove_if (regions.begin(), regions.end(),
                                   [rowsUsed] (const PanelRegion& r) {
                                       return r.kind == PanelRegion::Kind::underBoxes && r.row >= rowsUsed;
                                   }),
                   regions.end());

    const auto bounds = PanelGrid::panelBounds (columns, rowsUsed);
    // Setting the size triggers resized(), which positions the children, so it has to follow the
    // creation of all controls and the row count.
    setSize (bounds.getWidth(), bounds.getHeight());
    startTimer (33);
}

Editor::~Editor()
{
    stopTimer();
    // The look is a member and is destroyed before the component base class, so the editor must
    // let go of it first.
    setLookAndFeel (nullptr);
}

void Editor::addPowerButton (const juce::String& paramId)
{
    // The attachment goes before the button because its callback holds a raw pointer to it. A
    // later "!" item therefore replaces an earlier one, or leaves no button if it names no
    // parameter.
    powerAttachment.reset();
    powerButton.reset();

    // An item naming no parameter gets no button rather than a dead one.
    auto* param = apvts.getParameter (paramId);
    if (param == nullptr)
        return;

    powerButton = std::make_unique<juce::TextButton> ("BYPASS");
    auto* button = powerButton.get();
    button->getProperties().set ("vnkFlat", true);
    button->getProperties().set ("vnkPower", true);
    button->setColour (juce::TextButton::buttonOnColourId, kBlue);
    button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (button);

    powerAttachment = std::make_unique<juce::ParameterAttachment> (
        *param, [button] (float value) { button->setToggleState (value > 0.5f, juce::dontSendNotification); }, nullptr);

    // A click toggles the parameter between its two ends as one gesture.
    button->onClick = [this, param] {
        // getValue() is normalised to 0..1 while the attachment expects the parameter's own range,
        // hence the conversion of the target.
        const float target = param->getValue() > 0.5f ? 0.0f : 1.0f;
        powerAttachment->setValueAsCompleteGesture (param->convertFrom0to1 (target));
    };
    // The attachment reports later changes only, so this call brings the button to the parameter's
    // present state.
    powerAttachment->sendInitialUpdate();
}

void Editor::addModeSwitch (const juce::String& paramId)
{
    // The cast gives null both for an unknown id and for a parameter of another type. Requiring
    // exactly two choices keeps the indices 0 and 1 used below valid.
    auto* param = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (paramId));
    if (param == nullptr || param->choices.size() != 2)
        return;

    // It shows the item chosen and is lit on the second; a click takes the other one, as one gesture.
    modeSwitch = std::make_unique<juce::TextButton> (param->choices[0].toUpperCase());
    auto* button = modeSwitch.get();
    button->getProperties().set ("vnkFlat", true);
    // The lit state comes from the parameter callback alone, so a click changes the parameter
    // first and the button follows.
    button->setClickingTogglesState (false);
    addAndMakeVisible (button);

    modeAttachment = std::make_unique<juce::ParameterAttachment> (
        *param,
        [button, param] (float value) {
            const int index = juce::jlimit (0, 1, juce::roundToInt (value));
            button->setButtonText (param->choices[index].toUpperCase());
            button->setToggleState (index == 1, juce::dontSendNotification);
        },
        nullptr);
    button->onClick = [this, param] {
        modeAttachment->setValueAsCompleteGesture (param->getIndex() == 1 ? 0.0f : 1.0f);
    };
    modeAttachment->sendInitialUpdate();
}

void Editor::addControl (const juce::String& paramId, bool asCombo, int col, int gy)
{
    // The entry is stored before the parameter lookup, so an unknown id still has a position for
    // cellOf() and an entry in the layout.
    auto* c = controls.add (new Control());
    c->paramId = paramId;
    // Positions are kept relative to the grid's corner; cellOf() and layout() add its left and
    // top.
    c->x = col * cellWidth;
    c->y = gy;

    // An item naming no parameter keeps its cell, empty.
    auto* param = apvts.getParameter (paramId);
    if (param == nullptr)
        return;

    c->label.setText (param->getName (64), juce::dontSendNotification);
    c->label.setJustificationType (juce::Justification::centred);
    c->label.setFont (juce::Font (13.0f, juce::Font::plain));
    addAndMakeVisible (c->label);

    if (asCombo)
    {
        c->combo = std::make_unique<juce::ComboBox>();
        // Item ids start at 1 because a combo box uses 0 for no selection. The list must be filled
        // before the attachment is made, as the attachment selects the current value from it.
        c->combo->addItemList (param->getAllValueStrings(), 1);
        addAndMakeVisible (*c->combo);
        c->combo->sendLookAndFeelChange(); // its text label took its colours before it had a parent
        c->comboAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (apvts, paramId,
                                                                                                       *c->combo);
    }
    else
    {
        c->slider = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag,
                                                    juce::Slider::TextBoxBelow);
        c->slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 18);
        addAndMakeVisible (*c->slider);
        c->slider->sendLookAndFeelChange(); // its text box took its colours before it had a parent
        c->sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, paramId,
                                                                                                      *c->slider);
    }
}

// Finds a control by its id without the "=" prefix. An id that has no control, including those of
// the header buttons, gives an empty rectangle.
juce::Rectangle<int> Editor::cellOf (const juce::String& paramId) const
{
    const auto g = grid();
    for (auto* c : controls)
        if (c->paramId == paramId)
            return { g.left() + c->x, g.top() + c->y, cellWidth, c->height };
    return {};
}

// The ranges are half open: a block at column 1 and two wide covers columns 1 and 2. Room under
// boxes doesn't reserve cells, so controls can share its position.
bool Editor::isReserved (int column, int row) const noexcept
{
    for (const auto& r : regions)
        if (r.kind == PanelRegion::Kind::cells && column >= r.column && column < r.column + r.columns && row >= r.row
            && row < r.row + r.rows)
            return true;
    return false;
}

juce::Rectangle<int> Editor::regionOf (const juce::String& name) const
{
    // An empty name matches nothing, even a region declared without one, and the first of several
    // equal names wins.
    const auto region = std::find_if (regions.begin(), regions.end(),
                                      [&name] (const PanelRegion& r) { return r.name == name && name.isNotEmpty(); });
    if (region == regions.end())
        return {};
    const auto g = grid();
    if (region->kind == PanelRegion::Kind::cells)
        return g.cells (*region);
    // Spans from the first cell's strip to the last cell's, in the region's top row only; its row
    // count plays no part in the result.
    if (region->kind == PanelRegion::Kind::underBoxes)
        return PanelGrid::underBoxOf (g.cell (region->column, region->row))
            .getUnion (PanelGrid::underBoxOf (g.cell (region->column + region->columns - 1, region->row)));

    // The header's slots are laid from the row's right end leftwards, in the order declared; what
    // runs past the row's left end is cut. The line under them starts where the leftmost one does.
    const auto row = g.headerRow();
    // With the row ending at 400, a slot 60 wide with gap 10 covers 330 to 390, and a next one 50
    // wide with gap 5 covers 275 to 325. A line would then start at 275.
    int left = row.getRight();
    for (const auto& r : regions)
        if (r.kind == PanelRegion::Kind::headerSlot)
        {
            const int right = left - r.gap;
            left = right - juce::jmax (r.width, 0);
            // Compares addresses rather than names, so the walk stops at the very region found
            // above. A header slot always returns here; the code after the loop serves the
            // remaining kind, which needs the left edge of all slots.
            if (&r == &*region)
                return juce::Rectangle<int>::leftTopRightBottom (left, row.getY(), right, row.getBottom())
                    .getIntersection (row);
        }
    if (left >= row.getRight())
        return {}; // a line under no slots
    return g.headerLine (juce::jmax (left, row.getX()));
}

// Computes positions without moving anything. It adds one entry per control, in the order of
// controls and including empty cells, because place() pairs the two lists by index.
Editor::Layout Editor::layout() const
{
    const auto g = grid();
    Layout l;
    l.meter = g.meter();
    l.power = g.powerButton();
    l.modeSwitch = g.modeSwitch (titleWidth());
    for (auto* c : controls)
    {
        const juce::Rectangle<int> cell (g.left() + c->x, g.top() + c->y, cellWidth, c->height);
        // A combo box sits in the middle of the cell's body with its label just above it.
        if (c->combo != nullptr)
            l.controls.push_back ({ PanelGrid::comboLabelOf (cell), PanelGrid::comboBoxOf (cell) });
        else
            l.controls.push_back ({ PanelGrid::labelOf (cell), PanelGrid::bodyOf (cell) });
    }
    return l;
}

void Editor::place (const Layout& l)
{
    meterBounds = l.meter;
    if (powerButton != nullptr)
        powerButton->setBounds (l.power);
    if (modeSwitch != nullptr)
        modeSwitch->setBounds (l.modeSwitch);

    // The shorter list sets the limit, so a layout with fewer or more entries than there are
    // controls is applied as far as both go.
    for (int i = 0; i < juce::jmin (controls.size(), (int) l.controls.size()); ++i)
    {
        auto* c = controls[i];
        // An empty cell has neither slider nor combo box, so only its label, which was never made
        // visible, takes bounds.
        const auto& cell = l.controls[(size_t) i];
        c->label.setBounds (cell.label);
        if (c->slider != nullptr)
            c->slider->setBounds (cell.body);
        else if (c->combo != nullptr)
            c->combo->setBounds (cell.body);
    }
}

void Editor::resized()
{
    // When the flag is set, a resize leaves the children where they are, and positions come only
    // from calls to place() made elsewhere.
    if (! laidOutByParent)
        place (layout());
}
} // namespace vnk
