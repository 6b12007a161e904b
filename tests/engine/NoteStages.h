#pragma once

// Driving the note stages on hand-written pitch rings: the engine's segmentation, decisions, map
// binding and correction, frame by frame, without the pitch analysis in front of them.
#include "engine/Scale.h"
#include "engine/Tuner.h"
#include "support/TunerProbe.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace olvanto::test
{
using vnk::TuneNote;
using vnk::Tuner;
using vnk::TunerProbe;
using Seg = vnk::Tuner::Seg;

constexpr float none = std::numeric_limits<float>::quiet_NaN();
constexpr double pi = 3.14159265358979323846;

inline std::unique_ptr<vnk::Tuner> prepared (double rate = 48000.0)
{
    auto t = std::make_unique<vnk::Tuner>();
    t->prepare (rate);
    return t;
}

// Key and scale into the engine's settings through the target grid the audio path uses.
inline void setScale (vnk::Tuner& t, int key, int scale)
{
    vnk::TargetChoice choice;
    choice.key = key;
    choice.scale = scale;
    vnk::TunerProbe::set (t, [&] (auto& s) { s.targets = vnk::targetGrid (choice); });
}

// Writes the same pitch into the kept and smoothed rings.
inline void writePitch (vnk::Tuner& t, int64_t f, float p)
{
    vnk::TunerProbe::pitchKept (t, f) = p;
    vnk::TunerProbe::pitchSmooth (t, f) = p;
}

// Feeds one smoothed frame to the segmentation as the median stage does.
inline void segmentFrame (vnk::Tuner& t, int64_t c, float p, int64_t time = -1)
{
    vnk::TunerProbe::frameIndex (t) = c + vnk::Tuner::medianDelay;
    vnk::TunerProbe::pitchSmooth (t, c) = p;
    vnk::TunerProbe::frameTime (t, c) = time;
    if (std::isnan (p))
        vnk::TunerProbe::segmentUnvoiced (t, c);
    else
        vnk::TunerProbe::segmentVoiced (t, c, p);
}

inline std::vector<std::pair<int64_t, int64_t>> segments (vnk::Tuner& t)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    auto& s = vnk::TunerProbe::segs (t);
    for (size_t i = 0; i < s.size(); ++i)
        out.emplace_back (s[i].start, s[i].end);
    return out;
}

using Span = std::pair<int64_t, int64_t>;

//==============================================================================
// A pass of the note stages over a pitch function, with the timeline at `offset` + k hop (or stopped
// when offset < 0), recording each frame's raw and final correction and target.
struct Pass
{
    std::vector<float> corrRaw, corrFinal, target, vib;
};

inline Pass runPass (vnk::Tuner& t, int frames, const std::function<float (int64_t)>& pitch, int64_t offset,
                     int64_t firstFrame = 0)
{
    Pass r;
    const int total = frames + 140;
    r.corrRaw.assign ((size_t) frames, 0.0f);
    r.corrFinal.assign ((size_t) frames, 0.0f);
    r.target.assign ((size_t) frames, none);
    r.vib.assign ((size_t) frames, 0.0f);
    for (int64_t i = 0; i < total; ++i)
    {
        const int64_t k = firstFrame + i;
        writePitch (t, k, i < frames ? pitch (i) : none);
        vnk::TunerProbe::frameTime (t, k) = offset < 0 ? -1 : offset + i * t.geometry().hop;
        vnk::TunerProbe::runNoteStages (t, k);
        const int64_t n = i - vnk::Tuner::correctionDelay, z = i - vnk::Tuner::smoothingDelay;
        if (n >= 0 && n < frames)
        {
            r.corrRaw[(size_t) n] = vnk::TunerProbe::corrRaw (t, k - vnk::Tuner::correctionDelay);
            r.target[(size_t) n] = vnk::TunerProbe::targetTrack (t, k - vnk::Tuner::correctionDelay);
            r.vib[(size_t) n] = vnk::TunerProbe::vibTerm (t, k - vnk::Tuner::correctionDelay);
        }
        if (z >= 0 && z < frames)
            r.corrFinal[(size_t) z] = vnk::TunerProbe::corrFinal (t, k - vnk::Tuner::smoothingDelay);
    }
    return r;
}

// Notes: silence until `from`, then `len` frames at `cents`, as a pitch function piece.
struct Sung
{
    int64_t from, len;
    float cents;
};

inline std::function<float (int64_t)> melody (std::vector<Sung> notes)
{
    return [notes] (int64_t f) {
        for (const auto& n : notes)
            if (f >= n.from && f < n.from + n.len)
                return n.cents;
        return none;
    };
}

inline std::vector<vnk::TuneNote> mapOf (vnk::Tuner& t)
{
    const vnk::Tuner::MapReader locked (t);
    return locked.notes();
}

template <typename Edit>
inline void editMap (vnk::Tuner& t, Edit edit)
{
    vnk::Tuner::MapWriter locked (t);
    edit (locked.notes());
    locked.changed();
}
constexpr int64_t offset = 480000; // where passages start on the timeline: 10 s into the song
inline int64_t timeOf (const vnk::Tuner& t, int64_t frame)
{
    return offset + frame * t.geometry().hop;
}
} // namespace olvanto::test
