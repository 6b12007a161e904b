#pragma once

#include "processor/TuneProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace vnk
{

// Test access to the processor's private state: its engine, edit histories and capture. Everything
// else tests reach through the processor's own interface.
struct ProcessorProbe
{
    static Tuner& tuner (TuneProcessor& p) { return p.tuner; }
    static std::vector<TuneProcessor::MapEdit>& undoStack (TuneProcessor& p) { return p.undoStack; }
    static std::vector<TuneProcessor::MapEdit>& redoStack (TuneProcessor& p) { return p.redoStack; }
    static int64_t capturedLength (const TuneProcessor& p) { return p.capturedLength; }
    static std::atomic<int64_t>& playheadPosition (TuneProcessor& p) { return p.playheadPosition; }
    static bool captureDropped (const TuneProcessor& p) { return p.captureDropped.load(); }
    static CaptureStore& capture (TuneProcessor& p) { return p.capture; }
};

} // namespace vnk
