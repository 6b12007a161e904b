#pragma once

// Drawing what a pixel can show, for the map view's painting at spans where notes and curve points
// crowd the pixels.
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace vnk
{
constexpr float narrowBar = 8.0f; // pixels: a note bar narrower than this has no room for rounded corners

// The nearest whole pixel, halves away from zero, as std::lround gives for a finite coordinate well
// within int's range, without a library call (float to double is exact, so is adding one half).
inline int nearestPixel (float v) noexcept
{
    return v >= 0.0f ? (int) ((double) v + 0.5) : -(int) (0.5 - (double) v);
}

// Fills rectangles in whole pixels with one colour, pixel for pixel as Graphics::fillRect does. Into
// the software renderer's image at one pixel to a unit, where its clip is a list of rectangles, the
// pixels are blended here, column bars a row at a time (well over twice as fast for the one-pixel-wide
// bars of dense spans); in any other case through Graphics.
void fillPixelRects (juce::Graphics&, const std::vector<juce::Rectangle<int>>&, juce::Colour);

// Rectangles in whole pixels to be filled in one colour, kept from paint to paint so that their
// memory is reused. Overlapping rectangles are filled twice, as they come; one that continues the
// last one added to its right, over the same rows, joins it, which fills the same pixels once each
// with one call (as a held note's columns and bars do).
struct PixelRects
{
    std::vector<juce::Rectangle<int>> rects;

    void add (juce::Rectangle<int> r)
    {
        if (! rects.empty() && rects.back().getRight() == r.getX() && rects.back().getY() == r.getY()
            && rects.back().getHeight() == r.getHeight())
            rects.back().setWidth (rects.back().getWidth() + r.getWidth());
        else // built in place from its fields: a copy of the whole would be read back from the stack
            rects.emplace_back (r.getX(), r.getY(), r.getWidth(), r.getHeight());
    }
    bool isEmpty() const noexcept { return rects.empty(); }
    // Fills them and forgets them.
    void fill (juce::Graphics& g, juce::Colour colour)
    {
        if (rects.empty())
            return;
        fillPixelRects (g, rects, colour);
        rects.clear();
    }
};

// Vertical spans of bars that start in the same pixel column, those that overlap joined, for bars
// whose time is narrower than a pixel: they arrive column by column (in time order) and leave as one
// bar per joined span, `width` pixels wide or as far as the next column that has bars, if nearer.
struct ColumnMerge
{
    int column = std::numeric_limits<int>::min();
    int width = 1;
    bool outline = false; // each joined bar leaves as its four one-pixel sides
    std::vector<std::pair<int, int>> spans;

    void add (int x, int top, int bottom, PixelRects& out)
    {
        if (x != column)
        {
            flush (out, x);
            column = x;
        }
        spans.emplace_back (top, std::max (bottom, top + 1));
    }

    void flush (PixelRects& out, int next = std::numeric_limits<int>::max())
    {
        std::sort (spans.begin(), spans.end());
        for (size_t i = 0; i < spans.size();)
        {
            auto [top, bottom] = spans[i];
            for (++i; i < spans.size() && spans[i].first <= bottom; ++i)
                bottom = std::max (bottom, spans[i].second);
            juce::Rectangle<int> bar (column, top, (int) std::clamp<int64_t> ((int64_t) next - column, 1, width),
                                      bottom - top);
            if (! outline)
            {
                out.add (bar);
                continue;
            }
            out.add (bar.removeFromTop (1));
            out.add (bar.removeFromBottom (1));
            out.add (bar.removeFromLeft (1));
            out.add (bar.removeFromRight (1));
        }
        spans.clear();
    }
};

} // namespace vnk
