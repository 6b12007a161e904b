/*
 * Set-up hands the processor a pointer to the caller's PlayHead, which playBlock then advances, so
 * the head must outlive its use by the processor.
 */
#include "Host.h"

namespace olvanto::host
{

juce::Optional<juce::AudioPlayHead::PositionInfo> PlayHead::getPosition() const
{
    PositionInfo info;
    // Left unset, the time reads as absent rather than as sample 0.
    if (hasTime)
        info.setTimeInSamples (timeInSamples);
    info.setIsPlaying (isPlaying);
    return info;
}

void setUpInsert (juce::AudioProcessor& processor, PlayHead& head, int channels, double rate, int maxBlock)
{
    if (channels == 1 || channels == 2)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
    }
    processor.setPlayConfigDetails (channels, channels, rate, maxBlock);
    processor.setPlayHead (&head);
}

void playBlock (TuneProcessor& processor, PlayHead& head, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi,
                bool runTimer)
{
    if (runTimer)
        processor.timerCallback();
    processor.processBlock (block, midi);
    // Moving after processBlock lets the block see its own first sample's time: from 0, blocks of
    // 512 start at 0, 512, 1024.
    if (head.isPlaying)
        head.timeInSamples += block.getNumSamples();
}

} // namespace olvanto::host
