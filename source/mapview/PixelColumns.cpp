// Filling whole-pixel rectangles straight into the software renderer's image.
#include "mapview/PixelColumns.h"

namespace
{
using State = juce::RenderingHelpers::SoftwareRendererSavedState;
using ListRegion = juce::RenderingHelpers::ClipRegions<State>::RectangleListRegion;

// The renderer keeps its current state (image, clip, transform) in a protected member; a pointer to
// that member, taken in a class derived from it, reads it from any software renderer.
struct RendererState : juce::LowLevelGraphicsSoftwareRenderer
{
    static State& of (juce::LowLevelGraphicsSoftwareRenderer& renderer) { return *(renderer.*(&RendererState::stack)); }
};
} // namespace

namespace vnk
{
void fillPixelRects (juce::Graphics& g, const std::vector<juce::Rectangle<int>>& rects, juce::Colour colour)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    State* state = renderer != nullptr ? &RendererState::of (*renderer) : nullptr;
    const auto* region = state != nullptr && state->transform.isOnlyTranslated && state->clip != nullptr
                             ? dynamic_cast<const ListRegion*> (state->clip.get())
                             : nullptr;
    if (region == nullptr || state->image.getFormat() != juce::Image::ARGB)
    {
        g.setColour (colour);
        for (const auto& r : rects)
            g.fillRect (r);
        return;
    }

    // As the renderer fills a rectangle: each part of it inside one of the clip's rectangles (which do
    // not overlap), an opaque colour stored, any other blended.
    const juce::Image::BitmapData pixels (state->image, juce::Image::BitmapData::readWrite);
    const auto source = colour.getPixelARGB();
    const auto offset = state->transform.offset;
    const auto fill = [&] (auto paint) {
        for (const auto& r : rects)
            for (const auto& clipRect : region->clip)
            {
                const auto part = clipRect.getIntersection (r + offset);
                if (part.isEmpty())
                    continue;
                auto* line = pixels.getPixelPointer (part.getX(), part.getY());
                if (part.getWidth() == 1) // a column bar, the common case at dense spans
                {
                    for (int y = 0; y < part.getHeight(); ++y, line += pixels.lineStride)
                        paint (*reinterpret_cast<juce::PixelARGB*> (line));
                    continue;
                }
                for (int y = 0; y < part.getHeight(); ++y, line += pixels.lineStride)
                {
                    auto* p = reinterpret_cast<juce::PixelARGB*> (line);
                    for (int x = 0; x < part.getWidth(); ++x)
                        paint (p[x]);
                }
            }
    };
    if (source.getAlpha() == 0xff)
        fill ([source] (juce::PixelARGB& p) { p.set (source); });
    else
        fill ([source] (juce::PixelARGB& p) { p.blend (source); });
}
} // namespace vnk
