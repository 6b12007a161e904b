#pragma once

// A synthetic sung phrase for the demo and the benchmark: a short melody in A minor sung on vowels by a
// voice with the faults pitch correction is for. Each note is detuned on its own, drifts while it is
// held, is scooped into from below or glides from the note before, grows a vibrato when it is long and
// falls off at the end of a phrase. The voice is a band-limited harmonic source shaped by the formants
// of its vowel (gliding from vowel to vowel), with aspiration noise, consonants at some onsets, a breath
// before each phrase and a quiet noise floor. The same seed gives the same samples.

#include <cstdint>
#include <vector>

namespace olvanto::phrase
{

struct SungNote
{
    double start = 0.0, seconds = 0.0; // time span of the note
    double written = 0.0;              // the melody's pitch, cents (A4 = 6900)
    double detune = 0.0;               // how far off the singer holds it, cents
};

struct Phrase
{
    double rate = 48000.0;
    std::vector<float> samples; // mono
    std::vector<SungNote> notes;
};

// At least `seconds` long: the melody is sung again, with new faults, until the time is filled, and
// the end fades out. seconds <= 0 sings the melody once.
Phrase synthesise (double rate, double seconds = 0.0, uint32_t seed = 7);

} // namespace olvanto::phrase
