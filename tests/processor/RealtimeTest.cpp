// The audio path never touches the heap once prepared. Allocations are counted only on the thread
// that asked for it: malloc, calloc, realloc and the aligned allocators are replaced in this program by
// counting versions (operator new goes through malloc), or, under AddressSanitizer, which owns the
// heap, its allocator reports each allocation to a hook.
#include "engine/Correlator.h"
#include "support/HostFixture.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
thread_local bool countingHere = false;
std::atomic<long> allocations { 0 };

void note() noexcept
{
    if (countingHere)
        allocations.fetch_add (1);
}

struct CountAllocations
{
    CountAllocations()
    {
        allocations = 0;
        countingHere = true;
    }
    ~CountAllocations() { countingHere = false; }
    long count() const { return allocations.load(); }
};
} // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));
namespace
{
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks ([] (const volatile void*, size_t) { note(); },
                                                                      [] (const volatile void*) {});
}
#else
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

extern "C" void* malloc (size_t n)
{
    note();
    return __libc_malloc (n);
}

extern "C" void* calloc (size_t a, size_t b)
{
    note();
    return __libc_calloc (a, b);
}

extern "C" void* realloc (void* p, size_t n)
{
    note();
    return __libc_realloc (p, n);
}

extern "C" void* memalign (size_t alignment, size_t n)
{
    note();
    return __libc_memalign (alignment, n);
}

extern "C" void* aligned_alloc (size_t alignment, size_t n)
{
    note();
    return __libc_memalign (alignment, n);
}

extern "C" int posix_memalign (void** p, size_t alignment, size_t n)
{
    note();
    *p = __libc_memalign (alignment, n);
    return *p != nullptr ? 0 : ENOMEM;
}

void* operator new (size_t n)
{
    note();
    if (void* p = __libc_malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t n)
{
    return operator new (n);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, size_t) noexcept
{
    std::free (p);
}
#endif

namespace
{
// A sung line for the allocation count: notes of several seconds (longer than the segmentation's 3 s
// running median and the notes' 4 s medians) between short ones, with vibrato and a breath of noise in
// the gaps, so every stage of the engine reaches the largest working size it ever needs.
std::vector<float> phrase (double rate, int n)
{
    struct Part
    {
        double seconds, hz; // 0 Hz: a gap
    };
    static constexpr Part parts[] = { { 4.6, 220.0 }, { 0.3, 0.0 },   { 0.45, 330.0 }, { 0.15, 0.0 },  { 0.45, 294.0 },
                                      { 0.4, 0.0 },   { 2.8, 247.0 }, { 0.2, 0.0 },    { 0.6, 196.0 }, { 0.5, 0.0 } };
    std::vector<float> out ((size_t) n);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    double phase = 0.0, partEnd = 0.0;
    size_t part = 0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        while (t >= partEnd)
        {
            part = (part + 1) % std::size (parts);
            partEnd += parts[part].seconds;
        }
        const double hz = parts[part].hz;
        if (hz == 0.0)
        {
            out[(size_t) i] = 0.01f * noise (rng);
            continue;
        }
        phase += 2 * M_PI * hz * std::pow (2.0, 0.3 / 12.0 * std::sin (2 * M_PI * 5.5 * t)) / rate;
        out[(size_t) i] = (float) (0.3 * std::sin (phase) + 0.12 * std::sin (2 * phase) + 0.06 * std::sin (3 * phase));
    }
    return out;
}

// The map as a user left it after splitting notes: a split every 1.7 s of the timeline, so the long
// notes are cut at the marks as they are sung.
std::vector<vnk::TuneNote> splitNotes (double rate, double seconds)
{
    std::vector<vnk::TuneNote> notes;
    for (double t = 0.0; t < seconds; t += 1.7)
    {
        vnk::TuneNote n;
        n.start = (int64_t) (t * rate);
        n.end = (int64_t) ((t + 1.7) * rate);
        n.sung = n.autoTarget = 5700.0f;
        n.split = notes.empty() ? 0 : 1;
        notes.push_back (n);
    }
    return notes;
}
// The next `n` samples of the looped voice from `pos` into both channels of `block` (sized within its
// storage), the play head at `pos`.
void nextBlock (olvanto::test::Host& host, juce::AudioBuffer<float>& block, const std::vector<float>& voice,
                int64_t pos, int n, bool playing)
{
    block.setSize (2, n, false, false, true);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            block.setSample (ch, i, voice[(size_t) ((pos + i) % (int64_t) voice.size())]);
    host.playHead().isPlaying = playing;
    host.playHead().timeInSamples = pos;
}

} // namespace

