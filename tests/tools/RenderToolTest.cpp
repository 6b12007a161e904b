// olvanto-render end to end: short generated sound files go through the tool's own entry point (and,
// for the exit codes, through the built program), and what comes out is read back.
#include "RenderTool.h"
#include "Exports.h"

#include "processor/TuneProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <unistd.h>

namespace
{
using olvanto::render::run;

constexpr double twoPi = 6.283185307179586476925286766559;

// Maps the short names of the test tables to a JUCE format object. Another spelling gives nullptr,
// which writeSound dereferences, so a new table row must use one of these four names exactly.
std::unique_ptr<juce::AudioFormat> formatNamed (const juce::String& name)
{
    if (name == "WAV")
        return std::make_unique<juce::WavAudioFormat>();
    if (name == "AIFF")
        return std::make_unique<juce::AiffAudioFormat>();
    if (name == "FLAC")
        return std::make_unique<juce::FlacAudioFormat>();
    if (name == "Ogg")
        return std::make_unique<juce::OggVorbisAudioFormat>();
    return nullptr;
}

using Channels = std::vector<std::vector<float>>;

// Writes the channels as one sound file, which is complete on return because the writer closes it
// when it goes out of scope. The frame count comes from channels[0], so there must be at least one
// channel and the others must be as long. A failed ASSERT leaves this function only; the calling
// test carries on.
void writeSound (const juce::File& file, const juce::String& format, double rate, int bits, const Channels& channels)
{
    // FileOutputStream opens an existing file at its end. Without the delete, a second write to
    // the same name, as in the loop over mono and stereo float files, would append to the first
    // file.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        formatNamed (format)->createWriterFor (stream.get(), rate, (unsigned int) channels.size(), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << format << " " << rate << " Hz " << bits << " bits";
    // A writer that was created owns the stream and deletes it. Releasing after the null check
    // means a refused rate or bit depth still leaves the unique_ptr to free it, and an accepted
    // one does not free it twice.
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size()));
}

// What readSound finds in a file, with one vector of samples per channel. The samples are floats
// whatever the file stores; bits and isFloat tell how the file stores them.
struct Sound
{
    juce::String format;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
    Channels channels;
};

// Reads a whole file into memory. A file JUCE cannot read gives a default Sound with rate 0 and no
// channels, so callers check the channel count or use at() before they touch samples.
Sound readSound (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    Sound s {
        reader->getFormatName(), reader->sampleRate, (int) reader->bitsPerSample, reader->usesFloatingPointData, {}
    };
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    // The two flags ask for the left and the right channel. With the second one false, the right
    // side of a stereo file would not be read.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        s.channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return s;
}

// Quiet noise with one loud sample.
std::vector<float> click (double rate, double seconds, int at)
{
    // The fixed seed gives the same noise on every run. It stays within 0.0005 of zero, 1600 times
    // below the 0.8 of the loud sample, so loudest() cannot mistake it for the click.
    juce::Random random (5);
    std::vector<float> v ((size_t) (rate * seconds));
    for (auto& x : v)
        x = 0.001f * (random.nextFloat() - 0.5f);
    // The position is not checked, so it must be below rate * seconds. The format test, for
    // example, puts the click at sample 2407 of the 6400 it makes at 8000 Hz.
    v[(size_t) at] = 0.8f;
    return v;
}

// Voice-like notes: harmonics with a vowel-ish tilt, each note held at a pitch in cents, silence between.
std::vector<float> sungNotes (double rate, const std::vector<double>& cents, double noteSeconds, double gapSeconds)
{
    std::vector<float> v;
    // Silence comes first and again after each note, so n notes take gapSeconds + n * (noteSeconds
    // + gapSeconds).
    v.resize ((size_t) (rate * gapSeconds), 0.0f);
    double phase = 0.0;
    for (double c : cents)
    {
        // Pitches are in cents with 100 to the semitone and A4 = 440 Hz at 6900. 5730 is 1170
        // cents below that: 440 * 2^(-0.975), about 223.9 Hz, or A3 plus 30 cents.
        const double f0 = 440.0 * std::pow (2.0, (c - 6900.0) / 1200.0);
        const int n = (int) (rate * noteSeconds), edge = (int) (0.02 * rate);
        for (int i = 0; i < n; ++i)
        {
            // The phase is summed sample by sample and carried on into the next note. The
            // harmonics are whole multiples of this one phase, so they stay locked together and
            // the wave repeats exactly at f0.
            phase += twoPi * f0 / rate;
            double y = 0.0;
            // The weights are 1 and 1/2 for the first two harmonics, then 1 / (1.6 k), down to
            // 1/12.8 for the eighth. They add up to about 2.26, so after the factor 0.2 the peak
            // stays under 0.46 and nothing clips in an integer file.
            for (int k = 1; k <= 8; ++k)
                y += std::sin (k * phase) / (k * (k < 3 ? 1.0 : 1.6));
            // Ramps of 20 ms at both ends keep the note from starting or stopping with a click. At
            // 22050 Hz the edge is 441 samples: the gain is 0 at the first sample, 1 from sample
            // 441, and 1/441 at the last one.
            const double env = std::min ({ 1.0, (double) i / edge, (double) (n - i) / edge });
            v.push_back ((float) (0.2 * env * y));
        }
        v.resize (v.size() + (size_t) (rate * gapSeconds), 0.0f);
    }
    return v;
}

