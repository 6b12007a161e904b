#pragma once

#include "mapview/TuneDisplay.h"
#include "support/HostFixture.h"

#include <Phrase.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace olvanto::test
{
constexpr double mapRate = 48000.0;

// A note of a hand-made map: automatic, sung at `sung` cents and tuned to the nearest semitone.
vnk::TuneNote mapNote (int64_t start, int64_t end, float sung);

void setParameter (TuneProcessor&, const char* id, float plain);

// The demo singer's phrase in A minor, played through the host from the song's start as a host plays
// it (key and scale set to A minor first), followed by `tail` seconds of silence so the last notes are
// captured. With `seconds` above 0 only that much of the phrase is played, and no tail.
olvanto::phrase::Phrase playPhrase (Host&, double seconds = 0.0, double tail = 1.5);

// Runs one short block with the host playing so that the engine's play position becomes `sample`, or,
// for a negative `sample`, with the host stopped so that there is none.
void playAt (Host&, int64_t sample);

// The component and its children painted whole, as the window would show them.
juce::Image paintWhole (juce::Component&, float scale = 1.0f);
void writePng (const juce::Image&, const juce::String& fileName);
} // namespace olvanto::test
