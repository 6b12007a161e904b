/*
 * Draws knobs, buttons and combo boxes from the bounds and the state of the component that JUCE
 * passes in. Each is built up from back to front, so the order of the fills and strokes matters.
 * Component properties select variants: "vnkCentred" moves the start of a knob's value arc,
 * "vnkFlat" gives a button a plain face, and "vnkPower" puts a ring glyph beside its text. A
 * button is drawn by two methods, background and text, which both read its toggle state. Sizes are
 * floored at zero throughout, so that very small components do not produce negative shapes.
 */
#include "editor/Look.h"

namespace vnk
{
namespace
{
using juce::PathStrokeType;

// Only the presence of the property counts, so one set to false still switches the variant on.
// "vnkCentred" differs: its value is read.
bool hasProperty (const juce::Component& c, const char* name)
{
    return c.getProperties().contains (juce::Identifier (name));
}

// Disabled controls draw at half their colour's alpha.
juce::Colour working (juce::Colour c, bool enabled)
{
    if (enabled)
        return c;
    // Scales the alpha the colour already has, so a translucent colour stays fainter than an
    // opaque one: 128 becomes 64.
    return c.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (c.getAlpha() * 0.5f)));
}

// Angles are in radians, clockwise from the top.
void strokeArc (juce::Graphics& g, float cx, float cy, float r, float from, float to, const PathStrokeType& stroke)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, r, r, 0.0f, from, to, true);
    g.strokePath (arc, stroke);
}
} // namespace