// Three notes sung 30 cents sharp of A3, 20 flat of D4 and 40 sharp of E4, then 1.35 s of silence.
std::vector<float> sungPhrase (double rate)
{
    // With these lengths the notes lie at 0.25 to 0.75 s, 1.0 to 1.5 s and 1.75 to 2.25 s. Tests
    // that place edited notes after the singing depend on that last end.
    auto voice = sungNotes (rate, { 5730.0, 6180.0, 6440.0 }, 0.5, 0.25);
    voice.resize ((size_t) (3.6 * rate), 0.0f);
    return voice;
}

// Index of the sample with the greatest magnitude, so a negative peak counts too. The strict
// comparison keeps the first of equal peaks, and an empty vector gives 0.
size_t loudest (const std::vector<float>& v)
{
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::abs (v[i]) > std::abs (v[best]))
            best = i;
    return best;
}

struct Outcome
{
    int code = -1;
    std::string out, err;
};

// Runs the tool inside the test process, with string streams in place of the console. Output and
// errors stay apart, so a test can demand that one of them is empty.
Outcome render (const std::vector<juce::String>& args)
{
    std::ostringstream out, err;
    juce::StringArray a;
    for (const auto& s : args)
        a.add (s);
    const int code = run (a, out, err, false);
    return { code, out.str(), err.str() };
}

// Decodes a saved state by loading it into a fresh processor, the way a host would, and hands back
// its notes together with the sample rate their positions count in. The notes are returned by
// value because the processor ends with this function.
std::vector<vnk::TuneNote> mapOf (const juce::MemoryBlock& state, double& mapRate)
{
    TuneProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    mapRate = p.engine().mapRate();
    return p.noteMap().notes();
}

// The raw value is in the parameter's own units, such as 55 for an amount of 55 %, not in the
// host's range of 0 to 1. An unknown id gives a null pointer here, so the id must be one the
// processor declares.
float parameter (TuneProcessor& p, const char* id)
{
    return p.parameterTree().getRawParameterValue (id)->load();
}

// Start and end are sample positions at the rate later given to stateWith; the pitches and the
// fine offset are in cents. Fields not passed in keep TuneNote's own defaults.
vnk::TuneNote editedNote (int64_t start, int64_t end, vnk::TuneNote::State state, float manualTarget, float fine,
                          float sung)
{
    vnk::TuneNote n;
    n.start = start;
    n.end = end;
    n.state = state;
    n.manualTarget = manualTarget;
    n.fine = fine;
    n.sung = sung;
    return n;
}

// A state as the plug-in saves it, with these parameters and notes.
juce::MemoryBlock stateWith (const std::map<juce::String, float>& parameters, const std::vector<vnk::TuneNote>& notes,
                             double mapRate)
{
    TuneProcessor p;
    for (const auto& [id, value] : parameters)
    {
        auto* param = p.parameterTree().getParameter (id);
        // A host sets parameters on a scale of 0 to 1, while the tests give plain units such as 70
        // for the amount. Passing the plain number straight on would push it outside that scale.
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    // The notes' starts and ends are sample counts, so the rate must go in with them. The same
    // count would mean another time at another rate.
    p.noteMap().replaceMap (notes, mapRate);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Gives each test a folder of its own that is empty at the start and is removed with its contents
// at the end. Inputs and outputs live there, which lets snapshot() show everything a run did to
// it.
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ctest runs test cases side by side: the process id keeps their folders apart.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("olvanto-render-test-" + juce::String (::getpid()), "", false);
        // getNonexistentChildFile picks a free name but creates nothing, so the folder has to be
        // made before a test can write into it.
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

    // Every file and folder under the test's folder, hidden ones too, with its size and time.
    std::map<juce::String, juce::String> snapshot() const
    {
        std::map<juce::String, juce::String> files;
        // The search goes into subfolders, and without JUCE's flag for ignoring hidden files it
        // lists those as well. A temporary file left under a dotted name would therefore show up
        // as a difference.
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
            files[entry.getFile().getRelativePathFrom (dir)] = juce::String (entry.getFileSize()) + "@"
                                                               + juce::String (
                                                                   entry.getModificationTime().toMilliseconds());
        return files;
    }

    juce::File dir;
};

//==============================================================================
TEST_F (RenderTool, OutputLinesUpWithInputInTheInputsFormatRateAndChannels)
{
    struct Case
    {
        const char* format;
        double rate;
        int channels, bits, block, passes;
        const char* mode = "studio";
    };
    // The rows vary format, channel count, rate and bit depth, and include block sizes such as 100
    // and 333 that are no powers of two. The last two rows name the live mode; the others fall
    // back to studio.
    const Case cases[] = {
        { "WAV", 8000.0, 1, 16, 512, 1 },
        { "AIFF", 44100.0, 2, 24, 100, 1 },
        { "FLAC", 96000.0, 1, 24, 4096, 2 },
        { "WAV", 192000.0, 2, 32, 512, 1 },
        { "FLAC", 22050.0, 2, 16, 333, 1 },
        { "WAV", 44100.0, 2, 24, 256, 1, "live" },
        { "FLAC", 192000.0, 1, 24, 4096, 1, "live" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.format) + " " + juce::String (c.rate) + " Hz, " + juce::String (c.channels)
                      + " ch, " + juce::String (c.bits) + " bits, block " + juce::String (c.block) + ", passes "
                      + juce::String (c.passes) + ", " + c.mode);
        const juce::String ext = juce::String (".") + juce::String (c.format).toLowerCase();
        // The seven extra samples move the click off the round position. At 44100 Hz it lands on
        // 13237, which is sample 37 within a block of 100 and not on a block edge.
        const int at = (int) (0.3 * c.rate) + 7;
        Channels in ((size_t) c.channels, click (c.rate, 0.8, at));
        // The right channel gets another size and sign. If the two channels were swapped or mixed
        // together, the level check below would miss by far more than its 0.1.
        if (c.channels == 2)
            in[1][(size_t) at] = -0.6f;
        writeSound (dir.getChildFile ("in" + ext), c.format, c.rate, c.bits, in);

        const auto o = render ({ path ("in" + ext), path ("out" + ext), "--block", juce::String (c.block), "--passes",
                                 juce::String (c.passes), "--mode", c.mode, "--quiet" });
        ASSERT_EQ (o.code, 0) << o.err;
        // With --quiet a successful run must print nothing at all, neither a summary nor a
        // warning.
        EXPECT_TRUE (o.out.empty() && o.err.empty()) << o.out << o.err;

        const auto out = readSound (dir.getChildFile ("out" + ext));
        // Both sides take the name the JUCE reader reports, because that is not the short name
        // used in the table.
        EXPECT_EQ (out.format, readSound (dir.getChildFile ("in" + ext)).format);
        EXPECT_EQ (out.rate, c.rate);
        EXPECT_EQ (out.bits, c.bits);
        // JUCE writes 32-bit WAV as floating point, so the one row with 32 bits expects a float
        // file and the others integer samples.
        EXPECT_EQ (out.isFloat, c.bits == 32);
        // This has to stop the test, since the loop uses the output's channel index on the input
        // as well.
        ASSERT_EQ (out.channels.size(), (size_t) c.channels);
        for (size_t ch = 0; ch < out.channels.size(); ++ch)
        {
            EXPECT_EQ (out.channels[ch].size(), in[ch].size());
            // The peak must sit at the very sample where it went in. Any delay of the tuning that
            // was not taken out, even by one sample, fails here, in live mode as in studio mode.
            EXPECT_EQ (loudest (out.channels[ch]), (size_t) at) << "channel " << ch;
            EXPECT_NEAR (out.channels[ch][(size_t) at], in[ch][(size_t) at], 0.1f) << "channel " << ch;
        }
    }
}

