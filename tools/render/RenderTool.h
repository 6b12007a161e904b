#pragma once

// olvanto-render: tunes a sound file with the plug-in's own processor, driven the way a host drives it,
// and exports what the processor captured. The program's main() only calls run(); tests and the
// benchmark call it the same way.

#include <juce_core/juce_core.h>

#include <iosfwd>
#include <optional>
#include <vector>

namespace olvanto::render
{

enum ExitCode
{
    success = 0,
    fileError = 1, // an input cannot be read, or an output cannot be written
    usageError = 2 // a bad command line
};

// A parameter of the processor, by its identifier, with its plain value (a choice's index, or the
// number in the parameter's unit).
struct ParameterValue
{
    juce::String id;
    float value = 0.0f;
};

struct Options
{
    juce::File input, output;
    std::vector<ParameterValue> parameters; // in the order given
    int blockSize = 512;
    int passes = 1;
    juce::File loadState, saveState, notes, midi, plot;
    juce::File scaleFile, keyboardMap, midiTargets;
    bool detectKey = false;
    bool measure = false;
    bool quiet = false;
    bool help = false;
};

// Reads the command line (without the program's name); relative paths are taken from `workingDir`.
// On failure returns nothing and sets `error` to a one-line message.
std::optional<Options> parseArguments (const juce::StringArray& args, const juce::File& workingDir,
                                       juce::String& error);

juce::String helpText();

// Runs the whole tool. The summary goes to `out`; errors and the progress bar go to `err`, the bar
// only when `errIsTerminal`. Returns the process's exit code.
int run (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool errIsTerminal);

} // namespace olvanto::render
