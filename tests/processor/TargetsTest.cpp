// Targets beyond the three scales, through the real processor driven as a host drives it: the reference
// pitch, Custom's notes, scale files, MIDI keys held while singing and the key found from the notes.
// Output pitch is measured with the tests' own estimator (support/Signals.h).
#include "processor/TuneProcessor.h"
#include "support/HostFixture.h"
#include "support/Signals.h"
#include "support/Voice.h"

#include "Phrase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

using namespace olvanto::test;

namespace
{
// The voice, the host and the pitch estimator share one rate, so a sample position from sing() is
// also a timeline position in play() and an index in its output.
constexpr double rate = 48000.0;
constexpr double noteSeconds = 0.6, gapSeconds = 0.2;

// The ASSERT returns from this helper only, so after an unknown id the test is marked failed but
// its later lines still run.
void set (TuneProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.parameterTree().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    // Callers pass plain values such as 432 Hz or scale 3; the host-facing setter takes 0 to 1,
    // hence the conversion.
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Steady notes at the given pitches, each after a short silence; the samples where each is centred.
struct Sung
{
    std::vector<float> samples;
    std::vector<int64_t> starts, ends;
};

// Notes without an entry in `seconds` last noteSeconds. The first default note spans samples 9600
// to 38400, and the second starts at 48000.
Sung sing (const std::vector<double>& cents, double tail, const std::vector<double>& seconds = {})
{
    VoiceMaker m (rate, 3);
    m.vowel (Vowel::a).level (-20.0);
    Sung s;
    double t = 0.0;
    for (size_t i = 0; i < cents.size(); ++i)
    {
        const double length = i < seconds.size() ? seconds[i] : noteSeconds;
        m.silence (gapSeconds).note (length, cents[i]);
        t += gapSeconds;
        // Rounding the running time, not each length, keeps rounding errors from adding up over a
        // long phrase. `t` has to advance by the same gap and length that the voice is given.
        s.starts.push_back (std::lround (t * rate));
        t += length;
        s.ends.push_back (std::lround (t * rate));
    }
    m.silence (tail);
    s.samples = m.build().samples;
    return s;
}

// One pass from timeline position 0 in blocks of `block` samples; `midi` events at their samples.
std::vector<float> play (Host& h, const std::vector<float>& in, int block,
                         const std::vector<std::pair<int64_t, juce::MidiMessage>>& midi = {})
{
    auto& p = h.processor();
    // Starting at 0 on each call lets a second play() on the same host sing over the same stretch
    // of timeline.
    h.playHead().timeInSamples = 0;
    h.playHead().isPlaying = true;
    std::vector<float> out (in.size());
    juce::MidiBuffer buffer;
    size_t next = 0;
    for (size_t pos = 0; pos < in.size();)
    {
        // The last block is shorter when the input is no multiple of `block`.
        const int n = (int) std::min<size_t> ((size_t) block, in.size() - pos);
        juce::AudioBuffer<float> b (2, n);
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, in.data() + pos, n);
        buffer.clear();
        // `next` only moves forward, so `midi` must be sorted by sample; an event at or past the
        // end of the input is not delivered. Offsets count from the block's start: with blocks of
        // 441, an event at 45600 falls in the block from 45423, at offset 177.
        for (; next < midi.size() && midi[next].first < (int64_t) (pos + (size_t) n); ++next)
            buffer.addEvent (midi[next].second, (int) (midi[next].first - (int64_t) pos));
        olvanto::host::playBlock (p, h.playHead(), b, buffer, true);
        // Both channels get the same input, and only the left one is kept for measuring.
        std::copy (b.getReadPointer (0), b.getReadPointer (0) + n, out.begin() + (long) pos);
        pos += (size_t) n;
    }
    return out;
}

// The output pitch of each sung note one latency later: the mean over the middle of the note.
std::vector<double> measured (Host& h, const Sung& s, const std::vector<float>& out,
                              const std::vector<double>& expected)
{
    // `expected` needs one entry for each sung note, as it is indexed alongside them.
    std::vector<double> r;
    for (size_t i = 0; i < s.starts.size(); ++i)
    {
        double sum = 0.0;
        int n = 0;
        // Nine points from 40% to 80% of the note, clear of its onset and its end. The limit of
        // 0.81 keeps rounding in the repeated addition from dropping the last point.
        for (double at = 0.4; at <= 0.81; at += 0.05)
        {
            // The output lags the input by the latency, so callers pad the input by that much to
            // keep the last note within the output.
            const auto centre = s.starts[i] + (int64_t) (at * (double) (s.ends[i] - s.starts[i])) + h.latency();
            const double c = measureCents (out, centre, expected[i], rate);
            if (! std::isnan (c))
            {
                sum += c;
                ++n;
            }
        }
        // At least five of the nine points must give a pitch. Otherwise the result is NaN, which
        // fails EXPECT_NEAR, so a silent or unpitched note can't pass.
        r.push_back (n >= 5 ? sum / n : std::nan (""));
    }
    return r;
}

// Cents from 440 Hz: 415 Hz gives about -101.3 and 452.5 Hz about +48.5.
double shiftOf (double hz)
{
    return 1200.0 * std::log2 (hz / 440.0);
}
} // namespace

