// olvanto-render's job: check every input before anything is written, drive the processor over the
// file as a host does, write the tuned audio and the exports beside their final names, and move them
// into place only when all of them are complete.
#include "Exports.h"
#include "RenderTool.h"

#include "engine/Scale.h"
#include "host/Host.h"
#include "processor/TuneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <sys/stat.h>

namespace olvanto::render
{

namespace
{
// A failure with the one-line message the user sees.
struct Failure
{
    juce::String message;
    // Becomes the exit status in run(). Failures that come from how the command was written pass
    // usageError instead.
    int code = fileError;
};

// Throwing unwinds the whole render, so pending files are deleted and the progress line is wiped
// before run() prints the message.
[[noreturn]] void fail (const juce::String& message, int code = fileError)
{
    throw Failure { message, code };
}

juce::String quoted (const juce::File& f)
{
    return "'" + f.getFullPathName() + "'";
}

//==============================================================================
// Paths: two spellings name the same file when they resolve to the same place, or to the same inode
// (hard links, links to folders).
juce::String canonicalPath (const juce::File& f)
{
    // realpath with a null buffer allocates its result, which has to be released with free. It
    // fails for a path that does not exist, and that is reported as an empty string.
    const auto resolve = [] (const juce::File& g) -> juce::String {
        if (char* real = ::realpath (g.getFullPathName().toRawUTF8(), nullptr))
        {
            juce::String s = juce::String::fromUTF8 (real);
            std::free (real);
            return s;
        }
        return {};
    };
    if (auto whole = resolve (f); whole.isNotEmpty())
        return whole;
    // An output often does not exist yet, so its folder is resolved and the name added back. If
    // /tmp/a links to /data, then /tmp/a/x.wav becomes /data/x.wav.
    if (auto parent = resolve (f.getParentDirectory()); parent.isNotEmpty())
        return parent + "/" + f.getFileName();
    return f.getFullPathName();
}

// The path comparison also works for files that do not exist yet. The inode comparison finds
// existing files that share one body under two paths.
bool sameFile (const juce::File& a, const juce::File& b)
{
    if (canonicalPath (a) == canonicalPath (b))
        return true;
    struct stat sa
    {
    }, sb {};
    // When either file is missing its stat fails and the answer is false: no inode can be shared.
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The order gives the most exact message: folder first, then missing file, then whatever the
// system says on opening.
void checkReadable (const juce::File& f, const juce::String& what)
{
    if (f.isDirectory())
        fail ("cannot read " + what + " " + quoted (f) + ": it is a folder");
    if (! f.existsAsFile())
        fail ("cannot read " + what + " " + quoted (f) + ": no such file");
    // Opened only to find out whether reading is permitted; the stream closes again on return.
    juce::FileInputStream in (f);
    if (in.failedToOpen())
        fail ("cannot read " + what + " " + quoted (f) + ": " + in.getStatus().getErrorMessage().toLowerCase());
}

void checkWritable (const juce::File& f, const juce::String& what)
{
    if (f.isDirectory())
        fail ("cannot write " + what + " " + quoted (f) + ": it is a folder");
    // The folder matters rather than the file: the temporary file is created in it and then moved
    // over the final name. An existing target is no obstacle.
    const auto dir = f.getParentDirectory();
    if (! dir.isDirectory())
        fail ("cannot write " + what + " " + quoted (f) + ": folder " + quoted (dir) + " does not exist");
    if (! dir.hasWriteAccess())
        fail ("cannot write " + what + " " + quoted (f) + ": folder is not writable");
}

//==============================================================================
// An output written to a hidden file beside its final name; it replaces the final file only on
// commit(), and is deleted if the run ends before that.
class PendingFile
{
public:
    // Only a temporary name is chosen here. Nothing is written until open(), and the target stays
    // as it was until commit().
    PendingFile (const juce::File& target, const juce::String& what)
        : temp (target, juce::TemporaryFile::useHiddenFile), name (what)
    {}

    const juce::File& file() const { return temp.getFile(); }
    const juce::File& target() const { return temp.getTargetFile(); }

    // The caller owns the stream and has to close it before commit(), so that the file moved into
    // place is complete.
    std::unique_ptr<juce::FileOutputStream> open() const
    {
        auto out = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (out->failedToOpen())
            fail ("cannot write " + name + " " + quoted (target()) + ": "
                  + out->getStatus().getErrorMessage().toLowerCase());
        return out;
    }

    void writeText (const juce::String& text) const
    {
        auto out = open();
        // No UTF-16, no byte order mark, and "\n" as the line ending, so the text is plain UTF-8.
        if (! out->writeText (text, false, false, "\n") || ! flushed (*out))
            fail ("cannot write " + name + " " + quoted (target()));
    }

    void writeData (const juce::MemoryBlock& data) const
    {
        auto out = open();
        if (! out->write (data.getData(), data.getSize()) || ! flushed (*out))
            fail ("cannot write " + name + " " + quoted (target()));
    }

    // The stream buffers what it is given, so a write can report success before the bytes reach
    // the disk. Flushing first makes an error such as a full disk show in the status.
    static bool flushed (juce::FileOutputStream& out)
    {
        out.flush();
        return out.getStatus().wasOk();
    }

    // Replaces a file already at the target. Call it once, after the last write.
    void commit()
    {
        if (! temp.overwriteTargetFileWithTemporary())
            fail ("cannot move " + name + " into place at " + quoted (target()));
    }

private:
    juce::TemporaryFile temp;
    juce::String name;
};

//==============================================================================
// A processor set up as a host sets up an insert on a mono or stereo track, playing from 0.
struct HostedProcessor
{
    // `state` may be null for a fresh processor. It is read only during construction, so it need
    // not outlive the call.
    HostedProcessor (int channels, double rate, int blockSize, const juce::MemoryBlock* state,
                     const std::vector<ParameterValue>& parameters)
    {
        host::setUpInsert (proc, head, channels, rate, blockSize);
        // Tells the processor that it runs offline, faster or slower than real time, as a host
        // does when it bounces.
        proc.setNonRealtime (true);

        if (state != nullptr)
            proc.setStateInformation (state->getData(), (int) state->getSize());
        // Parameters follow the state so that options given on the command line override what was
        // saved. They are applied in list order, and an id the processor does not know is skipped.
        for (const auto& p : parameters)
            if (auto* param = proc.parameterTree().getParameter (p.id))
                param->setValueNotifyingHost (param->convertTo0to1 (p.value));

        // Preparing comes after state and parameters, and the latency is read last, so it fits the
        // settings in force: studio and live mode report different values.
        proc.prepareToPlay (rate, blockSize);
        latency = proc.getLatencySamples();
    }

    // One block at the play head's position, which then moves on.
    void process (juce::AudioBuffer<float>& block)
    {
        head.isPlaying = true;
        host::playBlock (proc, head, block, midi);
    }

    std::vector<vnk::TuneNote> notes() const { return proc.noteMap().notes(); }

    // Curve points are spaced in samples of the engine's rate, notes are placed in samples of the
    // map's rate. With a step of 480 at 48000 Hz and a map at 96000 Hz, one point is 960 map
    // samples. Without a map rate the step is returned unscaled.
    double samplesPerPoint() const
    {
        const auto& t = proc.engine();
        return t.geometry().curveStep * (t.mapRate() > 0.0 ? t.mapRate() / t.geometry().sampleRate : 1.0);
    }

    TuneProcessor proc;
    host::PlayHead head;
    juce::MidiBuffer midi;
    int latency = 0;
};

//==============================================================================
class ProgressBar
{
public:
    // A total of zero switches the bar off, which also keeps update() from dividing by zero.
    ProgressBar (std::ostream& stream, bool enabled, int64_t total)
        : err (stream), on (enabled && total > 0), work (total)
    {}

    // Wipes the line when a failure unwinds the render too, so the error message starts on a clean
    // line.
    ~ProgressBar() { clear(); }

    void update (int64_t done, int pass, int passes)
    {
        if (! on)
            return;
        // Multiplied before dividing, in 64 bits, so the integer result keeps its precision.
        // Clamping holds it between 0 and 100.
        const int percent = (int) (100 * juce::jlimit<int64_t> (0, work, done) / work);
        // Update is called once per block; the bar is redrawn only when the whole percentage
        // changes.
        if (percent == shown)
            return;
        shown = percent;
        const int width = 40, filled = percent * width / 100;
        err << "\rRendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
            << "] " << percent << "%";
        if (passes > 1)
            err << "  pass " << pass << "/" << passes;
        err << std::flush;
    }

    void clear()
    {
        // The longest line, with 100% and single-digit passes, has 67 characters, so 72 spaces
        // cover it. Nothing is printed if no bar was ever shown.
        if (on && shown >= 0)
            err << "\r" << std::string (72, ' ') << "\r" << std::flush;
        shown = -1;
    }

private:
    std::ostream& err;
    bool on;
    int64_t work;
    int shown = -1;
};

//==============================================================================
struct Input
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    // Not owned: it belongs to the format manager, which therefore has to outlive this struct. The
    // writer for OUT is created from the same format.
    juce::AudioFormat* format = nullptr;
};

Input openInput (juce::AudioFormatManager& formats, const juce::File& file)
{
    checkReadable (file, "IN");
    Input in;
    for (auto* format : formats)
    {
        // Each format gets a fresh stream, since the one tried before may have moved the read
        // position.
        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (stream->failedToOpen())
            fail ("cannot read IN " + quoted (file));
        // With false, a format that refuses the file leaves the stream to the unique_ptr, which
        // deletes it. On success the reader takes it over.
        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release(); // the reader owns it now
            in.reader.reset (reader);
            in.format = format;
            break;
        }
    }
    if (in.reader == nullptr)
        fail ("IN " + quoted (file) + " is not a WAV, AIFF or FLAC file, or it is damaged");

