#pragma once

// A bare LV2 host for the built bundle, driving the plug-in the way Ardour and jalv do, without the
// rest of a host: it instantiates the binary with the features the plug-in requires, connects every
// port, owns the values of the input control ports (starting at their defaults), sends time:Position
// only when the transport changes, sends MIDI to the atom input that takes it, activates and deactivates
// when told, and runs blocks of any length up to the maximum it announced. State goes through the
// plug-in's state interface.
#include <juce_core/juce_core.h>

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace olvanto::hosting
{

// One port as the bundle's dsp.ttl describes it.
struct Lv2Port
{
    int index = -1;
    juce::String symbol, name, designation;
    juce::String supports, properties; // an atom port's event types, a port's properties, as written
    bool input = false, control = false, audio = false, atom = false;
    float defaultValue = 0.0f, minimum = 0.0f, maximum = 0.0f;
    std::vector<std::pair<juce::String, float>> scalePoints; // label, value
};

// The ports listed in the bundle's dsp.ttl, in index order.
std::vector<Lv2Port> readPorts (const juce::File& bundle);

// The labels of the bundle's presets in manifest.ttl.
juce::StringArray readPresetLabels (const juce::File& bundle);

// What the processor saved: its parameters' plain values and the start of every note in its map.
struct SavedState
{
    std::map<juce::String, float> parameters;
    std::vector<int64_t> noteStarts;
};

// The processor's saved state, as its getStateInformation writes it.
SavedState readSavedState (const juce::MemoryBlock& bytes);

class BareLv2Host
{
public:
    BareLv2Host (const juce::File& bundle, double rate, int maxBlock);
    ~BareLv2Host();

    void activate();
    void deactivate();

    // The host's value of the control port with this symbol.
    float& control (const juce::String& symbol);

    // Tells the plug-in at the start of the next run that the transport rolls or stands at `frame`.
    void setTransport (bool rolling, int64_t frame);

    // A MIDI message of three bytes for the next run, at `frame` within it.
    void sendMidi (int frame, uint8_t status, uint8_t data1, uint8_t data2);

    // Runs one block of `n` samples, both channels fed with `in`; the left output goes to `out`.
    void run (const float* in, float* out, int n);
    // The same with each channel fed on its own (nullptr: silence), both outputs kept (nullptr: dropped).
    void run (const float* left, const float* right, float* outLeft, float* outRight, int n);

    int latency() const noexcept { return (int) latencyPort; }

    // The plug-in's state as the host stores it (key and type URIs with the value's bytes), and back.
    using StoredState = std::map<std::string, std::pair<std::string, std::string>>;
    StoredState store();
    void restore (const StoredState&);

    // The processor's own view of a stored state.
    static SavedState decode (const StoredState&);

private:
    uint32_t map (const char* uri);

    struct Urids;
    std::map<std::string, uint32_t> uris;
    std::vector<std::string> uriList;
    std::unique_ptr<Urids> urids;

    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<Lv2Port> ports;
    std::vector<float> controls; // by port index
    std::vector<std::vector<float>> audio;
    std::vector<uint64_t> atomIn, midiIn, atomOut;                   // aligned storage for the sequences
    std::vector<std::pair<int, std::array<uint8_t, 3>>> pendingMidi; // frame and message
    float latencyPort = 0.0f;
    int maxBlock = 0;
    bool transportPending = false, rolling = false;
    int64_t transportFrame = 0;
};

} // namespace olvanto::hosting
