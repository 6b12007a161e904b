/*
 * Shows an editor at full or reduced size beneath a thin strip, using a transform, so the inner
 * editor keeps its own layout size throughout. The constructor reads the kept zoom and the button
 * changes it; both then call apply(), which places the inner editor and derives the outer size
 * from it. A size change of the inner editor comes back through childBoundsChanged() into apply().
 */
#include "shell/ScaledEditor.h"

#include "editor/Palette.h"

namespace vnk
{
juce::File uiScaleFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Vennokor")
        .getChildFile ("window-size.txt");
}

float readUiScale (const juce::File& file)
{
    // The file holds a few characters; anything large is not ours and is not read.
    if (! file.existsAsFile() || file.getSize() > 64)
        return 1.0f;
    const auto text = file.loadFileAsString().trim();
    if (text == "85")
        return 0.85f;
    if (text == "75")
        return 0.75f;
    return 1.0f;
}

void writeUiScale (const juce::File& file, float scale)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (juce::String (juce::roundToInt (scale * 100.0f)));
}

ScaledEditor::ScaledEditor (juce::AudioProcessor& owner, juce::AudioProcessorEditor* innerEditor, juce::File file)
    : juce::AudioProcessorEditor (owner), inner (innerEditor), sizeFile (std::move (file))
{
    addAndMakeVisible (*inner);
    zoomButton.setColour (juce::TextButton::buttonColourId, kPanel);
    zoomButton.setColour (juce::TextButton::textColourOffId, withAlphaByte (kCream, 0xb2));
    zoomButton.setTooltip ("Window size");
    zoomButton.onClick = [this] { cycleZoom(); };
    addAndMakeVisible (zoomButton);
    zoom = readUiScale (sizeFile);
    apply();
}

// Members go in reverse order: the button first, then the editor it sits over.
ScaledEditor::~ScaledEditor() = default;

void ScaledEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
    g.setColour (withAlphaByte (kCream, 0x0f));
    g.fillRect (0, stripHeight - 1, getWidth(), 1);
}

void ScaledEditor::resized()
{
    zoomButton.setBounds (getWidth() - 50, 4, 44, 18);
}

void ScaledEditor::childBoundsChanged (juce::Component* child)
{
    // apply() itself moves the inner editor, which reports back here; without the flag it would be
    // entered again from within.
    if (child == inner.get() && ! applying)
        apply();
}

void ScaledEditor::cycleZoom()
{
    // The limits lie between the three sizes, so no float is compared exactly: 1.0 gives 0.85,
    // 0.85 gives 0.75, 0.75 gives 1.0.
    zoom = zoom > 0.9f ? 0.85f : (zoom > 0.8f ? 0.75f : 1.0f);
    writeUiScale (sizeFile, zoom);
    apply();
}

void ScaledEditor::apply()
{
    const juce::ScopedValueSetter<bool> guard (applying, true);

    inner->setBounds (0, 0, inner->getWidth(), inner->getHeight());
    // Scaling comes before the shift, so the strip's 26 pixels are not scaled with the editor.
    inner->setTransform (juce::AffineTransform::scale (zoom).translated (0.0f, (float) stripHeight));

    const auto text = juce::String (juce::roundToInt (zoom * 100.0f)) + "%";
    if (zoomButton.getButtonText() != text)
        zoomButton.setButtonText (text);

    // An inner editor of 884 x 434 at 0.85 gives 751 x (369 + 26), so 751 x 395.
    setSize (juce::roundToInt ((float) inner->getWidth() * zoom),
             juce::roundToInt ((float) inner->getHeight() * zoom) + stripHeight);
    zoomButton.toFront (false);
}
} // namespace vnk