    const auto& r = *in.reader;
    if (r.numChannels < 1 || r.numChannels > 2)
        fail ("IN " + quoted (file) + " has " + juce::String (r.numChannels)
              + " channels; only mono and stereo files can be tuned");
    // Written as a negated range so that a rate that is not a number is refused as well.
    if (! (r.sampleRate >= 8000.0 && r.sampleRate <= 192000.0))
        fail ("IN " + quoted (file) + " is at " + juce::String (r.sampleRate, 0)
              + " Hz; rates from 8000 to 192000 Hz can be tuned");
    if (r.lengthInSamples < 0)
        fail ("IN " + quoted (file) + " is damaged");
    return in;
}

// The input's bit depth where the format can write it, else the nearest deeper one it can.
int outputBitDepth (juce::AudioFormat& format, const juce::AudioFormatReader& reader)
{
    const int bits = (int) reader.bitsPerSample;
    const auto possible = format.getPossibleBitDepths();
    // Starts from the last depth in the list and moves down to the nearest one that still holds
    // the input. With 16 and 24 possible, an 8-bit input gives 16; a 32-bit input has nothing deep
    // enough and gets 24.
    int best = possible.isEmpty() ? 16 : possible.getLast();
    for (int b : possible)
        if (b >= bits && b < best)
            best = b;
    return possible.contains (bits) ? bits : best;
}

// JUCE writes a 32-bit float WAV file with a format chunk of 16 bytes, as for integer PCM: it lacks the
// cbSize field that every other format carries, and there is no fact chunk; sox warns about such files
// and strict readers refuse them. JUCE leaves a JUNK chunk before the format chunk (room to turn the file
// into RF64), so a format chunk with cbSize, a fact chunk with the frame count and a shorter JUNK chunk
// fill exactly the same bytes and the audio does not move. Files laid out otherwise are left alone.
void completeFloatWavHeader (const juce::File& file)
{
    uint8_t b[104] = {};
    {
        juce::FileInputStream in (file);
        // The inner scope closes the file before it is opened again for writing. A file shorter
        // than these 104 bytes cannot have the expected layout.
        if (in.read (b, (int) sizeof (b)) != (int) sizeof (b))
            return;
    }
    const auto is = [&b] (int at, const char* id) { return std::memcmp (b + at, id, 4) == 0; };
    const auto u16 = [&b] (int at) { return (uint32_t) b[at] | (uint32_t) b[at + 1] << 8; };
    const auto u32 = [&] (int at) { return u16 (at) | u16 (at + 2) << 16; };
    // RIFF, WAVE, JUNK of 52 bytes at 12, "fmt " of 16 bytes at 72 (body at 80), data at 96
    if (! (is (0, "RIFF") && is (8, "WAVE") && is (12, "JUNK") && u32 (16) == 52 && is (72, "fmt ") && u32 (76) == 16
           && u16 (80) == 3 && is (96, "data") && u16 (92) > 0))
        return;

    juce::MemoryOutputStream header;
    header.write ("fmt ", 4);
    header.writeInt (18);
    header.write (b + 80, 16);
    header.writeShort (0); // cbSize: no extension
    header.write ("fact", 4);
    header.writeInt (4);
    // Bytes of audio divided by bytes per frame: 80000 bytes of stereo float at 8 bytes a frame
    // are 10000 frames.
    header.writeInt ((int) (u32 (100) / u16 (92))); // sample frames
    header.write ("JUNK", 4);
    // What remains of the 84 bytes between offsets 12 and 96: the format chunk takes 26, the fact
    // chunk 12 and this chunk's own header 8, leaving 38.
    header.writeInt (84 - 26 - 12 - 8);
    header.writeRepeatedByte (0, 84 - 26 - 12 - 8);
    jassert (header.getDataSize() == 84);

    // Opening an existing file this way keeps its contents and starts at the end, so the position
    // is set back to 12, just after "WAVE". The RIFF size and the data chunk stay valid because no
    // length changes.
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! out.setPosition (12) || ! out.write (header.getData(), header.getDataSize())
        || ! PendingFile::flushed (out))
        fail ("cannot write OUT " + quoted (file));
}

