#pragma once

#include "editor/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vnk
{
// The plug-in's dark look: rotary knobs with a lit value arc, raised or flat buttons (a flat one may
// carry a power glyph) and outlined combo boxes. Everything else is LookAndFeel_V4's.
// Buttons opt into the variants through their component properties "vnkFlat" and "vnkPower".
class Look : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Where a knob drawn into the given area puts its parts.
    struct Knob
    {
        float cx, cy;     // centre
        float bodyRadius; // the dark body
        float arcRadius;  // the track and value arc
    };
    static Knob knobIn (int x, int y, int width, int height) noexcept;

    // The pointer's angle for a slider position in 0..1 (JUCE's angles: clockwise from twelve o'clock).
    static float valueAngle (float sliderPos, float startAngle, float endAngle) noexcept
    {
        return startAngle + sliderPos * (endAngle - startAngle);
    }
};

// The look of bar sliders whose value text sits among text buttons: the text at the buttons' size
// (JUCE's default is larger).
struct BarLook : Look
{
    juce::Label* createSliderTextBox (juce::Slider&) override;
};
} // namespace vnk
