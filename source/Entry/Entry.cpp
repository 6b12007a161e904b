// The plug-in wrapper creates each instance through this function.
#include "processor/TuneProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TuneProcessor();
}
