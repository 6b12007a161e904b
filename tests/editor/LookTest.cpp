// The panel's look: knob geometry and the colours that tell states apart.
#include "editor/Look.h"

#include <gtest/gtest.h>

namespace
{
// Renders the component into an image at scale 1, so one pixel is one unit of its local bounds and
// the tests can index pixels with layout coordinates. Nothing is drawn behind the component, so
// the alpha read back is its own.
juce::Image snapshot (juce::Component& c)
{
    c.setVisible (true);
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Every pixel of the rectangle, converted to the colour's plain (not premultiplied) components.
template <typename Fn>
bool anyPixel (const juce::Image& img, juce::Rectangle<int> r, Fn&& fn)
{
    // The right and bottom edges are exclusive, and an empty rectangle gives false without calling
    // fn. The scan stops at the first match.
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (fn (img.getPixelAt (x, y)))
                return true;
    return false;
}

struct Knob : juce::Slider
{
    // Without a text box the whole bounds belong to the dial, so 104 x 86 here equals a 104 x 104
    // cell body less its 18 px text box. The range 0 to 1 makes the value equal to the proportion
    // of the arc.
    Knob() : juce::Slider (RotaryHorizontalVerticalDrag, NoTextBox) { setRange (0.0, 1.0); }
};
} // namespace

TEST (Look, KnobInTheStandardCellHasItsRadii)
{
    // A 104 x 104 cell body loses the 18 px text box and 6 px on every side: 92 x 74.
    const auto k = vnk::Look::knobIn (10, 20, 104, 86);
    // Half the shorter side, 74, is 37: the arc at 34 stays 3 px inside that, and the body ends 8
    // px further in.
    EXPECT_FLOAT_EQ (k.bodyRadius, 26.0f);
    EXPECT_FLOAT_EQ (k.arcRadius, 34.0f);
    // The centre is the origin plus the 6 px margin plus half of 92 or 74, giving (62, 63). A
    // non-zero origin proves that the offset is carried through.
    EXPECT_FLOAT_EQ (k.cx, 10 + 6 + 46.0f);
    EXPECT_FLOAT_EQ (k.cy, 20 + 6 + 37.0f);

    // JUCE measures rotary angles clockwise from twelve o'clock, so the midpoint of 1.2 pi and 2.8
    // pi, 2 pi, points straight up.
    const float start = juce::MathConstants<float>::pi * 1.2f, end = juce::MathConstants<float>::pi * 2.8f;
    EXPECT_FLOAT_EQ (vnk::Look::valueAngle (0.0f, start, end), start);
    EXPECT_FLOAT_EQ (vnk::Look::valueAngle (0.5f, start, end), juce::MathConstants<float>::twoPi);
    EXPECT_FLOAT_EQ (vnk::Look::valueAngle (1.0f, start, end), end);
}

// The value arc at twelve o'clock (half way round JUCE's default rotary range) shows the slider's own
// fill colour when it has one, cyan otherwise, and the dim track while the value is below it.
TEST (Look, ValueArcTakesTheKnobsOwnColour)
{
    struct Case
    {
        const char* what;
        double value;
        bool violet;
        juce::Colour expected;
    } cases[] = {
        { "full, no colour of its own", 1.0, false, vnk::kCyan },
        { "full, violet", 1.0, true, juce::Colour (0xffc77dff) },
        { "at zero, only the track", 0.0, false, vnk::kPanel.brighter (0.25f) },
    };

    vnk::Look look;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Knob knob;
        knob.setLookAndFeel (&look);
        knob.setBounds (0, 0, 104, 86);
        knob.setValue (c.value);
        // In the other cases the colour stays unset on the knob, which leaves the choice to the
        // look.
        if (c.violet)
            knob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffc77dff));
        const auto img = snapshot (knob);
        const auto k = vnk::Look::knobIn (0, 0, 104, 86);
        // The centre is (52, 43) and y grows downwards, so subtracting the radius 34 samples pixel
        // (52, 9), on the arc's top.
        const auto px = img.getPixelAt ((int) k.cx, (int) (k.cy - k.arcRadius));
        EXPECT_NEAR (px.getRed(), c.expected.getRed(), 12);
        EXPECT_NEAR (px.getGreen(), c.expected.getGreen(), 12);
        EXPECT_NEAR (px.getBlue(), c.expected.getBlue(), 12);
        // Detaches the look while both objects are alive, since JUCE asserts when a LookAndFeel is
        // destroyed with components still using it.
        knob.setLookAndFeel (nullptr);
    }
}

