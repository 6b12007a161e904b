// Writes the saved state of a full session (8000 notes over 40 minutes and voiced curves), for
// measuring the Standalone app with a busy map open: olvanto_busy_state FILE
#include "Session.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: olvanto_busy_state FILE\n";
        return 2;
    }
    TuneProcessor proc;
    olvanto::bench::fillSession (proc);
    juce::MemoryBlock state;
    proc.getStateInformation (state);
    return juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).replaceWithData (state.getData(),
                                                                                            state.getSize())
               ? 0
               : 1;
}
