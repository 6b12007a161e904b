// Restores arbitrary bytes as a saved state. Input that does not begin with the envelope's magic is
// wrapped in an envelope first, so the fuzzer reaches the XML and the map text quickly. Aborts when a
// restore leaves a map the engine cannot rely on, or when what was restored does not save and restore
// back to the same bytes.
#include "processor/TuneProcessor.h"
#include "support/ProcessorProbe.h"
#include "support/TunerProbe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "state_fuzz: %s\n", what);
    std::abort();
}

void checkMap (TuneProcessor& p)
{
    const auto map = p.noteMap().notes();
    if (map.size() > (size_t) vnk::Tuner::maxNotes)
        fail ("more than 8000 notes");
    for (size_t i = 0; i < map.size(); ++i)
    {
        const auto& n = map[i];
        if (i > 0 && map[i - 1].start > n.start)
            fail ("map not sorted by start");
        if (n.start < 0 || n.end < n.start)
            fail ("negative or reversed span");
        for (float v :
             { n.sung, n.autoTarget, n.manualTarget, n.fine, n.vibrato, n.centering, n.sungFull, n.frozenTarget })
            if (! std::isfinite (v))
                fail ("value not finite");
        if (n.state < vnk::TuneNote::automatic || n.state > vnk::TuneNote::ignored)
            fail ("unknown note state");
    }
    vnk::params::forEach ([&p] (const auto& param) {
        if (! std::isfinite (param.value (p.parameterTree())->load()))
            fail ("parameter not finite");
    });
}

// One instance for the whole run, prepared at a rate other than most states', so that restoring
// rescales. It and JUCE stay alive until the process ends: tearing JUCE down from an exit handler
// would race JUCE's own static destructors.
TuneProcessor& processor()
{
    static auto* juceRunning = new juce::ScopedJuceInitialiser_GUI();
    static TuneProcessor* p = [] {
        auto* made = new TuneProcessor();
        made->prepareToPlay (44100.0, 512);
        // Shorter curves keep each run fast (every save scans them); this instance never processes
        // audio, and restoring honours whatever length the curves have.
        vnk::TunerProbe::shortenCurves (vnk::ProcessorProbe::tuner (*made), 4800);
        return made;
    }();
    (void) juceRunning;
    return *p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) 1 << 24)
        return 0;

    juce::MemoryBlock input;
    if (size >= 4 && std::memcmp (data, "VC2!", 4) == 0)
    {
        input.append (data, size);
    }
    else
    {
        const auto len = (uint32_t) size;
        const uint8_t header[8] = {
            'V', 'C', '2', '!', (uint8_t) len, (uint8_t) (len >> 8), (uint8_t) (len >> 16), (uint8_t) (len >> 24)
        };
        input.append (header, 8);
        input.append (data, size);
        input.append ("", 1);
    }

    auto& p = processor();
    p.setStateInformation (input.getData(), (int) input.getSize());
    checkMap (p);

    juce::MemoryBlock first, second;
    p.getStateInformation (first);
    p.setStateInformation (first.getData(), (int) first.getSize());
    checkMap (p);
    p.getStateInformation (second);
    if (first != second)
        fail ("a restored state does not save back to the same bytes");
    return 0;
}
