// What the views, tools and tests read of the note map, the curves and the live history, and the
// requests they make of the audio thread. Every copy of the map is taken under tuner.lock and sized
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
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        if (tuner.map.size() <= out.capacity()) // else the audio thread outgrew the room: size again
        {
            out.assign (tuner.map.begin(), tuner.map.end());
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
            const juce::SpinLock::ScopedLockType sl (tuner.lock);
            for (const auto& n : tuner.map)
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
    const juce::SpinLock::ScopedLockType sl (tuner.lock);
    int64_t best = -1, bestDistance = 2;
    const auto first = std::lower_bound (tuner.map.begin(), tuner.map.end(), position - 1,
                                         [] (const vnk::TuneNote& n, int64_t v) { return n.start < v; });
    for (auto it = first; it != tuner.map.end() && it->start <= position + 1; ++it)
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
    const juce::SpinLock::ScopedLockType sl (tuner.lock);
    const int i = findNote (tuner.map, id);
    if (i < 0)
        return false;
    out = tuner.map[(size_t) i];
    return true;
}

bool TuneProcessor::canJoin (int64_t id) const
{
    const juce::SpinLock::ScopedLockType sl (tuner.lock);
    const int i = findNote (tuner.map, id);
    return i >= 0 && cutFrom (tuner.map, (size_t) i) >= 0;
}

TuneProcessor::MapCounts TuneProcessor::mapCounts() const
{
    MapCounts c;
    const juce::SpinLock::ScopedLockType sl (tuner.lock);
    c.notes = (int) tuner.map.size();
    for (const auto& n : tuner.map)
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
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        tuner.map.swap (newMap);
        tuner.mapVersion.fetch_add (1);
        if (rate > 0.0)
        {
            tuner.mapRate = rate;
            tuner.syncMapRate();
        }
    }
    // the old map is freed here, outside the lock
}

//==============================================================================
void TuneProcessor::curves (int64_t firstPoint, int64_t endPoint, Curves& into) const
{
    into.step = tuner.curveStep;
    into.rate = tuner.sampleRate;
    const auto size = (int64_t) std::min (tuner.curveSung.size(), tuner.curveTuned.size());
    firstPoint = std::clamp<int64_t> (firstPoint, 0, size);
    endPoint = std::clamp<int64_t> (endPoint, firstPoint, size);
    into.first = firstPoint;
    const auto n = (size_t) (endPoint - firstPoint);
    into.sung.resize (n);
    into.tuned.resize (n);
    // Points are written by the audio thread while we read them; each is read whole.
    for (size_t i = 0; i < n; ++i)
    {
        into.sung[i] = vnk::Tuner::loadPoint (tuner.curveSung[(size_t) firstPoint + i]);
        into.tuned[i] = vnk::Tuner::loadPoint (tuner.curveTuned[(size_t) firstPoint + i]);
    }
}

void TuneProcessor::replaceCurves (const std::vector<int16_t>& sung, const std::vector<int16_t>& tuned)
{
    if (tuner.curveSung.empty())
    {
        tuner.curveSung.assign ((size_t) vnk::Tuner::curvePoints, 0);
        tuner.curveTuned.assign ((size_t) vnk::Tuner::curvePoints, 0);
    }
    const auto value = [] (const std::vector<int16_t>& from, size_t i) {
        return i < from.size() ? (int16_t) std::clamp<int> (from[i], 0, 30000) : (int16_t) 0;
    };
    for (size_t i = 0; i < tuner.curveSung.size() && i < tuner.curveTuned.size(); ++i)
    {
        vnk::Tuner::storePoint (tuner.curveSung[i], value (sung, i));
        vnk::Tuner::storePoint (tuner.curveTuned[i], value (tuned, i));
    }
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
    previewCents.store (cents);
    previewCount.fetch_add (1);
}
