#pragma once

// What a host does around the processor, for the programs that drive it without a host: the renderer,
// the tests and the benchmarks. A play head the driver moves, an insert's set-up, and one block played.

#include "processor/TuneProcessor.h"

#include <cstdint>

namespace olvanto::host
{

// The host's transport: where its timeline stands, in samples, and whether it plays.
struct PlayHead : juce::AudioPlayHead
{
    int64_t timeInSamples = 0;
    bool isPlaying = false;
    bool hasTime = true; // false: a host that reports no position at all

    juce::Optional<PositionInfo> getPosition() const override;
};

// [message thread] Sets `processor` up as a host sets up an insert on a track with `channels` channels
// (1 mono, 2 stereo; any other count is asked for as it is, and the processor may refuse it), at `rate`
// with blocks of at most `maxBlock` samples, reading `head`. Restore a state or set parameters next,
// then call prepareToPlay.
void setUpInsert (juce::AudioProcessor& processor, PlayHead& head, int channels, double rate, int maxBlock);

// [audio thread, as the host's] One block as a host plays it: the processor's timer first when `runTimer`
// (so capture memory exists ahead of the play head, as the timer would have made it meanwhile), the block,
// then the play head moves on by the block while it plays.
void playBlock (TuneProcessor& processor, PlayHead& head, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi,
                bool runTimer = true);

} // namespace olvanto::host
