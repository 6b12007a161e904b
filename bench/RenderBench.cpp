// olvanto-render on a one-minute sung phrase, file to file, as a user runs it. The counters are
// seconds of audio rendered per second of wall time ("realtime_factor") and per second of the
// process's processor time ("realtime_factor_cpu", which a busy machine does not lower).
#include "Phrase.h"
#include "RenderTool.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>

namespace
{
constexpr double phraseSeconds = 60.0;

// The phrase is written once per rate, into the temporary folder, and removed at exit.
juce::File phraseFile (int rate)
{
    static std::map<int, std::unique_ptr<juce::TemporaryFile>> files;
    auto& f = files[rate];
    if (f == nullptr)
    {
        f = std::make_unique<juce::TemporaryFile> (".wav");
        const auto phrase = olvanto::phrase::synthesise (rate, phraseSeconds);
        auto stream = std::make_unique<juce::FileOutputStream> (f->getFile());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, 1, 24, {}, 0));
        stream.release();
        const float* channels[] = { phrase.samples.data() };
        writer->writeFromFloatArrays (channels, 1, (int) phrase.samples.size());
    }
    return f->getFile();
}

// Arguments: sample rate, passes, and 1 to analyse the output again (--measure).
void renderOneMinute (benchmark::State& state)
{
    const int rate = (int) state.range (0);
    const auto in = phraseFile (rate);
    juce::TemporaryFile out (".wav");
    juce::StringArray args { in.getFullPathName(), out.getFile().getFullPathName(), "--key",  "A", "--scale", "minor",
                             "--passes",           juce::String (state.range (1)),  "--quiet" };
    if (state.range (2) != 0)
        args.add ("--measure");

    double wall = 0.0, cpu = 0.0;
    for (auto _ : state)
    {
        std::ostringstream sink;
        const auto start = std::chrono::steady_clock::now();
        const auto startCpu = std::clock();
        if (olvanto::render::run (args, sink, sink, false) != 0)
            state.SkipWithError (sink.str().c_str());
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        cpu += (double) (std::clock() - startCpu) / CLOCKS_PER_SEC;
    }
    const double audio = phraseSeconds * (double) state.iterations();
    state.counters["realtime_factor"] = audio / wall;
    state.counters["realtime_factor_cpu"] = audio / cpu;
}
} // namespace

BENCHMARK (renderOneMinute)
    ->ArgNames ({ "rate", "passes", "measure" })
    ->Args ({ 48000, 1, 0 })
    ->Args ({ 48000, 2, 0 })
    ->Args ({ 48000, 1, 1 })
    ->Args ({ 44100, 1, 0 })
    ->Args ({ 96000, 1, 0 })
    ->Unit (benchmark::kSecond)
    ->UseRealTime()
    ->Iterations (2);
