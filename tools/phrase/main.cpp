// olvanto-phrase OUT.wav [--seconds S] [--rate HZ] [--seed N]: writes the demo's sung phrase as a mono
// 24-bit WAV file.
#include "Phrase.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

int main (int argc, char* argv[])
{
    // Returns 2 so that callers can print and leave in one statement. Bad arguments thus exit with
    // 2 and failed writes with 1. The help option ignores the result and exits with 0.
    const auto usage = [] (const juce::String& problem) {
        if (problem.isNotEmpty())
            std::cerr << "olvanto-phrase: " << problem << "\n";
        std::cerr << "usage: olvanto-phrase OUT.wav [--seconds S] [--rate HZ] [--seed N]\n";
        return 2;
    };

    juce::File out;
    double seconds = 0.0, rate = 48000.0;
    int seed = 7;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8 (argv[i]);
        if (arg == "--help" || arg == "-h")
        {
            usage ({});
            return 0;
        }
        if (arg.startsWith ("--"))
        {
            if (i + 1 >= argc)
                return usage (arg + " needs a value");
            // Steps i past the value, so the loop does not read it again as a file name.
            const juce::String value = juce::String::fromUTF8 (argv[++i]);
            // The character filters turn away signs and exponents before conversion. Nine digits
            // at most keep the seed within an int, as 999999999 is below 2147483647.
            if (arg == "--seconds" && value.containsOnly ("0123456789.") && value.getDoubleValue() <= 3600.0)
                seconds = value.getDoubleValue();
            else if (arg == "--rate" && value.containsOnly ("0123456789") && value.getIntValue() >= 8000
                     && value.getIntValue() <= 192000)
                rate = value.getIntValue();
            else if (arg == "--seed" && value.containsOnly ("0123456789") && value.length() <= 9)
                seed = value.getIntValue();
            else
                return usage ("bad option " + arg + " " + value);
        }
        else if (out == juce::File())
            out = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
        else
            return usage ("unexpected argument " + arg);
    }
    if (out == juce::File())
        return usage ("no OUT file");

    const auto phrase = olvanto::phrase::synthesise (rate, seconds, (uint32_t) seed);

    // The sound goes to a temporary file that replaces the target only at the end, so a failed
    // write leaves an existing file as it was.
    juce::TemporaryFile temp (out, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (stream->failedToOpen())
            return std::cerr << "olvanto-phrase: cannot write " << out.getFullPathName() << "\n", 1;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, 1, 24, {}, 0));
        if (writer == nullptr)
            return std::cerr << "olvanto-phrase: cannot write " << out.getFullPathName() << "\n", 1;
        // The writer now owns the stream and will delete it. Releasing before the null check would
        // leak the stream when no writer was made, and not releasing would delete it twice.
        stream.release();
        const float* channels[] = { phrase.samples.data() };
        if (! writer->writeFromFloatArrays (channels, 1, (int) phrase.samples.size()))
            return std::cerr << "olvanto-phrase: cannot write " << out.getFullPathName() << "\n", 1;
    }
    // This has to stay outside the block above: leaving that block destroys the writer, which
    // completes and closes the file before it is moved.
    if (! temp.overwriteTargetFileWithTemporary())
        return std::cerr << "olvanto-phrase: cannot write " << out.getFullPathName() << "\n", 1;
    return 0;
}