// A 32-bit float WAV file carries what sox and editors expect of a format other than integer PCM: a
// format chunk with its cbSize field and a fact chunk with the frame count. The audio reads back whole.
TEST_F (RenderTool, FloatWavFilesHaveTheFullFormatChunkAndAFactChunk)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        const double rate = 44100.0;
        writeSound (dir.getChildFile ("in.wav"), "WAV", rate, 32,
                    Channels ((size_t) channels, click (rate, 0.5, 1000)));
        const auto o = render ({ path ("in.wav"), path ("out.wav"), "--quiet" });
        ASSERT_EQ (o.code, 0) << o.err;

        juce::MemoryBlock bytes;
        ASSERT_TRUE (dir.getChildFile ("out.wav").loadFileAsData (bytes));
        const auto* b = static_cast<const uint8_t*> (bytes.getData());
        // WAV numbers are little-endian: the low byte comes first. The result is 32 bits wide so
        // that u32 can shift the upper half by 16 without losing it.
        const auto u16 = [b] (size_t at) { return (uint32_t) b[at] | (uint32_t) b[at + 1] << 8; };
        const auto u32 = [&] (size_t at) { return u16 (at) | u16 (at + 2) << 16; };
        std::map<std::string, size_t> chunks; // id -> offset of its body
        // The walk starts at 12, past "RIFF", the size and "WAVE". A chunk is an 8-byte header and
        // its body, plus a padding byte when the body's size is odd. A chunk at 12 with an 18-byte
        // body has its body at 20 and the next header at 38.
        for (size_t at = 12; at + 8 <= bytes.getSize(); at += 8 + u32 (at + 4) + (u32 (at + 4) & 1))
            chunks[std::string (reinterpret_cast<const char*> (b + at), 4)] = at + 8;
        // The lookups below use operator[], which would quietly add a missing chunk with offset 0
        // and then read the wrong bytes, so presence is settled first.
        ASSERT_TRUE (chunks.count ("fmt ") && chunks.count ("fact") && chunks.count ("data"));

        const size_t fmt = chunks["fmt "];
        // The map holds offsets of bodies, so a chunk's size field is the 4 bytes just before. 18
        // is the 16 bytes of the basic format fields plus the 2 of cbSize.
        EXPECT_EQ (u32 (fmt - 4), 18u);
        EXPECT_EQ (u16 (fmt), 3u); // IEEE float
        EXPECT_EQ (u16 (fmt + 2), (uint32_t) channels);
        // Bytes per frame: 4 for each channel's float, so 4 for mono and 8 for stereo.
        EXPECT_EQ (u16 (fmt + 12), (uint32_t) channels * 4u);
        EXPECT_EQ (u16 (fmt + 14), 32u);
        EXPECT_EQ (u16 (fmt + 16), 0u); // cbSize
        const auto frames = (uint32_t) (0.5 * rate);
        // The fact chunk counts frames, not samples over all channels. Here it is 22050 for mono
        // and stereo alike, while the data chunk holds 88200 bytes for mono and 176400 for stereo.
        EXPECT_EQ (u32 (chunks["fact"]), frames);
        EXPECT_EQ (u32 (chunks["data"] - 4), frames * (uint32_t) channels * 4u);

        const auto out = readSound (dir.getChildFile ("out.wav"));
        EXPECT_TRUE (out.isFloat);
        ASSERT_EQ (out.channels.size(), (size_t) channels);
        EXPECT_EQ (out.channels[0].size(), (size_t) frames);
        EXPECT_EQ (loudest (out.channels[0]), 1000u);
    }
}

