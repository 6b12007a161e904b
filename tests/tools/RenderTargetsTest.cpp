// olvanto-render tunes the demo phrase to a scale file's pitches and to the keys of a MIDI file, and
// finds its key; the output pitch of every note is measured from the audio.
#include "Phrase.h"
#include "RenderTool.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

namespace
{
constexpr double rate = 48000.0;

struct Outcome
{
    int code = -1;
    std::string out, err;
};

Outcome render (const juce::StringArray& args)
{
    std::ostringstream out, err;
    Outcome o;
    o.code = olvanto::render::run (args, out, err, false);
    o.out = out.str();
    o.err = err.str();
    return o;
}

class RenderTargets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::createTempFile ("render-targets");
        ASSERT_TRUE (dir.createDirectory());
        phrase = olvanto::phrase::synthesise (rate);
        input = dir.getChildFile ("phrase.wav");
        auto stream = std::make_unique<juce::FileOutputStream> (input);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        const float* channels[] = { phrase.samples.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) phrase.samples.size()));
    }
    void TearDown() override { dir.deleteRecursively(); }

    std::vector<float> readOutput (const juce::File& f) const
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> b (1, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, false);
        return { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() };
    }

    // Every note of the phrase long enough to measure against the target `expected` gives for the pitch
    // it is sung at; returns how many missed it by more than 6 cents (the singer's vibrato and drift are kept,
    // and the pitches of just intonation lie up to 18 cents from those of equal temperament).
    int missed (const std::vector<float>& out, const std::function<double (const olvanto::phrase::SungNote&)>& expected,
                const char* what, const std::function<double (double)>& snap = {}) const
    {
        int good = 0, measured = 0;
        for (const auto& n : phrase.notes)
        {
            if (n.seconds < 0.35)
                continue;
            const double aim = expected (n);
            // The median over the note past its attack: the singer's vibrato and drift are kept, so
            // single points swing around the target.
            std::vector<double> points;
            for (double at = 0.3; at <= 0.9; at += 0.02)
            {
                const auto centre = (int64_t) std::lround ((n.start + at * n.seconds) * rate);
                const double c = olvanto::test::measureCents (out, centre, aim, rate);
                if (! std::isnan (c))
                    points.push_back (c);
            }
            if (points.size() < 10)
                continue;
            std::sort (points.begin(), points.end());
            const double got = points[points.size() / 2];
            // Where a sung pitch lies near the middle between two targets the engine may choose either
            // (its detune estimate moves the choice): then the target is the one nearest the output.
            const double target = snap ? snap (got) : expected (n);
            std::printf ("| %s | written %.0f | target %.1f | measured %.1f |\n", what, n.written, target, got);
            ++measured;
            good += std::abs (got - target) <= 6.0 ? 1 : 0;
        }
        EXPECT_GE (measured, 12);
        return measured - good;
    }

    juce::File dir, input;
    olvanto::phrase::Phrase phrase;
};

// Just intonation on A: the natural minor's ratios from A4 = 440 Hz, by a mapping that gives the white
// keys from A up the scale's degrees.
const char* const justMinor = "! just-minor.scl\nJust A minor\n7\n9/8\n6/5\n4/3\n3/2\n8/5\n9/5\n2/1\n";
const char* const whiteFromA = "! white-from-a.kbm\n12\n0\n127\n69\n69\n440.0\n7\n0\nx\n1\n2\nx\n3\nx\n4\n5\nx\n6\nx\n";

// The pitch of the scale nearest to a sung pitch.
double justTarget (double sung)
{
    static const double ratios[8] = { 1.0, 9.0 / 8.0, 6.0 / 5.0, 4.0 / 3.0, 3.0 / 2.0, 8.0 / 5.0, 9.0 / 5.0, 2.0 };
    const double octave = std::floor ((sung - 6900.0) / 1200.0);
    double best = 0.0;
    for (double o : { octave - 1.0, octave, octave + 1.0 })
        for (double r : ratios)
        {
            const double c = 6900.0 + 1200.0 * o + 1200.0 * std::log2 (r);
            if (std::abs (c - sung) < std::abs (best - sung))
                best = c;
        }
    return best;
}

} // namespace

