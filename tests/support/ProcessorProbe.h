#pragma once

#include "processor/TuneProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vnk
{

// Test access to the private state of the processor and its parts: its engine, the note map's edit
// histories and clock, and the capture. Everything else tests reach through the parts' own interfaces.
struct ProcessorProbe
{
    static Tuner& tuner (TuneProcessor& p) { return p.tuner; }
    static std::vector<NoteMap::Edit>& undoStack (TuneProcessor& p) { return p.map.undoStack; }
    static std::vector<NoteMap::Edit>& redoStack (TuneProcessor& p) { return p.map.redoStack; }
    // The edit history's clock in milliseconds, which decides what merges.
    static void setEditClock (TuneProcessor& p, std::function<uint32_t()> clock) { p.map.clock = std::move (clock); }
    static std::atomic<int64_t>& playheadPosition (TuneProcessor& p) { return p.playheadPosition; }
    static CaptureStore& capture (TuneProcessor& p) { return p.captured.store(); }
};

} // namespace vnk
