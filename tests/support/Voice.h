#pragma once

// Synthetic test voices: a band-limited harmonic source with a glottal spectral tilt, shaped by the
// formants of a vowel, following a pitch curve made of parts (steady notes, glides, octave jumps, with
// vibrato and jitter), plus noise, breath and silence. Every voice is deterministic for its seed, and
// knows its true fundamental at every sample.
//
//   auto v = VoiceMaker (48000.0)
//                .vowel (Vowel::a).level (-18.0)
//                .silence (0.3)
//                .note (0.8, 5700.0)                  // A3 for 0.8 s
//                .vibrato (50.0, 5.5).note (1.0, 6000.0)
//                .vibrato (0.0).glide (0.4, 6000.0, 6400.0)
//                .breath (0.4, -40.0)
//                .build();
//
// Pitches are cents on the MIDI scale (A4 = 6900). Settings (vowel, level, vibrato, jitter) apply to the
// parts added after them. Adjacent voiced parts form one phrase with a continuous waveform; a phrase fades
// in and out over `edge` seconds where it meets silence, noise or breath.

#include "voice/Formants.h"

#include <cstdint>
#include <vector>

namespace olvanto::test
{

using Vowel = voice::Vowel;

double hzToCents (double hz);
double centsToHz (double cents);

struct Voice
{
    double rate = 48000.0;
    std::vector<float> samples;
    std::vector<float> f0; // true fundamental per sample in Hz; 0 where nothing is sung

    int size() const { return (int) samples.size(); }
    int at (double seconds) const; // sample index of a time

    bool voiced (int64_t s) const;
    // True fundamental in cents at a sample; NaN where nothing is sung.
    double centsAt (int64_t s) const;
    // Whether every sample of [from, from + len) is sung, with a pitch that stays within tolCents of
    // the stretch's mean pitch.
    bool steady (int64_t from, int64_t len, double tolCents = 0.5) const;
    // Whether no sample of [from, from + len) is sung.
    bool unsung (int64_t from, int64_t len) const;
    // Mean true pitch (cents) over the sung samples of [from, from + len); NaN if none.
    double meanCents (int64_t from, int64_t len) const;
};

class VoiceMaker
{
public:
    explicit VoiceMaker (double rate, uint32_t seed = 1);

    // Settings for the parts that follow.
    VoiceMaker& vowel (Vowel v);
    VoiceMaker& level (double dbfs);                     // RMS level of the sung parts [-18 dBFS]
    VoiceMaker& vibrato (double cents, double hz = 5.5); // sine vibrato of ±cents [none]
    VoiceMaker& jitter (double cents);                   // random pitch offset per period, std dev [none]
    VoiceMaker& edge (double seconds);                   // fade in/out of a phrase [0.015 s]
    // White noise under the whole voice, e.g. -60 dBFS; applied at build time.
    VoiceMaker& noiseFloor (double dbfs);

    // Parts, in time order.
    VoiceMaker& note (double seconds, double cents);
    VoiceMaker& glide (double seconds, double fromCents, double toCents);
    VoiceMaker& silence (double seconds);
    VoiceMaker& noise (double seconds, double dbfs);  // white noise
    VoiceMaker& breath (double seconds, double dbfs); // formant-coloured noise that swells and fades

    Voice build() const;

private:
    enum class Kind
    {
        sung,
        silent,
        noise,
        breath
    };

    struct Part
    {
        Kind kind = Kind::silent;
        double seconds = 0.0;
        double fromCents = 0.0, toCents = 0.0;
        double dbfs = -18.0;
        Vowel vowel = Vowel::a;
        double vibratoCents = 0.0, vibratoHz = 5.5;
        double jitterCents = 0.0;
        double edgeSeconds = 0.015;
    };

    Part current() const;
    VoiceMaker& unsung (Kind kind, double seconds, double dbfs);

    double rate;
    uint32_t seed;
    Vowel vowelNow = Vowel::a;
    double levelNow = -18.0, vibratoCentsNow = 0.0, vibratoHzNow = 5.5, jitterNow = 0.0, edgeNow = 0.015;
    double floorDb = -1000.0;
    std::vector<Part> parts;
};

} // namespace olvanto::test