// Leaves 6 px free on every side and fits the knob into the shorter one. For 104 x 90 at the
// origin, d = 78: centre (52, 45), body radius 28, arc radius 36. Below d = 22 the body radius
// turns negative, which drawRotarySlider checks for.
Look::Knob Look::knobIn (int x, int y, int width, int height) noexcept
{
    const float bw = (float) juce::jmax (width - 12, 0);
    const float bh = (float) juce::jmax (height - 12, 0);
    const float d = juce::jmin (bw, bh);
    return { (float) x + 6.0f + bw / 2.0f, (float) y + 6.0f + bh / 2.0f, (d - 22.0f) / 2.0f, d / 2.0f - 3.0f };
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto k = knobIn (x, y, width, height);
    const float cx = k.cx, cy = k.cy, rb = k.bodyRadius, ra = k.arcRadius;
    const float angle = valueAngle (sliderPos, rotaryStartAngle, rotaryEndAngle);
    const auto black = juce::Colours::black;

    // Drop shadow below the body.
    const float rs = rb + 8.0f;
    if (rs > 0.0f)
    {
        juce::ColourGradient shadow (withAlphaByte (black, 0x99), cx, cy + 3.5f, juce::Colours::transparentBlack,
                                     cx + rs, cy + 3.5f, true);
        // The shadow stays dense up to just inside the body's edge and fades beyond it: for rb =
        // 28 the stop lies at 0.92 * 28 / 36 = 0.72. A negative rb would put it below 0, hence the
        // limit.
        shadow.addColour (juce::jlimit (0.0, 1.0, (double) (0.92f * rb / rs)), withAlphaByte (black, 0x73));
        g.setGradientFill (shadow);
        g.fillEllipse (cx - rs, cy + 3.5f - rs, rs * 2.0f, rs * 2.0f);
    }

    // Track and value arc.
    const PathStrokeType arcStroke (5.0f, PathStrokeType::curved, PathStrokeType::rounded);
    g.setColour (kPanel.brighter (0.25f));
    strokeArc (g, cx, cy, ra, rotaryStartAngle, rotaryEndAngle, arcStroke);
    // A fill colour set on the slider itself wins; without one the arc is cyan, whatever the
    // look's default is.
    const auto fillId = juce::Slider::rotarySliderFillColourId;
    g.setColour (slider.isColourSpecified (fillId) ? slider.findColour (fillId) : kCyan);
    // A knob whose zero lies in the middle of its range (the property "vnkCentred") fills from the top.
    const float origin = slider.getProperties()["vnkCentred"] ? 0.5f * (rotaryStartAngle + rotaryEndAngle)
                                                              : rotaryStartAngle;
    // Left of a centred origin the angle is the smaller of the two, so they are sorted: origin 6.0
    // and angle 5.0 draw the arc from 5.0 to 6.0.
    strokeArc (g, cx, cy, ra, juce::jmin (origin, angle), juce::jmax (origin, angle), arcStroke);

    // A knob too small for a body ends here, with just its track and value arc.
    if (rb <= 0.0f)
        return;

    // Body.
    g.setGradientFill ({ juce::Colour (0xff4a546c), cx, cy - rb, juce::Colour (0xff07090d), cx, cy + rb, false });
    g.fillEllipse (cx - rb, cy - rb, rb * 2.0f, rb * 2.0f);

    // Cap, lit from the upper left.
    const float rim = juce::jmax (0.11f * rb, 2.0f);
    const float rc = juce::jmax (rb - rim, 0.0f);
    juce::ColourGradient cap (juce::Colour (0xff353d52), cx - 0.4f * rc, cy - 0.55f * rc, kBg, cx + 0.5f * rc,
                              cy + 1.05f * rc, true);
    cap.addColour (0.55, juce::Colour (0xff1c2130));
    g.setGradientFill (cap);
    g.fillEllipse (cx - rc, cy - rc, rc * 2.0f, rc * 2.0f);

    const PathStrokeType rimStroke (1.2f, PathStrokeType::mitered, PathStrokeType::butt);
    const float rl = rc - 0.8f;
    if (rl > 0.0f)
    {
        g.setColour (withAlphaByte (juce::Colours::white, 0x29));
        // A light edge 1.25 rad to either side of the top, then a dark one 1.1 rad to either side
        // of the bottom.
        strokeArc (g, cx, cy, rl, -1.25f, 1.25f, rimStroke);
        g.setColour (withAlphaByte (black, 0x59));
        strokeArc (g, cx, cy, rl, juce::MathConstants<float>::pi - 1.1f, juce::MathConstants<float>::pi + 1.1f,
                   rimStroke);
    }

    // Pointer with its shadow, drawn upright and turned to the value.
    const auto turn = juce::AffineTransform::rotation (angle).translated (cx, cy);
    juce::Path shadowBar, pointer;
    // Sticks out 1.1 px at the sides of the pointer and 1 px at both its ends.
    shadowBar.addRoundedRectangle (-2.6f, 2.0f - rc, 5.2f, rc / 2.0f + 2.0f, 2.6f);
    pointer.addRoundedRectangle (-1.5f, 3.0f - rc, 3.0f, rc / 2.0f, 1.5f);
    g.setColour (withAlphaByte (black, 0x73));
    g.fillPath (shadowBar, turn);
    g.setColour (kCream);
    g.fillPath (pointer, turn);
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                 bool highlighted, bool down)
{
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    const bool on = button.getToggleState();
    auto colour = working (backgroundColour, button.isEnabled());

    if (hasProperty (button, "vnkFlat"))
    {
        const juce::Rectangle<float> r (0.75f, 0.75f, juce::jmax (w - 1.5f, 0.0f), juce::jmax (h - 1.5f, 0.0f));
        if (down)
            colour = colour.brighter (0.12f);
        else if (highlighted)
            colour = colour.brighter (0.06f);
        g.setColour (colour);
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (on ? withAlphaByte (juce::Colours::white, 0x59) : withAlphaByte (kCream, 0x52));
        g.drawRoundedRectangle (r, 6.0f, 0.7f);
        return;
    }

    // The face is 2 px lower than the button, which leaves room for the shadow one pixel below it
    // and for the sinking when pressed.
    const float fw = juce::jmax (w - 1.0f, 0.0f), fh = juce::jmax (h - 2.0f, 0.0f);
    const float cr = juce::jmin (fh / 2.0f, 6.0f);
    if (highlighted && ! down)
        colour = colour.brighter (0.08f);
    const float ox = 0.5f, oy = down ? 1.0f : 0.5f; // the face sinks half a pixel while pressed
    const juce::Rectangle<float> face (ox, oy, fw, fh);

    if (! down)
    {
        g.setColour (withAlphaByte (juce::Colours::black, 0x61));
        g.fillRoundedRectangle (0.5f, 1.5f, fw, fh, cr);
    }

    auto top = colour.brighter (on ? 0.14f : 0.13f);
    auto bottom = colour.darker (on ? 0.14f : 0.2f);
    // With the darker colour on top the face looks pressed in.
    if (down)
        std::swap (top, bottom);
    g.setGradientFill ({ top, 0.0f, face.getY(), bottom, 0.0f, face.getBottom(), false });
    g.fillRoundedRectangle (face, cr);

    if (! down)
    {
        // The clip confines the highlight to the upper edge. It has to end with this block, or the
        // outline below would be cut off too.
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (juce::roundToInt (ox), juce::roundToInt (oy), juce::roundToInt (fw),
                            juce::roundToInt (juce::jmax (cr, 2.0f)));
        g.setColour (withAlphaByte (juce::Colours::white, on ? 0x38 : 0x12));
        g.drawRoundedRectangle (ox + 0.6f, oy + 0.6f, juce::jmax (fw - 1.2f, 0.0f), juce::jmax (fh - 1.2f, 0.0f), cr,
                                1.0f);
    }

    if (! on)
    {
        g.setColour (button.findColour (juce::ComboBox::outlineColourId));
        g.drawRoundedRectangle (face, cr, 1.0f);
    }
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    if (! hasProperty (button, "vnkPower"))
    {
        LookAndFeel_V4::drawButtonText (g, button, highlighted, down);
        return;
    }

    const int w = button.getWidth(), h = button.getHeight();
    const bool on = button.getToggleState();
    // The glyph grows with the button up to 13 px: a height of 20 gives 10, a height of 30 gives
    // 13.
    const float s = (float) juce::jmin (h - 10, 13);
    const float gx = 9.0f + s / 2.0f, gy = (float) h / 2.0f + 0.5f;

    // Power glyph: a ring open at the top with a bar through the gap.
    g.setColour (on ? juce::Colours::white : kCyan);
    // The end angle is 2 pi - 0.62, so the gap reaches equally far to both sides of the top, where
    // the bar passes through.
    strokeArc (g, gx, gy, s / 2.0f, 0.62f, 5.6631856f,
               PathStrokeType (1.6f, PathStrokeType::curved, PathStrokeType::rounded));
    g.drawLine (gx, gy - s / 2.0f - 1.5f, gx, gy - 0.5f, 1.6f);

    g.setColour (button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.setFont (getTextButtonFont (button, h));
    const int textX = (int) s + 12;
    // The text is centred in what remains to the right of the glyph: for s = 13 the ring ends at x
    // = 22 and the text area begins at 25.
    g.drawText (button.getButtonText(), textX, 0, juce::jmax (juce::jmax (w - textX, 0) - 5, 0), h,
                juce::Justification::centred, true);
}

void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.75f, 0.75f, juce::jmax ((float) width - 1.5f, 0.0f),
                                    juce::jmax ((float) height - 1.5f, 0.0f));
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (r, 5.0f, 0.8f);

    const float w = (float) width, mid = (float) height / 2.0f;
    juce::Path arrow;
    // The arrow keeps a fixed distance of 11 to 19 px from the right edge, whatever the width.
    arrow.startNewSubPath (w - 19.0f, mid - 2.0f);
    arrow.lineTo (w - 15.0f, mid + 2.0f);
    arrow.lineTo (w - 11.0f, mid - 2.0f);
    g.setColour (withAlphaByte (box.findColour (juce::ComboBox::arrowColourId), box.isEnabled() ? 0xe6 : 0x33));
    g.strokePath (arrow, PathStrokeType (1.5f, PathStrokeType::curved, PathStrokeType::rounded));
}

// Takes the label as Look makes it and changes only the font; the slider that asked for it becomes
// its owner.
juce::Label* BarLook::createSliderTextBox (juce::Slider& slider)
{
    auto* label = Look::createSliderTextBox (slider);
    label->setFont (juce::Font (12.0f));
    return label;
}
} // namespace vnk
