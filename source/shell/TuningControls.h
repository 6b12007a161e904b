#pragma once

#include "editor/Editor.h"
#include "editor/KeyStrip.h"
#include "processor/TuneProcessor.h"

#include <array>
#include <memory>

// The tuning controls the composition adds to the panel around its own: the allowed notes as a key
// strip under the Key and Scale boxes, the reference pitch under Keep Outside, and in the header the
// scale-file button (with its clear button), FIND KEY and one line saying what the last of them did.
// The window places them (place) from the panel's grid, beside the panel's own controls.
//
// [message thread] Everything here. Parameters are changed as the host's own gestures, so the host
// records them; a 200 ms tick keeps the strip and the file button in line with what the host changes.
class TuningControls : private juce::Timer
{
public:
    TuningControls (TuneProcessor&, vnk::Editor& panel);
    ~TuningControls() override;

    // Where the controls sit in the panel.
    struct Areas
    {
        juce::Rectangle<int> strip, reference, file, clear, findKey, message;
    };
    void place (const Areas&);

    // A key of the strip was clicked. In Custom the key's note is allowed or forbidden; in another
    // scale the scale becomes Custom holding the notes it allowed, with that key toggled. The last
    // allowed note stays, and while a scale file decides the targets the strip only shows.
    void toggleNote (int pitchClass);

    // The scale-file button: a file chooser for a .scl file and, with it, an optional .kbm file.
    void chooseScaleFile();
    // Loads the first .scl among `files` with the first .kbm among them, if any, and says what came of it.
    void loadFiles (const juce::Array<juce::File>& files);
    void clearScaleFile();
    // FIND KEY: the key and scale of the captured notes, applied when the guess is sure enough.
    void findKey();

    // Brings the strip and the file buttons in line with the processor (also done every 200 ms).
    void refresh();

    // The message line's text, and whether it reports something refused.
    juce::String message() const { return status.getText(); }
    bool messageIsRefusal() const noexcept { return refused; }

    vnk::BarLook barLook; // the reference bar's, so it outlives the bar
    vnk::KeyStrip strip;
    juce::Slider reference;
    juce::TextButton fileButton, clearButton, findKeyButton;
    juce::Label status;

    // Scale files larger than this are refused before they are read.
    static constexpr juce::int64 maxFileBytes = 1 << 20;

private:
    void timerCallback() override { refresh(); }
    void show (const juce::String& text, bool refusal);
    // Sets a parameter as one gesture of the host's, unless it already holds that value.
    static void setPlain (juce::RangedAudioParameter*, float plain);
    static float plainOf (const juce::RangedAudioParameter*);
    int customScaleIndex() const;

    TuneProcessor& proc;
    // The parameters the controls set and show, looked up once.
    juce::RangedAudioParameter *const scaleParameter, *const keyParameter, *const referenceParameter;
    std::array<juce::RangedAudioParameter*, 12> noteParameters {}; // Custom's notes, from C
    std::unique_ptr<juce::SliderParameterAttachment> referenceAttachment;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::TooltipWindow> tooltips;
    bool refused = false;
    juce::uint32 shownAt = 0;                        // millisecond counter when the message came
    static constexpr juce::uint32 messageMs = 15000; // how long a message stays

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuningControls)
};