juce::MemoryBlock readState (const juce::File& file)
{
    checkReadable (file, "state file");
    constexpr juce::int64 largest = 64 * 1024 * 1024; // far above the largest state the plug-in saves
    juce::MemoryBlock data;
    // Tested before loading, so a huge file is never read into memory. The limit also keeps the
    // size within the int that the XML reader takes.
    if (file.getSize() > largest)
        fail ("state file " + quoted (file) + " is not an Olvanto saved state (too large)");
    if (! file.loadFileAsData (data))
        fail ("cannot read state file " + quoted (file));
    // Decoded only to check the root tag. The original bytes are returned, since that is the form
    // setStateInformation expects.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("Olvanto"))
        fail ("state file " + quoted (file) + " is not an Olvanto saved state, or it is damaged");
    return data;
}

// A scale file or keyboard mapping as text; the processor refuses what it cannot use.
juce::String readText (const juce::File& file, const char* what)
{
    checkReadable (file, what);
    if (file.getSize() > 1024 * 1024)
        fail (juce::String (what) + " " + quoted (file) + " is too large", usageError);
    return file.loadFileAsString();
}

// The note-on and note-off events of every track of a MIDI file, at their times in samples, in order.
struct TimedMidi
{
    int64_t sample = 0;
    juce::MidiMessage message;
};

