/*
 * Builds a sung phrase in two stages. plan() first lays every note and breath on a time line in
 * seconds and picks each note's faults. synthesise() then walks that line once, sample by sample,
 * adding consonants, breaths and a sum of harmonics into one buffer, which it scales, fades and
 * turns into floats at the end. Both stages draw from one Random in a fixed order, so an added,
 * removed or moved draw changes everything after it for a given seed.
 */
#include "Phrase.h"
#include "voice/BandPass.h"
#include "voice/Formants.h"
#include "voice/Random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace olvanto::phrase
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
// Stands for "no pitch" in synthesise(). It must be tested with std::isnan, because NaN compares
// unequal even to itself.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

//==============================================================================
enum class Onset
{
    vowel,
    legato,
    s,
    t,
    m
};

using voice::BandPass;
using voice::Random;
using voice::Vowel;
using Formants = std::array<voice::Formant, 5>;

//==============================================================================
// The melody, in beats at 84 bpm: two phrases in A minor, each ending low and long.
struct Written
{
    int midi;
    double beats;
    Vowel vowel;
    Onset onset;
};

const std::vector<std::vector<Written>> melody {
    { { 57, 1.0, Vowel::a, Onset::vowel },
      { 60, 0.5, Vowel::e, Onset::legato },
      { 62, 0.5, Vowel::o, Onset::t },
      { 64, 1.5, Vowel::a, Onset::legato },
      { 62, 0.5, Vowel::i, Onset::s },
      { 60, 1.0, Vowel::o, Onset::legato },
      { 59, 1.0, Vowel::e, Onset::m },
      { 57, 2.0, Vowel::a, Onset::legato } },
    { { 60, 0.5, Vowel::o, Onset::s },
      { 64, 0.5, Vowel::a, Onset::legato },
      { 67, 1.0, Vowel::e, Onset::t },
      { 65, 0.5, Vowel::i, Onset::legato },
      { 64, 0.5, Vowel::a, Onset::m },
      { 62, 1.0, Vowel::o, Onset::legato },
      { 64, 0.5, Vowel::e, Onset::t },
      { 60, 0.5, Vowel::a, Onset::legato },
      { 59, 1.0, Vowel::u, Onset::s },
      { 57, 2.5, Vowel::a, Onset::legato } },
};
// 60 / 84 is about 0.714 s a beat, so the 16.5 beats of the melody last about 11.8 s before rests
// and random stretching.
constexpr double beatSeconds = 60.0 / 84.0;

// One note as this take sings it.
struct Planned
{
    double start = 0, end = 0;      // the note's span; the vowel starts after the consonant
    double consonant = 0;           // seconds of unvoiced consonant at the start
    double written = 0, detune = 0; // cents
    Vowel vowel = Vowel::a;
    Onset onset = Onset::vowel;
    bool lastOfPhrase = false;
    double scoop = 0, scoopTau = 0.04; // scoop from below: depth in cents and time constant
    double glideTau = 0.03;            // legato glide from the note before
    double vibratoDepth = 0, vibratoRate = 5.5;
    double sag = 0, fall = 0; // flattening while held; fall at the end of a phrase
    double loudness = 1;
};

// A time span in seconds. Like the notes, breaths are stored in rising order, because synthesise()
// steps through them with an index that never goes back.
struct Breath
{
    double start, seconds;
};

struct Plan
{
    std::vector<Planned> notes;
    std::vector<Breath> breaths;
    double end = 0;
};