// One folder is prepared once with damaged, unsupported and linked files, then every row of the
// table runs against it. A row passes when the exit code, the message and the single error line
// are right and the folder is exactly as it was before.
TEST_F (RenderTool, BadInputGivesOneLineErrorAndLeavesNoOutput)
{
    const double rate = 22050.0;
    writeSound (dir.getChildFile ("in.wav"), "WAV", rate, 16, { click (rate, 0.5, 100) });
    writeSound (dir.getChildFile ("voice.ogg"), "Ogg", 44100.0, 16, { click (44100.0, 0.5, 100) });
    writeSound (dir.getChildFile ("three.wav"), "WAV", rate, 16, Channels (3, click (rate, 0.2, 10)));
    writeSound (dir.getChildFile ("low.wav"), "WAV", 4000.0, 16, { click (4000.0, 0.2, 10) });
    writeSound (dir.getChildFile ("high.wav"), "WAV", 384000.0, 16, { click (384000.0, 0.1, 10) });
    juce::MemoryBlock wav;
    dir.getChildFile ("in.wav").loadFileAsData (wav);
    // 30 bytes are too few for the 12-byte RIFF header, a chunk header of 8 and the 16 bytes of a
    // basic format, 36 in all, so no sample format can be read from this file.
    dir.getChildFile ("cut.wav").replaceWithData (wav.getData(), 30);
    dir.getChildFile ("junk.wav").replaceWithText ("these are not the samples you are looking for");
    dir.getChildFile ("sub").createDirectory();
    // Stands for an OUT that already exists. The row that loads audio as a state names it as its
    // output, and the snapshot then shows that the failed run left the old content in place.
    dir.getChildFile ("existing.wav").replaceWithText ("an earlier render");
    ASSERT_TRUE (dir.getChildFile ("in.wav").createSymbolicLink (dir.getChildFile ("link.wav"), false));
    // A hard link has a path of its own and does not point to another path, so neither comparing
    // names nor following links can tell that it is the input. The tool has to recognise the file
    // itself.
    ASSERT_EQ (::link (path ("in.wav").toRawUTF8(), path ("hard.wav").toRawUTF8()), 0);

    const auto state = stateWith ({}, {}, rate);
    // The first half of a real state still begins like one but breaks off part way.
    dir.getChildFile ("half.state").replaceWithData (state.getData(), state.getSize() / 2);
    dir.getChildFile ("noise.state").replaceWithText ("VC2!\x10garbage that is not XML at all");
    juce::MemoryBlock other;
    // This block is wrapped the way JUCE wraps a plug-in's state and holds well-formed XML. It
    // differs from a usable state in what the XML contains, beginning with its root element.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomeoneElse"), other);
    dir.getChildFile ("other.state").replaceWithData (other.getData(), other.getSize());

    struct Case
    {
        const char* what;
        std::vector<juce::String> args; // "@name" is a file in the test's folder
        const char* message;
        // In this table 1 means that a file or folder cannot be used as it is, and 2 that the
        // command line itself is refused, for instance for a value out of range or two paths that
        // name one file.
        int code;
    };
    const Case cases[] = {
        { "missing IN", { "@nothing.wav", "@out.wav" }, "no such file", 1 },
        { "IN is a folder", { "@sub", "@out.wav" }, "is a folder", 1 },
        { "IN is not audio", { "@junk.wav", "@out.wav" }, "is not a WAV, AIFF or FLAC file", 1 },
        { "IN is cut short", { "@cut.wav", "@out.wav" }, "is not a WAV, AIFF or FLAC file", 1 },
        { "unsupported format", { "@voice.ogg", "@out.ogg" }, "is not a WAV, AIFF or FLAC file", 1 },
        { "three channels", { "@three.wav", "@out.wav" }, "has 3 channels", 1 },
        { "rate too low", { "@low.wav", "@out.wav" }, "is at 4000 Hz", 1 },
        { "rate too high", { "@high.wav", "@out.wav" }, "is at 384000 Hz", 1 },
        { "missing state", { "@in.wav", "@out.wav", "--load-state", "@none.state" }, "no such file", 1 },
        { "state cut short",
          { "@in.wav", "@out.wav", "--load-state", "@half.state" },
          "not an Olvanto saved state",
          1 },
        { "state not XML", { "@in.wav", "@out.wav", "--load-state", "@noise.state" }, "not an Olvanto saved state", 1 },
        { "state of another program",
          { "@in.wav", "@out.wav", "--load-state", "@other.state" },
          "not an Olvanto saved state",
          1 },
        { "state is audio",
          { "@in.wav", "@existing.wav", "--load-state", "@in.wav" },
          "not an Olvanto saved state",
          1 },
        { "OUT is IN", { "@in.wav", "@in.wav" }, "is the same file as IN", 2 },
        { "OUT is IN spelt another way", { "@in.wav", "@sub/.././in.wav" }, "is the same file as IN", 2 },
        { "OUT is a link to IN", { "@in.wav", "@link.wav" }, "is the same file as IN", 2 },
        { "OUT is a hard link to IN", { "@in.wav", "@hard.wav" }, "is the same file as IN", 2 },
        { "an export over IN", { "@in.wav", "@out.wav", "--plot", "@sub/../in.wav" }, "is the same file as IN", 2 },
        { "two exports to one file",
          { "@in.wav", "@out.wav", "--notes", "@x.csv", "--midi", "@x.csv" },
          "are the same file",
          2 },
        { "OUT in a missing folder", { "@in.wav", "@nowhere/out.wav" }, "does not exist", 1 },
        { "OUT names another format", { "@in.wav", "@out.flac" }, "must be a WAV", 2 },
        { "amount over 100", { "@in.wav", "@out.wav", "--amount", "101" }, "--amount: '101' is not a percentage", 2 },
        { "amount not a number", { "@in.wav", "@out.wav", "--amount=ten" }, "--amount: 'ten' is not a percentage", 2 },
        { "negative vibrato", { "@in.wav", "@out.wav", "--vibrato", "-5" }, "--vibrato: '-5'", 2 },
        { "max shift below 20", { "@in.wav", "@out.wav", "--max-shift", "10ct" }, "--max-shift: '10ct'", 2 },
        { "speed over 400", { "@in.wav", "@out.wav", "--speed", "401ms" }, "--speed: '401ms' is not a time", 2 },
        { "transpose by half a semitone", { "@in.wav", "@out.wav", "--transpose", "0.5" }, "--transpose: '0.5'", 2 },
        { "formant beyond an octave", { "@in.wav", "@out.wav", "--formant=-13st" }, "--formant: '-13st'", 2 },
        { "mix over 100", { "@in.wav", "@out.wav", "--mix", "150%" }, "--mix: '150%' is not a percentage", 2 },
        { "no such mode", { "@in.wav", "@out.wav", "--mode", "stage" }, "--mode: 'stage' is not a mode", 2 },
        { "no such key", { "@in.wav", "@out.wav", "--key", "H" }, "--key: 'H' is not a key", 2 },
        { "no such scale", { "@in.wav", "@out.wav", "--scale", "dorian" }, "--scale: 'dorian'", 2 },
        { "bypass neither on nor off",
          { "@in.wav", "@out.wav", "--bypass", "maybe" },
          "--bypass: 'maybe' is not on or off",
          2 },
        { "zero block", { "@in.wav", "@out.wav", "--block", "0" }, "--block: '0'", 2 },
        { "too many passes", { "@in.wav", "@out.wav", "--passes", "9" }, "--passes: '9'", 2 },
        { "unknown option", { "@in.wav", "@out.wav", "--louder" }, "unknown option '--louder'", 2 },
        { "option without its value", { "@in.wav", "@out.wav", "--key" }, "--key needs a value", 2 },
        { "no OUT", { "@in.wav" }, "expected IN and OUT", 2 },
    };

    // Taken after the last input file is written and before the first run. Any file added to the
    // folder must be created above this line, or every case would report a difference.
    const auto before = snapshot();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<juce::String> args;
        // The folder's path is known only at run time, so the table marks file names with "@" and
        // they are expanded here. Other arguments, such as "--amount=ten", pass through unchanged.
        for (const auto& a : c.args)
            args.push_back (a.startsWith ("@") ? path (a.substring (1)) : a);

        const auto o = render (args);
        EXPECT_EQ (o.code, c.code);
        EXPECT_NE (o.err.find (c.message), std::string::npos) << o.err;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the text begins with the program's name.
        EXPECT_EQ (o.err.rfind ("olvanto-render: ", 0), 0u) << o.err;
        EXPECT_EQ (std::count (o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE (o.out.empty()) << o.out;
        // Comparing after every case catches partial outputs and changed inputs at the row that
        // caused them, and proves that the next row starts from the same files.
        EXPECT_EQ (snapshot(), before);
    }
}

TEST_F (RenderTool, SavedStateCarriesParametersAndEditedNotesThroughARender)
{
    const double rate = 22050.0;
    auto voice = sungNotes (rate, { 6230.0 }, 0.5, 0.3);
    // The sung note ends at 0.8 s, sample 17640, and the file runs on to sample 39690. The edited
    // notes below, at 26000 to 34000, fall in that silent stretch.
    voice.resize ((size_t) (1.8 * rate), 0.0f);
    writeSound (dir.getChildFile ("in.wav"), "WAV", rate, 16, { voice });

    // Edited notes in the silence after the sung one, where no sung note will rebind them.
    const std::vector<vnk::TuneNote> edited { editedNote (26000, 30000, vnk::TuneNote::manual, 6500.0f, 12.0f, 6480.0f),
                                              editedNote (31000, 34000, vnk::TuneNote::ignored, 0.0f, 0.0f, 6300.0f) };
    const auto start = stateWith ({ { vnk::params::key.id, 2.0f },
                                    { vnk::params::scale.id, 1.0f },
                                    { vnk::params::amount.id, 70.0f },
                                    { vnk::params::vibrato.id, 30.0f },
                                    { vnk::params::maxShift.id, 150.0f },
                                    { vnk::params::keepOutside.id, 1.0f },
                                    { vnk::params::bypass.id, 1.0f } },
                                  edited, rate);
    dir.getChildFile ("start.state").replaceWithData (start.getData(), start.getSize());

    // The command line overrides two of the loaded parameters, in both spellings and with units.
    const auto o = render ({ path ("in.wav"), path ("out.wav"), "--load-state", path ("start.state"), "--save-state",
                             path ("end.state"), "--amount=55%", "--max-shift", "120 ct", "--speed", "0",
                             "--transpose=-12", "--formant", "+2.5st", "--mix=30%", "--mode", "Live", "--quiet" });
    ASSERT_EQ (o.code, 0) << o.err;

    juce::MemoryBlock saved;
    ASSERT_TRUE (dir.getChildFile ("end.state").loadFileAsData (saved));
    TuneProcessor host;
    host.setStateInformation (saved.getData(), (int) saved.getSize());
    // Key, scale, vibrato, keepOutside and bypass are not on the command line, so they must come
    // out as loaded. Amount and maxShift were loaded as 70 and 150 and must show the 55 and 120
    // that replaced them.
    EXPECT_EQ (parameter (host, vnk::params::key.id), 2.0f);
    EXPECT_EQ (parameter (host, vnk::params::scale.id), 1.0f);
    EXPECT_EQ (parameter (host, vnk::params::amount.id), 55.0f);
    EXPECT_EQ (parameter (host, vnk::params::vibrato.id), 30.0f);
    EXPECT_EQ (parameter (host, vnk::params::maxShift.id), 120.0f);
    EXPECT_EQ (parameter (host, vnk::params::keepOutside.id), 1.0f);
    EXPECT_EQ (parameter (host, vnk::params::bypass.id), 1.0f);
    EXPECT_EQ (parameter (host, vnk::params::speed.id), 0.0f);
    EXPECT_EQ (parameter (host, vnk::params::transpose.id), -12.0f);
    EXPECT_NEAR (parameter (host, vnk::params::formant.id), 2.5f, 1e-4f);
    EXPECT_EQ (parameter (host, vnk::params::mix.id), 30.0f);
    // The mode was given as "Live", while another test writes "live", so its case does not matter.
    EXPECT_EQ (parameter (host, vnk::params::mode.id), 1.0f);

    double mapRate = 0.0;
    const auto notes = mapOf (saved, mapRate);
    EXPECT_EQ (mapRate, rate);
    for (const auto& e : edited)
    {
        // The map may also hold the sung note, so an edited note is looked up by its start instead
        // of by its place in the list.
        const auto it = std::find_if (notes.begin(), notes.end(),
                                      [&] (const vnk::TuneNote& n) { return n.start == e.start; });
        ASSERT_NE (it, notes.end()) << "note at " << e.start;
        EXPECT_EQ (it->end, e.end);
        EXPECT_EQ (it->state, e.state);
        // An exact comparison works because these targets are whole cents, which is what a saved
        // map keeps. An edited note with a fraction of a cent would need a tolerance.
        EXPECT_EQ (it->manualTarget, e.manualTarget);
        EXPECT_EQ (it->fine, e.fine);
    }

    // The file holds the bytes a host gets from the processor holding that state.
    juce::MemoryBlock again;
    host.getStateInformation (again);
    EXPECT_EQ (again, saved);

    // A state saved by one render starts the next one where it left off.
    const auto o2 = render ({ path ("in.wav"), path ("out2.wav"), "--load-state", path ("end.state"), "--save-state",
                              path ("end2.state"), "--quiet" });
    ASSERT_EQ (o2.code, 0) << o2.err;
    juce::MemoryBlock saved2;
    ASSERT_TRUE (dir.getChildFile ("end2.state").loadFileAsData (saved2));
    TuneProcessor next;
    next.setStateInformation (saved2.getData(), (int) saved2.getSize());
    // The second run gets no parameter options, so 55 and 120 can only have come through
    // end.state.
    EXPECT_EQ (parameter (next, vnk::params::amount.id), 55.0f);
    EXPECT_EQ (parameter (next, vnk::params::maxShift.id), 120.0f);
    const auto notes2 = mapOf (saved2, mapRate);
    for (const auto& e : edited)
        EXPECT_NE (std::find_if (notes2.begin(), notes2.end(),
                                 [&] (const vnk::TuneNote& n) {
                                     return n.start == e.start && n.state == e.state
                                            && n.manualTarget == e.manualTarget;
                                 }),
                   notes2.end())
            << "note at " << e.start;
}

TEST_F (RenderTool, NotesCsvAndMidiHoldTheMap)
{
    const double rate = 22050.0;
    writeSound (dir.getChildFile ("in.wav"), "WAV", rate, 16, { sungPhrase (rate) });
    // Edited notes in the silence after the sung ones: one moved by hand (with a fine offset), one ignored.
    const auto at = [&] (double seconds) { return (int64_t) (seconds * rate); };
    // Both spans lie between the end of the last sung note at 2.25 s and the end of the file at
    // 3.6 s.
    const std::vector<vnk::TuneNote> edited {
        editedNote (at (2.6), at (2.9), vnk::TuneNote::manual, 6300.0f, 40.0f, 6260.0f),
        editedNote (at (3.0), at (3.3), vnk::TuneNote::ignored, 0.0f, 0.0f, 6000.0f)
    };
    const auto start = stateWith ({ { vnk::params::key.id, 9.0f }, { vnk::params::scale.id, 1.0f } }, edited, rate);
    dir.getChildFile ("start.state").replaceWithData (start.getData(), start.getSize());

    const auto o = render ({ path ("in.wav"), path ("out.wav"), "--load-state", path ("start.state"), "--passes", "2",
                             "--notes", path ("notes.csv"), "--midi", path ("notes.mid"), "--plot", path ("plot.png"),
                             "--save-state", path ("end.state") });
    ASSERT_EQ (o.code, 0) << o.err;

    juce::MemoryBlock saved;
    ASSERT_TRUE (dir.getChildFile ("end.state").loadFileAsData (saved));
    double mapRate = 0.0;
    const auto notes = mapOf (saved, mapRate);
    ASSERT_GE (notes.size(), edited.size());
    // Without --quiet the summary goes to the output stream and must open with the same number of
    // notes as the saved map holds.
    EXPECT_EQ (o.out.rfind (std::to_string (notes.size()) + " notes found; ", 0), 0u) << o.out;

    // CSV: a header, then one row per note of the map in its order. The saved map holds pitches in whole
    // cents, the CSV the processor's own to a tenth.
    juce::StringArray lines;
    lines.addLines (dir.getChildFile ("notes.csv").loadFileAsString());
    lines.removeEmptyStrings();
    // The extra line is the header. This stops the test on a mismatch because the loop pairs note
    // i with line i + 1.
    ASSERT_EQ (lines.size(), (int) notes.size() + 1);
    EXPECT_EQ (lines[0], "start_s,end_s,sung_cents,sung_note,target_cents,target_note,state,doubtful");
    // Gathers the notes that have a target, in map order, for the MIDI check further down. The
    // pointers lead into notes, which is const and outlives them.
    std::vector<const vnk::TuneNote*> targeted;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        SCOPED_TRACE (lines[(int) i + 1]);
        juce::StringArray f;
        // Splitting at commas keeps empty cells, so a note without a target still gives eight
        // fields and the later columns stay in place.
        f.addTokens (lines[(int) i + 1], ",", "");
        ASSERT_EQ (f.size(), 8);
        EXPECT_NEAR (f[0].getDoubleValue(), n.start / rate, 1e-4);
        EXPECT_NEAR (f[1].getDoubleValue(), n.end / rate, 1e-4);
        const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        // The CSV shows sungFull where it is set and falls back to sung where it is zero.
        const float sung = n.sungFull > 0.0f ? n.sungFull : n.sung;
        ASSERT_GT (sung, 0.0f);
        EXPECT_NEAR (f[2].getDoubleValue(), sung, 0.51);
        // The nearest semitone gives the name: 5730 cents round to 57; 57 % 12 = 9 is A and 57 /
        // 12 - 1 = 3 is the octave, hence A3. The target's name is worked out the same way.
        const int midi = (int) std::lround (sung / 100.0f);
        EXPECT_EQ (f[3], juce::String (names[midi % 12]) + juce::String (midi / 12 - 1));
        const float base = n.state == vnk::TuneNote::ignored  ? 0.0f
                           : n.state == vnk::TuneNote::manual ? n.manualTarget
                                                              : n.autoTarget;
        // Zero stands for no target. The fine offset is added only to a real one, or an ignored
        // note with an offset would seem to aim at a few cents.
        const float target = base > 0.0f ? base + n.fine : 0.0f;
        if (target > 0.0f)
        {
            EXPECT_NEAR (f[4].getDoubleValue(), target, 1.01);
            const int t = (int) std::lround (target / 100.0f);
            EXPECT_EQ (f[5], juce::String (names[t % 12]) + juce::String (t / 12 - 1));
            targeted.push_back (&n);
        }
        else
        {
            EXPECT_TRUE (f[4].isEmpty() && f[5].isEmpty());
        }
        EXPECT_EQ (f[6], n.state == vnk::TuneNote::automatic ? "auto"
                         : n.state == vnk::TuneNote::manual  ? "manual"
                                                             : "ignored");
        EXPECT_EQ (f[7], n.isDoubtful() ? "1" : "0"); // a note the user decided is no longer in doubt
    }
    // 6300 plus the fine offset of 40 is 6340, which rounds to semitone 63: D# in octave 4.
    EXPECT_NE (lines.joinIntoString ("\n").indexOf ("6340.0,D#4,manual"), -1)
        << "the manual note's target with its fine offset";

    // MIDI: the notes with a target, in order, at their nearest semitone and over their spans.
    juce::FileInputStream midiIn (dir.getChildFile ("notes.mid"));
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (midiIn));
    // The file stores times in ticks. Converting them by the file's own tempo makes them
    // comparable with the notes' sample positions divided by the rate.
    midi.convertTimestampTicksToSeconds();
    ASSERT_EQ (midi.getNumTracks(), 1);
    std::vector<const juce::MidiMessageSequence::MidiEventHolder*> ons;
    for (auto* e : *midi.getTrack (0))
        if (e->message.isNoteOn())
            ons.push_back (e);
    ASSERT_EQ (ons.size(), targeted.size());
    for (size_t i = 0; i < ons.size(); ++i)
    {
        const auto& n = *targeted[i];
        const float target = (n.state == vnk::TuneNote::manual ? n.manualTarget : n.autoTarget) + n.fine;
        EXPECT_EQ (ons[i]->message.getNoteNumber(), (int) std::lround (target / 100.0f));
        EXPECT_NEAR (ons[i]->message.getTimeStamp(), n.start / rate, 1e-3);
        // JUCE pairs a note-on with its note-off when it reads the file. A null here means the
        // note was never ended, and the next line would have nothing to read.
        ASSERT_NE (ons[i]->noteOffObject, nullptr);
        EXPECT_NEAR (ons[i]->noteOffObject->message.getTimeStamp(), n.end / rate, 1e-3);
    }

    const auto plot = juce::ImageFileFormat::loadFrom (dir.getChildFile ("plot.png"));
    // Checks that the plot is an image that can be decoded, not what it shows.
    EXPECT_TRUE (plot.isValid());
}

