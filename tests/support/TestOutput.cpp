/*
 * Picks the output folder at each call, the environment variable winning over the compiled-in
 * macro of the same name.
 */
#include "TestOutput.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace olvanto::test
{

std::string outputDir()
{
    const char* env = std::getenv ("OLVANTO_TEST_OUTPUT");
    std::string dir = env != nullptr ? env : OLVANTO_TEST_OUTPUT;
    juce::File (dir).createDirectory();
    return dir;
}

} // namespace olvanto::test