//==============================================================================
TEST (Targets, TheReferencePitchMovesEveryTarget)
{
    std::printf ("| A4 (Hz) | shift (ct) | note | sung | expected | measured |\n|---|---|---|---|---|---|\n");
    for (double hz : { 415.0, 432.0, 440.0, 452.5, 466.0 })
    {
        Host h (rate, 512);
        auto& p = h.processor();
        set (p, vnk::params::reference.id, (float) hz);
        EXPECT_NEAR (p.targets().referenceCents(), shiftOf (hz), 0.05);

        const double shift = shiftOf (hz);
        // C, E, G and B, each sung less than 50 cents off, so the intended target is the nearest.
        // At 452.5 Hz the first note is sung at about 6078.5 and must land on 6048.5; targets left
        // at 440 Hz would pull it to 6000.
        const std::vector<double> targets { 6000.0, 6400.0, 6700.0, 7100.0 }, off { 30.0, -35.0, 25.0, -20.0 };
        std::vector<double> sungAt, expected;
        for (size_t i = 0; i < targets.size(); ++i)
        {
            sungAt.push_back (targets[i] + shift + off[i]);
            expected.push_back (targets[i] + shift);
        }
        const auto s = sing (sungAt, 0.5);
        auto in = s.samples;
        in.resize (in.size() + (size_t) h.latency(), 0.0f);
        const auto out = play (h, in, 512);
        const auto got = measured (h, s, out, expected);
        // The range moves with the reference so that it still runs from half a semitone below the
        // C to half a semitone above the B. Lanes are floats, so they are matched within 0.05
        // cents.
        const auto lanes = p.targets().targetsBetween (5950.0f + (float) shift, 7150.0f + (float) shift);
        for (size_t i = 0; i < got.size(); ++i)
        {
            std::printf ("| %.1f | %.2f | %zu | %.1f | %.1f | %.1f |\n", hz, shift, i, sungAt[i], expected[i], got[i]);
            EXPECT_NEAR (got[i], expected[i], 3.0) << hz << " Hz, note " << i;
            EXPECT_NE (
                std::find_if (lanes.begin(), lanes.end(), [&] (float t) { return std::abs (t - expected[i]) < 0.05; }),
                lanes.end());
        }
    }
}