// Control changes, pitch bend, program changes and the like are dropped; note events and "all
// notes off" are kept.
std::vector<TimedMidi> readMidiTargets (const juce::File& file, double rate)
{
    checkReadable (file, "MIDI targets");
    juce::FileInputStream in (file);
    juce::MidiFile midi;
    if (file.getSize() > 16 * 1024 * 1024 || ! midi.readFrom (in) || midi.getTimeFormat() == 0)
        fail ("MIDI targets " + quoted (file) + " is not a standard MIDI file, or it is damaged", usageError);
    // Has to run before the timestamps are read: it applies the file's tempo, after which they are
    // seconds. At 48000 Hz, 0.5 s then becomes sample 24000.
    midi.convertTimestampTicksToSeconds();
    std::vector<TimedMidi> events;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* e : *midi.getTrack (t))
            if (e->message.isNoteOnOrOff() || e->message.isAllNotesOff())
                events.push_back (
                    { (int64_t) std::llround (std::max (0.0, e->message.getTimeStamp()) * rate), e->message });
    // Tracks were appended one after another, so they are merged by time here. A stable sort keeps
    // simultaneous events in file order, for instance a note-off before the next note-on of the
    // same key.
    std::stable_sort (events.begin(), events.end(),
                      [] (const TimedMidi& a, const TimedMidi& b) { return a.sample < b.sample; });
    return events;
}

