#pragma once

#include <juce_graphics/juce_graphics.h>

namespace olvanto::test
{
// How far a picture may stray from its reference: a pixel differs when one of its channels (alpha,
// red, green or blue, 0 to 255) is more than `channel` away from the reference's, and the picture
// matches when at most `share` of its pixels differ: 40 of the 884 x 460 editor. Painting is
// deterministic on one system (same fonts, same libraries); the slack absorbs a few anti-aliased
// pixels of a curve point landing elsewhere, while a button moved by one pixel (60 pixels or more),
// another font or another colour fails.
struct PictureTolerance
{
    int channel = 16;
    double share = 0.0001;
};

// The number of pixels of `a` and `b` (of one size) that differ beyond `channel`.
int differingPixels (const juce::Image& a, const juce::Image& b, int channel);

// Writes `image` as `name` (a PNG) into the test output folder, for people to look at.
void writePicture (const juce::Image& image, const juce::String& name);

// Writes `image` as `name` into the test output folder, for people to look at, and expects it to
// match the reference tests/<folder>/reference/<name>. On a mismatch a picture of the differing
// pixels goes beside it as <name without .png>-diff.png.
//
// With OLVANTO_UPDATE_PICTURES=1 in the environment the picture becomes the reference instead: run
// the picture tests so after a deliberate change of what the editor shows, and commit the new
// references with the change.
void expectPicture (const juce::Image& image, const juce::String& folder, const juce::String& name,
                    PictureTolerance tolerance = {});
} // namespace olvanto::test
