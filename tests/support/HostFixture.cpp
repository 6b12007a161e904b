/*
 * Feeds whole signals through a TuneProcessor block by block, as a host would. The constructor
 * sets up and prepares the processor, and run then slices the input, plays each block in place and
 * collects the result; runMono and idle are shortcuts over run. The play head and the processor
 * live as long as the Host, so a later run continues from the state the earlier one left.
 */
#include "HostFixture.h"

namespace olvanto::test
{

Host::Host (double rate, int maxBlock, int channels)
    : sampleRate (rate), numChannels (channels), proc (std::make_unique<TuneProcessor>())
{
    host::setUpInsert (*proc, head, channels, rate, maxBlock);
    proc->prepareToPlay (rate, maxBlock);
}

std::vector<std::vector<float>> Host::run (const std::vector<std::vector<float>>& input,
                                           const std::vector<int>& blockSizes, bool playing, bool runTimer)
{
    const int total = input.empty() ? 0 : (int) input[0].size();
    std::vector<std::vector<float>> out ((size_t) numChannels, std::vector<float> ((size_t) total));
    juce::MidiBuffer midi;
    size_t which = 0;
    for (int pos = 0; pos < total;)
    {
        // Sizes are reused in turn and the last block is cut to fit: {64, 128} over 200 samples
        // gives 64, 128 and 8. The list needs at least one entry and positive sizes, as pos moves
        // only by n.
        const int n = std::min (blockSizes[which++ % blockSizes.size()], total - pos);
        juce::AudioBuffer<float> block (numChannels, n);
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, input[(size_t) ch % input.size()].data() + pos, n);

        head.isPlaying = playing;
        host::playBlock (*proc, head, block, midi, runTimer);

        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (block.getReadPointer (ch), block.getReadPointer (ch) + n, out[(size_t) ch].begin() + pos);
        pos += n;
    }
    return out;
}

std::vector<float> Host::runMono (const std::vector<float>& input, int blockSize, bool playing)
{
    return run ({ input }, { blockSize }, playing)[0];
}

std::vector<float> Host::idle (int numSamples, int blockSize)
{
    return run ({ std::vector<float> ((size_t) numSamples) }, { blockSize }, false)[0];
}

} // namespace olvanto::test