// Writes nothing. Outputs are compared with IN and with each other, so --load-state and
// --save-state may name one file: the state is in memory long before it is saved.
void checkOutputs (const Options& o, juce::AudioFormat& format)
{
    struct Target
    {
        juce::File file;
        const char* what;
    };
    std::vector<Target> targets { { o.output, "OUT" } };
    for (const auto& [file, what] : { Target { o.notes, "notes file" }, Target { o.midi, "MIDI file" },
                                      Target { o.plot, "plot" }, Target { o.saveState, "state file" } })
        if (file != juce::File())
            targets.push_back ({ file, what });

    for (size_t i = 0; i < targets.size(); ++i)
    {
        if (sameFile (targets[i].file, o.input))
            fail (juce::String (targets[i].what) + " " + quoted (targets[i].file)
                      + " is the same file as IN; choose another name",
                  usageError);
        // Comparing with earlier entries only covers each pair once.
        for (size_t j = 0; j < i; ++j)
            if (sameFile (targets[i].file, targets[j].file))
                fail (juce::String (targets[i].what) + " and " + targets[j].what + " are the same file "
                          + quoted (targets[i].file),
                      usageError);
        checkWritable (targets[i].file, targets[i].what);
    }

    // OUT is written in IN's format, so an extension of another format would give a file whose
    // name contradicts its contents. Case is ignored.
    const auto extensions = format.getFileExtensions();
    if (! extensions.contains (o.output.getFileExtension(), true))
        fail ("OUT " + quoted (o.output) + " must be a " + format.getFormatName() + " like IN: give it the extension "
                  + extensions.joinIntoString (" or "),
              usageError);
}

juce::String cents (double v)
{
    return juce::String (v, 1) + " ct";
}

