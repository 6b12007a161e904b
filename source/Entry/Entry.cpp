// The plug-in wrapper creates each instance through this function; the processor gets its editor
// from the GUI layer.
#include "processor/TuneProcessor.h"
#include "shell/CreateEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    vnk::installEditor();
    return new TuneProcessor();
}
