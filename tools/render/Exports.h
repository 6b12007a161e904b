#pragma once

// What olvanto-render writes besides the audio: the note map as CSV and as a MIDI file, a picture of
// the pitch curves on a note grid, and the figures of the closing summary line.

#include "engine/TuneNote.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace olvanto::render
{

// The pitch a note is tuned to, in cents: manual target or automatic target, plus the fine offset.
// 0 when the note is left as sung (ignored, or no automatic target).
float noteTarget (const vnk::TuneNote& note) noexcept;

// The sung pitch of a note: its whole-note median when measured, else the pitch it was bound with.
float noteSung (const vnk::TuneNote& note) noexcept;

// "A4", "C#3": the name of the semitone nearest to a pitch in cents (middle C, 6000, is C4) on the grid
// moved by `shift` cents (the reference pitch: -31.8 at A4 = 432 Hz).
juce::String noteName (float cents, float shift = 0.0f);

const char* stateName (vnk::TuneNote::State state) noexcept;

// Header plus one row per note: start and end in seconds, sung and target pitch in cents and as note
// names, state. Positions are timeline samples at `mapRate`; names follow the grid moved by `shift`.
juce::String notesCsv (const std::vector<vnk::TuneNote>& notes, double mapRate, float shift = 0.0f);

// One track with a 120 bpm tempo and 960 ticks per quarter note, so a tick is exactly 1/1920 s: each
// note with a target becomes a note at the nearest semitone of the grid moved by `shift` over the
// note's span (a player tuned to the same reference plays it back at the target).
juce::MidiFile notesMidi (const std::vector<vnk::TuneNote>& notes, double mapRate, float shift = 0.0f);

// Everything the pitch plot shows.
struct PlotData
{
    std::vector<vnk::TuneNote> notes;
    double mapRate = 48000.0;
    std::vector<int16_t> sung, tuned; // cents per curve point, 0 = no pitch
    double secondsPerPoint = 0.01;
    double seconds = 0.0;   // length of the file
    int key = 0, scale = 0; // choice indices: scale 0 major, 1 minor, 2 chromatic, 3 custom
    juce::String title;
    float shift = 0.0f;              // cents the reference pitch moves the note grid by
    float referenceHz = 440.0f;      // named in the title when not 440
    std::array<bool, 12> allowed {}; // the lit lanes, when `custom` says so (else key and scale decide)
    bool custom = false;
    std::vector<float> targets; // a scale file's targets, drawn as lines (empty: none)
    juce::String scaleText;     // replaces the key and scale in the title when set
};

juce::Image plotImage (const PlotData& data, int width = 1600, int height = 800);

// How far each note's median pitch in `curve` lies from its target, over the notes that have a target
// and at least three pitched points within their span; the median of these distances in cents, or NaN
// when no note qualifies. `samplesPerPoint` is the curve's step in the map's samples.
double medianDistanceFromTarget (const std::vector<vnk::TuneNote>& notes, const std::vector<int16_t>& curve,
                                 double samplesPerPoint);

} // namespace olvanto::render
