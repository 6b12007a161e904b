#pragma once

#include <juce_graphics/juce_graphics.h>

// The colours every view of the plug-in shares.
namespace vnk
{
inline const juce::Colour kBg { 0xff10131c };    // window background, darkest tone
inline const juce::Colour kPanel { 0xff181d2a }; // panels, combo boxes, unlit buttons
inline const juce::Colour kCyan { 0xff19f0d8 };  // accent: value arcs, lit buttons, titles, meters
inline const juce::Colour kCream { 0xfff7ecd2 }; // text and pointers
inline const juce::Colour kBlue { 0xff3d8bff };  // lit power buttons

// A palette colour with its alpha byte replaced, as the drawing code writes "kCyan at 0x80".
inline juce::Colour withAlphaByte (juce::Colour c, juce::uint8 alpha) noexcept
{
    return juce::Colour (c.getRed(), c.getGreen(), c.getBlue(), alpha);
}
} // namespace vnk
