#pragma once

#include "engine/TuneNote.h"

#include <cstddef>
#include <string>
#include <vector>

// The note map as saved text: the map's sample rate, then one record of thirteen integers per note
// (start, end, sung, automatic target, state, manual target, fine, vibrato %, split, frozen target,
// frozen hash, centering %, full sung pitch) and, for a doubtful note only, a fourteenth, 1; each record
// ended by ";". Maps saved before the doubt flag existed read as maps without doubtful notes.
namespace vnk
{
constexpr float maxSavedCents = 30000.0f; // the top of the saved pitches' and curves' range

std::string formatMap (const std::vector<TuneNote>& notes, double rate);

// Reads map text into `notes` (at most 8000, then sorted by start) and its sample rate into `rate` (0
// when missing or not a rate the engine could have run at). Records of fewer than eight fields are
// left out, later fields take their defaults, and every value is brought into the range the engine
// works in, so any bytes give a map the engine can use.
void parseMap (const char* text, size_t size, std::vector<TuneNote>& notes, double& rate);
} // namespace vnk