//==============================================================================
int render (const Options& o, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    juce::AudioFormatManager formats;
    // The manager owns the formats. It is declared first so that it outlives the reader and
    // writer, which come from them.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    // Everything is checked before anything is written.
    auto in = openInput (formats, o.input);
    auto& reader = *in.reader;
    checkOutputs (o, *in.format);
    juce::MemoryBlock state;
    if (o.loadState != juce::File())
        state = readState (o.loadState);

    const int channels = (int) reader.numChannels;
    const double rate = reader.sampleRate;
    const int64_t length = reader.lengthInSamples;

    // The constructor gets null without --load-state, so the processor starts from its defaults
    // rather than from an empty block.
    HostedProcessor host (channels, rate, o.blockSize, o.loadState != juce::File() ? &state : nullptr, o.parameters);
    if (o.scaleFile != juce::File())
    {
        const auto scl = readText (o.scaleFile, "scale file");
        const auto kbm = o.keyboardMap != juce::File() ? readText (o.keyboardMap, "keyboard mapping") : juce::String();
        // An empty string means success; anything else is the processor's own reason, passed on to
        // the user behind the file name.
        if (const auto e = host.proc.loadScaleFile (scl, kbm, o.scaleFile.getFileName()); e.isNotEmpty())
            fail (quoted (o.scaleFile) + ": " + e, usageError);
    }
    std::vector<TimedMidi> midiTargets;
    if (o.midiTargets != juce::File())
        midiTargets = readMidiTargets (o.midiTargets, rate);
    std::unique_ptr<HostedProcessor> listener; // analyses OUT for --measure
    // The listener gets no saved state and no user options. Automatic correction is bypassed and
    // the scale chromatic, so it reports the pitch OUT has rather than tuning it again.
    if (o.measure)
        listener = std::make_unique<HostedProcessor> (
            channels, rate, o.blockSize, nullptr,
            std::vector<ParameterValue> { { vnk::params::bypass.id, 1.0f },
                                          { vnk::params::scale.id, (float) vnk::chromaticScale } });

    const int latency = host.latency;
    // After the file: the latency, so its last sample comes out, and the processor's tail.
    const int64_t flush = latency + (int64_t) std::ceil (host.proc.getTailLengthSeconds() * rate);
    const int64_t perPass = length + flush;

    // Declared before the writer, so that on a failure the writer is destroyed and its stream
    // closed before the temporary file is deleted.
    PendingFile audio (o.output, "OUT");
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = audio.open();
        writer.reset (in.format->createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                  outputBitDepth (*in.format, reader), {}, 0));
        if (writer == nullptr)
            fail ("cannot write OUT " + quoted (o.output) + " as " + in.format->getFormatName());
        stream.release(); // the writer owns it now
    }

    // With --detect-key, a first pass that only listens: the key is found from the notes it captures.
    const int listening = o.detectKey ? 1 : 0;
    // Shown only on a terminal, without --quiet and for files longer than three seconds. The total
    // counts the listening pass as well.
    ProgressBar progress (err, errIsTerminal && ! o.quiet && (double) length / rate > 3.0,
                          perPass * (o.passes + listening));
    juce::AudioBuffer<float> block (channels, o.blockSize);
    // Render passes are numbered from 1, the listening pass is 0. As there is at least one render
    // pass, pass 0 is never the last and writes no audio. The same processor runs throughout, so
    // the notes captured in one pass are there for the next.
    for (int pass = 1 - listening; pass <= o.passes; ++pass)
    {
        const bool last = pass == o.passes;
        host.head.timeInSamples = 0; // back to the start, as a host's transport does for another take
        // Every pass plays the MIDI targets again from the first event.
        size_t nextEvent = 0;
        for (int64_t pos = 0; pos < perPass;)
        {
            const int n = (int) std::min<int64_t> (o.blockSize, perPass - pos);
            // The last block can be shorter. The size changes without reallocating, and old
            // contents are not kept, so the clear below is needed for the part the file does not
            // fill.
            block.setSize (channels, n, false, false, true);
            block.clear();
            // Samples the file still has for this block. With 1000 samples and blocks of 512, the
            // second block reads 488 and leaves 24 silent; the third starts past the end and reads
            // none.
            const int available = (int) juce::jlimit<int64_t> (0, n, length - pos);
            if (available > 0 && ! reader.read (&block, 0, available, pos, true, true))
                fail ("cannot read IN " + quoted (o.input) + ": the file is damaged");
            host.midi.clear();
            // Sends the events that fall inside this block, at their offset within it. Sample 1300
            // with blocks of 512 belongs to the third block, which starts at 1024, at offset 276.
            for (; nextEvent < midiTargets.size() && midiTargets[nextEvent].sample < pos + n; ++nextEvent)
                host.midi.addEvent (midiTargets[nextEvent].message,
                                    (int) std::max<int64_t> (0, midiTargets[nextEvent].sample - pos));
            host.process (block);

            if (last)
            {
                // Output sample pos + k belongs to input sample pos + k - latency.
                const int64_t first = std::max<int64_t> (pos, latency);
                // Stops after exactly `length` samples. With a length of 1000, a latency of 700
                // and blocks of 512, the second block gives 324 samples from offset 188, the third
                // 512 and the fourth 164.
                const int64_t end = std::min<int64_t> (pos + n, length + latency);
                if (end > first)
                {
                    const int offset = (int) (first - pos), count = (int) (end - first);
                    // Written before the listener runs, because the listener works on the same
                    // memory and may overwrite it.
                    if (! writer->writeFromAudioSampleBuffer (block, offset, count))
                        fail ("cannot write OUT " + quoted (o.output));
                    if (listener != nullptr)
                    {
                        // Refers to the kept part of the block without copying it. The listener
                        // therefore hears OUT from its first sample, and its curve lies on the
                        // same time axis as the notes.
                        juce::AudioBuffer<float> aligned (block.getArrayOfWritePointers(), channels, offset, count);
                        listener->process (aligned);
                    }
                }
            }
            pos += n;
            progress.update ((pass - 1 + listening) * perPass + pos, pass + listening, o.passes + listening);
        }
        // Asked for once the whole file has been heard and before the first render pass begins.
        if (pass == 0)
        {
            const auto guess = host.proc.findKey();
            out << "Key: " << guess.message << std::endl;
        }
    }
    // Destroying the writer also closes its stream. Both the header rewrite below and the final
    // move depend on that.
    writer.reset(); // completes the file's header
    if (dynamic_cast<juce::WavAudioFormat*> (in.format) != nullptr)
        completeFloatWavHeader (audio.file());
    // OUT has already been heard during the last pass; this feeds silence so that the listener's
    // delayed analysis catches up.
    if (listener != nullptr)
    {
        // OUT's analysis reaches its end one latency after the last sample.
        for (int64_t left = flush; left > 0;)
        {
            const int n = (int) std::min<int64_t> (o.blockSize, left);
            block.setSize (channels, n, false, false, true);
            block.clear();
            listener->process (block);
            left -= n;
        }
    }
    progress.clear();

    // Exports, from the map and curves the processor holds now.
    const auto notes = host.notes();
    const auto& tuner = host.proc.engine();
    // Note positions count samples at the map's rate; the engine's own rate stands in while the
    // map has none.
    const double mapRate = tuner.mapRate() > 0.0 ? tuner.mapRate() : tuner.geometry().sampleRate;
    std::vector<std::unique_ptr<PendingFile>> pending;
    const auto add = [&] (const juce::File& f, const char* what) -> PendingFile& {
        // Held by pointer, so the reference returned stays valid when a later export makes the
        // vector grow.
        return *pending.emplace_back (std::make_unique<PendingFile> (f, what));
    };

    const float shift = host.proc.targets().referenceCents();
    if (o.notes != juce::File())
        add (o.notes, "notes file").writeText (notesCsv (notes, mapRate, shift));
    if (o.midi != juce::File())
    {
        auto& f = add (o.midi, "MIDI file");
        // The stream lives only to the end of this block, so the file is closed before commit()
        // moves it.
        auto stream = f.open();
        if (! notesMidi (notes, mapRate, shift).writeTo (*stream, 1) || ! PendingFile::flushed (*stream))
            fail ("cannot write MIDI file " + quoted (o.midi));
    }
    if (o.plot != juce::File())
    {
        PlotData d;
        d.notes = notes;
        d.mapRate = mapRate;
        d.sung = tuner.sungCurve();
        d.tuned = tuner.tunedCurve();
        d.secondsPerPoint = tuner.geometry().curveStep / tuner.geometry().sampleRate;
        d.seconds = (double) length / rate;
        d.key = (int) std::lround (vnk::params::key.value (host.proc.parameterTree())->load());
        d.scale = (int) std::lround (vnk::params::scale.value (host.proc.parameterTree())->load());
        d.title = o.input.getFileName();
        d.shift = shift;
        d.custom = d.scale == vnk::customScale;
        d.allowed = host.proc.targets().allowedNotes();
        if (host.proc.targets().hasScaleFile())
        {
            // In cents, with middle C at 6000: from five octaves below it to 80 semitones above.
            d.targets = host.proc.targets().targetsBetween (0.0f, 14000.0f);
            d.scaleText = host.proc.targets().scaleFileName();
        }
        else if (d.custom)
            d.scaleText = "custom";
        d.referenceHz = host.proc.targets().referenceHz();
        auto& f = add (o.plot, "plot");
        auto stream = f.open();
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (plotImage (d), *stream) || ! PendingFile::flushed (*stream))
            fail ("cannot write plot " + quoted (o.plot));
    }
    if (o.saveState != juce::File())
    {
        juce::MemoryBlock saved;
        // Saved after rendering, so the state includes the notes captured in the passes.
        host.proc.getStateInformation (saved);
        add (o.saveState, "state file").writeData (saved);
    }

    // Nothing has touched a final name until here. OUT and every export are complete, so only the
    // moves themselves can still fail.
    audio.commit();
    for (auto& f : pending)
        f->commit();

    if (! o.quiet)
    {
        // Measures IN: the sung curve against the targets of the notes found in it.
        const double before = medianDistanceFromTarget (notes, tuner.sungCurve(), host.samplesPerPoint());
        juce::String line = juce::String ((int) notes.size()) + (notes.size() == 1 ? " note" : " notes") + " found; ";
        if (std::isnan (before))
            line << "none with a target to measure";
        else
        {
            line << "median distance from target: " << cents (before) << " before";
            if (listener != nullptr)
            {
                // The same notes and targets, but the curve and step of the listener, so the two
                // figures differ only by what was sung and what was written.
                const double after = medianDistanceFromTarget (notes, listener->proc.engine().sungCurve(),
                                                               listener->samplesPerPoint());
                line << ", " << (std::isnan (after) ? juce::String ("no pitch found") : cents (after)) << " after";
            }
        }
        out << line << std::endl;
    }
    return success;
}
} // namespace

// Messages for the user go to `err`, help and the summary to `out`. The result is the exit status.
int run (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    juce::String error;
    const auto options = parseArguments (args, juce::File::getCurrentWorkingDirectory(), error);
    if (! options)
    {
        err << "olvanto-render: " << error << std::endl;
        return usageError;
    }
    // Checked before rendering, since with --help the two file names may be missing.
    if (options->help)
    {
        out << helpText();
        return success;
    }

    try
    {
        // Only Failure is caught here; other exceptions pass on to the caller.
        return render (*options, out, err, errIsTerminal);
    }
    catch (const Failure& f)
    {
        err << "olvanto-render: " << f.message << std::endl;
        return f.code;
    }
}

} // namespace olvanto::render
