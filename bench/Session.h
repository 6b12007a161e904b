#pragma once

#include "processor/TuneProcessor.h"

namespace olvanto::bench
{
// A full session in the processor: 8000 notes of 0.25 s every 0.3 s over 40 minutes (some manual,
// ignored, fine-tuned or split) and both curves voiced all along, at 48 kHz. With fewer notes, they
// are spread over the same 40 minutes; another seed gives other pitches.
void fillSession (TuneProcessor&, int notes = vnk::Tuner::maxNotes, unsigned seed = 3);
} // namespace olvanto::bench
