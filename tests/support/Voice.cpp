/*
 * Synthesises test voices whose true pitch is known at every sample, and answers questions about
 * that pitch. VoiceMaker's setters change the current settings, its part methods append parts that
 * each take a copy of them, and build renders the parts in order into a Voice holding samples and
 * f0. In f0 a positive value is the sung frequency in Hz and zero means unsung; the queries of
 * Voice rest on this. build leaves the maker unchanged and starts its random generators from the
 * seed, so repeated calls give the same voice.
 */
#include "Voice.h"

#include "voice/BandPass.h"
#include "voice/Formants.h"
#include "voice/Random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace olvanto::test
{

namespace
{
using voice::BandPass;
using voice::Random;

constexpr double twoPi = 6.283185307179586476925286766559;

double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

double rmsOf (const float* x, size_t n)
{
    double e = 0.0;
    for (size_t i = 0; i < n; ++i)
        e += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (e / (double) n) : 0.0;
}
} // namespace

double hzToCents (double hz)
{
    // 440 Hz maps to 6900 and 220 Hz to 5700, so a semitone is 100. hz must be positive.
    return 1200.0 * std::log2 (hz / 440.0) + 6900.0;
}
double centsToHz (double cents)
{
    return 440.0 * std::exp2 ((cents - 6900.0) / 1200.0);
}

//==============================================================================
int Voice::at (double seconds) const
{
    // Rounds the whole time once, whereas build rounds each part: at 44100 Hz two parts of 0.0001
    // s take 4 + 4 samples, but at (0.0002) is 9.
    return (int) std::lround (seconds * rate);
}

bool Voice::voiced (int64_t s) const
{
    return s >= 0 && s < (int64_t) f0.size() && f0[(size_t) s] > 0.0f;
}

double Voice::centsAt (int64_t s) const
{
    return voiced (s) ? hzToCents (f0[(size_t) s]) : std::numeric_limits<double>::quiet_NaN();
}

bool Voice::steady (int64_t from, int64_t len, double tolCents) const
{
    // A range that leaves the voice is not steady, whereas unsung and meanCents clip the range and
    // judge what remains.
    if (from < 0 || from + len > (int64_t) f0.size() || len <= 0)
        return false;
    double lo = 1e9, hi = -1e9;
    for (int64_t s = from; s < from + len; ++s)
    {
        if (! voiced (s))
            return false;
        const double c = centsAt (s);
        lo = std::min (lo, c);
        hi = std::max (hi, c);
    }
    // The tolerance applies to either side of the middle, so 10 cents allows a spread of 20: 5992
    // to 6008 passes and 5988 to 6012 fails.
    return hi - lo <= 2.0 * tolCents;
}

bool Voice::unsung (int64_t from, int64_t len) const
{
    for (int64_t s = std::max<int64_t> (0, from); s < std::min<int64_t> (from + len, (int64_t) f0.size()); ++s)
        if (voiced (s))
            return false;
    return true;
}

double Voice::meanCents (int64_t from, int64_t len) const
{
    // The mean is taken over cents, so equal stretches of 220 and 880 Hz average to 6900, which is
    // 440 Hz. Unsung samples are left out.
    double sum = 0.0;
    int n = 0;
    for (int64_t s = std::max<int64_t> (0, from); s < std::min<int64_t> (from + len, (int64_t) f0.size()); ++s)
        if (voiced (s))
        {
            sum += centsAt (s);
            ++n;
        }
    return n > 0 ? sum / n : std::numeric_limits<double>::quiet_NaN();
}

//==============================================================================
VoiceMaker::VoiceMaker (double r, uint32_t s) : rate (r), seed (s) {}

VoiceMaker& VoiceMaker::vowel (Vowel v)
{
    vowelNow = v;
    return *this;
}
VoiceMaker& VoiceMaker::level (double dbfs)
{
    levelNow = dbfs;
    return *this;
}
VoiceMaker& VoiceMaker::vibrato (double cents, double hz)
{
    vibratoCentsNow = cents;
    vibratoHzNow = hz;
    return *this;
}
VoiceMaker& VoiceMaker::jitter (double cents)
{
    jitterNow = cents;
    return *this;
}
VoiceMaker& VoiceMaker::edge (double seconds)
{
    edgeNow = std::max (0.0, seconds);
    return *this;
}
VoiceMaker& VoiceMaker::noiseFloor (double dbfs)
{
    floorDb = dbfs;
    return *this;
}

VoiceMaker::Part VoiceMaker::current() const
{
    Part p;
    p.dbfs = levelNow;
    p.vowel = vowelNow;
    p.vibratoCents = vibratoCentsNow;
    p.vibratoHz = vibratoHzNow;
    p.jitterCents = jitterNow;
    p.edgeSeconds = edgeNow;
    return p;
}

VoiceMaker& VoiceMaker::note (double seconds, double cents)
{
    return glide (seconds, cents, cents);
}

VoiceMaker& VoiceMaker::glide (double seconds, double fromCents, double toCents)
{
    auto p = current();
    p.kind = Kind::sung;
    p.seconds = seconds;
    p.fromCents = fromCents;
    p.toCents = toCents;
    parts.push_back (p);
    return *this;
}

VoiceMaker& VoiceMaker::silence (double seconds)
{
    return unsung (Kind::silent, seconds, levelNow);
}
VoiceMaker& VoiceMaker::noise (double seconds, double dbfs)
{
    return unsung (Kind::noise, seconds, dbfs);
}
VoiceMaker& VoiceMaker::breath (double seconds, double dbfs)
{
    return unsung (Kind::breath, seconds, dbfs);
}

VoiceMaker& VoiceMaker::unsung (Kind kind, double seconds, double dbfs)
{
    // The level given here replaces the current one for this part alone. The vowel is kept, as it
    // colours a breath.
    auto p = current();
    p.kind = kind;
    p.seconds = seconds;
    p.dbfs = dbfs;
    parts.push_back (p);
    return *this;
}

//==============================================================================
Voice VoiceMaker::build() const
{
    Voice v;
    v.rate = rate;

    std::vector<size_t> starts;
    size_t total = 0;
    for (const auto& p : parts)
    {
        starts.push_back (total);
        total += (size_t) std::max<long> (0, std::lround (p.seconds * rate));
    }
    v.samples.assign (total, 0.0f);
    v.f0.assign (total, 0.0f);

    Random rnd (seed);
    // The floor has its own generator, so its sequence depends on the seed and not on how many
    // random numbers the parts drew.
    Random floorNoise (seed ^ 0x9e3779b9u);

    // Harmonics stop below half the sample rate so that none folds back: the limit is 9000 Hz at a
    // rate of 48000 and 7200 Hz at 16000.
    const double fmax = std::min (0.45 * rate, 9000.0);
    std::vector<double> amp;
    amp.reserve (1024);

    double phase = 0.0;        // fundamental phase, radians in [0, 2 pi)
    double jitterOffset = 0.0; // cents, redrawn every period

    for (size_t pi = 0; pi < parts.size(); ++pi)
    {
        const auto& p = parts[pi];
        const size_t begin = starts[pi];
        const size_t n = (pi + 1 < parts.size() ? starts[pi + 1] : total) - begin;
        float* out = v.samples.data() + begin;

        if (p.kind == Kind::sung)
        {
            // Edges are faded against unsung parts and at the ends of the voice. Two adjacent sung
            // parts join unfaded, and the phase runs on between them so the waveform does not
            // restart.
            const bool fadeIn = pi == 0 || parts[pi - 1].kind != Kind::sung;
            const bool fadeOut = pi + 1 == parts.size() || parts[pi + 1].kind != Kind::sung;
            const double edgeLen = std::max (1.0, p.edgeSeconds * rate);
            const auto fs = voice::testVoiceFormants (p.vowel);
            const double targetRms = dbToGain (p.dbfs);
            if (fadeIn)
                jitterOffset = p.jitterCents > 0.0 ? p.jitterCents * rnd.gauss() : 0.0;

            int harmonics = 0;
            for (size_t i = 0; i < n; ++i)
            {
                // Dividing by n - 1 makes the last sample land on toCents: five samples give 0,
                // 0.25, 0.5, 0.75 and 1.
                const double frac = n > 1 ? (double) i / (double) (n - 1) : 0.0;
                // Vibrato is timed from the start of the voice, so it carries on smoothly across
                // joined notes with the same vibrato settings.
                const double tGlobal = (double) (begin + i) / rate;
                double cents = p.fromCents + (p.toCents - p.fromCents) * frac;
                cents += p.vibratoCents * std::sin (twoPi * p.vibratoHz * tGlobal);
                cents += jitterOffset;
                const double f = centsToHz (cents);
                // The stored frequency includes vibrato and jitter and is the one that advances
                // the phase below, so f0 describes what is really sounding.
                v.f0[begin + i] = (float) f;

                // Harmonic amplitudes: glottal tilt 1/k through the formants, tapered near the top,
                // normalised to the part's RMS level. Refreshed every 16 samples.
                if (i % 16 == 0)
                {
                    harmonics = std::max (1, (int) std::floor (fmax / f));
                    amp.assign ((size_t) harmonics + 1, 0.0);
                    double power = 0.0;
                    for (int k = 1; k <= harmonics; ++k)
                    {
                        const double fk = k * f;
                        const double taper = std::clamp ((fmax - fk) / (0.2 * fmax), 0.0, 1.0);
                        const double a = voice::formantGain (fs, fk) * taper / k;
                        amp[(size_t) k] = a;
                        power += 0.5 * a * a;
                    }
                    // A sine of amplitude a has mean square a * a / 2, hence the sum above. When f
                    // is at or above fmax the taper leaves no power, and the note is silent there.
                    const double scale = power > 0.0 ? targetRms / std::sqrt (power) : 0.0;
                    for (auto& a : amp)
                        a *= scale;
                }

                // sin(k phase) by the Chebyshev recurrence.
                const double s1 = std::sin (phase), c2 = 2.0 * std::cos (phase);
                // The recurrence starts from sin(0) and sin(phase), so k = 2 gives 2 cos(phase)
                // sin(phase), which is sin(2 phase). One sine and one cosine thus serve all
                // harmonics of the sample.
                double prev = 0.0, cur = s1, y = amp[1] * s1;
                for (int k = 2; k <= harmonics; ++k)
                {
                    const double next = c2 * cur - prev;
                    prev = cur;
                    cur = next;
                    y += amp[(size_t) k] * cur;
                }

                // The fades are raised cosines: with edgeLen 480 the gain is 0 at the first sample
                // and 0.5 at sample 240. In a note shorter than two edges both fades multiply.
                double env = 1.0;
                if (fadeIn && (double) i < edgeLen)
                    env *= 0.5 - 0.5 * std::cos (M_PI * (double) i / edgeLen);
                if (fadeOut && (double) (n - 1 - i) < edgeLen)
                    env *= 0.5 - 0.5 * std::cos (M_PI * (double) (n - 1 - i) / edgeLen);
                out[i] = (float) (y * env);

                phase += twoPi * f / rate;
                // One subtraction is enough while f stays below the sample rate. The wrap marks a
                // new period, the moment at which jitter is redrawn.
                if (phase >= twoPi)
                {
                    phase -= twoPi;
                    if (p.jitterCents > 0.0)
                        jitterOffset = p.jitterCents * rnd.gauss();
                }
            }
        }
        else if (p.kind == Kind::noise)
        {
            const double g = dbToGain (p.dbfs);
            for (size_t i = 0; i < n; ++i)
                out[i] = (float) (g * rnd.gauss());
        }
        else if (p.kind == Kind::breath)
        {
            // Turbulent noise coloured by broad formants, high-passed, swelling and fading (sin^2).
            const auto fs = voice::testVoiceFormants (p.vowel);
            std::vector<BandPass> bands (fs.size());
            for (size_t b = 0; b < fs.size(); ++b)
                bands[b].setBandwidth (fs[b].freq, 4.0 * fs[b].bandwidth + 300.0, rate);
            BandPass air;
            air.setBandwidth (4500.0, 4000.0, rate);
            for (size_t i = 0; i < n; ++i)
            {
                const double x = rnd.gauss();
                double y = 0.6 * air (x);
                for (auto& b : bands)
                    y += b (x);
                // The half-sample offset makes the swell symmetric: with four samples the first
                // and last both get sin(pi / 8), and neither is zero.
                const double env = std::sin (M_PI * ((double) i + 0.5) / (double) n);
                out[i] = (float) (y * env * env);
            }
            // The level is measured after the swell, so dbfs is the RMS of the whole breath and
            // its middle is louder than that.
            const double r = rmsOf (out, n);
            const double g = r > 0.0 ? dbToGain (p.dbfs) / r : 0.0;
            for (size_t i = 0; i < n; ++i)
                out[i] = (float) (out[i] * g);
        }
        // silent parts stay zero
    }

    if (floorDb > -300.0)
    {
        // The floor also covers silent parts but leaves f0 untouched, so they still count as
        // unsung.
        const double g = dbToGain (floorDb);
        for (auto& s : v.samples)
            s = (float) (s + g * floorNoise.gauss());
    }
    return v;
}

} // namespace olvanto::test
