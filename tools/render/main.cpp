// olvanto-render IN OUT [options]: see --help.
#include "RenderTool.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

int main (int argc, char* argv[])
{
    // Must outlive run(), so that JUCE's message manager exists for as long as the processor does.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    // Tests stderr, where the bar goes, so redirecting stdout keeps it.
    return olvanto::render::run (args, std::cout, std::cerr, ::isatty (STDERR_FILENO) != 0);
}
