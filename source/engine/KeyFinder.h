#pragma once

// The key of a melody from its notes: each note's pitch class counts with its length, and the 24 major
// and minor keys are scored by how well their tonal profile correlates with those counts.

#include <vector>

namespace vnk
{

struct SungNote
{
    float cents = 0.0f;  // on the MIDI scale, A4 = 6900
    double length = 0.0; // any unit; only the proportions count
};

struct KeyEstimate
{
    int key = -1;  // tonic pitch class (0 = C), -1 when the notes give nothing to go on
    int scale = 0; // 0 major, 1 minor
    float correlation = 0.0f;
    // 0...1: how far the best key stands above the best one with another set of notes (its relative
    // major or minor has the same notes and differs only in the tonic, so it does not count against it).
    float confidence = 0.0f;
};

// `referenceCents` moves the note grid with the reference pitch (0 at A4 = 440 Hz). Notes of no pitch
// or no length are ignored.
KeyEstimate estimateKey (const std::vector<SungNote>& notes, float referenceCents = 0.0f);

} // namespace vnk