// Draws the whole performance before any sound is made. The length is tested only after both
// phrases have been sung, so the melody is never cut short and the result can run well past
// `seconds`.
Plan plan (double seconds, Random& rnd)
{
    Plan p;
    double t = 0.25;
    do
    {
        for (const auto& phrase : melody)
        {
            // The breath takes 0.38 s of the 0.48 s before the first note, which leaves 0.1 s of
            // quiet between them.
            p.breaths.push_back ({ t, 0.38 });
            t += 0.48;
            for (size_t i = 0; i < phrase.size(); ++i)
            {
                const auto& w = phrase[i];
                Planned n;
                n.start = t;
                // A one-beat note lasts 0.714 s, and a draw of 1 stretches it to 0.75 s. The next
                // note starts at this end, so notes within a phrase touch and legato has a pitch
                // to glide from.
                n.end = t + w.beats * beatSeconds * (1.0 + 0.05 * rnd.gauss());
                n.written = w.midi * 100.0;
                // Mostly near the note, sometimes clearly off: a singer without a tuner.
                n.detune = std::clamp (rnd.gauss() * 18.0 + (rnd.chance (0.3) ? rnd.between (-25.0, 25.0) : 0.0), -40.0,
                                       40.0);
                n.vowel = w.vowel;
                n.onset = w.onset;
                n.lastOfPhrase = i + 1 == phrase.size();
                // Only s and t have an unvoiced part. An m stays at zero because it is hummed, so
                // its voice sounds from the start of the note.
                n.consonant = w.onset == Onset::s   ? rnd.between (0.07, 0.1)
                              : w.onset == Onset::t ? rnd.between (0.03, 0.045)
                                                    : 0.0;
                // Notes with a fresh onset are always scooped. A legato note is scooped one time
                // in four or so, on top of its glide.
                if (w.onset != Onset::legato || rnd.chance (0.25))
                {
                    n.scoop = rnd.between (70.0, 190.0);
                    n.scoopTau = rnd.between (0.03, 0.055);
                }
                n.glideTau = rnd.between (0.018, 0.035);
                // At the written tempo a half-beat note lasts 0.357 s and stays plain, while a
                // full beat at 0.714 s gets vibrato. Shorter notes would end before the vibrato,
                // which begins at 0.3 s, had grown.
                if (n.end - n.start > 0.55)
                {
                    n.vibratoDepth = rnd.between (20.0, 40.0);
                    n.vibratoRate = rnd.between (5.2, 6.1);
                }
                n.sag = rnd.between (0.0, 14.0);
                n.fall = n.lastOfPhrase ? rnd.between (70.0, 150.0) : 0.0;
                // A phrase swells towards its middle.
                n.loudness = 0.75 + 0.25 * std::sin (0.5 * twoPi * ((double) i + 0.5) / (double) phrase.size())
                             + 0.05 * rnd.gauss();
                p.notes.push_back (n);
                t = n.end;
            }
            t += 0.3;
        }
    } while (t < seconds);
    // With the 0.3 s rest after the last phrase this leaves at least 0.7 s after the last note, so
    // the closing fade touches only the noise floor.
    p.end = std::max (t + 0.4, seconds);
    return p;
}

// Smooth approach from an offset to 0 over about four time constants, without overshoot.
double settle (double x) noexcept
{
    // Negative x gives 1, which holds the full offset until the movement begins. The factor 1 + x
    // makes the slope zero at x = 0, so the pitch leaves its offset without a corner: 0.74 of it
    // remains at x = 1 and 0.09 at x = 4.
    return x < 0.0 ? 1.0 : std::exp (-x) * (1.0 + x);
}

// Ramp from 0 to 1 with zero slope at both ends, so gates built from it open and close without a
// click. Values outside 0 to 1 are held at the ends.
double raisedCosine (double x) noexcept
{
    return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (0.5 * twoPi * x);
}
} // namespace

