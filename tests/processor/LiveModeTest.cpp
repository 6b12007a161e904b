// Mode Live through the real processor, driven as a host drives it: the reported latency is the delay
// of the output at every rate, nothing corrected is exactly the input one latency later, sung phrases
// (steady, vibrato, scoops, fast runs, a low and a high voice) land on their notes as the tests' own
// estimator hears them, held MIDI keys and edited map notes steer the output as it plays, notes sung
// live are captured, and switching the mode while playing stays within the signal's peak.
#include "processor/TuneProcessor.h"
#include "support/HostFixture.h"
#include "support/Signals.h"
#include "support/TestOutput.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

using namespace olvanto::test;

namespace
{
constexpr double nanD = std::numeric_limits<double>::quiet_NaN();

void setParam (TuneProcessor& p, const vnk::params::Handle<juce::AudioParameterChoice>& h, float plain)
{
    auto* param = p.parameterTree().getParameter (h.id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void setNumber (TuneProcessor& p, const char* id, float plain)
{
    auto* param = p.parameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// A host at `rate` with Mode Live, its new latency reported (the processor's timer does it).
std::unique_ptr<Host> liveHost (double rate, int block = 512)
{
    auto h = std::make_unique<Host> (rate, block);
    setParam (h->processor(), vnk::params::mode, 1.0f);
    h->processor().timerCallback();
    return h;
}

std::vector<float> padded (std::vector<float> x, const Host& h)
{
    x.resize (x.size() + (size_t) h.latency() + (size_t) (0.2 * h.rate()), 0.0f);
    return x;
}

struct Note
{
    int64_t begin, end;
    double sung, target, vibrato;
};

// A phrase with the truth about its notes: where each is held (after any scoop into it), at which
// pitch it is sung and the note it should come out on.
struct Phrase
{
    Voice voice;
    std::vector<Note> notes;
};

class PhraseMaker
{
public:
    PhraseMaker (double r, uint32_t seed) : rate (r), maker (r, seed) { maker.vowel (Vowel::a).level (-20.0); }
    PhraseMaker& silence (double s)
    {
        maker.silence (s);
        pos += std::lround (s * rate);
        return *this;
    }
    PhraseMaker& vibrato (double cents)
    {
        maker.vibrato (cents, 5.5);
        vib = cents;
        return *this;
    }
    PhraseMaker& scoop (double s, double from, double to)
    {
        maker.glide (s, from, to);
        pos += std::lround (s * rate);
        return *this;
    }
    PhraseMaker& note (double s, double sung, double target)
    {
        maker.note (s, sung);
        const int64_t b = pos;
        pos += std::lround (s * rate);
        notes.push_back ({ b, pos, sung, target, vib });
        return *this;
    }
    Phrase build() const { return { maker.build(), notes }; }

private:
    double rate;
    VoiceMaker maker;
    std::vector<Note> notes;
    int64_t pos = 0;
    double vib = 0.0;
};

struct Figures
{
    double median = nanD, p95 = nanD;
    int frames = 0, octaveErrors = 0;
    bool vibrato = false;
};

// Distances of the output from where each note should be, every 5 ms over the held part of every note
// (from 100 ms after it starts, when the live decision and the detector's 40 ms frame have caught up
// with it, to 30 ms before it ends), one latency later; vibrato notes are read over
// two of their periods, where the vibrato averages out. An output an octave above the note counts too.
Figures measureNotes (const Phrase& p, const std::vector<float>& out, int latency, double rate)
{
    std::vector<double> d;
    Figures f;
    for (const auto& n : p.notes)
    {
        const auto step = (int64_t) (0.005 * rate);
        for (int64_t s = n.begin + (int64_t) (0.1 * rate); s < n.end - (int64_t) (0.03 * rate); s += step)
        {
            double dist = nanD;
            if (n.vibrato > 0.0)
            {
                f.vibrato = true;
                const auto half = (int64_t) (rate / 5.5);
                if (s - half < n.begin + (int64_t) (0.1 * rate) || s + half > n.end)
                    continue;
                // The vibrato's mean over its periods: read at 24 points across two of them.
                double sum = 0.0;
                int count = 0;
                for (int i = 0; i < 24; ++i)
                {
                    const int64_t c = s - half + i * 2 * half / 24;
                    const double v = p.voice.centsAt (c) - n.sung;
                    const double m = measureCents (out, c + latency, n.target + v, rate);
                    if (! std::isnan (m))
                    {
                        sum += m - v;
                        ++count;
                    }
                }
                dist = count >= 20 ? std::abs (sum / count - n.target) : nanD;
                s += half; // frames a period apart
            }
            else
            {
                dist = std::abs (measureCents (out, s + latency, n.target, rate) - n.target);
            }
            if (! std::isnan (measureCents (out, s + latency, n.target + 1200.0, rate)))
                ++f.octaveErrors;
            d.push_back (std::isnan (dist) ? 1200.0 : dist);
        }
    }
    std::sort (d.begin(), d.end());
    f.frames = (int) d.size();
    if (! d.empty())
    {
        f.median = d[d.size() / 2];
        f.p95 = d[std::min (d.size() - 1, (size_t) std::ceil (0.95 * (double) d.size()) - 1)];
    }
    return f;
}

// Phrases in the major scale on `base` (cents), its notes 0 2 4 5 7 9 11 semitones above it. A high
// voice (base from 7000 up) keeps within 800 Hz.
Phrase phrase (const std::string& kind, double rate, double base)
{
    PhraseMaker p (rate, 3);
    p.silence (0.2);
    const bool high = base >= 7000.0;
    const auto at = [base] (int degree, double off) { return base + 100.0 * degree + off; };
    const int fifth = high ? 2 : 7;
    if (kind == "steady")
        p.note (0.5, at (0, 30), at (0, 0))
            .note (0.5, at (4, -35), at (4, 0))
            .silence (0.1)
            .note (0.5, at (fifth, 20), at (fifth, 0))
            .note (0.5, at (5, -42), at (5, 0));
    else if (kind == "vibrato")
        p.vibrato (45.0).note (0.9, at (2, 25), at (2, 0)).note (0.9, at (high ? 4 : 9, -30), at (high ? 4 : 9, 0));
    else if (kind == "scoops")
        p.scoop (0.1, at (0, -180), at (0, 20))
            .note (0.45, at (0, 20), at (0, 0))
            .silence (0.1)
            .scoop (0.08, at (fifth, -150), at (fifth, -25))
            .note (0.45, at (fifth, -25), at (fifth, 0))
            .scoop (0.08, at (fifth, -25), at (4, 30))
            .note (0.45, at (4, 30), at (4, 0));
    else if (kind == "run")
        for (int i = 0; i < 8; ++i)
        {
            static constexpr int degrees[] = { 0, 2, 4, 5, 7, 5, 4, 2 };
            static constexpr double off[] = { 25, -20, 30, -35, 15, 35, -25, 20 };
            const int d = high && degrees[i] == 7 ? 2 : degrees[i];
            p.note (0.18, at (d, off[i]), at (d, 0));
        }
    p.silence (0.2);
    return p.build();
}
} // namespace

//==============================================================================
// The reported latency is at most 15 ms and is the output's delay to the sample at every rate: with
// Amount 0 the output is the input that many samples later, bit for bit away from a note's correction
// (residual below -90 dB), and at Amount 100 a noise burst (nothing to tune) comes out that late too.
TEST (LiveMode, ReportedLatencyIsTheDelayAndAmountZeroIsTransparent)
{
    // From 44.1 to 192 kHz, and the low rates a host may also run at.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 8000.0, 22050.0 })
    {
        SCOPED_TRACE (rate);
        auto h = liveHost (rate);
        const int latency = h->latency();
        EXPECT_EQ (latency, (int) std::floor (0.015 * rate));
        EXPECT_EQ (h->processor().expectedLatency().first, latency);

        auto burst = whiteNoise ((int) (0.1 * rate), 0.2f, 4);
        const auto voice = phrase ("steady", rate, 5700.0).voice.samples;
        std::vector<float> in ((size_t) (0.1 * rate), 0.0f);
        in.insert (in.end(), burst.begin(), burst.end());
        in.insert (in.end(), voice.begin(), voice.end());
        in = padded (in, *h);

        const auto tuned = h->runMono (in, 512);
        const int n = (int) (0.3 * rate);
        const std::vector<float> first (tuned.begin(), tuned.begin() + n), firstIn (in.begin(), in.begin() + n);
        EXPECT_EQ (estimateDelay (firstIn, first, (int) (0.05 * rate)), latency);

        auto h0 = liveHost (rate);
        setNumber (h0->processor(), vnk::params::amount.id, 0.0f);
        const auto dry = h0->runMono (in, 333);
        std::vector<float> shifted ((size_t) latency, 0.0f);
        shifted.insert (shifted.end(), in.begin(), in.end() - latency);
        EXPECT_LE (residualDb (dry, shifted, latency, (int) in.size() - latency), -90.0);
    }
}

// Tuned live: the held part of every note lies on its scale note, for steady notes, vibrato, scoops,
// a fast run, a low voice (70-100 Hz) and a high one (600-800 Hz), with no octave error.
TEST (LiveMode, PhrasesLandOnTheirNotes)
{
    struct Case
    {
        const char* kind;
        double rate, base;
    };
    const Case cases[] = {
        { "steady", 48000.0, 5700.0 },   { "vibrato", 48000.0, 5700.0 }, { "scoops", 48000.0, 6000.0 },
        { "run", 48000.0, 6000.0 },      { "steady", 48000.0, 3800.0 },  { "scoops", 44100.0, 3900.0 },
        { "steady", 96000.0, 7400.0 },   { "run", 48000.0, 7400.0 },     { "steady", 44100.0, 7400.0 },
        { "vibrato", 192000.0, 6000.0 }, { "steady", 192000.0, 3800.0 },
    };
    std::string table =
        "| phrase | rate | C at | frames | median ct | p95 ct | octave errors |\n|---|---|---|---|---|---|---|\n";
    for (const auto& c : cases)
    {
        const std::string name = std::string (c.kind) + " " + std::to_string ((int) c.rate) + " "
                                 + std::to_string ((int) c.base);
        SCOPED_TRACE (name);
        auto h = liveHost (c.rate);
        setParam (h->processor(), vnk::params::key, (float) ((int) (c.base / 100.0) % 12)); // major on the base
        const auto p = phrase (c.kind, c.rate, c.base);
        const auto out = h->runMono (padded (p.voice.samples, *h), 256);
        const auto f = measureNotes (p, out, h->latency(), c.rate);
        char line[200];
        std::snprintf (line, sizeof (line), "| %s | %d | %d | %d | %.2f | %.2f | %d |\n", c.kind, (int) c.rate,
                       (int) c.base, f.frames, f.median, f.p95, f.octaveErrors);
        table += line;
        // A vibrato note is read by the middle of its swing, which the live centre (the median of the
        // last 180 ms) follows less closely than a steady pitch.
        EXPECT_GT (f.frames, f.vibrato ? 4 : 20);
        EXPECT_LE (f.median, f.vibrato ? 4.0 : 1.5);
        EXPECT_LE (f.p95, 10.0);
        EXPECT_EQ (f.octaveErrors, 0);
    }
    std::printf ("%s", table.c_str());
    std::ofstream (outputDir() + "/live-tuning.md") << table;
}

namespace
{
// One pass of the host over the phrase from timeline position 0, in blocks of 256 with `midi` (events by
// timeline sample) handed to the blocks they fall in.
std::vector<float> play (Host& h, const Phrase& p, const std::vector<std::pair<int64_t, juce::MidiMessage>>& midi = {})
{
    auto in = padded (p.voice.samples, h);
    std::vector<float> out (in.size());
    h.playHead().timeInSamples = 0;
    for (size_t pos = 0; pos < in.size();)
    {
        const int n = (int) std::min<size_t> (256, in.size() - pos);
        juce::AudioBuffer<float> block (2, n);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, in.data() + pos, n);
        juce::MidiBuffer events;
        for (const auto& [at, message] : midi)
            if (at >= (int64_t) pos && at < (int64_t) pos + n)
                events.addEvent (message, (int) (at - (int64_t) pos));
        h.playHead().isPlaying = true;
        olvanto::host::playBlock (h.processor(), h.playHead(), block, events);
        std::copy_n (block.getReadPointer (0), n, out.begin() + (std::ptrdiff_t) pos);
        pos += (size_t) n;
    }
    return out;
}

// The phrase with note i's target replaced.
Phrase retarget (Phrase p, size_t i, double target)
{
    p.notes[i].target = target;
    return p;
}

// The phrase's notes i...j only.
Phrase only (Phrase p, size_t i, size_t j)
{
    p.notes = std::vector<Note> (p.notes.begin() + (std::ptrdiff_t) i, p.notes.begin() + (std::ptrdiff_t) j + 1);
    return p;
}
} // namespace

// A MIDI key held while the singer holds a note takes the note to it at once, even outside the scale,
// and the note goes back to the scale when the key is let go.
TEST (LiveMode, HeldKeysMoveTheNoteAsItSounds)
{
    const double rate = 48000.0;
    auto h = liveHost (rate);
    PhraseMaker m (rate, 5);
    m.silence (0.2).note (0.5, 6030.0, 6000.0).note (0.5, 6030.0, 6100.0).note (0.5, 6030.0, 6000.0).silence (0.2);
    const auto p = m.build();
    const auto keyDown = p.notes[1].begin, keyUp = p.notes[2].begin;
    const auto out = play (
        *h, p, { { keyDown, juce::MidiMessage::noteOn (1, 61, 0.8f) }, { keyUp, juce::MidiMessage::noteOff (1, 61) } });
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto f = measureNotes (only (p, i, i), out, h->latency(), rate);
        EXPECT_LE (f.median, 1.5);
        EXPECT_LE (f.p95, 10.0);
    }
}

// Notes sung live are captured into the map as in Studio; an edited note (moved a semitone up, made
// manual) is heard at its new target the next time the host plays its passage, the others as before.
TEST (LiveMode, EditedNotesOfTheMapSoundWhenTheirPassagePlays)
{
    const double rate = 48000.0;
    auto h = liveHost (rate);
    const auto p = phrase ("steady", rate, 6000.0);
    play (*h, p);
    auto& proc = h->processor();
    const auto notes = proc.noteMap().notes();
    ASSERT_EQ (notes.size(), p.notes.size());
    proc.noteMap().editNote (notes[1].id, [] (vnk::TuneNote& n) {
        n.state = vnk::TuneNote::manual;
        n.manualTarget = 6500.0f; // E up to F
    });

    const auto out = play (*h, p);
    const auto edited = measureNotes (only (retarget (p, 1, 6500.0), 1, 1), out, h->latency(), rate);
    EXPECT_LE (edited.median, 1.5);
    EXPECT_LE (edited.p95, 10.0);
    for (const size_t i : { 0, 2, 3 })
    {
        SCOPED_TRACE (i);
        const auto f = measureNotes (only (p, i, i), out, h->latency(), rate);
        EXPECT_LE (f.median, 1.5);
        EXPECT_LE (f.p95, 10.0);
    }
}

// The mode switched back and forth while the host plays, whatever the blocks: no burst beyond the
// signal's own peak, no click (no step between samples larger than the signal has), the latency the
// host is told following each switch, and nothing broken afterwards.
TEST (LiveMode, SwitchingWhilePlayingStaysWithinTheSignal)
{
    for (const double rate : { 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto p = phrase ("vibrato", rate, 5700.0);
        auto in = p.voice.samples;
        for (int r = 0; r < 3; ++r)
            in.insert (in.end(), p.voice.samples.begin(), p.voice.samples.end());
        Host h (rate, 4096);
        float peak = 0.0f, step = 0.0f;
        for (size_t i = 1; i < in.size(); ++i)
        {
            peak = std::max (peak, std::abs (in[i]));
            step = std::max (step, std::abs (in[i] - in[i - 1]));
        }

        std::vector<float> out;
        const auto part = (size_t) (0.23 * rate);
        const int blocks[] = { 1, 4096, 333, 64 };
        for (size_t pos = 0, k = 0; pos < in.size(); pos += part, ++k)
        {
            setParam (h.processor(), vnk::params::mode, (float) (k % 2));
            const std::vector<float> piece (in.begin() + (std::ptrdiff_t) pos,
                                            in.begin() + (std::ptrdiff_t) std::min (in.size(), pos + part));
            const auto o = h.run ({ piece }, { blocks[k % 4] })[0];
            out.insert (out.end(), o.begin(), o.end());
            EXPECT_EQ (h.latency(), k % 2 == 1 ? vnk::Tuner::liveLatencyFor (rate) : vnk::Tuner::latencyFor (rate));
        }
        ASSERT_TRUE (allFinite (out));
        float outPeak = 0.0f, outStep = 0.0f;
        for (size_t i = 1; i < out.size(); ++i)
        {
            outPeak = std::max (outPeak, std::abs (out[i]));
            outStep = std::max (outStep, std::abs (out[i] - out[i - 1]));
        }
        EXPECT_LE (outPeak, 1.05f * peak);
        EXPECT_LE (outStep, 1.5f * step);
    }
}

// Live at 96 and 192 kHz comes out the same whatever the host's blocks, from 1 to 4096 samples.
TEST (LiveMode, AnyBlockSizeGivesTheSameOutput)
{
    for (const double rate : { 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto p = phrase ("run", rate, 6000.0);
        std::vector<std::vector<float>> outs;
        for (const auto& blocks :
             { std::vector<int> { 4096 }, std::vector<int> { 1 }, std::vector<int> { 7, 1000, 333, 4096 } })
        {
            auto h = liveHost (rate, 4096);
            outs.push_back (h->run ({ padded (p.voice.samples, *h) }, blocks)[0]);
        }
        EXPECT_TRUE (outs[0] == outs[1]);
        EXPECT_TRUE (outs[0] == outs[2]);
        EXPECT_GT (rmsDb (outs[0]), -40.0);
    }
}

// In Live the meter and the map view's live history follow the voice as it is heard, not 0.7 s later:
// the newest frame shows the pitch sung, the pitch it comes out at and the target.
TEST (LiveMode, TheLiveHistoryShowsTheVoiceAsItSounds)
{
    const double rate = 48000.0;
    auto h = liveHost (rate);
    PhraseMaker m (rate, 6);
    m.silence (0.2).note (0.8, 6030.0, 6000.0);
    h->runMono (m.build().voice.samples, 256);
    vnk::NoteMap::Live live;
    h->processor().noteMap().liveHistory (live);
    const auto last = vnk::Tuner::liveSize - 1;
    EXPECT_NEAR (live.sung[last], 6030.0f, 5.0f);
    EXPECT_NEAR (live.tuned[last], 6000.0f, 3.0f);
    EXPECT_EQ (live.target[last], 6000.0f);
    EXPECT_NEAR (h->processor().engine().correctionNow(), -30.0f, 5.0f);
}

// The controls act on a note while it sounds: a note held at C + 30 ct in C major comes out on C, then,
// from the moment a control changes, where the new setting puts it.
TEST (LiveMode, ControlsMoveTheNoteWhileItSounds)
{
    struct Case
    {
        const char* name;
        const char* id;
        float value;
        double target; // where the note goes after the change
    };
    const Case cases[] = {
        { "Key D (major: C# in, C out)", vnk::params::key.id, 2.0f, 6100.0 },
        { "reference 446 Hz", vnk::params::reference.id, 446.0f, 6000.0 + 1200.0 * std::log2 (446.0 / 440.0) },
        { "Amount 50 %", vnk::params::amount.id, 50.0f, 6015.0 },
        { "Max Shift 20 ct", vnk::params::maxShift.id, 20.0f, 6010.0 },
        { "Bypass", vnk::params::bypass.id, 1.0f, 6030.0 },
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto h = liveHost (rate);
        PhraseMaker m (rate, 7);
        m.silence (0.2).note (0.6, 6030.0, 6000.0).note (0.6, 6030.0, c.target).silence (0.2);
        const auto p = m.build();
        const auto& in = p.voice.samples;
        const auto cut = (size_t) p.notes[1].begin;
        auto out = h->runMono (std::vector<float> (in.begin(), in.begin() + (std::ptrdiff_t) cut), 256);
        setNumber (h->processor(), c.id, c.value);
        const auto rest = h->runMono (padded (std::vector<float> (in.begin() + (std::ptrdiff_t) cut, in.end()), *h),
                                      256);
        out.insert (out.end(), rest.begin(), rest.end());
        for (size_t i = 0; i < 2; ++i)
        {
            SCOPED_TRACE (i);
            const auto f = measureNotes (only (p, i, i), out, h->latency(), rate);
            EXPECT_LE (f.median, 1.5);
            EXPECT_LE (f.p95, 10.0);
        }
    }
}
