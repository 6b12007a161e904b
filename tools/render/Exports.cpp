/*
 * Turns a list of tuned notes and their pitch curves into a CSV table, a MIDI file, a picture and
 * a single figure for how close the result came to its targets. Pitches are in cents, 100 to a
 * semitone, and a pitch of zero stands for "none" throughout. The exports share noteTarget, so
 * they agree on which notes have a target and what it is. Note positions become seconds by
 * division by the map rate, and a shift, where given, is taken off a pitch before it is rounded to
 * a note.
 */
#include "Exports.h"
#include "engine/Scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace olvanto::render
{

float noteTarget (const vnk::TuneNote& note) noexcept
{
    // The order of the tests matters: an ignored note gives 0 even if it still holds a manual or
    // automatic target.
    if (note.state == vnk::TuneNote::ignored)
        return 0.0f;
    const float base = note.state == vnk::TuneNote::manual ? note.manualTarget : note.autoTarget;
    // Tested before the fine offset is added, so a positive offset can't turn "no target" into a
    // pitch of a few cents. With a base of 6900 and a fine offset of -20 the result is 6880.
    if (base <= 0.0f)
        return 0.0f;
    return std::max (0.0f, base + note.fine);
}

float noteSung (const vnk::TuneNote& note) noexcept
{
    // The fallback is taken when sungFull is zero or below, and its value is returned unchecked,
    // so callers must still be ready for a result that is not positive.
    return note.sungFull > 0.0f ? note.sungFull : note.sung;
}

juce::String noteName (float cents, float shift)
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Rounds to the nearest semitone: 6930 cents with no shift is 69.3, hence note 69, pitch class
    // 9 and octave 60 / 12 - 1 = 4, which reads A4.
    const int midi = (int) std::lround ((cents - shift) / 100.0f);
    // The remainder of a negative number is negative in C++, so 12 is added to keep the index into
    // names within 0 to 11. Note -1 gives 11, and subtracting that leaves -12, an exact multiple
    // for the octave division below.
    const int pc = ((midi % 12) + 12) % 12;
    const int octave = (midi - pc) / 12 - 1;
    return juce::String (names[pc]) + juce::String (octave);
}

const char* stateName (vnk::TuneNote::State state) noexcept
{
    switch (state)
    {
        case vnk::TuneNote::manual: return "manual";
        case vnk::TuneNote::ignored: return "ignored";
        default: return "auto";
    }
}

//==============================================================================
juce::String notesCsv (const std::vector<vnk::TuneNote>& notes, double mapRate, float shift)
{
    juce::String csv = "start_s,end_s,sung_cents,sung_note,target_cents,target_note,state,doubtful\n";
    for (const auto& n : notes)
    {
        const float sung = noteSung (n);
        const float target = noteTarget (n);
        // Each row must fill the eight columns of the header. A missing pitch therefore writes a
        // lone comma, which leaves both its cents and its name empty instead of moving the later
        // columns to the left.
        csv << juce::String ((double) n.start / mapRate, 4) << ',' << juce::String ((double) n.end / mapRate, 4) << ','
            << (sung > 0.0f ? juce::String (sung, 1) + "," + noteName (sung, shift) : juce::String (",")) << ','
            << (target > 0.0f ? juce::String (target, 1) + "," + noteName (target, shift) : juce::String (",")) << ','
            << stateName (n.state) << ',' << (n.isDoubtful() ? '1' : '0') << '\n';
    }
    return csv;
}

juce::MidiFile notesMidi (const std::vector<vnk::TuneNote>& notes, double mapRate, float shift)
{
    constexpr int ticksPerQuarter = 960;
    // Must agree with the tempo event below: 500000 microseconds a quarter is 120 bpm, so 960
    // ticks a quarter make 1920 a second and a note starting at 0.5 s falls on tick 960. Changing
    // one alone would stretch the file against the audio.
    constexpr double ticksPerSecond = ticksPerQuarter * 2.0; // 120 bpm: two quarters a second

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::textMetaEvent (3, "Olvanto notes"), 0.0);
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);

    double lastOff = 0.0;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const float target = noteTarget (notes[i]);
        if (target <= 0.0f)
            continue;
        // The shift is removed so that a retuned reference still gives the nominal key. Cents
        // within the semitone are lost to the rounding, and the limit keeps the number within what
        // MIDI allows.
        const int midi = juce::jlimit (0, 127, (int) std::lround ((target - shift) / 100.0f));
        double on = std::round ((double) notes[i].start / mapRate * ticksPerSecond);
        double off = std::round ((double) notes[i].end / mapRate * ticksPerSecond);
        // A note may not begin before the previous one has ended: notes of the map never overlap in
        // time, but rounding to ticks could make them touch in the wrong order.
        on = std::max (on, lastOff);
        // A note that rounds to no length, or that the previous end has swallowed, is dropped.
        // lastOff then stays as it was, at the end of the last note written.
        if (off <= on)
            continue;
        track.addEvent (juce::MidiMessage::noteOn (1, midi, (juce::uint8) 100), on);
        track.addEvent (juce::MidiMessage::noteOff (1, midi), off);
        lastOff = off;
    }
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);
    return file;
}

