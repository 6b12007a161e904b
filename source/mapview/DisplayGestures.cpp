// Mouse, wheel and keys of the map view. For now a press, drag, wheel move or key does nothing: the
// buttons and sliders do all the editing, and keys pass on to the host.
#include "mapview/TuneDisplay.h"

void TuneDisplay::mouseDown (const juce::MouseEvent&) {}
void TuneDisplay::mouseDrag (const juce::MouseEvent&) {}
void TuneDisplay::mouseUp (const juce::MouseEvent&) {}
void TuneDisplay::mouseDoubleClick (const juce::MouseEvent&) {}
void TuneDisplay::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) {}

bool TuneDisplay::keyPressed (const juce::KeyPress&)
{
    return false;
}
