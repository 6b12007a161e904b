#pragma once

#include "engine/TargetGrid.h"
#include "engine/Targets.h"
#include "engine/Tuner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vnk
{

// The targets notes are corrected to, as the controls (Key, Scale, Custom's notes, the reference
// pitch), a scale file and the MIDI keys held give them: the grid the views read, the grid the audio
// thread hands the engine before every block, the scale file with its place in the saved state, and
// the held keys.
class TuneTargets
{
public:
    explicit TuneTargets (const juce::AudioProcessorValueTreeState& parameters);

    //==============================================================================
    // [message thread]
    // The reference pitch A4 in Hz, and how far it moves every target, in cents.
    float referenceHz() const noexcept;
    float referenceCents() const noexcept;
    // The grid as the controls and the loaded scale file give it now.
    TargetGrid grid() const;
    // The pitch classes (0 = C) the automatic decisions may choose now, whatever the scale; with a scale
    // file, those its targets lie nearest to.
    std::array<bool, 12> allowedNotes() const { return grid().pitchClasses(); }
    // Every target pitch (cents on the MIDI scale, A4 = 6900 at 440 Hz) within [loCents, hiCents] that
    // the automatic decisions may choose now, ascending.
    std::vector<float> targetsBetween (float loCents, float hiCents) const;

    // Loads a scale (.scl text) with an optional keyboard mapping (.kbm text) shown under `name`.
    // Returns an empty string on success, or a message for the user and changes nothing.
    juce::String loadScaleFile (const juce::String& sclText, const juce::String& kbmText, const juce::String& name);
    // Removes the scale file; false when there was none.
    bool clearScaleFile();
    bool hasScaleFile() const noexcept { return ! scaleFile.targets.empty(); }
    juce::String scaleFileName() const { return scaleFile.name; }

    // The saved state's part: the scale file's texts and name as attributes of the state's root.
    void writeScaleFile (juce::ValueTree& state) const;
    void readScaleFile (const juce::XmlElement& xml);

    //==============================================================================
    // [audio thread]
    // The grid of the coming block, with the scale file the message thread published last.
    TargetGrid gridForBlock() noexcept;
    // Follows the MIDI keys of the block and hands their changes to the engine.
    void readMidi (const juce::MidiBuffer& midi, int numSamples, Tuner& engine) noexcept;

private:
    TargetChoice choice (const float* fileCents, int fileCount, uint32_t fileId, bool fileFollowsKey) const noexcept;
    juce::String install (const juce::String& sclText, const juce::String& kbmText, const juce::String& name);
    void publish();

    const std::atomic<float>* key;
    const std::atomic<float>* scale;
    const std::atomic<float>* reference;
    std::array<const std::atomic<float>*, 12> notes {};

    // The loaded scale file (message thread): its texts for the saved state, and its targets at
    // A4 = 440 Hz with degree 0 on C (without a mapping they follow Key).
    struct ScaleFileState
    {
        juce::String scl, kbm, name;
        std::vector<float> targets;
        bool followsKey = true;
        uint32_t id = 0;
    };
    ScaleFileState scaleFile;

    // Target tables handed to the audio thread without locks: the message thread fills the back slot
    // and swaps it with the middle one (bit 4 marks it new); the audio thread swaps its front slot
    // with a new middle one before a block.
    std::unique_ptr<TargetTable[]> tableSlots = std::make_unique<TargetTable[]> (3);
    std::atomic<int> tableMiddle { 1 };
    int tableBack = 2, tableFront = 0;

    // MIDI keys held now (audio thread), and their changes within the block handed to the engine.
    KeySet heldKeys;
    std::array<HeldChange, Tuner::maxHeldChanges> heldWork {};
};

} // namespace vnk