TEST_F (RenderTargets, TheDemoPhraseLandsOnTheScaleFilesPitches)
{
    const auto scl = dir.getChildFile ("just-minor.scl"), kbm = dir.getChildFile ("white-from-a.kbm");
    scl.replaceWithText (justMinor);
    kbm.replaceWithText (whiteFromA);
    const auto out = dir.getChildFile ("just.wav");
    const auto r = render ({ input.getFullPathName(), out.getFullPathName(), "--scale-file", scl.getFullPathName(),
                             "--kbm", kbm.getFullPathName(), "--passes", "2", "--quiet" });
    ASSERT_EQ (r.code, 0) << r.err;
    const auto audio = readOutput (out);
    EXPECT_LE (missed (
                   audio, [] (const auto& n) { return justTarget (n.written + n.detune); }, "just A minor", justTarget),
               1);

    // A malformed file stops the run with the reason and writes nothing.
    scl.replaceWithText ("bad\n3\n100.0\n");
    const auto bad = render ({ input.getFullPathName(), dir.getChildFile ("bad.wav").getFullPathName(), "--scale-file",
                               scl.getFullPathName() });
    EXPECT_EQ (bad.code, 2);
    EXPECT_NE (bad.err.find ("1 of its 3 notes"), std::string::npos) << bad.err;
    EXPECT_FALSE (dir.getChildFile ("bad.wav").exists());
}

TEST_F (RenderTargets, TheDemoPhraseFollowsTheKeysOfAMidiFile)
{
    // Each note's key a semitone above what the singer aims at, held over the note: the keys win over
    // the A minor scale, even where they lie outside it.
    juce::MidiMessageSequence track;
    for (const auto& n : phrase.notes)
    {
        const int key = (int) std::lround (n.written / 100.0) + 1;
        track.addEvent (juce::MidiMessage::noteOn (1, key, 0.8f), n.start * 2.0 * 960.0);
        track.addEvent (juce::MidiMessage::noteOff (1, key), (n.start + n.seconds) * 2.0 * 960.0);
    }
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    track.sort();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    const auto mid = dir.getChildFile ("keys.mid");
    {
        juce::FileOutputStream s (mid);
        ASSERT_TRUE (midi.writeTo (s));
    }

    const auto out = dir.getChildFile ("keys.wav");
    const auto r = render ({ input.getFullPathName(), out.getFullPathName(), "--key", "A", "--scale", "minor",
                             "--max-shift", "200", "--midi-targets", mid.getFullPathName(), "--quiet" });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_LE (missed (
                   readOutput (out), [] (const auto& n) { return n.written + 100.0; }, "a semitone up by MIDI"),
               1);
}

TEST_F (RenderTargets, DetectKeyFindsTheDemoPhrasesKeyAndTunesWithIt)
{
    const auto out = dir.getChildFile ("found.wav"), csv = dir.getChildFile ("found.csv");
    const auto r = render ({ input.getFullPathName(), out.getFullPathName(), "--key", "F#", "--detect-key",
                             "--reference", "441", "--notes", csv.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.err;
    std::printf ("%s", r.out.c_str());
    EXPECT_NE (r.out.find ("Key: A minor"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("set"), std::string::npos) << r.out;
    // The targets in the CSV sit on A minor at A4 = 441 Hz, and are named so.
    const double shift = 1200.0 * std::log2 (441.0 / 440.0);
    juce::StringArray lines;
    lines.addLines (csv.loadFileAsString());
    int targets = 0;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto cells = juce::StringArray::fromTokens (lines[i], ",", "");
        if (cells.size() < 7 || cells[4].isEmpty())
            continue;
        const double t = cells[4].getDoubleValue();
        const double semis = (t - shift) / 100.0;
        EXPECT_NEAR (semis, std::round (semis), 0.001) << lines[i];
        const int pc = ((int) std::lround (semis) % 12 + 12) % 12;
        EXPECT_TRUE (pc == 9 || pc == 11 || pc == 0 || pc == 2 || pc == 4 || pc == 5 || pc == 7) << lines[i];
        ++targets;
    }
    EXPECT_GE (targets, 8);

    // The options refuse what they cannot use.
    for (const auto& args : { juce::StringArray { "a.wav", "b.wav", "--reference", "400" },
                              juce::StringArray { "a.wav", "b.wav", "--allowed", "C,H" },
                              juce::StringArray { "a.wav", "b.wav", "--kbm", "x.kbm" } })
        EXPECT_EQ (render (args).code, 2) << args.joinIntoString (" ");
}
