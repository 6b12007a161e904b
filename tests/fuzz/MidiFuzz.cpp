// Plays blocks of silence with arbitrary MIDI events: each event is a sample position (two bytes, some
// just outside the block), a length (one byte, up to 8; 0 ends the block) and that many bytes. Aborts
// when the output is not finite or louder than full scale. An all-notes-off ends each input, so the
// keys held by one input do not carry into the next.
#include "processor/TuneProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "midi_fuzz: %s\n", what);
    std::abort();
}

constexpr int blockSize = 256;

// One instance for the whole run; it and JUCE stay alive until the process ends.
TuneProcessor& processor()
{
    static auto* juceRunning = new juce::ScopedJuceInitialiser_GUI();
    static TuneProcessor* p = [] {
        auto* made = new TuneProcessor();
        made->setPlayConfigDetails (2, 2, 48000.0, blockSize);
        made->prepareToPlay (48000.0, blockSize);
        return made;
    }();
    (void) juceRunning;
    return *p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    auto& p = processor();
    juce::AudioBuffer<float> buffer (2, blockSize);
    size_t at = 0;
    for (int block = 0; block < 8 && at < size; ++block)
    {
        juce::MidiBuffer midi;
        for (int events = 0; events < 512 && at + 3 <= size; ++events)
        {
            const int position = (data[at] | data[at + 1] << 8) % (blockSize + 8) - 4; // some just outside
            const size_t length = (size_t) (data[at + 2] % 9);
            at += 3;
            if (length == 0)
                break; // the next block
            if (at + length > size)
                break;
            midi.addEvent (data + at, (int) length, position);
            at += length;
        }
        buffer.clear();
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)) || std::abs (buffer.getSample (ch, i)) > 1.0f)
                    fail ("output not finite, or louder than the preview ever is");
    }

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    buffer.clear();
    p.processBlock (buffer, off);
    return 0;
}