// The same singing is played twice over the same timeline, with the reference changed in between.
TEST (Targets, ChangingTheReferenceRedecidesCapturedNotes)
{
    Host h (rate, 512);
    auto& p = h.processor();
    const auto s = sing ({ 6030.0, 6420.0 }, 0.5);
    auto in = s.samples;
    in.resize (in.size() + (size_t) h.latency(), 0.0f);
    play (h, in, 512);
    ASSERT_EQ (p.noteMap().notes().size(), 2u);
    EXPECT_FLOAT_EQ (p.noteMap().notes()[0].autoTarget, 6000.0f);

    set (p, vnk::params::reference.id, 446.0f);
    play (h, in, 512);
    const auto notes = p.noteMap().notes();
    // Still two notes: the second pass must not add copies of those already captured. Their
    // targets move up by about 23.5 cents, the distance from 440 to 446 Hz.
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_NEAR (notes[0].autoTarget, 6000.0 + shiftOf (446.0), 0.01);
    EXPECT_NEAR (notes[1].autoTarget, 6400.0 + shiftOf (446.0), 0.01);
}

TEST (Targets, CustomAllowsExactlyItsNotes)
{
    struct Case
    {
        const char* name;
        std::vector<int> notes;
        double sung, target; // target 0: none
    };
    // The target is the nearest allowed note, however far: with C, E and G, 6210 is 190 cents
    // below E and 210 above C, so it goes to 6400. With every note allowed, 6140 goes to 6100, 40
    // cents away, and not to 6200, 60 away.
    const Case cases[] = {
        { "C E G", { 0, 4, 7 }, 6210.0, 6400.0 },
        { "C D#", { 0, 3 }, 6210.0, 6300.0 },
        { "every note", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 6140.0, 6100.0 },
        { "F# alone", { 6 }, 6550.0, 6600.0 },
        { "none", {}, 6210.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        Host h (rate, 512);
        auto& p = h.processor();
        // Scale 3 is Custom, the one that reads the twelve note switches.
        set (p, vnk::params::scale.id, 3.0f);
        std::array<bool, 12> mask {};
        for (int n : c.notes)
            mask[(size_t) n] = true;
        // All twelve are written, the off ones too, so the case doesn't depend on their defaults.
        for (int j = 0; j < 12; ++j)
            set (p, vnk::params::notes[(size_t) j].id, mask[(size_t) j] ? 1.0f : 0.0f);
        EXPECT_EQ (p.targets().allowedNotes(), mask) << c.name;

        const auto s = sing ({ c.sung }, 0.5);
        auto in = s.samples;
        in.resize (in.size() + (size_t) h.latency(), 0.0f);
        play (h, in, 256);
        const auto notes = p.noteMap().notes();
        // Even with no note allowed the sung note is captured; it just has no target.
        ASSERT_EQ (notes.size(), 1u) << c.name;
        EXPECT_FLOAT_EQ (notes[0].autoTarget, (float) c.target) << c.name;
    }

    // The other scales report their own notes, whatever Custom holds.
    TuneProcessor p;
    set (p, vnk::params::key.id, 9.0f);
    set (p, vnk::params::scale.id, 1.0f);
    // A minor has the notes of C major. The array counts from C, not from the key, so its first
    // entry is C although the key is A.
    EXPECT_EQ (p.targets().allowedNotes(), (std::array<bool, 12> { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 }));
}

TEST (Targets, HeldMidiKeysOverrideTheScaleAndReleaseBackToIt)
{
    // Three notes sung between F# and G: in C major they go to G, but F# is held through the second.
    const auto s = sing ({ 6660.0, 6660.0, 6660.0 }, 0.5);
    // The key goes down 50 ms before the second note and up 50 ms after it. Both moments lie in
    // the 200 ms silences, so each note is sung wholly with or wholly without the key.
    const int64_t on = s.starts[1] - 2400, off = s.ends[1] + 2400;
    // With blocks of 4096 the key press at 45600 and the note's start at 48000 fall in the same
    // block, from 45056 to 49151; with 32 they are many blocks apart.
    for (int block : { 32, 441, 4096 })
    {
        Host h (rate, block);
        auto in = s.samples;
        in.resize (in.size() + (size_t) h.latency(), 0.0f);
        const auto out = play (
            h, in, block,
            { { on, juce::MidiMessage::noteOn (1, 66, 0.8f) }, { off, juce::MidiMessage::noteOff (1, 66) } });
        // 6660 is nearer to G than to F#, so the middle note reaches 6600 only if the held key
        // wins over the nearest pitch.
        const auto got = measured (h, s, out, { 6700.0, 6600.0, 6700.0 });
        std::printf ("| block %d | %.1f | %.1f | %.1f |\n", block, got[0], got[1], got[2]);
        EXPECT_NEAR (got[0], 6700.0, 3.0) << block;
        EXPECT_NEAR (got[1], 6600.0, 3.0) << block;
        EXPECT_NEAR (got[2], 6700.0, 3.0) << block;
    }

    // A held key outside the scale wins even with Keep Outside on; all-notes-off releases it.
    Host h (rate, 512);
    // With this on, a note outside the scale is left without a target, so the two notes, sung
    // alike, differ only by the held key.
    set (h.processor(), vnk::params::keepOutside.id, 1.0f);
    const auto t = sing ({ 6130.0, 6130.0 }, 0.5);
    auto in = t.samples;
    in.resize (in.size() + (size_t) h.latency(), 0.0f);
    play (h, in, 512,
          { { 0, juce::MidiMessage::noteOn (1, 61, 0.8f) }, { t.ends[0] + 2400, juce::MidiMessage::allNotesOff (1) } });
    const auto notes = h.processor().noteMap().notes();
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_FLOAT_EQ (notes[0].autoTarget, 6100.0f);
    EXPECT_FLOAT_EQ (notes[1].autoTarget, 0.0f); // outside C major and kept as sung
}

TEST (Targets, ScaleFilesTuneToTheirPitchesAndBadOnesChangeNothing)
{
    // Scala's format: a description, the number of pitches, then one pitch a line. The starting
    // pitch is implied and the last line is the octave. The decimal point marks a value as cents;
    // without it the format reads a ratio.
    std::string tet19 = "19-tone equal\n19\n";
    for (int i = 1; i <= 19; ++i)
        tet19 += juce::String (1200.0 * i / 19.0, 4).toStdString() + "\n";
    const double step = 1200.0 / 19.0;

    Host h (rate, 512);
    auto& p = h.processor();
    set (p, vnk::params::key.id, 2.0f); // degree 0 on D
    // An empty string means the file was accepted; otherwise the returned text is the error.
    ASSERT_EQ (p.loadScaleFile (tet19, {}, "19-tet.scl"), "");
    EXPECT_TRUE (p.targets().hasScaleFile());
    EXPECT_EQ (p.targets().scaleFileName(), "19-tet.scl");
    const auto lanes = p.targets().targetsBetween (6190.0f, 6330.0f);
    // The lanes are 6200, 6263.2 and 6326.3; their neighbours at 6136.8 and 6389.5 lie outside the
    // range.
    ASSERT_EQ (lanes.size(), 3u);
    EXPECT_NEAR (lanes[0], 6200.0, 0.01);
    EXPECT_NEAR (lanes[1], 6200.0 + step, 0.01);

    // About 6389.5, 6515.8 and 6073.7. Each is more than 10 cents from any semitone, so the 3 cent
    // tolerance tells the file's pitches from the ordinary ones. The singing is at most 22 cents
    // off, under half a step (31.6).
    const std::vector<double> expected { 6200.0 + 3 * step, 6200.0 + 5 * step, 6200.0 - 2 * step };
    const auto s = sing ({ expected[0] + 20.0, expected[1] - 22.0, expected[2] + 15.0 }, 0.5);
    auto in = s.samples;
    in.resize (in.size() + (size_t) h.latency(), 0.0f);
    const auto got = measured (h, s, play (h, in, 512), expected);
    for (size_t i = 0; i < got.size(); ++i)
    {
        std::printf ("| 19-tone | note %zu | expected %.1f | measured %.1f |\n", i, expected[i], got[i]);
        EXPECT_NEAR (got[i], expected[i], 3.0) << i;
    }

    // Refused: a message, and the loaded file stays.
    for (const auto& [scl, kbm] : { std::pair<std::string, std::string> { "d\n0\n", "" },
                                    { "d\n2\n100.0\nxyz\n", "" },
                                    { tet19, "12\n0\n127\n60\n69\n440.0\n" } })
    {
        // The last pair reuses the scale accepted above, so there the refusal has to come from the
        // keyboard mapping, which stops after its reference frequency.
        const auto e = p.loadScaleFile (scl, kbm, "bad.scl");
        EXPECT_TRUE (e.startsWith ("The ")) << e;
        EXPECT_EQ (p.targets().scaleFileName(), "19-tet.scl");
        EXPECT_EQ (p.targets().targetsBetween (6190.0f, 6330.0f), lanes);
    }

    // The built-in scale returns: 6200 and 6400 stand where the file had 6200, 6263.2, 6326.3 and
    // 6389.5.
    p.clearScaleFile();
    EXPECT_FALSE (p.targets().hasScaleFile());
    EXPECT_EQ (p.targets().targetsBetween (6150.0f, 6450.0f), (std::vector<float> { 6200.0f, 6400.0f })); // C major
}

TEST (Targets, FindKeyFromTheNotesSung)
{
    // The demo's phrase, in A minor, and generated phrases in other keys and modes.
    struct Case
    {
        const char* name;
        int key, scale;
        // Semitones above the tonic; an empty list stands for the demo's phrase.
        std::vector<int> degrees;
    };
    const std::vector<int> majorTune { 0, 2, 4, 5, 7, 4, 0, 7, 9, 7, 5, 4, 2, 11, 0 };
    const std::vector<int> minorTune { 0, 3, 2, 3, 5, 7, 8, 7, 3, 5, 2, 10, 7, 3, 0 };
    const Case cases[] = { { "demo phrase", 9, 1, {} },
                           { "E major", 4, 0, majorTune },
                           { "Bb major", 10, 0, majorTune },
                           { "D minor", 2, 1, minorTune },
                           { "G minor", 7, 1, minorTune } };
    for (const auto& c : cases)
    {
        Host h (rate, 512);
        auto& p = h.processor();
        std::vector<float> in;
        if (c.degrees.empty())
        {
            in = olvanto::phrase::synthesise (rate).samples;
        }
        else
        {
            // Sung off by turns, the tonic held longest, as melodies end on it.
            std::vector<double> cents, seconds;
            for (size_t i = 0; i < c.degrees.size(); ++i)
            {
                // The first note of E major is 6000 + 400 + 18 = 6418. The errors stay well under
                // 50 cents, so the nearest semitone is still the intended note.
                cents.push_back (6000.0 + 100.0 * (c.key + c.degrees[i]) + (i % 2 == 0 ? 18.0 : -14.0));
                seconds.push_back (c.degrees[i] == 0 ? 0.9 : 0.4);
            }
            in = sing (cents, 0.3, seconds).samples;
        }
        in.resize (in.size() + (size_t) h.latency(), 0.0f);
        play (h, in, 512);
        const auto g = p.findKey();
        std::printf ("| %s | found %d/%d | confidence %.2f | %s |\n", c.name, g.key, g.scale, g.confidence,
                     g.message.toRawUTF8());
        EXPECT_TRUE (g.applied) << c.name;
        EXPECT_EQ (g.key, c.key) << c.name;
        EXPECT_EQ (g.scale, c.scale) << c.name;
        // findKey() must also write its result to the parameters, not just return it.
        EXPECT_EQ ((int) std::lround (p.parameterTree().getRawParameterValue (vnk::params::key.id)->load()), c.key)
            << c.name;
        EXPECT_EQ ((int) std::lround (p.parameterTree().getRawParameterValue (vnk::params::scale.id)->load()), c.scale)
            << c.name;

        // Doubtful notes count as any other: every note flagged, or none, finds the same.
        for (const uint8_t flag : { 0, 1 })
        {
            // The notes are changed in a copy, which takes effect only once replaceMap() puts it
            // back.
            auto m = p.noteMap().notes();
            for (auto& n : m)
                n.doubt = flag;
            p.noteMap().replaceMap (m);
            const auto again = p.findKey();
            EXPECT_EQ (again.key, g.key) << c.name;
            EXPECT_EQ (again.scale, g.scale) << c.name;
            // Compared exactly: the flag must not enter the calculation at all, not even as a
            // small weight.
            EXPECT_EQ (again.confidence, g.confidence) << c.name;
        }
    }

    // Nothing sung, or every note alike: nothing changes.
    Host h (rate, 512);
    auto& p = h.processor();
    // A key set beforehand shows that a refused search leaves the parameter alone.
    set (p, vnk::params::key.id, 5.0f);
    EXPECT_FALSE (p.findKey().applied);
    // Twelve semitones of equal length favour no key, so the search must decline even though there
    // are notes to judge.
    std::vector<double> chromatic;
    for (int j = 0; j < 12; ++j)
        chromatic.push_back (6000.0 + 100.0 * j);
    auto in = sing (chromatic, 0.3).samples;
    in.resize (in.size() + (size_t) h.latency(), 0.0f);
    play (h, in, 512);
    const auto g = p.findKey();
    EXPECT_FALSE (g.applied) << g.message;
    EXPECT_EQ ((int) std::lround (p.parameterTree().getRawParameterValue (vnk::params::key.id)->load()), 5);
}

TEST (Targets, ScaleFilesChangeWhileTheAudioThreadPlays)
{
    // The message thread loads and clears files while the audio thread decides notes: each block sees
    // a whole table, and after the last change the audio thread uses the last file.
    Host h (rate, 256);
    auto& p = h.processor();
    const auto s = sing ({ 6030.0, 6420.0, 6610.0 }, 0.2);
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, 256);
        size_t pos = 0;
        while (! done.load())
        {
            // Reading wraps round at the end of the phrase, so the thread has singing to work on
            // for as long as the loading takes.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    b.setSample (ch, i, s.samples[(pos + (size_t) i) % s.samples.size()]);
            h.playHead().isPlaying = true;
            olvanto::host::playBlock (p, h.playHead(), b, midi, false);
            pos += 256;
        }
    });
    // Declared outside the loop so that its last content, the 199-tone scale, can be loaded once
    // more afterwards.
    std::string scl;
    for (int n = 5; n < 200; ++n)
    {
        scl = std::to_string (n) + "-tone\n" + std::to_string (n) + "\n";
        for (int i = 1; i <= n; ++i)
            scl += std::to_string (1200.0 * i / n) + "\n";
        ASSERT_EQ (p.loadScaleFile (scl), "");
        // Clearing now and then makes the audio thread also meet the change from a file to none
        // and back.
        if (n % 7 == 0)
            p.clearScaleFile();
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    ASSERT_EQ (p.loadScaleFile (scl, {}, "last"), "");
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    done = true;
    // Once the thread has ended, this one may call playBlock and read the engine's settings
    // without racing it.
    audio.join();

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, 64);
    b.clear();
    // One more block makes the engine take up the last load even if the audio thread stopped
    // before seeing it.
    olvanto::host::playBlock (p, h.playHead(), b, midi, false);
    const auto& targets = p.engine().currentSettings().targets;
    ASSERT_TRUE (targets.hasFile());
    // Guards the two entries read next.
    ASSERT_GT (targets.fileCount, 2);
    // 199 steps to the octave are 6.030 cents each and 198 are 6.061, so the tolerance of 0.01
    // also rules out the table loaded just before.
    EXPECT_NEAR (targets.fileCents[1] - targets.fileCents[0], 1200.0 / 199.0, 0.01); // the last file's step
}
