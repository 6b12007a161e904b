/*
 * Compares a painted image with a stored reference PNG and fails the running gtest when too many
 * pixels differ. Each picture is first encoded as PNG and written to the output directory, then
 * either replaces the reference, when the environment asks for that, or is decoded again and
 * counted pixel by pixel against it. A failed comparison also leaves a diff picture beside the
 * output. The same per-pixel test drives both the count and the diff, so the red pixels are the
 * ones counted.
 */
#include "Pictures.h"
#include "TestOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace olvanto::test
{
namespace
{
bool updating()
{
    // Read at each call; unset or any value other than exactly "1" means compare, so references
    // aren't overwritten by accident.
    const char* env = std::getenv ("OLVANTO_UPDATE_PICTURES");
    return env != nullptr && std::strcmp (env, "1") == 0;
}

juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

bool write (const juce::File& file, const juce::MemoryBlock& png)
{
    return file.getParentDirectory().createDirectory() && file.replaceWithData (png.getData(), png.getSize());
}

// Premultiplied, as painted: a faint pixel's colour counts as little as it shows.
bool differs (juce::Colour a, juce::Colour b, int channel) noexcept
{
    const auto p = a.getPixelARGB(), q = b.getPixelARGB();
    // Strictly greater, so a `channel` of 0 demands equal values and 2 lets 100 against 102 pass
    // but not 103.
    const auto apart = [channel] (juce::uint8 u, juce::uint8 v) { return std::abs ((int) u - (int) v) > channel; };
    return apart (p.getAlpha(), q.getAlpha()) || apart (p.getRed(), q.getRed()) || apart (p.getGreen(), q.getGreen())
           || apart (p.getBlue(), q.getBlue());
}

// The differing pixels in red over the reference, dimmed.
juce::Image diffPicture (const juce::Image& actual, const juce::Image& reference, int channel)
{
    juce::Image diff (juce::Image::RGB, actual.getWidth(), actual.getHeight(), true);
    for (int y = 0; y < diff.getHeight(); ++y)
        for (int x = 0; x < diff.getWidth(); ++x)
        {
            const auto r = reference.getPixelAt (x, y);
            diff.setPixelAt (x, y,
                             differs (actual.getPixelAt (x, y), r, channel)
                                 ? juce::Colours::red
                                 : r.withMultipliedBrightness (0.35f).withAlpha (1.0f));
        }
    return diff;
}
} // namespace

// Walks the bounds of `a` only, so both images must be the same size; expectPicture asserts that
// before calling.
int differingPixels (const juce::Image& a, const juce::Image& b, int channel)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += differs (a.getPixelAt (x, y), b.getPixelAt (x, y), channel) ? 1 : 0;
    return n;
}

void writePicture (const juce::Image& image, const juce::String& name)
{
    ASSERT_TRUE (image.isValid());
    ASSERT_TRUE (write (juce::File (outputDir()).getChildFile (name), pngOf (image))) << name;
}

void expectPicture (const juce::Image& image, const juce::String& folder, const juce::String& name,
                    PictureTolerance tolerance)
{
    ASSERT_TRUE (image.isValid());
    const juce::File output (outputDir());
    const auto png = pngOf (image);
    // Written before any comparison, so the picture is there to look at even if the reference is
    // missing or has another size.
    ASSERT_TRUE (write (output.getChildFile (name), png)) << name;

    const auto folderOfReferences = juce::File (OLVANTO_TEST_SOURCE).getChildFile (folder);
    const auto reference = folderOfReferences.getChildFile ("reference").getChildFile (name); // not a parameter
    // Returns without comparing, so an updating run passes once the reference is written.
    if (updating())
    {
        ASSERT_TRUE (write (reference, png)) << reference.getFullPathName();
        std::printf ("updated %s\n", reference.getFullPathName().toRawUTF8());
        return;
    }
    ASSERT_TRUE (reference.existsAsFile())
        << reference.getFullPathName() << " is missing; OLVANTO_UPDATE_PICTURES=1 writes it from this run";

    // Both go through PNG the same way, so a faint pixel's rounding is the same on both sides.
    const auto actual = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
    const auto expected = juce::ImageFileFormat::loadFrom (reference);
    ASSERT_TRUE (expected.isValid()) << reference.getFullPathName();
    ASSERT_EQ (actual.getBounds(), expected.getBounds()) << name;

    const int differing = differingPixels (actual, expected, tolerance.channel);
    // The cast rounds down: a share of 0.5 over 5 x 3 pixels gives 7.5, so 7 differing pixels pass
    // and 8 fail.
    const int allowed = (int) (tolerance.share * actual.getWidth() * actual.getHeight());
    if (differing > allowed)
    {
        // "knob.png" becomes "knob-diff.png"; a name without ".png" is kept whole and gets the
        // same ending.
        const auto diffName = name.upToLastOccurrenceOf (".png", false, false) + "-diff.png";
        write (output.getChildFile (diffName), pngOf (diffPicture (actual, expected, tolerance.channel)));
        ADD_FAILURE() << name << ": " << differing << " pixels differ from " << reference.getFullPathName()
                      << " (at most " << allowed << " may); they are red in "
                      << output.getChildFile (diffName).getFullPathName()
                      << ". After a deliberate change, OLVANTO_UPDATE_PICTURES=1 rewrites the reference.";
    }
}
} // namespace olvanto::test
