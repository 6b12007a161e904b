// What only the big view draws: the maps of other instances faintly behind this one's notes, and the
// overview strip of the whole performance below the plot. The big map window that shows them is not
// there yet; until it is, the big view (OLVANTO_BIGSHOT) draws the map as the small view does.
#include "mapview/TuneDisplay.h"

void TuneDisplay::paintOthers (juce::Graphics&, juce::Rectangle<float>) {}

void TuneDisplay::paintOverview (juce::Graphics&, juce::Colour) {}
