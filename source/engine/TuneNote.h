#pragma once

#include <cstdint>

namespace vnk
{

// One note of the note map. Positions are host timeline samples at the map's rate; pitches are
// cents on the MIDI scale (A4 = 6900). A note is identified by its `id`, which no other note of the map
// has and which stays while the note is edited, moved or refreshed by the engine; the map is sorted by
// start, and several notes may share one start. Ids are given out by the map's owner (Tuner::newNoteId)
// and are not saved: a restored map's notes get new ones.
struct TuneNote
{
    int64_t start = 0;
    int64_t end = 0;
    float sung = 0.0f;
    float autoTarget = 0.0f;
    // Saved as its number.
    enum State : int32_t
    {
        automatic = 0,
        manual = 1,
        ignored = 2
    };

    State state = automatic;
    float manualTarget = 0.0f;
    float fine = 0.0f;
    float vibrato = 1.0f;
    float centering = 1.0f;
    float sungFull = 0.0f;
    float frozenTarget = -1.0f; // -1 none, 0 leave uncorrected, otherwise cents
    int32_t frozenHash = 0;
    uint8_t split = 0;
    // 1: the automatic decision was a close call (Tuner::decideAuto), worth a look.
    uint8_t doubt = 0;
    int64_t id = 0; // 0: none given yet

    // The furthest position a note may have (about 265 days at 48 kHz): far enough from overflow that
    // positions can be rescaled to any sample rate.
    static constexpr int64_t maxPosition = int64_t { 1 } << 40;

    // A manual note moves to its target only when it has one; without one it is treated as automatic.
    bool hasManualTarget() const noexcept { return manualTarget > 0.0f && manualTarget < 1.0e5f; }

    // Shown as worth a look: corrected automatically after a close call. Once the user has decided
    // (manual or ignored), the flag no longer counts.
    bool isDoubtful() const noexcept { return doubt != 0 && state == automatic; }

    // Edited notes carry the user's work: the engine never deletes or resets them.
    bool isEdited() const noexcept
    {
        return state != automatic || fine != 0.0f || vibrato != 1.0f || centering != 1.0f;
    }
};

} // namespace vnk