// Counted from the first block after prepare: nothing may grow on first use.
TEST (Realtime, ProcessBlockNeverAllocatesOncePrepared)
{
    const double rate = 48000.0;
    olvanto::test::Host host (rate, 512);
    auto& proc = host.processor();
    const auto voice = phrase (rate, 20 * 48000);
    proc.noteMap().replaceMap (splitNotes (rate, 30.0), rate);
    proc.timerCallback(); // capture memory for the first half minute, as the processor's timer makes it

    std::mt19937 rng (9);
    std::uniform_int_distribution<int> sizes (1, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 2048);
    long during = 0;
    int64_t pos = 0;

    auto runBlocks = [&] (int count, bool hostPlaying, bool hostBypass = false) {
        for (int b = 0; b < count; ++b)
        {
            const int n = b % 50 == 0 ? 2048 : sizes (rng); // now and then a block larger than prepared
            nextBlock (host, block, voice, pos, n, hostPlaying);
            // MIDI keys now and then, with a long system-exclusive message among them.
            midi.clear();
            if (b % 7 == 0)
            {
                const int key = 48 + b % 24;
                midi.addEvent (juce::MidiMessage::noteOn (1, key, 0.8f), n / 3);
                midi.addEvent (juce::MidiMessage::noteOff (1, key - 5), n / 2);
                std::vector<uint8_t> sysex (100, 0x11);
                midi.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()), n - 1);
                if (b % 91 == 0)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            }
            // Speed, Transpose, Formant and Mix move as automation would move them.
            const float sweep = (float) (b % 97) / 96.0f;
            for (const auto* control :
                 { &vnk::params::speed, &vnk::params::transpose, &vnk::params::formant, &vnk::params::mix })
                control->in (proc.parameterTree())
                    ->setValueNotifyingHost (control == &vnk::params::mix ? 1.0f - sweep : sweep);
            {
                CountAllocations counter;
                if (hostBypass)
                    proc.processBlockBypassed (block, midi);
                else
                    proc.processBlock (block, midi);
                during += counter.count();
            }
            if (hostPlaying)
                pos += n;
            if (b % 20 == 0)
                proc.timerCallback(); // capture memory is made here, outside the audio path
        }
    };

    runBlocks (2600, true); // live: capture, analysis, notes, synthesis
    // The user splits another note while the host plays on: the audio thread reads the split marks anew.
    proc.noteMap().editMap ([&] (std::vector<vnk::TuneNote>& m) {
        auto second = m.back();
        second.start = (m.back().start + m.back().end) / 2;
        m.back().end = second.start;
        second.split = 1;
        m.push_back (second);
        return true;
    });
    runBlocks (300, true);
    runBlocks (300, true, true); // the host's own bypass
    // The host jumps far ahead: what was captured at the start moves to the store's file on the store's
    // thread while blocks go on, and the internal playback below has it read back while it plays.
    vnk::ProcessorProbe::capture (proc).setKeptChunks (1, vnk::CaptureStore::mostChunks);
    pos += 40 * (int64_t) vnk::CaptureStore::chunkSamples;
    runBlocks (100, true);
    for (int wait = 0; wait < 300 && vnk::ProcessorProbe::capture (proc).inMemory (0); ++wait)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        runBlocks (5, true);
    }
    EXPECT_FALSE (vnk::ProcessorProbe::capture (proc).inMemory (0));
    proc.preview().request (6400.0f);    // a preview tone
    proc.playback().requestPlay (48000); // internal playback with its preroll
    runBlocks (600, false);
    EXPECT_TRUE (proc.playback().running());
    // A scale file and another reference pitch arrive from the message thread while the host plays.
    std::string tet19 = "19\n19\n";
    for (int i = 1; i <= 19; ++i)
        tet19 += std::to_string (1200.0 * i / 19.0) + "\n";
    EXPECT_EQ (proc.loadScaleFile (tet19), "");
    auto* reference = proc.parameterTree().getParameter (vnk::params::reference.id);
    reference->setValueNotifyingHost (reference->convertTo0to1 (432.0f));
    runBlocks (300, true); // host playback takes over again
    // Mode Live while the host plays, switched to Studio and back mid-stream (the switch crosses over).
    auto* mode = proc.parameterTree().getParameter (vnk::params::mode.id);
    for (int k = 0; k < 5; ++k)
    {
        mode->setValueNotifyingHost (k % 2 == 0 ? 1.0f : 0.0f);
        runBlocks (200, true);
    }
    EXPECT_GT (proc.noteMap().mapCounts().notes, 20);

    EXPECT_EQ (during, 0);

    // and the counter does see an allocation
    static void* volatile sink = nullptr;
    CountAllocations counter;
    sink = std::malloc (64);
    std::free (sink);
    EXPECT_EQ (counter.count(), 1);
}

// Mode Live at 96 and 192 kHz with blocks of 1 to 4096 samples: nothing allocates once prepared.
TEST (Realtime, LiveNeverAllocatesAtHighRates)
{
    for (const double rate : { 96000.0, 192000.0 })
    {
        olvanto::test::Host host (rate, 4096);
        auto& proc = host.processor();
        auto* mode = proc.parameterTree().getParameter (vnk::params::mode.id);
        mode->setValueNotifyingHost (1.0f);
        proc.timerCallback();
        const auto voice = phrase (rate, (int) (6 * rate));
        std::mt19937 rng (3);
        std::uniform_int_distribution<int> sizes (1, 4096);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (2, 4096);
        long during = 0;
        int64_t pos = 0;
        for (int b = 0; b < 400; ++b)
        {
            const int n = b % 40 == 0 ? 1 : sizes (rng);
            nextBlock (host, block, voice, pos, n, true);
            midi.clear();
            if (b % 9 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57 + b % 5, 0.8f), n / 2);
            {
                CountAllocations counter;
                proc.processBlock (block, midi);
                during += counter.count();
            }
            pos += n;
            if (b % 20 == 0)
                proc.timerCallback();
            if (b == 200)
                mode->setValueNotifyingHost (0.0f); // and back to Studio while playing
            if (b == 260)
                mode->setValueNotifyingHost (1.0f);
        }
        EXPECT_EQ (during, 0) << rate;
    }
}

// The pitch detector's lagged products at every frame size the sample rates from 8 to 192 kHz give (and beyond).
TEST (Realtime, TransformsNeverAllocate)
{
    for (int order = 6; order <= 16; ++order)
    {
        const int n = 1 << order;
        vnk::Correlator correlator (order, n - n / 3);
        const std::vector<float> frame ((size_t) n, 0.25f);
        CountAllocations counter;
        correlator.run (frame.data());
        EXPECT_EQ (counter.count(), 0) << "order " << order;
    }
}
