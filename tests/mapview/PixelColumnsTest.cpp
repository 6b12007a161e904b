// Rectangles in whole pixels filled by the painting's own loop look exactly as Graphics fills them:
// over what is there already, through a clip with holes, moved by the origin, and at another scale.
#include "mapview/PixelColumns.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The gradient starts half transparent and ends opaque, so the fills are blended over both kinds
// of pixel as well as over the empty strip.
juce::Image startingPicture()
{
    juce::Image image (juce::Image::ARGB, 120, 90, true);
    juce::Graphics g (image);
    g.setGradientFill ({ juce::Colour (0x8009111a), 0.0f, 0.0f, juce::Colour (0xff7a3cff), 120.0f, 90.0f, false });
    g.fillRect (10, 0, 110, 90); // a transparent strip is left on the left
    return image;
}
} // namespace

TEST (PixelRects, FillAsGraphicsDoes)
{
    // The columns at x = 6 overlap in rows 20 to 39, where a translucent colour has to be blended
    // twice. The last two rectangles run over the edges of the 120 x 90 image.
    const std::vector<juce::Rectangle<int>> rects = { { 5, 5, 1, 60 },  { 6, 10, 1, 30 }, { 6, 20, 1, 30 },
                                                      { 30, 2, 40, 3 }, { 50, 0, 1, 90 }, { 100, 70, 40, 40 },
                                                      { -5, 40, 20, 2 } };
    struct Case
    {
        const char* what;
        juce::uint32 colour;
        juce::Point<int> origin;
        bool hole;
        float scale;
    } cases[] = {
        { "translucent", 0x2ec77dff, {}, false, 1.0f },
        { "opaque", 0xffc77dff, {}, false, 1.0f },
        { "through a clip with a hole", 0x8c4aa8ff, {}, true, 1.0f },
        { "moved by the origin", 0x994aa8ff, { 7, -3 }, true, 1.0f },
        { "at twice the scale", 0x994aa8ff, { 2, 1 }, true, 2.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto paint = [&] (bool own) {
            auto image = startingPicture();
            juce::Graphics g (image);
            // The order matters: the scale is in force when the origin moves, so at twice the
            // scale an origin of { 2, 1 } shifts the drawing by 4 and 2 pixels. The hole is cut
            // after both and moves and grows with them.
            g.addTransform (juce::AffineTransform::scale (c.scale));
            g.setOrigin (c.origin);
            if (c.hole)
                g.excludeClipRegion ({ 40, 15, 20, 30 });
            if (own)
                vnk::fillPixelRects (g, rects, juce::Colour (c.colour));
            else
            {
                g.setColour (juce::Colour (c.colour));
                for (const auto& r : rects)
                    g.fillRect (r);
            }
            return image;
        };
        const auto expected = paint (false), filled = paint (true);
        int differing = 0;
        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
                differing += expected.getPixelAt (x, y) != filled.getPixelAt (x, y) ? 1 : 0;
        // One count for the whole image keeps a mismatch to one failure per case. No difference is
        // tolerated.
        EXPECT_EQ (differing, 0);
    }
}
