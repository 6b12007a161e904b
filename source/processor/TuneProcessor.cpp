/*
 * Sets up the processor and answers the host's basic questions about it. The parameter tree is
 * built from the declared handles by one overload of make() for each kind, and the constructor
 * then looks the parameters up once and keeps the pointers. An instance enters the shared registry
 * as the last step of construction and leaves it as the first step of destruction. The editor
 * comes from a factory installed at run time and shared by all instances, so this code needs no
 * knowledge of the editor's class.
 */
#include "TuneProcessor.h"
#include "TuneRegistry.h"
#include "engine/Scale.h"

#include <cmath>

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
namespace params = vnk::params;

// Choice texts match exactly and case-sensitively; anything else reads as the first item.
std::unique_ptr<juce::AudioParameterChoice> make (const params::Choice& c)
{
    const auto items = c.itemList();
    auto attributes = juce::AudioParameterChoiceAttributes()
                          .withValueFromStringFunction (
                              [items] (const juce::String& text) { return juce::jmax (0, items.indexOf (text)); })
                          .withAutomatable (c.automatable);
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { c.id, 1 }, c.name, items, c.def,
                                                         attributes);
}

// Numbers show their declared decimals; a typed text is read by its leading number, then limited and snapped.
std::unique_ptr<juce::AudioParameterFloat> make (const params::Number& n)
{
    const int decimals = n.decimals;
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (n.label)
                          .withStringFromValueFunction ([decimals] (float v, int) {
                              // With no decimals the value is rounded to the nearest integer,
                              // halves away from zero: 2.5 shows as 3.
                              return decimals > 0 ? juce::String (v, decimals) : juce::String ((int) std::lround (v));
                          })
                          .withValueFromStringFunction (
                              [] (const juce::String& text) { return text.trimStart().getFloatValue(); });
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { n.id, 1 }, n.name, juce::NormalisableRange<float> (n.lo, n.hi, n.step), n.def, attributes);
}

std::unique_ptr<juce::AudioParameterBool> make (const params::Toggle& t)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { t.id, 1 }, t.name, t.def);
}
} // namespace

Layout TuneProcessor::layout()
{
    Layout l;
    // The generic lambda is instantiated for each handle type, and overload resolution picks the
    // matching make(). A new kind of parameter needs its own overload or this does not compile.
    params::forEach ([&l] (const auto& handle) { l.add (make (handle)); });
    return l;
}

TuneProcessor::TuneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Olvanto", layout()),
      serialNumber ([] {
          // One counter serves the whole process and starts at 1. The atomic increment gives
          // instances built at the same time on different threads different numbers.
          static std::atomic<uint64_t> next { 1 };
          return next.fetch_add (1);
      }())
{
    // These lookups need apvts, which the initialiser list has already built. The pointers are
    // good only as long as apvts lives.
    bypassParameter = params::bypass.in (apvts);
    pBypass = params::bypass.value (apvts);
    pKey = params::key.value (apvts);
    pScale = params::scale.value (apvts);
    pAmount = params::amount.value (apvts);
    pVib = params::vibrato.value (apvts);
    pMax = params::maxShift.value (apvts);
    pKeep = params::keepOutside.value (apvts);
    pSpeed = params::speed.value (apvts);
    pTranspose = params::transpose.value (apvts);
    pFormant = params::formant.value (apvts);
    pMix = params::mix.value (apvts);
    pMode = params::mode.value (apvts);

    // Registered last: windows on other threads may read the instance as soon as it is listed.
    TuneRegistry::get().add (this);
}

TuneProcessor::~TuneProcessor()
{
    // Out of the registry first. Windows read an instance only while holding the registry's mutex and
    // finding it listed, so once this returns none reads it again, and one reading it now is waited for.
    TuneRegistry::get().remove (this);
    captureTimer.detach();

    trackName = {};
}

void TuneProcessor::timerCallback()
{
    syncLatency();
    captured.keepAround (playheadPosition.load(), (int64_t) getSampleRate());
}

void TuneProcessor::tellHostStateChanged()
{
    // For changes that no parameter carries, such as a loaded scale file: the flag tells the host
    // that the state to be saved differs.
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {}.withNonParameterStateChanged (true));
}

bool TuneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    // Input and output must match, so mono to stereo is refused, as is any layout beyond two
    // channels or with the main bus disabled.
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

bool TuneProcessor::noteValid (int note) const
{
    // The remainder of a negative number is negative in C++, so 12 is added and the remainder
    // taken again: note -1 gives -1, then 11. Without this the cast would turn it into a huge
    // index.
    return tuneTargets.grid().allowed[(size_t) (((note % 12) + 12) % 12)];
}

bool TuneProcessor::noteValid (int note, int key, int scale) noexcept
{
    // Judges by the key and scale passed in, without consulting the grid in tuneTargets that the
    // other overload reads.
    return vnk::inScale (note, key, scale);
}

namespace
{
// Stays null until setEditorFactory() is called, and until then every instance reports that it has
// no editor.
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
    // Loaded once, so the pointer tested is the one called even if the factory is replaced in
    // between.
    const auto factory = editorFactory.load();
    return factory != nullptr ? factory (*this) : nullptr;
}