TEST (Look, DisabledFlatButtonIsDrawnAtHalfAlpha)
{
    vnk::Look look;
    juce::Component parent;
    juce::TextButton button;
    parent.setBounds (0, 0, 100, 30);
    parent.addAndMakeVisible (button);
    button.setLookAndFeel (&look);
    button.getProperties().set ("vnkFlat", true);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    button.setBounds (0, 0, 100, 30);

    // The opaque reading comes first, so the halved alpha below can only come from disabling. The
    // button has no text, so this pixel shows its background.
    EXPECT_EQ (snapshot (button).getPixelAt (50, 4).getAlpha(), 255);
    parent.setEnabled (false); // a disabled parent disables the button too
    // Half of 255 is 127.5, so a tolerance of 1 accepts either rounding.
    EXPECT_NEAR (snapshot (button).getPixelAt (50, 4).getAlpha(), 128, 1);
    button.setLookAndFeel (nullptr);
}

// A raised button shows its cyan outline while off and none while on.
TEST (Look, ToggledOnButtonHasNoOutline)
{
    vnk::Look look;
    // Set on the look rather than the button, so both passes of the loop share it. Alpha 0x80 is
    // about half, which roughly halves the cyan over the black fill.
    look.setColour (juce::ComboBox::outlineColourId, vnk::withAlphaByte (vnk::kCyan, 0x80));
    for (bool on : { false, true })
    {
        SCOPED_TRACE (on ? "on" : "off");
        juce::TextButton button;
        button.setLookAndFeel (&look);
        // Both fills are black, so any green at the edge must come from the outline.
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::black);
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::black);
        button.setBounds (0, 0, 80, 24);
        button.setToggleState (on, juce::dontSendNotification);
        // The leftmost column at half height lies on the outline and away from the corners.
        const auto edge = snapshot (button).getPixelAt (0, 12);
        if (on)
            EXPECT_LT (edge.getGreen(), 30);
        else
            EXPECT_GT (edge.getGreen(), 50);
        button.setLookAndFeel (nullptr);
    }
}

TEST (Look, PowerGlyphIsCyanWhenOffAndWhiteWhenOn)
{
    vnk::Look look;
    for (bool on : { false, true })
    {
        SCOPED_TRACE (on ? "on" : "off");
        juce::TextButton button ("BYPASS");
        button.setLookAndFeel (&look);
        button.getProperties().set ("vnkFlat", true);
        button.getProperties().set ("vnkPower", true);
        button.setColour (juce::TextButton::buttonColourId, vnk::kPanel);
        button.setColour (juce::TextButton::buttonOnColourId, vnk::kBlue);
        button.setBounds (0, 0, 98, 24);
        button.setToggleState (on, juce::dontSendNotification);
        const auto img = snapshot (button);
        // Covers x 8 to 23 and y 5 to 19. The search takes any matching pixel because antialiased
        // strokes make a single fixed point unreliable.
        const juce::Rectangle<int> glyph (8, 5, 16, 15);
        const bool cyan = anyPixel (
            img, glyph, [] (juce::Colour c) { return c.getRed() < 90 && c.getGreen() > 200 && c.getBlue() > 180; });
        const bool white = anyPixel (
            img, glyph, [] (juce::Colour c) { return c.getRed() > 230 && c.getGreen() > 230 && c.getBlue() > 230; });
        // Each colour is also checked for absence: when off, cyan must appear and white must not,
        // and the reverse when on. The red limits, below 90 and above 230, keep one pixel from
        // counting as both.
        EXPECT_EQ (cyan, ! on);
        EXPECT_EQ (white, on);
        button.setLookAndFeel (nullptr);
    }
}

TEST (Look, DisabledComboBoxDimsItsArrow)
{
    vnk::Look look;
    for (bool enabled : { true, false })
    {
        SCOPED_TRACE (enabled ? "enabled" : "disabled");
        juce::ComboBox box;
        box.setLookAndFeel (&look);
        // White over black makes the red channel a direct reading of the arrow's opacity.
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::black);
        box.setColour (juce::ComboBox::arrowColourId, juce::Colours::white);
        box.setBounds (0, 0, 92, 26);
        box.setEnabled (enabled);
        // The arrow's middle vertex at (width - 15, height / 2 + 2).
        int brightest = 0;
        const auto img = snapshot (box);
        // For a 92 x 26 box the vertex is at (77, 15), so this 7 x 5 patch surrounds it. Taking
        // the maximum finds the stroke's core rather than its antialiased rim.
        for (int y = 12; y <= 16; ++y)
            for (int x = 74; x <= 80; ++x)
                brightest = juce::jmax (brightest, (int) img.getPixelAt (x, y).getRed());
        // The two opacities are 230 and 51 out of 255, so the limits 180 and 64 leave a margin on
        // both sides.
        if (enabled)
            EXPECT_GT (brightest, 180); // 0xe6 of white over black
        else
            EXPECT_LT (brightest, 0x40); // 0x33 of white over black
        box.setLookAndFeel (nullptr);
    }
}