//==============================================================================
Phrase synthesise (double rate, double seconds, uint32_t seed)
{
    Random rnd (seed);
    const Plan p = plan (seconds, rnd);
    const auto total = (size_t) std::ceil (p.end * rate);
    const double dt = 1.0 / rate;

    Phrase out;
    out.rate = rate;
    // Lists the planned detune only. Drift, sag, scoop and vibrato are left out, so the listed
    // pitch is the centre the voice moves around.
    for (const auto& n : p.notes)
        out.notes.push_back ({ n.start, n.end - n.start, n.written, n.detune });
    std::vector<double> y (total, 0.0);

    // Harmonic amplitudes are recomputed every `block` samples and interpolated in between.
    constexpr int block = 32, maxHarmonics = 256;
    // Entries 1 to 256 hold harmonic amplitudes and entry 0 the gain that evens out their energy.
    // An ampTo[0] of exactly 0 also marks that no amplitudes are ready, which forces a refresh at
    // the next voiced sample.
    std::array<double, maxHarmonics + 1> ampFrom {}, ampTo {};
    Formants formants = voice::singerFormants (Vowel::a);
    // Share of the remaining distance the formants cover per block, for a 40 ms time constant. At
    // 48 kHz that is 1 - exp(-32 / 1920), about 0.017.
    const double formantGlide = 1.0 - std::exp (-block / (0.04 * rate));

    // The two aspiration filters are tuned in the voiced branch below, where the first voiced
    // sample always runs the refresh before using them.
    BandPass aspiration2, aspiration3, hiss1, hiss2, burst, breath1, breath2;
    hiss1.setQ (6500.0, 1.5, rate);
    hiss2.setQ (4300.0, 2.0, rate);
    burst.setQ (3500.0, 1.2, rate);
    breath1.setQ (1300.0, 1.2, rate);
    breath2.setQ (2800.0, 1.5, rate);

    double drift = 0.0, jitter = 0.0, shimmer = 0.0, phase = 0.0, vibratoPhase = 0.0;
    double lastPitch = nan, glideFrom = 0.0;
    size_t j = 0, breathIndex = 0;
    bool noteStarted = false;
    const double driftTau = 0.5, driftSigma = 9.0;
    // Turns cutoffs of 25 Hz and 12 Hz into one-pole low-pass coefficients for this sample rate.
    const double jitterCoef = 1.0 - std::exp (-twoPi * 25.0 * dt), shimmerCoef = 1.0 - std::exp (-twoPi * 12.0 * dt);

    for (size_t s = 0; s < total; ++s)
    {
        const double t = (double) s * dt;
        // Moves past finished notes and re-arms the start-of-note work. This must come before the
        // pitch code, which reads note j.
        while (j < p.notes.size() && t >= p.notes[j].end)
        {
            ++j;
            noteStarted = false;
        }

        // Slow wandering of the held pitch and fast irregularity of the voice.
        drift += -drift / driftTau * dt + driftSigma * std::sqrt (2.0 * dt / driftTau) * rnd.gauss();
        jitter += jitterCoef * (rnd.gauss() * 14.0 - jitter);
        shimmer += shimmerCoef * (rnd.gauss() * 0.15 - shimmer);

        double pitch = nan, amplitude = 0.0;
        Vowel vowel = Vowel::a;
        if (j < p.notes.size() && t >= p.notes[j].start)
        {
            const auto& n = p.notes[j];
            const bool legato = n.onset == Onset::legato;
            // sinceVowel is negative while the consonant lasts, and the code below uses that sign
            // as its test for unvoiced sound.
            const double sinceStart = t - n.start, sinceVowel = sinceStart - n.consonant;
            const double u = sinceStart / (n.end - n.start);
            // The sag grows with the square of the position in the note: one of 14 cents is 3.5
            // cents at the middle and complete at the end.
            const double base = n.written + n.detune + drift - n.sag * u * u;
            if (! noteStarted)
            {
                noteStarted = true;
                // Measured once per note, from the last pitch actually sung, vibrato included.
                // Going from 5700 to 6000 gives -300, so the glide begins at 5700 and is still 221
                // cents low after one glideTau. After a rest lastPitch is NaN and there is no
                // glide.
                glideFrom = legato && ! std::isnan (lastPitch) ? lastPitch - base : 0.0;
                if (! legato)
                    vibratoPhase = 0.0;
            }

            // The glide runs from the note's start, but the scoop runs from the vowel's, so a
            // consonant does not use up the scoop while nothing is voiced.
            pitch = base + glideFrom * settle (sinceStart / n.glideTau) - n.scoop * settle (sinceVowel / n.scoopTau);
            // Vibrato is absent for 0.3 s and reaches full depth at 0.75 s.
            const double vibratoRamp = std::clamp ((sinceStart - 0.3) / 0.45, 0.0, 1.0);
            vibratoPhase += twoPi * n.vibratoRate * (1.0 + 0.03 * std::sin (0.9 * twoPi * t)) * dt;
            pitch += n.vibratoDepth * vibratoRamp * std::sin (vibratoPhase);
            if (n.fall > 0.0 && t > n.end - 0.2)
                pitch -= n.fall * std::pow ((t - (n.end - 0.2)) / 0.2, 2.0);
            pitch += jitter;

            // Voicing: silent during s and t; a hummed m opens into the vowel; legato dips briefly.
            double gate = 1.0;
            if (sinceVowel < 0.0)
                gate = 0.0;
            else if (n.onset == Onset::s || n.onset == Onset::t)
                gate = raisedCosine (sinceVowel / 0.03);
            else if (n.onset == Onset::vowel)
                gate = raisedCosine (sinceVowel / 0.06);
            else if (n.onset == Onset::m)
                gate = sinceStart < 0.07 ? 0.4 * raisedCosine (sinceStart / 0.02)
                                         : 0.4 + 0.6 * raisedCosine ((sinceStart - 0.07) / 0.04);
            else
                gate = 1.0 - 0.2 * std::exp (-std::pow (sinceStart / 0.03, 2.0));
            // The hum's formants are kept 10 ms after the gate starts to open. The vowel's then
            // arrive gradually through formantGlide.
            vowel = n.onset == Onset::m && sinceStart < 0.08 ? Vowel::m : n.vowel;

            // The voice must fade before a following s or t, whose gate is 0 from its first
            // sample. Without these 25 ms it would stop with a click.
            const bool nextUnvoiced = j + 1 < p.notes.size()
                                      && (p.notes[j + 1].onset == Onset::s || p.notes[j + 1].onset == Onset::t);
            const double release = n.lastOfPhrase ? 0.15 : nextUnvoiced ? 0.025 : 0.0;
            if (release > 0.0)
                gate *= raisedCosine ((n.end - t) / release);
            amplitude = gate * n.loudness * (0.9 + 0.1 * std::sin (0.5 * twoPi * u)) * (1.0 + shimmer);

            // Consonant noise.
            if (sinceVowel < 0.0 && n.onset == Onset::s)
                y[s] += 0.06 * n.loudness * std::pow (std::sin (0.5 * twoPi * sinceStart / n.consonant), 0.7)
                        * (hiss1 (rnd.gauss()) + 0.6 * hiss2 (rnd.gauss()));
            // The t is silent until its last 12 ms, then bursts and decays with a 6 ms time
            // constant, down to 0.14 when the vowel takes over.
            if (sinceVowel < 0.0 && n.onset == Onset::t && sinceStart > n.consonant - 0.012)
                y[s] += 0.12 * n.loudness * burst (rnd.gauss())
                        * std::exp (-(sinceStart - (n.consonant - 0.012)) / 0.006);
            lastPitch = pitch;
        }
        else
        {
            lastPitch = nan;
        }

        // Breath drawn before a phrase.
        while (breathIndex < p.breaths.size() && t >= p.breaths[breathIndex].start + p.breaths[breathIndex].seconds)
            ++breathIndex;
        if (breathIndex < p.breaths.size() && t >= p.breaths[breathIndex].start)
        {
            const double x = (t - p.breaths[breathIndex].start) / p.breaths[breathIndex].seconds;
            const double e = std::pow (std::sin (0.5 * twoPi * x), 2.0);
            // One draw feeds both filters, so the two bands colour the same noise.
            const double w = rnd.gauss();
            y[s] += 0.03 * e * (breath1 (w) + 0.7 * breath2 (w));
        }

        // The voice: harmonics of the glottal source through the vowel's formants, plus aspiration.
        if (! std::isnan (pitch) && amplitude > 0.0)
        {
            // Cents to hertz with 6900 at 440 Hz, so 5700 gives 220 Hz.
            const double f0 = 440.0 * std::pow (2.0, (pitch - 6900.0) / 1200.0);
            if (s % block == 0 || ampTo[0] == 0.0)
            {
                const auto target = voice::singerFormants (vowel);
                for (size_t k = 0; k < formants.size(); ++k)
                {
                    formants[k].freq += formantGlide * (target[k].freq - formants[k].freq);
                    formants[k].bandwidth += formantGlide * (target[k].bandwidth - formants[k].bandwidth);
                }
                // The old goal becomes the new starting point, which keeps the amplitudes
                // continuous from block to block.
                ampFrom = ampTo;
                double energy = 0.0;
                for (int k = 1; k <= maxHarmonics; ++k)
                {
                    const double f = k * f0;
                    // Harmonics near or above half the sample rate would alias, so they get no
                    // amplitude. At 48 kHz the limit is 21600 Hz, which is 98 harmonics of a 220
                    // Hz note.
                    const double a = f < 0.45 * rate ? std::pow ((double) k, -0.8) * voice::formantGain (formants, f)
                                                     : 0.0;
                    ampTo[(size_t) k] = a;
                    energy += a * a;
                }
                ampTo[0] = 1.0 / std::sqrt (std::max (energy, 1e-12)); // every vowel equally loud
                // After silence there is nothing to interpolate from. Equal ends also make `mix`
                // harmless when voicing starts in the middle of a block.
                if (ampFrom[0] == 0.0)
                    ampFrom = ampTo;
                aspiration2.setQ (formants[1].freq, 3.0, rate);
                aspiration3.setQ (formants[2].freq, 4.0, rate);
            }
            const double mix = (double) (s % block) / block;

            // Adding up the phase, rather than computing it from t, keeps the wave continuous
            // while f0 changes.
            phase += twoPi * f0 * dt;
            if (phase > twoPi)
                phase -= twoPi;
            const double c1 = std::cos (phase), s1 = std::sin (phase);
            // Each harmonic's sine and cosine follow from the previous ones by the angle-sum
            // formulas, so a sample needs just one std::cos and one std::sin.
            double ck = c1, sk = s1, sum = 0.0;
            for (int k = 1; k <= maxHarmonics; ++k)
            {
                const double a = ampFrom[(size_t) k] + mix * (ampTo[(size_t) k] - ampFrom[(size_t) k]);
                // Both tests are needed: a harmonic that has just crossed the limit may still be
                // fading out between ampFrom and ampTo.
                if (a == 0.0 && k * f0 >= 0.45 * rate)
                    break;
                sum += a * sk;
                const double c = ck * c1 - sk * s1;
                sk = sk * c1 + ck * s1;
                ck = c;
            }
            const double norm = ampFrom[0] + mix * (ampTo[0] - ampFrom[0]);
            // Breath noise pulses with the voice, scaled between 0.1 and 1 over each period.
            const double noise = rnd.gauss() * (0.55 + 0.45 * c1);
            y[s] += amplitude * (0.25 * norm * sum + 0.02 * (aspiration2 (noise) + 0.7 * aspiration3 (noise)));
        }
        else
        {
            ampTo[0] = 0.0; // the next voiced sample starts its harmonics afresh
            phase = 0.0;
        }
    }

    // Peak at -6 dBFS, a fade at the very end, and a quiet noise floor.
    double peak = 1e-9;
    // The starting value of 1e-9 keeps the gain below finite if the buffer is all zeros.
    for (double v : y)
        peak = std::max (peak, std::abs (v));
    // The floor is about 0.0003 and is added after the gain, so its level does not depend on how
    // loud the voice came out.
    const double gain = 0.5 / peak, floorLevel = std::pow (10.0, -70.0 / 20.0);
    const auto fade = (size_t) (0.05 * rate);
    out.samples.resize (total);
    for (size_t s = 0; s < total; ++s)
    {
        // The last sample is scaled by 1 / fade. A fade of 0 samples never meets the condition, so
        // it is never divided by.
        const double edge = s + fade > total ? (double) (total - s) / (double) fade : 1.0;
        out.samples[s] = (float) ((y[s] * gain + floorLevel * rnd.gauss()) * edge);
    }
    return out;
}

} // namespace olvanto::phrase
