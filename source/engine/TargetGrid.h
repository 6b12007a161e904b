#pragma once

// The one rule that turns the controls into the targets notes are corrected to. The audio path hands
// the grid to the engine's decisions; the map view's lanes, the key strip and the renderer's plot read
// the same grid, so what is drawn is what is corrected to.

#include "Scale.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace vnk
{

// What chooses the targets: Key and Scale, Custom's notes, a scale file and the reference pitch.
struct TargetChoice
{
    int key = 0;                         // the tonic's pitch class, 0 = C
    int scale = majorScale;              // a ScaleChoice
    std::array<bool, 12> customNotes {}; // Custom's notes by pitch class
    float referenceCents = 0.0f;         // how far the reference pitch moves every target
    // A scale file's targets in cents at A4 = 440 Hz with degree 0 on C, ascending; null when none.
    const float* fileCents = nullptr;
    int fileCount = 0;
    uint32_t fileId = 0;
    bool fileFollowsKey = true; // degree 0 lies on the tonic (the file came without a keyboard mapping)
};

// The targets. Without a scale file: the allowed notes among MIDI notes lowestNote...highestNote,
// moved by the reference pitch, each preferred by its weight; with one: the file's targets that lie in
// that range once moved. Key and Scale still give `allowed` and `weights` then (they shape the
// settings hash).
struct TargetGrid
{
    static constexpr int lowestNote = 24, highestNote = 108;
    static constexpr float lowestCents = 100.0f * lowestNote, highestCents = 100.0f * highestNote;

    std::array<bool, 12> allowed {};  // pitch classes, 0 = C
    std::array<float, 12> weights {}; // cents of preference by pitch class
    float referenceShift = 0.0f;
    const float* fileCents = nullptr; // the file's targets unmoved, ascending; null when none
    int fileCount = 0;
    uint32_t fileId = 0;
    float fileShift = 0.0f; // cents added to the file's targets: the reference pitch, and the key

    bool hasFile() const noexcept { return fileCents != nullptr && fileCount > 0; }

    // The target for a pitch x (cents): with a file, its nearest target (the lower on a tie); else the
    // allowed note of least distance minus weight (the lower on a tie). False when there is none.
    bool nearest (float x, float& target) const noexcept;

    // How close the call of nearest (x) was: the cost of the runner-up less the winner's (1e9 when
    // there is no runner-up).
    float margin (float x) const noexcept;
    // Whether `target` is the target nearest to y by plain distance, with y more than `cents` from
    // halfway to any other.
    bool surely (float y, float target, float cents) const noexcept;

    // Calls visit (cents) for every target within [lo, hi], ascending.
    template <typename Visit>
    void forEach (float lo, float hi, Visit&& visit) const
    {
        if (hasFile())
        {
            const auto [first, last] = fileSpan (lo, hi);
            for (const float* p = first; p != last; ++p)
                visit (*p + fileShift);
            return;
        }
        for (int m = lowestNote; m <= highestNote; ++m)
        {
            const float t = 100.0f * (float) m + referenceShift;
            if (allowed[(std::size_t) (m % 12)] && t >= lo && t <= hi)
                visit (t);
        }
    }

    // The pitch classes the targets lie nearest to (without a file: the allowed notes).
    std::array<bool, 12> pitchClasses() const;

private:
    // The file's targets that lie within [lo, hi] and the MIDI range once moved.
    std::pair<const float*, const float*> fileSpan (float lo, float hi) const noexcept;
};

TargetGrid targetGrid (const TargetChoice& choice) noexcept;

} // namespace vnk