TEST_F (RenderTool, SummaryTellsHowFarNotesLieFromTheirTargetsBeforeAndAfter)
{
    const double rate = 22050.0;
    writeSound (dir.getChildFile ("in.wav"), "WAV", rate, 16, { sungPhrase (rate) });

    const auto o = render ({ path ("in.wav"), path ("out.wav"), "--key", "A", "--scale", "minor", "--measure",
                             "--save-state", path ("end.state") });
    ASSERT_EQ (o.code, 0) << o.err;
    juce::MemoryBlock saved;
    ASSERT_TRUE (dir.getChildFile ("end.state").loadFileAsData (saved));
    double mapRate = 0.0;
    const auto notes = mapOf (saved, mapRate);
    EXPECT_EQ (notes.size(), 3u);

    // 30, 20 and 40 cents off before: a median of 30. After, OUT's own notes sit on their targets.
    const std::string lead = std::to_string (notes.size()) + " notes found; median distance from target: ";
    // Must hold before the numbers are read, because sscanf starts right after this lead text.
    ASSERT_EQ (o.out.rfind (lead, 0), 0u) << o.out;
    double before = 0.0, after = 0.0;
    // The count of 2 matters: if the text did not match, after would keep its initial 0 and pass
    // the limit of 5 cents below.
    ASSERT_EQ (std::sscanf (o.out.c_str() + lead.size(), "%lf ct before, %lf ct after", &before, &after), 2) << o.out;
    EXPECT_NEAR (before, 30.0, 5.0);
    EXPECT_LT (after, 5.0);

    // The tool measures OUT with the plug-in's own pitch analysis, which could share a fault with the
    // tuning it judges. The tests' own estimator must find the pitch of each of OUT's notes as close to
    // its target. Its windows are three periods long, and at this rate the resynthesised periods
    // alternate by a sample, so a note's pitch is the mean of its windows rather than their median.
    const auto tuned = readSound (dir.getChildFile ("out.wav")).channels.at (0);
    std::vector<double> distances;
    for (const auto& n : notes)
    {
        const double target = olvanto::render::noteTarget (n);
        ASSERT_GT (target, 0.0);
        double sum = 0.0; // over the note's steady part, every 10 ms
        int count = 0;
        const int64_t length = n.end - n.start;
        // The windows start 30 % into the note and stop 10 % before its end, away from the onset
        // and the release. A note of 11025 samples is covered from 3307 to 9923 in steps of 220,
        // which makes 31 windows.
        for (int64_t s = n.start + 3 * length / 10; s < n.end - length / 10; s += (int64_t) (0.01 * rate), ++count)
        {
            const double c = olvanto::test::measureCents (tuned, s, target, rate);
            // One NaN would turn the whole sum into NaN, so a window without a pitch ends the test
            // and reports its position.
            ASSERT_FALSE (std::isnan (c)) << "no pitch in OUT at " << s;
            sum += c;
        }
        ASSERT_GE (count, 10);
        // The sign is dropped after averaging, not before. Windows at +4 and -4 cents around the
        // target thus count as 0 and not as 4.
        distances.push_back (std::abs (sum / count - target));
    }
    std::sort (distances.begin(), distances.end());
    const double independent = distances[distances.size() / 2];
    std::printf ("after: %.1f ct by the tool, %.2f ct by the tests' estimator\n", after, independent);
    EXPECT_LT (independent, 3.0);
    // The two estimators must also agree with each other, so a fault that flattered the tool's own
    // figure would show as a gap.
    EXPECT_NEAR (after, independent, 2.0);
}

