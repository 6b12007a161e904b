#include "TuneProcessor.h"
#include "TuneRegistry.h"
#include "engine/Scale.h"

#include <cmath>

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Choice texts match exactly and case-sensitively; anything else reads as the first item.
std::unique_ptr<juce::AudioParameterChoice> choice (const char* id, const char* name, juce::StringArray items)
{
    auto attributes = juce::AudioParameterChoiceAttributes().withValueFromStringFunction (
        [items] (const juce::String& text) { return juce::jmax (0, items.indexOf (text)); });
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, 0, attributes);
}

// Floats show whole numbers; a typed text is read by its leading number, then limited and snapped.
std::unique_ptr<juce::AudioParameterFloat> percent (const char* id, const char* name, float lo, float hi,
                                                    const char* label)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (label)
                          .withStringFromValueFunction (
                              [] (float v, int) { return juce::String ((int) std::lround (v)); })
                          .withValueFromStringFunction (
                              [] (const juce::String& text) { return text.trimStart().getFloatValue(); });
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (lo, hi, 1.0f), 100.0f, attributes);
}
// The reference pitch: A4 in Hz to a tenth.
std::unique_ptr<juce::AudioParameterFloat> reference()
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel ("Hz")
                          .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1); })
                          .withValueFromStringFunction (
                              [] (const juce::String& text) { return text.trimStart().getFloatValue(); });
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "reference", 1 }, "Reference",
                                                        juce::NormalisableRange<float> (415.0f, 466.0f, 0.1f), 440.0f,
                                                        attributes);
}

const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
} // namespace

Layout TuneProcessor::layout()
{
    Layout l;
    l.add (choice ("bypass", "Bypass", { "Off", "On" }));
    l.add (choice ("key", "Key", juce::StringArray (noteNames, 12)));
    l.add (choice ("scale", "Scale", { "Major", "Minor", "Chromatic", "Custom" }));
    l.add (percent ("amount", "Amount", 0.0f, 100.0f, "%"));
    l.add (percent ("vib", "Vibrato", 0.0f, 100.0f, "%"));
    l.add (percent ("max", "Max Shift", 20.0f, 200.0f, "ct"));
    l.add (choice ("keep", "Keep Outside", { "Off", "On" }));
    // Added later, after the parameters hosts already know, so their order and identities stay.
    l.add (reference());
    // The notes of Custom, starting as C major: choosing Custom at the defaults changes nothing.
    for (int j = 0; j < 12; ++j)
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "note" + juce::String (j), 1 },
                                                           juce::String ("Note ") + noteNames[j],
                                                           vnk::inScale (j, 0, vnk::majorScale)));
    return l;
}

TuneProcessor::TuneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Olvanto", layout()),
      serialNumber ([] {
          static std::atomic<uint64_t> next { 1 };
          return next.fetch_add (1);
      }())
{
    bypassParameter = apvts.getParameter ("bypass");
    pBypass = apvts.getRawParameterValue ("bypass");
    pKey = apvts.getRawParameterValue ("key");
    pScale = apvts.getRawParameterValue ("scale");
    pAmount = apvts.getRawParameterValue ("amount");
    pVib = apvts.getRawParameterValue ("vib");
    pMax = apvts.getRawParameterValue ("max");
    pKeep = apvts.getRawParameterValue ("keep");
    pReference = apvts.getRawParameterValue ("reference");
    for (int j = 0; j < 12; ++j)
        pNotes[(size_t) j] = apvts.getRawParameterValue ("note" + juce::String (j));
    tableSlots = std::make_unique<vnk::TargetTable[]> (3);

    // Registered last: windows on other threads may read the instance as soon as it is listed.
    TuneRegistry::get().add (this);
}

TuneProcessor::~TuneProcessor()
{
    // Out of the registry first. Windows read an instance only while holding the registry's mutex and
    // finding it listed, so once this returns none reads it again, and one reading it now is waited for.
    TuneRegistry::get().remove (this);
    captureTimer.detach();

    undoStack.clear();
    redoStack.clear();
    trackName = {};
    for (auto& slot : capture)
        delete[] slot.exchange (nullptr);
}

bool TuneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

bool TuneProcessor::noteValid (int note) const
{
    const int scale = (int) std::lround (pScale->load());
    if (scale == vnk::customScale)
        return pNotes[(size_t) (((note % 12) + 12) % 12)]->load() > 0.5f;
    return noteValid (note, (int) std::lround (pKey->load()), scale);
}

bool TuneProcessor::noteValid (int note, int key, int scale) noexcept
{
    return vnk::inScale (note, key, scale);
}

namespace
{
std::atomic<TuneProcessor::EditorFactory> editorFactory { nullptr };
}

void TuneProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    editorFactory.store (factory);
}

bool TuneProcessor::hasEditor() const
{
    return editorFactory.load() != nullptr;
}

juce::AudioProcessorEditor* TuneProcessor::createEditor()
{
    const auto factory = editorFactory.load();
    return factory != nullptr ? factory (*this) : nullptr;
}
