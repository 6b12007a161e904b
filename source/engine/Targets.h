#pragma once

// Target pitches beyond the twelve notes of a key: the table a scale file gives, and the MIDI keys
// held while a note was sung.

#include <array>
#include <cstdint>

namespace vnk
{

// Targets of a scale file in cents on the MIDI scale at A4 = 440 Hz, ascending. Filled on the message
// thread and read by the audio thread, which moves them by the reference pitch (and the key).
struct TargetTable
{
    static constexpr int capacity = 12288;
    std::array<float, capacity> cents {};
    int count = 0;          // 0: no scale file
    uint32_t id = 0;        // differs between files, so that a new file re-decides the notes
    bool followsKey = true; // degree 0 lies on the key's tonic (no keyboard mapping)
};

// A set of MIDI keys, one bit per key.
struct KeySet
{
    uint64_t lo = 0, hi = 0;

    bool empty() const noexcept { return (lo | hi) == 0; }
    bool has (int key) const noexcept { return key < 64 ? (lo >> key & 1u) != 0 : (hi >> (key - 64) & 1u) != 0; }
    void set (int key, bool on) noexcept
    {
        uint64_t& w = key < 64 ? lo : hi;
        const uint64_t bit = uint64_t { 1 } << (key & 63);
        w = on ? (w | bit) : (w & ~bit);
    }
    KeySet& operator|= (const KeySet& o) noexcept
    {
        lo |= o.lo;
        hi |= o.hi;
        return *this;
    }
    bool operator== (const KeySet& o) const noexcept { return lo == o.lo && hi == o.hi; }
};

// The held keys from `offset` samples on within the next engine call(s).
struct HeldChange
{
    int offset = 0;
    KeySet keys;
};

} // namespace vnk
