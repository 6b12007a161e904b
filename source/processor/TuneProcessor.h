#pragma once

#include "Capture.h"
#include "DetachableTimer.h"
#include "HostPosition.h"
#include "NoteMap.h"
#include "Parameters.h"
#include "Playback.h"
#include "PreviewTone.h"
#include "TuneTargets.h"
#include "engine/Tuner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vnk
{
struct ProcessorProbe;
}

// The object the host talks to: the parameters, the audio path, the saved state and the instance's
// place in the registry. It owns the parts the views, tools and tests use: the note map with its edits
// and undo (NoteMap), the targets (TuneTargets), the captured input (Capture), internal playback
// (Playback) and the note-preview tone (PreviewTone).
class TuneProcessor : public juce::AudioProcessor
{
public:
    TuneProcessor();
    ~TuneProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    //==============================================================================
    const juce::String getName() const override { return "Olvanto"; }
    // MIDI keys held on the plug-in's input set the targets while they are held.
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }
    // The editor is built by the GUI layer, which installs its builder with setEditorFactory (the
    // plug-in's entry does); a program without the GUI runs the processor headless.
    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;
    using EditorFactory = juce::AudioProcessorEditor* (*) (TuneProcessor&);
    static void setEditorFactory (EditorFactory factory) noexcept;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // [message thread] audio path
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    // [audio thread]
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    // [audio thread] the host's own bypass: the input comes out one reported latency later, so the
    // host's delay compensation still holds, while the engine keeps listening as in processBlock.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.6; }
    // The plug-in's own Bypass is the one hosts use, so the VST3 wrapper adds no second one.
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    // [any thread] The latency the plug-in reports, in samples and the rate they count at; before the
    // host prepares it, the latency it will report then: at the rate the host announced, else at 48 kHz.
    std::pair<int, double> expectedLatency() const noexcept;
    // [any thread] Whether Mode is Live, and the latency the engine's output has in that mode.
    bool liveMode() const noexcept;
    int modeLatency() const noexcept;
    // [message thread] Reports the mode's latency to the host when it differs from the one reported.
    void syncLatency();
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    // [message thread] saved state
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // [any thread] registry and naming
    void updateTrackProperties (const TrackProperties&) override;
    juce::String displayName() const;
    // A number no other instance in this process has had, where an address may be reused.
    uint64_t serial() const noexcept { return serialNumber; }

    // Scale membership of a MIDI note number or pitch class for the current key and scale (Custom: its
    // notes), or for a given key (pitch class, 0 = C) and scale (0 major, 1 minor, 2 chromatic).
    bool noteValid (int note) const;
    static bool noteValid (int note, int key, int scale) noexcept;

    //==============================================================================
    // [message thread] Targets: scale files (read them through targets()) and the key found from the
    // notes sung.

    // Loads a scale (.scl text) with an optional keyboard mapping (.kbm text) shown under `name`, and
    // tells the host. Returns an empty string on success, or a message for the user and changes nothing.
    juce::String loadScaleFile (const juce::String& sclText, const juce::String& kbmText = {},
                                const juce::String& name = {});
    void clearScaleFile();

    // Estimates Key and Scale (major or minor) from the note map's sung notes, weighted by their
    // lengths, and sets them through the parameters only when sure enough.
    struct KeyGuess
    {
        int key = -1;            // pitch class of the tonic, -1 when there is nothing to go on
        int scale = 0;           // 0 major, 1 minor
        float confidence = 0.0f; // 0...1
        bool applied = false;
        juce::String message; // e.g. "A minor (confidence 82 %), applied"
    };
    KeyGuess findKey();
    static constexpr float minKeyConfidence = 0.5f;

    // [message thread] the processor's 200 ms timer: capture memory ahead of the playhead.
    void timerCallback();

    //==============================================================================
    // The note map with its edits and undo history, as the views, tools and tests read and edit it.
    vnk::NoteMap& noteMap() noexcept { return map; }
    const vnk::NoteMap& noteMap() const noexcept { return map; }

    // [message thread] Internal playback of the captured performance while the host is stopped, and
    // the note-preview tone; the audio thread picks their requests up at its next block.
    vnk::Playback& playback() noexcept { return player; }
    const vnk::Playback& playback() const noexcept { return player; }
    vnk::PreviewTone& preview() noexcept { return tone; }
    const vnk::PreviewTone& preview() const noexcept { return tone; }
    // The captured input: how far it reaches, whether the timeline is full or a new rate dropped it.
    const vnk::Capture& capture() const noexcept { return captured; }
    // The targets as the controls, a scale file and the held MIDI keys give them, read-only: the scale
    // file is loaded and cleared through the processor, which tells the host.
    const vnk::TuneTargets& targets() const noexcept { return tuneTargets; }

    //==============================================================================
    // The parameters, as the panel's attachments and the saved state use them. Code reaches one
    // parameter through its handle in vnk::params.
    juce::AudioProcessorValueTreeState& parameterTree() noexcept { return apvts; }
    const juce::AudioProcessorValueTreeState& parameterTree() const noexcept { return apvts; }
    // The engine, read-only: its geometry, settings and curves, and its map through a MapReader.
    const vnk::Tuner& engine() const noexcept { return tuner; }

private:
    juce::AudioProcessorValueTreeState apvts;
    vnk::Tuner tuner;
    vnk::TuneTargets tuneTargets { apvts };

    // Mono capture of the input by timeline position, and the host's playhead the timer keeps its
    // memory around.
    vnk::Capture captured;
    std::atomic<int64_t> playheadPosition { 0 };

    juce::String trackName;
    vnk::NoteMap map { tuner, [this] { tellHostStateChanged(); } };
    vnk::PreviewTone tone;
    vnk::Playback player { tuner, captured };

    friend struct vnk::ProcessorProbe; // the tests' one look inside

    // Tells the host the state changed, after every edit of the note map.
    void tellHostStateChanged();

    void deriveSettings() noexcept;
    // A voice on one input while the other is digital silence (a mono track that feeds only the first
    // input, as Ardour does with the LV2 build, whose MIDI input keeps it from feeding both) goes to
    // both, so it comes out on both channels. Returns true when the block is digital silence.
    bool shareMonoVoice (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void storeDry (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    double currentRate() const noexcept;

    // Where the host's input lies on its timeline (audio thread; reset by prepare).
    HostPosition hostPosition;

    // The latest input of channels 0 and 1, at least one latency of it, for the host's bypass.
    juce::AudioBuffer<float> dryRing;
    int dryWrite = 0;

    juce::AudioProcessorParameter* bypassParameter = nullptr;
    std::atomic<float>* pBypass = nullptr;
    std::atomic<float>* pKey = nullptr;
    std::atomic<float>* pScale = nullptr;
    std::atomic<float>* pAmount = nullptr;
    std::atomic<float>* pVib = nullptr;
    std::atomic<float>* pMax = nullptr;
    std::atomic<float>* pKeep = nullptr;
    std::atomic<float>* pSpeed = nullptr;
    std::atomic<float>* pTranspose = nullptr;
    std::atomic<float>* pFormant = nullptr;
    std::atomic<float>* pMix = nullptr;
    std::atomic<float>* pMode = nullptr;

    // The saved state's defaults for parameters a state saved before them lacks.
    void addMissingParameters (juce::XmlElement& xml) const;

    const uint64_t serialNumber;

    // Calls timerCallback every 200 ms; hosts may destroy the processor while a tick is under way.
    vnk::DetachableTimer captureTimer { [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuneProcessor)
};
