#pragma once

// The Key and Scale controls as the engine needs them: which notes are in the scale, and how strongly the
// automatic note decisions prefer each pitch class. One table for the audio path, the note map's lanes,
// the renderer's plot and the tests.

namespace vnk
{

// The items of the Scale control, by index.
enum ScaleChoice : int
{
    majorScale = 0,
    minorScale = 1,
    chromaticScale = 2,
    customScale = 3 // the notes chosen one by one
};

// Whether `note` (a MIDI note number or a pitch class, any integer) is in `scale` on `key` (the tonic's
// pitch class, 0 = C). Chromatic (and any index above it) holds every note; Minor is the natural minor.
// Custom is decided by the caller's own set of notes; here it holds every note.
constexpr bool inScale (int note, int key, int scale) noexcept
{
    // Indexed by the interval above the tonic in semitones.
    constexpr bool major[12] = { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 };
    constexpr bool minor[12] = { 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0 };
    if (scale >= chromaticScale)
        return true;
    const int interval = ((note - key) % 12 + 12) % 12;
    return scale == minorScale ? minor[interval] : major[interval];
}

// How much the automatic note decisions prefer `pitchClass` in `scale` on `key`: 12 for the tonic, 6 for
// the third (major or minor) and the fifth, 0 for the other notes and for every note of Chromatic and
// Custom (a set of notes has no tonic to prefer).
constexpr float decisionWeight (int pitchClass, int key, int scale) noexcept
{
    if (scale >= chromaticScale)
        return 0.0f;
    const int interval = ((pitchClass - key) % 12 + 12) % 12;
    if (interval == 0)
        return 12.0f;
    const int third = scale == minorScale ? 3 : 4;
    return interval == third || interval == 7 ? 6.0f : 0.0f;
}

} // namespace vnk
