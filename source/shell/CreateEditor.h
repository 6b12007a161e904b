#pragma once

#include "processor/TuneProcessor.h"

namespace vnk
{
// [message thread] The editor the host receives: the panel with the note map view, inside the outer
// editor that offers the three window sizes.
juce::AudioProcessorEditor* createEditor (TuneProcessor&);

// Makes every TuneProcessor build its editor with createEditor; the plug-in's entry calls it.
void installEditor() noexcept;
} // namespace vnk
