// The command line of olvanto-render.
#include "RenderTool.h"

#include "engine/Scale.h"
#include "processor/Parameters.h"

#include <cmath>

namespace olvanto::render
{

namespace
{
// Turns the argument list into an Options value, or into a one-line error text and no value.
// parseArguments walks the arguments once. It sorts them into bare flags, options with a value and
// file names, and hands each value to a small reader that checks its form, while the range checks
// sit in the option's own branch. Plug-in settings are not stored as fields but appended to one
// list of id and value pairs, which is applied in order, so a later option overrides an earlier
// one. Checks that span several arguments wait until the loop is done. No file is opened here;
// paths are only resolved against the working folder.
int keyIndex (const juce::String& text)
{
    // Both tables are indexed by semitones above C, so either spelling of a black key gives the
    // same number: "D#" and "Eb" are both 3.
    static const char* const sharps[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static const char* const flats[12] = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
    // Case is ignored, so a lone "b" is the note B (11), not a flat sign. Spellings outside the
    // tables, such as "Cb" or "E#", end in -1. Spaces are not trimmed here, so callers pass clean
    // text.
    for (int i = 0; i < 12; ++i)
        if (text.equalsIgnoreCase (sharps[i]) || text.equalsIgnoreCase (flats[i]))
            return i;
    return -1;
}

// Three results: 1 for on, 0 for off and -1 for anything else, so the caller can tell a wrong word
// from a plain "off".
int switchValue (const juce::String& text)
{
    for (const auto* on : { "on", "yes", "true", "1" })
        if (text.equalsIgnoreCase (on))
            return 1;
    for (const auto* off : { "off", "no", "false", "0" })
        if (text.equalsIgnoreCase (off))
            return 0;
    return -1;
}

// A number with an optional unit after it ("80", "80%", "150ct"); false when the text is anything else.
bool readNumber (juce::String text, const juce::StringArray& units, double& value)
{
    // The text is passed by value, so trimming and cutting the unit off leave the caller's string
    // whole for its error message.
    text = text.trim();
    for (const auto& unit : units)
        if (text.endsWithIgnoreCase (unit))
        {
            // At most one unit is removed, along with spaces before it: "80 %" becomes "80", while
            // "80%%" leaves "80%" and is refused below.
            text = text.dropLastCharacters (unit.length()).trimEnd();
            break;
        }
    // strtod would also take "inf", "nan" and hexadecimal such as "0x10"; this filter refuses them
    // first.
    if (text.isEmpty() || ! text.containsOnly ("0123456789.+-eE"))
        return false;
    // strtod's end pointer points into this same buffer, so the string must not change until the
    // return has compared the two.
    const auto* start = text.toRawUTF8();
    char* end = nullptr;
    value = std::strtod (start, &end);
    // The whole text has to be used up: "1-2" passes the filter, but strtod stops at the minus
    // sign and the result is false. The finite check refuses overflow such as "1e999".
    return end != start && *end == 0 && std::isfinite (value);
}

// Digits only, so signs and decimal points are refused. The upper and lower bounds are both
// included.
bool readInteger (const juce::String& text, int lo, int hi, int& value)
{
    const auto t = text.trim();
    // Nine digits at most keeps the conversion inside an int: 999999999 is below 2147483647.
    if (t.isEmpty() || ! t.containsOnly ("0123456789") || t.length() > 9)
        return false;
    // The value is stored even when it turns out to be out of range, so callers must not use it
    // after a false result.
    value = t.getIntValue();
    return value >= lo && value <= hi;
}
} // namespace

// When the result is empty, `error` holds the message without the program's name, which run() puts
// in front. When help was asked for, the file names have not been checked and input and output may
// be unset.
std::optional<Options> parseArguments (const juce::StringArray& args, const juce::File& workingDir, juce::String& error)
{
    Options o;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        juce::String name = args[i], value;
        // "--" alone is too short to be an option and falls through to the single-dash check,
        // which rejects it.
        const bool isOption = name.startsWith ("--") && name.length() > 2;
        if (! isOption)
        {
            // A single dash with anything after it other than "h" is an error rather than a file
            // name. A lone "-" passes and counts as a file name.
            if (name.startsWith ("-") && name.length() > 1 && name != "-h")
            {
                error = "unknown option '" + name + "' (see --help)";
                return std::nullopt;
            }
            if (name == "-h")
            {
                o.help = true;
                continue;
            }
            positional.add (name);
            continue;
        }

        bool hasInlineValue = false;
        if (name.containsChar ('='))
        {
            // The value has to be taken before the name is cut, since both come from the same
            // string. Only the first equals sign splits: "--notes=a=b.csv" names the file
            // "a=b.csv".
            value = name.fromFirstOccurrenceOf ("=", false, false);
            name = name.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        // Flags take no value.
        if (name == "--help" || name == "--quiet" || name == "--measure" || name == "--detect-key")
        {
            // "--quiet=0" is refused rather than read as switching the flag on.
            if (hasInlineValue)
            {
                error = name + " takes no value";
                return std::nullopt;
            }
            (name == "--help"      ? o.help
             : name == "--quiet"   ? o.quiet
             : name == "--measure" ? o.measure
                                   : o.detectKey) = true;
            continue;
        }

        // A new option needs an entry here and a branch below. A name that is listed but has no
        // branch reaches the last else and is stored as the plot file.
        static const juce::StringArray withValue { "--key",        "--scale",        "--amount",       "--vibrato",
                                                   "--max-shift",  "--keep-outside", "--bypass",       "--block",
                                                   "--passes",     "--load-state",   "--save-state",   "--notes",
                                                   "--midi",       "--plot",         "--reference",    "--allowed",
                                                   "--scale-file", "--kbm",          "--midi-targets", "--speed",
                                                   "--transpose",  "--formant",      "--mix",          "--mode" };
        if (! withValue.contains (name))
        {
            error = "unknown option '" + name + "' (see --help)";
            return std::nullopt;
        }
        if (! hasInlineValue)
        {
            if (i + 1 >= args.size())
            {
                error = name + " needs a value (see --help)";
                return std::nullopt;
            }
            // The next argument is taken whatever it looks like, so "--transpose -3" works with
            // its minus sign. Advancing `i` keeps the loop from reading the value again as an
            // argument of its own.
            value = args[++i];
        }

        // Sets the message and yields an empty optional, so a branch can reject its value in one
        // return. The value is quoted as typed, before any trimming.
        const auto bad = [&] (const juce::String& expected) {
            error = name + ": '" + value + "' is not " + expected;
            return std::nullopt;
        };

        if (name == "--key")
        {
            const int k = keyIndex (value.trim());
            if (k < 0)
                return bad ("a key (C, C#, Db, D, ... B)");
            // Parameters travel as plain floats in their own units, a choice as its index: "--key
            // Eb" stores 3. Scaling to the host's 0 to 1 range happens when they are applied.
            o.parameters.push_back ({ vnk::params::key.id, (float) k });
        }
        else if (name == "--scale")
        {
            // The position in this list is the choice index of the scale parameter: 0 major, 1
            // minor, 2 chromatic, 3 custom. Reordering the words would select the wrong scale.
            const int s = juce::StringArray { "major", "minor", "chromatic", "custom" }.indexOf (value.trim(), true);
            if (s < 0)
                return bad ("a scale (major, minor, chromatic or custom)");
            o.parameters.push_back ({ vnk::params::scale.id, (float) s });
        }
        else if (name == "--amount" || name == "--vibrato")
        {
            double v = 0.0;
            // The range is tested only once readNumber has succeeded. Out-of-range values are
            // refused, not clamped, and both ends are allowed.
            if (! readNumber (value, { "%" }, v) || v < 0.0 || v > 100.0)
                return bad ("a percentage from 0 to 100");
            o.parameters.push_back (
                { name == "--amount" ? vnk::params::amount.id : vnk::params::vibrato.id, (float) v });
        }
        else if (name == "--max-shift")
        {
            double v = 0.0;
            // Units are tried in turn and matched without regard to case, so "80", "80ct" and "80
            // Cents" all give 80.
            if (! readNumber (value, { "cents", "ct" }, v) || v < 20.0 || v > 200.0)
                return bad ("a shift from 20 to 200 cents");
            o.parameters.push_back ({ vnk::params::maxShift.id, (float) v });
        }
        else if (name == "--speed")
        {
            double v = 0.0;
            if (! readNumber (value, { "ms" }, v) || v < 0.0 || v > 400.0)
                return bad ("a time from 0 to 400 ms");
            o.parameters.push_back ({ vnk::params::speed.id, (float) v });
        }
        else if (name == "--transpose" || name == "--formant")
        {
            double v = 0.0;
            const bool whole = name == "--transpose";
            // Both options share the range, but only --transpose must be whole: "2.5st" is an
            // error there and valid for --formant.
            if (! readNumber (value, { "st" }, v) || v < -12.0 || v > 12.0 || (whole && v != std::round (v)))
                return bad (whole ? "a whole number of semitones from -12 to 12" : "semitones from -12 to 12");
            o.parameters.push_back ({ whole ? vnk::params::transpose.id : vnk::params::formant.id, (float) v });
        }
        else if (name == "--mix")
        {
            double v = 0.0;
            if (! readNumber (value, { "%" }, v) || v < 0.0 || v > 100.0)
                return bad ("a percentage from 0 to 100");
            o.parameters.push_back ({ vnk::params::mix.id, (float) v });
        }
        else if (name == "--mode")
        {
            // As with the scale, the list order is the parameter's choice index: studio 0, live 1.
            const int v = juce::StringArray { "studio", "live" }.indexOf (value.trim(), true);
            if (v < 0)
                return bad ("a mode (studio or live)");
            o.parameters.push_back ({ vnk::params::mode.id, (float) v });
        }
        else if (name == "--keep-outside" || name == "--bypass")
        {
            const int v = switchValue (value.trim());
            if (v < 0)
                return bad ("on or off");
            o.parameters.push_back (
                { name == "--bypass" ? vnk::params::bypass.id : vnk::params::keepOutside.id, (float) v });
        }
        else if (name == "--reference")
        {
            double v = 0.0;
            if (! readNumber (value, { "hz" }, v) || v < 415.0 || v > 466.0)
                return bad ("a reference pitch from 415 to 466 Hz");
            o.parameters.push_back ({ vnk::params::reference.id, (float) v });
        }
        else if (name == "--allowed")
        {
            // The notes of Custom, which it also chooses: "C,D,Eb,G,A" (any of , ; or space between).
            bool on[12] = {};
            // Adjacent separators, as in "C, D", produce empty tokens. They are dropped, or
            // keyIndex would refuse them as notes.
            auto names = juce::StringArray::fromTokens (value, ",; ", "");
            names.removeEmptyStrings();
            for (const auto& n : names)
            {
                const int k = keyIndex (n);
                if (k < 0)
                    return bad ("a list of notes such as C,D,Eb,G,A");
                // Naming a note twice, or in both spellings, sets the same flag again and does no
                // harm.
                on[k] = true;
            }
            // The loop above accepts an empty list because it has nothing to refuse. Without this
            // check a value of only commas would switch all twelve notes off.
            if (names.isEmpty())
                return bad ("a list of notes such as C,D,Eb,G,A");
            // All twelve notes are written, the absent ones as 0, so notes switched on in a loaded
            // state do not remain. "C,D,Eb,G,A" sets 0, 2, 3, 7 and 9 to 1 and the other seven to
            // 0.
            for (size_t j = 0; j < 12; ++j)
                o.parameters.push_back ({ vnk::params::notes[j].id, on[j] ? 1.0f : 0.0f });
            // Appended like any other setting, so a --scale given later on the command line still
            // overrides it.
            o.parameters.push_back ({ vnk::params::scale.id, (float) vnk::customScale });
        }
        else if (name == "--block")
        {
            if (! readInteger (value, 1, 16384, o.blockSize))
                return bad ("a block size from 1 to 16384 samples");
        }
        else if (name == "--passes")
        {
            if (! readInteger (value, 1, 8, o.passes))
                return bad ("a number of passes from 1 to 8");
        }
        else
        {
            // File names are not trimmed, since spaces can belong to them.
            if (value.isEmpty())
                return bad ("a file name");
            // An absolute path is kept as it is; a relative one is placed under the working
            // folder.
            const auto file = workingDir.getChildFile (value);
            (name == "--load-state"     ? o.loadState
             : name == "--save-state"   ? o.saveState
             : name == "--notes"        ? o.notes
             : name == "--midi"         ? o.midi
             : name == "--scale-file"   ? o.scaleFile
             : name == "--kbm"          ? o.keyboardMap
             : name == "--midi-targets" ? o.midiTargets
                                        : o.plot) = file;
        }
    }

    // Help comes before the file count, so "--help" alone is enough. A bad option anywhere on the
    // line has already returned its error from the loop.
    if (o.help)
        return o;
    if (positional.size() != 2)
    {
        // The third positional argument exists in the second case, because the count is then above
        // two.
        error = positional.size() < 2 ? "expected IN and OUT files (see --help)"
                                      : "unexpected argument '" + positional[2] + "' (see --help)";
        return std::nullopt;
    }
    // A default-constructed File means "not given" for every optional path, here and in the
    // render.
    if (o.keyboardMap != juce::File() && o.scaleFile == juce::File())
    {
        error = "--kbm needs --scale-file";
        return std::nullopt;
    }
    o.input = workingDir.getChildFile (positional[0]);
    o.output = workingDir.getChildFile (positional[1]);
    return o;
}

// The ranges, defaults and option names in this text are typed by hand and must be changed
// together with the checks in parseArguments.
juce::String helpText()
{
    return R"(Usage: olvanto-render IN OUT [options]

Tunes a recorded voice the way the Olvanto plug-in does in a host, and writes the result.
IN is a WAV, AIFF or FLAC file, mono or stereo, at 8 kHz to 192 kHz. OUT is written in the
same format, sample rate, channel count and bit depth, lined up sample for sample with IN.

Correction (the plug-in's controls; defaults in brackets):
  --key NOTE             key of the scale: C, C#, Db, D, ... B                 [C]
  --scale NAME           major, minor, chromatic or custom                     [major]
  --allowed NOTES        the notes of custom, which it chooses: C,D,Eb,G,A     [C major]
  --reference HZ         the pitch of A4, 415 to 466 Hz; every target follows  [440]
  --amount PERCENT       how far notes are pulled to their targets, 0 to 100   [100]
  --vibrato PERCENT      how much of the singer's vibrato is kept, 0 to 100    [100]
  --max-shift CENTS      the largest automatic correction, 20 to 200           [100]
  --keep-outside on|off  leave notes sung far outside the scale as they are    [off]
  --bypass on|off        no automatic correction (notes set by hand still are) [off]
  --speed MS             how long the voice takes to reach a new note, 0 to 400;
                         0 steps from note to note and holds each flat         [145]
  --transpose ST         semitones every note moves by, -12 to 12              [0]
  --formant ST           semitones the formants move by, pitch unchanged       [0]
  --mix PERCENT          tuned voice in the output, the rest dry, 0 to 100     [100]
  --mode studio|live     studio looks ahead (0.7 s latency); live decides each
                         note as it starts and reports 15 ms, as a singer hears
                         it in the monitors (no Speed, Transpose, Formant, Mix) [studio]

Targets beyond the scale:
  --scale-file F.scl     targets from a scale file (cents or ratios per note);
                         degree 0 lies on the key unless a mapping is given
  --kbm F.kbm            the scale file's keyboard mapping: its reference key
                         and frequency place the scale
  --midi-targets F.mid   MIDI keys held while a note is sung are its targets, as
                         a keyboard played into the plug-in; the scale applies
                         while none is held
  --detect-key           listen to IN once, find its key from the notes sung and
                         print it with how sure it is; set Key and Scale for the
                         render when sure enough

Rendering:
  --passes N             play the file N times, 1 to 8; each pass uses the notes
                         captured by the one before, and OUT is the last pass  [1]
  --block N              samples per processing block, 1 to 16384              [512]
  --load-state FILE      start from a saved state: parameters and note map, as
                         saved by --save-state; options given here override it
  --save-state FILE      after rendering, write the state as a host saves it

Exports:
  --notes FILE.csv       the note map, one row per note: start and end in seconds,
                         sung and target pitch in cents and as note names, state
  --midi FILE.mid        the notes' targets, each at its nearest semitone (from
                         the reference pitch), as a standard MIDI file (120 bpm,
                         so its times are seconds)
  --plot FILE.png        sung and tuned pitch over time on a note grid
  --measure              analyse OUT again with the plug-in's own pitch analysis and
                         report how far its notes lie from their targets, next to
                         how far IN's notes were

Other:
  --quiet                no progress bar and no summary line
  --help                 this text

After rendering, a summary line tells how many notes were found and the median
distance of the notes from their targets, in cents. Every file is written beside
its final name first and moved into place at the end, so a failed run leaves none.
Exit status: 0 on success, 1 when a file cannot be read or written, 2 for a bad
command line.

Examples:
  olvanto-render take.wav take-tuned.wav --key A --scale minor
  olvanto-render take.flac tuned.flac --passes 2 --plot take.png --notes take.csv
  olvanto-render take.wav tuned.wav --reference 432 --detect-key
  olvanto-render take.wav tuned.wav --scale-file maqam.scl --key D
)";
}

} // namespace olvanto::render