//==============================================================================
namespace
{
// The plug-in's palette, so the plot looks like the map view.
const juce::Colour background { 0xff10131c };
const juce::Colour panel { 0xff181d2a };
const juce::Colour cyan { 0xff19f0d8 };
const juce::Colour cream { 0xfff7ecd2 };
const juce::Colour blue { 0xff3d8bff };
const juce::Colour sungColour { 0xfff0a04b };

juce::String timeLabel (double s)
{
    // Uses the fewest decimals that show quarter-second steps exactly: 2, 0.5 and 0.25 get none,
    // one and two. From a minute on the label is minutes and seconds, so 75 becomes 1:15.
    if (s < 60.0)
        return juce::String (s, s == std::floor (s) ? 0 : s * 2.0 == std::floor (s * 2.0) ? 1 : 2) + " s";
    const int whole = (int) std::lround (s);
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

// Maps time and pitch to pixels within the plot area. Both mappings divide, so seconds must be
// above zero and hi must differ from lo; plotImage ensures this before it builds one.
struct Frame
{
    juce::Rectangle<float> area;
    double seconds;
    float lo, hi; // cents at the bottom and top edges

    float x (double t) const { return area.getX() + (float) (t / seconds) * area.getWidth(); }
    float y (float cents) const { return area.getBottom() - (cents - lo) / (hi - lo) * area.getHeight(); }
};

void strokeCurve (juce::Graphics& g, const Frame& f, const std::vector<int16_t>& curve, double step, float thickness)
{
    // Stops at the end of the plotted time, even if the curve holds more points.
    const size_t count = std::min (curve.size(), (size_t) std::ceil (f.seconds / step) + 1);
    // Thins long curves to about two points a pixel: 8000 points over an area 400 pixels wide give
    // a stride of 10. The division is between integers, so the area must be at least half a pixel
    // wide.
    const size_t stride = std::max<size_t> (1, count / (size_t) (f.area.getWidth() * 2.0f));
    juce::Path path;
    float previous = 0.0f;
    for (size_t i = 0; i < count; i += stride)
    {
        const float v = curve[i];
        // An unvoiced point clears previous, so the next voiced one starts a new stroke and the
        // gap stays open.
        if (v < 1.0f)
        {
            previous = 0.0f;
            continue;
        }
        // Pitches beyond the range run along the edge of the area. The jump test below uses the
        // unclamped value, and a leap of more than 250 cents between drawn points breaks the line
        // instead of drawing a steep stroke.
        const float px = f.x ((double) i * step), py = juce::jlimit (f.area.getY(), f.area.getBottom(), f.y (v));
        if (previous > 0.0f && std::abs (v - previous) <= 250.0f)
            path.lineTo (px, py);
        else
            path.startNewSubPath (px, py);
        previous = v;
    }
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

juce::Image plotImage (const PlotData& d, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);

    // Pitch range: everything sung, tuned or targeted, with room around it, at least an octave.
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    const auto include = [&] (float v) {
        if (v > 0.0f)
        {
            lo = std::min (lo, v);
            hi = std::max (hi, v);
        }
    };
    // Limits the search to the plotted time, as strokeCurve does, so pitches after the end don't
    // widen the range.
    const size_t used = (size_t) std::ceil (d.seconds / d.secondsPerPoint) + 1;
    for (const auto* curve : { &d.sung, &d.tuned })
        for (size_t i = 0; i < std::min (used, curve->size()); ++i)
            include ((*curve)[i]);
    for (const auto& n : d.notes)
        include (noteTarget (n));
    // Still true only if no positive pitch was found, as the limits start out crossed.
    if (lo > hi)
    {
        lo = 5700.0f;
        hi = 6900.0f;
    }
    lo = std::floor ((lo - 150.0f) / 100.0f) * 100.0f;
    hi = std::ceil ((hi + 150.0f) / 100.0f) * 100.0f;
    if (hi - lo < 1200.0f)
    {
        // Grows both sides by whole semitones so the edges stay on multiples of 100. A lone pitch
        // of 6900 gives 6700 to 7100, which lacks 800 cents, so each side grows by 400 to reach
        // 6300 to 7500.
        const float grow = std::ceil ((1200.0f - (hi - lo)) / 200.0f) * 100.0f;
        lo -= grow;
        hi += grow;
    }

    // Both edges sit half a semitone lower so that whole lanes fit, each centred on its pitch. For
    // 6300 to 7500 the frame spans 6250 to 7450, which holds twelve lanes from 6300 to 7400.
    const Frame f { juce::Rectangle<float> (64.0f, 56.0f, (float) width - 88.0f, (float) height - 100.0f),
                    std::max (d.seconds, 0.001), lo - 50.0f, hi - 50.0f };
    const float laneHeight = f.area.getHeight() / ((hi - lo) / 100.0f);

    // Lanes, one per semitone centred on its pitch; notes of the scale are lit.
    g.setFont (juce::Font (std::min (13.0f, laneHeight * 0.9f)));
    for (float c = lo; c < hi; c += 100.0f)
    {
        const int midi = (int) std::lround (c / 100.0f);
        const auto lane = juce::Rectangle<float> (f.area.getX(), f.y (c + d.shift + 50.0f), f.area.getWidth(),
                                                  laneHeight);
        // A list of targets takes precedence and lights no lane, then a custom set of pitch
        // classes, then the key and scale.
        const bool lit = ! d.targets.empty() ? false
                         : d.custom          ? d.allowed[(size_t) (((midi % 12) + 12) % 12)]
                                             : vnk::inScale (midi, d.key, d.scale);
        g.setColour (lit ? panel : background);
        g.fillRect (lane);
        g.setColour (cream.withAlpha (midi % 12 == 0 ? 0.22f : 0.06f));
        g.fillRect (lane.getX(), lane.getBottom() - 0.5f, lane.getWidth(), 1.0f);
        // Lanes too thin for text keep only the labels of the Cs.
        if (laneHeight >= 11.0f || midi % 12 == 0)
        {
            g.setColour (cream.withAlpha (midi % 12 == 0 ? 0.9f : 0.55f));
            g.drawText (noteName (c + d.shift, d.shift),
                        juce::Rectangle<float> (4.0f, lane.getY(), f.area.getX() - 10.0f, lane.getHeight()),
                        juce::Justification::centredRight);
        }
    }

    // A scale file's targets: a line each.
    g.setColour (cream.withAlpha (0.3f));
    for (float t : d.targets)
        if (t > lo - 50.0f + d.shift && t < hi - 50.0f + d.shift)
            g.fillRect (f.area.getX(), f.y (t) - 0.5f, f.area.getWidth(), 1.0f);

    // Time grid: the first step that leaves 80 pixels between lines.
    double step = 600.0;
    // With an area 1112 pixels wide and 30 s to show, 2 s would leave 74 pixels and 5 s leaves
    // 185, so 5 s is taken. If none fits, the step stays at 600 s.
    for (double s : { 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0 })
        if (f.area.getWidth() * (float) (s / f.seconds) >= 80.0f)
        {
            step = s;
            break;
        }
    g.setFont (juce::Font (13.0f));
    // The small margin keeps the line at the very end from being lost to rounding.
    for (double t = 0.0; t <= f.seconds + 1e-9; t += step)
    {
        const float x = f.x (t);
        g.setColour (cream.withAlpha (0.08f));
        g.fillRect (x - 0.5f, f.area.getY(), 1.0f, f.area.getHeight());
        g.setColour (cream.withAlpha (0.6f));
        g.drawText (timeLabel (t), juce::Rectangle<float> (x - 40.0f, f.area.getBottom() + 6.0f, 80.0f, 18.0f),
                    juce::Justification::centred);
    }

    // Notes: a bar on the target's lane; a note left as sung is outlined at its sung pitch.
    int withTarget = 0;
    for (const auto& n : d.notes)
    {
        const float x0 = f.x ((double) n.start / d.mapRate), x1 = f.x ((double) n.end / d.mapRate);
        const float target = noteTarget (n);
        // With semitone lanes the bar snaps to the centre of its lane: a target of 6950 with a
        // shift of 20 is drawn at 6920. With a list of targets it keeps the exact pitch, since
        // those need not fall on a semitone.
        const float pitch = target <= 0.0f        ? noteSung (n)
                            : ! d.targets.empty() ? target
                                                  : std::round ((target - d.shift) / 100.0f) * 100.0f + d.shift;
        if (pitch <= 0.0f)
            continue;
        const auto bar = juce::Rectangle<float> (x0, f.y (pitch + 50.0f), std::max (2.0f, x1 - x0), laneHeight)
                             .reduced (0.0f, laneHeight * 0.1f);
        const auto edge = n.state == vnk::TuneNote::manual ? blue : cyan;
        if (target > 0.0f)
        {
            // Counted here for the text beside the title, which must therefore be drawn after this
            // loop.
            ++withTarget;
            g.setColour (edge.withAlpha (0.22f));
            g.fillRoundedRectangle (bar, 3.0f);
            g.setColour (edge.withAlpha (0.75f));
            g.drawRoundedRectangle (bar, 3.0f, 1.2f);
        }
        else
        {
            g.setColour (cream.withAlpha (0.35f));
            g.drawRoundedRectangle (bar, 3.0f, 1.0f);
        }
    }

    // Curves: the tuned one with a glow under it, the sung one on top, thinner.
    g.saveState();
    // Keeps the wide glow inside the frame. The state is restored afterwards because the title and
    // legend lie outside this clip.
    g.reduceClipRegion (f.area.toNearestInt());
    g.setColour (cyan.withAlpha (0.18f));
    strokeCurve (g, f, d.tuned, d.secondsPerPoint, 6.0f);
    g.setColour (cyan);
    strokeCurve (g, f, d.tuned, d.secondsPerPoint, 2.2f);
    g.setColour (sungColour.withAlpha (0.9f));
    strokeCurve (g, f, d.sung, d.secondsPerPoint, 1.5f);
    g.restoreState();

    g.setColour (cream.withAlpha (0.25f));
    g.drawRect (f.area, 1.0f);

    // Title and legend.
    static const char* const keys[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static const char* const scales[3] = { "major", "minor", "chromatic" };
    const juce::String scaleText = d.scaleText.isNotEmpty() ? d.scaleText
                                   : d.scale >= 2           ? juce::String ("chromatic")
                                                            : juce::String (keys[juce::jlimit (0, 11, d.key)]) + " "
                                                        + scales[juce::jlimit (0, 1, d.scale)];
    const juce::String referenceText = d.referenceHz != 440.0f ? ", A4 = " + juce::String (d.referenceHz, 1) + " Hz"
                                                               : juce::String();
    g.setColour (cream);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawText (d.title, 64, 14, width / 2, 26, juce::Justification::centredLeft);
    g.setFont (juce::Font (14.0f));
    g.setColour (cream.withAlpha (0.7f));
    g.drawText (scaleText + referenceText + "  |  " + juce::String ((int) d.notes.size())
                    + (d.notes.size() == 1 ? " note, " : " notes, ") + juce::String (withTarget) + " with a target",
                64 + width / 2 - 300, 14, 420, 26, juce::Justification::centredLeft);

    float lx = (float) width - 330.0f;
    // Every call moves lx on by 110 pixels, so the order of the calls is the order on screen, and
    // three entries fill the 330 pixels reserved at the right.
    const auto legend = [&] (juce::Colour c, const char* text, bool bar) {
        g.setColour (c);
        if (bar)
            g.fillRoundedRectangle (lx, 21.0f, 22.0f, 12.0f, 3.0f);
        else
            g.fillRect (lx, 26.0f, 22.0f, 3.0f);
        g.setColour (cream.withAlpha (0.85f));
        g.drawText (text, (int) lx + 28, 14, 80, 26, juce::Justification::centredLeft);
        lx += 110.0f;
    };
    legend (sungColour, "sung", false);
    legend (cyan, "tuned", false);
    legend (cyan.withAlpha (0.45f), "target", true);
    return image;
}

//==============================================================================
double medianDistanceFromTarget (const std::vector<vnk::TuneNote>& notes, const std::vector<int16_t>& curve,
                                 double samplesPerPoint)
{
    // Sorts its argument in place and needs at least one value. An even count averages the middle
    // two.
    const auto median = [] (std::vector<double>& v) {
        std::sort (v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
    };

    std::vector<double> distances, points;
    for (const auto& n : notes)
    {
        const float target = noteTarget (n);
        if (target <= 0.0f)
            continue;
        // Takes only points within the note: at 100 samples a point, a note from 250 to 790 uses
        // points 3 to 6, as last is exclusive. Negative positions are raised to zero before the
        // cast to an unsigned type.
        const auto first = (size_t) std::max (0.0, std::ceil ((double) n.start / samplesPerPoint));
        const auto last = (size_t) std::max (0.0, std::floor ((double) n.end / samplesPerPoint));
        points.clear();
        for (size_t i = first; i < std::min (last, curve.size()); ++i)
            if (curve[i] > 0)
                points.push_back (curve[i]);
        // The median is taken before the distance, so swings to either side of the target largely
        // cancel: 6890, 6900 and 6940 against 6910 give 10. Notes with fewer than three voiced
        // points don't count, which also keeps median from getting an empty list.
        if (points.size() >= 3)
            distances.push_back (std::abs (median (points) - (double) target));
    }
    // Each note that counts weighs the same, whatever its length. Without any, the result is NaN,
    // which callers must test for with std::isnan since it compares unequal even to itself.
    return distances.empty() ? std::numeric_limits<double>::quiet_NaN() : median (distances);
}

} // namespace olvanto::render
