#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vnk
{
// Where the chosen window size is kept for every editor opened later, in any project.
juce::File uiScaleFile();

// The window size kept in `file`: 0.85 or 0.75 when it holds exactly "85" or "75" (white space
// around it allowed), 1.0 for "100" and for anything else, a missing or unreadable file included.
float readUiScale (const juce::File& file);

// Writes the scale as "100", "85" or "75", creating the folder first; a failed write is ignored.
void writeUiScale (const juce::File& file, float scale);

// The editor the host receives: a thin strip with a size button above the real editor, which it
// shows at 100, 85 or 75 % through a scaling transform.
class ScaledEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int stripHeight = 26;

    // Takes ownership of `inner`; the size preference is read from and written to `sizeFile`.
    ScaledEditor (juce::AudioProcessor&, juce::AudioProcessorEditor* inner, juce::File sizeFile = uiScaleFile());
    ~ScaledEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    float getZoom() const noexcept { return zoom; }
    juce::TextButton& getZoomButton() noexcept { return zoomButton; }
    juce::AudioProcessorEditor& getInner() noexcept { return *inner; }

    // The button's click: the next size of 100 %, 85 % and 75 % (after 75 % comes 100 % again), remembered
    // for the next editor, and the window resized to it.
    void cycleZoom();

private:
    void apply();

    std::unique_ptr<juce::AudioProcessorEditor> inner;
    juce::TextButton zoomButton;
    float zoom = 1.0f;
    bool applying = false;
    juce::File sizeFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledEditor)
};
} // namespace vnk
