/*
 * Draws an octave of piano keys and finds the key under the mouse. keyBounds is the common
 * geometry: painting fills its rectangles and keyAt tests points against them, so a key is hit
 * where it is seen. A click changes nothing here but calls onToggle, and the picture follows once
 * setState brings a different state. The hovered key is the strip's own and is kept by mouseMove
 * and mouseExit.
 */
#include "editor/KeyStrip.h"

#include <algorithm>

namespace vnk
{
namespace
{
constexpr int whiteKeys[] = { 0, 2, 4, 5, 7, 9, 11 };
constexpr const char* whiteNames[] = { "C", "D", "E", "F", "G", "A", "B" };
constexpr float blackWidth = 0.56f;  // of a white key
constexpr float blackHeight = 0.55f; // of the strip
constexpr float dimmed = 0.45f;      // alpha of a strip that only shows

// The white key a pitch class is, or lies just right of (a black key), counted from C.
int whiteIndex (int pc) noexcept
{
    // For pitch class 6 the loop stops at k = 3 (F), since the next white key is 7. The limit of 6
    // keeps the read at k + 1 inside the table.
    int k = 0;
    while (k < 6 && whiteKeys[k + 1] <= pc)
        ++k;
    return k;
}
} // namespace

KeyStrip::KeyStrip()
{
    setRepaintsOnMouseActivity (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

bool KeyStrip::isBlack (int pitchClass) noexcept
{
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}

void KeyStrip::setState (const State& s)
{
    if (s == state)
        return;
    state = s;
    // Fades the component as a whole, so paintKey needs no dimmed colours.
    setAlpha (state.editable ? 1.0f : dimmed);
    setMouseCursor (state.editable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

juce::Rectangle<float> KeyStrip::keyBounds (int pitchClass) const noexcept
{
    // The empty rectangle contains no point and makes paintKey return before it indexes the lit
    // array.
    if (pitchClass < 0 || pitchClass > 11)
        return {};
    const float w = (float) getWidth(), h = (float) getHeight(), ww = w / 7.0f;
    const int k = whiteIndex (pitchClass);
    if (! isBlack (pitchClass))
        return { (float) k * ww + 0.5f, 0.5f, std::max (ww - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f) };
    const float bw = ww * blackWidth;
    // Centred on the border between white keys k and k + 1. In a strip 140 wide a white key takes
    // 20 and a black one 11.2, so pitch class 1 spans 14.4 to 25.6.
    return { (float) (k + 1) * ww - bw / 2.0f, 0.5f, bw, std::max (h * blackHeight, 0.0f) };
}

int KeyStrip::keyAt (juce::Point<float> p) const noexcept
{
    // Black keys are tested first because they overlap the white ones.
    for (int pc = 0; pc < 12; ++pc)
        if (isBlack (pc) && keyBounds (pc).contains (p))
            return pc;
    for (int pc : whiteKeys)
        if (keyBounds (pc).expanded (0.5f, 0.5f).contains (p))
            return pc;
    return -1;
}

void KeyStrip::paint (juce::Graphics& g)
{
    // The strip's ground shows in the gaps between the keys and around the black ones.
    g.setColour (kBg);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    for (int pc : whiteKeys)
        paintKey (g, pc);
    for (int pc = 0; pc < 12; ++pc)
        if (isBlack (pc))
            paintKey (g, pc);
}

void KeyStrip::paintKey (juce::Graphics& g, int pitchClass)
{
    const auto r = keyBounds (pitchClass);
    if (r.isEmpty())
        return;
    const bool black = isBlack (pitchClass), lit = state.lit[(size_t) pitchClass];

    juce::Colour top, bottom;
    if (lit)
    {
        const auto c = black ? kCyan.darker (0.3f) : kCyan;
        top = c.brighter (0.14f);
        bottom = c.darker (0.14f);
    }
    else if (black)
    {
        top = kBg.brighter (0.08f);
        bottom = kBg;
    }
    else
    {
        top = kPanel.brighter (0.2f);
        bottom = kPanel.brighter (0.06f);
    }
    // The hovered key is tracked in a strip that only shows, too, but is lit up only where a click
    // would work.
    if (state.editable && pitchClass == hover)
    {
        top = top.brighter (0.12f);
        bottom = bottom.brighter (0.12f);
    }

    g.setGradientFill ({ top, 0.0f, r.getY(), bottom, 0.0f, r.getBottom(), false });
    g.fillRoundedRectangle (r, black ? 2.0f : 3.0f);
    if (black)
    {
        g.setColour (kBg);
        g.drawRoundedRectangle (r, 2.0f, 1.2f);
    }

    const auto ink = lit ? kBg : withAlphaByte (kCream, 0x99);
    if (! black)
    {
        g.setColour (ink);
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawText (whiteNames[whiteIndex (pitchClass)], r.withTop (r.getBottom() - 13.0f),
                    juce::Justification::centred, false);
    }

    if (pitchClass == state.tonic)
    {
        // A dot: in the white keys' upper part, which the black keys leave free at the key's middle.
        const float cy = black ? r.getBottom() - 5.5f : r.getY() + (float) getHeight() * blackHeight * 0.5f;
        g.setColour (lit ? kBg : kCyan);
        g.fillEllipse (r.getCentreX() - 2.5f, cy - 2.5f, 5.0f, 5.0f);
    }
}

void KeyStrip::mouseDown (const juce::MouseEvent& e)
{
    const int pc = keyAt (e.position);
    if (state.editable && pc >= 0 && onToggle)
        onToggle (pc);
}

void KeyStrip::mouseMove (const juce::MouseEvent& e)
{
    const int pc = keyAt (e.position);
    // Repaints only when the pointer changes keys, not on each move.
    if (pc != hover)
    {
        hover = pc;
        repaint();
    }
}

void KeyStrip::mouseExit (const juce::MouseEvent&)
{
    if (hover >= 0)
    {
        hover = -1;
        repaint();
    }
}
} // namespace vnk
