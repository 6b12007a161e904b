// What the views, tools and tests read of the note map, the curves and the live history, and the
// requests they make of the audio thread. Every copy of the map is taken under the engine's lock and sized
// before the lock is taken, so the audio thread never waits for an allocation.
#include "TuneProcessor.h"

#include <algorithm>

namespace
{
bool earlierStart (const vnk::TuneNote& a, const vnk::TuneNote& b) noexcept
{
    return a.start < b.start;
}
} // namespace

std::vector<vnk::TuneNote> TuneProcessor::notes() const
{
    std::vector<vnk::TuneNote> out;
    for (;;)
    {
        out.reserve (mapCopyCapacity());
        const vnk::Tuner::MapReader locked (tuner);
        if (locked.notes().size() <= out.capacity()) // else the audio thread outgrew the room: size again
        {
            out.assign (locked.notes().begin(), locked.notes().end());
            return out;
        }
    }
}

std::vector<vnk::TuneNote> TuneProcessor::notesOverlapping (int64_t from, int64_t to) const
{
    std::vector<vnk::TuneNote> out;
    notesOverlapping (from, to, out);
    return out;
}

void TuneProcessor::notesOverlapping (int64_t from, int64_t to, std::vector<vnk::TuneNote>& into) const
{
    into.clear();
    if (into.capacity() < 64)
        into.reserve (64);
    for (;;)
    {
        size_t needed = 0;
        {
            const vnk::Tuner::MapReader locked (tuner);
            for (const auto& n : locked.notes())
            {
                if (n.start >= to)
                    break; // sorted by start: no later note overlaps
                if (n.end > from && ++needed <= into.capacity())
                    into.push_back (n);
            }
        }
        if (needed <= into.capacity())
            return;
        into.clear(); // too little room: grow it outside the lock and copy again
        into.reserve (needed + 64);
    }
}

int64_t TuneProcessor::noteIdAt (int64_t position) const
{
    // Notes start within 0...maxPosition: a position further off finds none (and would overflow below).
    if (position < -1 || position > vnk::TuneNote::maxPosition + 1)
        return -1;
    const vnk::Tuner::MapReader locked (tuner);
    int64_t best = -1, bestDistance = 2;
    const auto first = std::lower_bound (locked.notes().begin(), locked.notes().end(), position - 1,
                                         [] (const vnk::TuneNote& n, int64_t v) { return n.start < v; });
    for (auto it = first; it != locked.notes().end() && it->start <= position + 1; ++it)
    {
        const int64_t d = std::abs (it->start - position);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = it->id;
        }
    }
    return best;
}

bool TuneProcessor::noteById (int64_t id, vnk::TuneNote& out) const
{
    const vnk::Tuner::MapReader locked (tuner);
    const int i = findNote (locked.notes(), id);
    if (i < 0)
        return false;
    out = locked.notes()[(size_t) i];
    return true;
}

bool TuneProcessor::canJoin (int64_t id) const
{
    const vnk::Tuner::MapReader locked (tuner);
    const int i = findNote (locked.notes(), id);
    return i >= 0 && cutFrom (locked.notes(), (size_t) i) >= 0;
}

TuneProcessor::MapCounts TuneProcessor::mapCounts() const
{
    MapCounts c;
    const vnk::Tuner::MapReader locked (tuner);
    c.notes = (int) locked.notes().size();
    for (const auto& n : locked.notes())
        if (n.isEdited() || n.split != 0)
            ++c.edited;
    return c;
}

void TuneProcessor::replaceMap (std::vector<vnk::TuneNote> newMap, double rate)
{
    std::stable_sort (newMap.begin(), newMap.end(), earlierStart);
    if (newMap.size() > (size_t) vnk::Tuner::maxNotes)
        newMap.resize ((size_t) vnk::Tuner::maxNotes);
    identifyNotes (newMap);                     // notes keep the ids they bring; those without one get one
    newMap.reserve (vnk::Tuner::reservedNotes); // the audio thread inserts notes without allocating
    {
        vnk::Tuner::MapWriter locked (tuner);
        locked.notes().swap (newMap);
        locked.changed();
        if (rate > 0.0)
        {
            locked.setRate (rate);
        }
    }
    // the old map is freed here, outside the lock
}

//==============================================================================
void TuneProcessor::curves (int64_t firstPoint, int64_t endPoint, Curves& into) const
{
    into.step = tuner.geometry().curveStep;
    into.rate = tuner.geometry().sampleRate;
    const auto& sung = tuner.sungCurve();
    const auto& tuned = tuner.tunedCurve();
    const auto size = (int64_t) std::min (sung.size(), tuned.size());
    firstPoint = std::clamp<int64_t> (firstPoint, 0, size);
    endPoint = std::clamp<int64_t> (endPoint, firstPoint, size);
    into.first = firstPoint;
    const auto n = (size_t) (endPoint - firstPoint);
    into.sung.resize (n);
    into.tuned.resize (n);
    // Points are written by the audio thread while we read them; each is read whole.
    for (size_t i = 0; i < n; ++i)
    {
        into.sung[i] = vnk::Tuner::loadPoint (sung[(size_t) firstPoint + i]);
        into.tuned[i] = vnk::Tuner::loadPoint (tuned[(size_t) firstPoint + i]);
    }
}

void TuneProcessor::replaceCurves (const std::vector<int16_t>& sung, const std::vector<int16_t>& tuned)
{
    tuner.ensureCurves();
    const auto value = [] (const std::vector<int16_t>& from, size_t i) {
        return i < from.size() ? (int16_t) std::clamp<int> (from[i], 0, 30000) : (int16_t) 0;
    };
    for (size_t i = 0; i < (size_t) vnk::Tuner::curvePoints; ++i)
        tuner.setCurvePoint (i, value (sung, i), value (tuned, i));
}

TuneProcessor::Curves TuneProcessor::curves (int64_t firstPoint, int64_t endPoint) const
{
    Curves c;
    curves (firstPoint, endPoint, c);
    return c;
}

void TuneProcessor::liveHistory (Live& into) const noexcept
{
    tuner.copyLive (into.sung.data(), into.tuned.data(), into.target.data());
}

//==============================================================================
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
