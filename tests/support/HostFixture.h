#pragma once

#include "host/Host.h"
#include "processor/TuneProcessor.h"
#include "support/ProcessorProbe.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace olvanto::test
{

// A processor whose edit clock the test moves by hand.
struct ClockedProcessor : TuneProcessor
{
    uint32_t now = 5000;
    ClockedProcessor()
    {
        vnk::ProcessorProbe::setEditClock (*this, [this] { return now; });
    }
};

// Counts what the processor tells the host: changes of its state alone, and anything else.
struct HostListener : juce::AudioProcessorListener
{
    int stateChanges = 0, otherChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        const bool onlyState = d.nonParameterStateChanged && ! d.latencyChanged && ! d.parameterInfoChanged
                               && ! d.programChanged;
        ++(onlyState ? stateChanges : otherChanges);
    }
};

// Drives a TuneProcessor the way a host does: prepare, a play head that moves while playing, blocks
// of the chosen sizes, and the processor's timer between blocks so capture memory exists.
class Host
{
public:
    Host (double sampleRate, int maxBlock, int channels = 2);

    TuneProcessor& processor() { return *proc; }
    host::PlayHead& playHead() { return head; }
    double rate() const { return sampleRate; }
    int latency() const { return proc->getLatencySamples(); }

    // Runs `input` (one vector per channel) through the processor in blocks whose sizes come from
    // `blockSizes` in turn, and returns the output. While `playing`, the play head advances from its
    // current position; the timer runs before every block when `runTimer` is set.
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input,
                                         const std::vector<int>& blockSizes, bool playing = true, bool runTimer = true);

    // Same signal on every channel.
    std::vector<float> runMono (const std::vector<float>& input, int blockSize, bool playing = true);

    // Silent blocks with the host stopped, e.g. while internal playback renders.
    std::vector<float> idle (int numSamples, int blockSize);

private:
    double sampleRate;
    int numChannels;
    host::PlayHead head;
    std::unique_ptr<TuneProcessor> proc;
};

} // namespace olvanto::test
