// The requests the views make of the audio thread: internal playback and the note-preview tone.
#include "TuneProcessor.h"

#include <algorithm>

void TuneProcessor::requestPlay (int64_t fromSample) noexcept
{
    playFrom.store (std::max<int64_t> (0, fromSample));
    // The store reads what playback starts with back into memory now, before the audio thread gets there.
    const auto r = (int64_t) currentRate();
    capture.want (1, std::max<int64_t> (0, fromSample) - r, std::max<int64_t> (0, fromSample) + 30 * r);
    capture.wake();
    playRequested.store (true);
    playRequestCount.fetch_add (1);
}

void TuneProcessor::requestStop() noexcept
{
    playRequested.store (false);
    playRequestCount.fetch_add (1);
}

void TuneProcessor::requestPreview (float cents) noexcept
{
    preview.request (cents);
}