// Runs the built program as a separate process, since the exit code and the printed text are what
// a shell or script sees and the in-process render() does not cover them.
TEST_F (RenderTool, ProgramGivesHelpAndExitCodes)
{
    juce::ChildProcess help;
    ASSERT_TRUE (help.start (juce::StringArray { OLVANTO_RENDER_BINARY, "--help" }));
    // Reading goes on until the program closes its output. Doing this before waiting for it keeps
    // a long help text from filling the pipe and stalling the program.
    const auto text = help.readAllProcessOutput();
    ASSERT_TRUE (help.waitForProcessToFinish (10000));
    EXPECT_EQ (help.getExitCode(), 0u);
    EXPECT_TRUE (text.startsWith ("Usage: olvanto-render IN OUT [options]"));
    for (const auto* option :
         { "--key",    "--scale", "--amount",     "--vibrato",    "--max-shift", "--keep-outside", "--bypass",
           "--passes", "--block", "--load-state", "--save-state", "--notes",     "--midi",         "--plot",
           "--quiet",  "--speed", "--transpose",  "--formant",    "--mix",       "--mode" })
        EXPECT_TRUE (text.contains (option)) << option;

    juce::ChildProcess missing;
    ASSERT_TRUE (missing.start (juce::StringArray { OLVANTO_RENDER_BINARY, path ("none.wav"), path ("out.wav") }));
    // The whole text must match, so nothing else may be printed besides this line; trimEnd removes
    // its line break.
    EXPECT_EQ (missing.readAllProcessOutput().trimEnd(),
               "olvanto-render: cannot read IN '" + path ("none.wav") + "': no such file");
    ASSERT_TRUE (missing.waitForProcessToFinish (10000));
    EXPECT_EQ (missing.getExitCode(), 1u);

    juce::ChildProcess bad;
    // The test creates no a.wav, yet it expects the complaint about --passes and code 2, so
    // options must be checked before the input file is looked for.
    ASSERT_TRUE (bad.start (juce::StringArray { OLVANTO_RENDER_BINARY, "a.wav", "b.wav", "--passes", "two" }));
    EXPECT_TRUE (bad.readAllProcessOutput().startsWith ("olvanto-render: --passes: 'two'"));
    ASSERT_TRUE (bad.waitForProcessToFinish (10000));
    EXPECT_EQ (bad.getExitCode(), 2u);
}

} // namespace
