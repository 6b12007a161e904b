// What the per-note buttons and sliders and the map-wide buttons change. Every change goes through
// the processor's edit operations, which record it for undo: one note with editNote, a group with
// editNotes (a burst of slider moves merges into one entry), a change of the map's notes with editMap.
#include "mapview/TuneDisplay.h"

#include <algorithm>

std::vector<int64_t> TuneDisplay::targetKeys() const
{
    if (! selKeys.empty())
        return selKeys;
    if (selKey >= 0)
        return { selKey };
    return {};
}

void TuneDisplay::editSelected (const TuneProcessor::NoteChange& change)
{
    const auto keys = targetKeys();
    if (keys.size() == 1)
        proc.editNote (keys.front(), change);
    else if (keys.size() > 1)
        proc.editNotes (keys, change);
}

void TuneDisplay::autoSelected()
{
    if (! targetKeys().empty())
    {
        editSelected ([] (vnk::TuneNote& n) {
            n.state = vnk::TuneNote::automatic;
            n.fine = 0.0f;
            n.vibrato = 1.0f;
            n.centering = 1.0f;
        });
        repaint();
    }
    syncSel();
}

void TuneDisplay::ignoreSelected()
{
    if (! targetKeys().empty())
    {
        editSelected ([] (vnk::TuneNote& n) {
            n.state = n.state == vnk::TuneNote::ignored ? vnk::TuneNote::automatic : vnk::TuneNote::ignored;
        });
        repaint();
    }
    syncSel();
}

// The sliders do not sync the selection afterwards, so the slider being dragged keeps its value.
void TuneDisplay::setFine (double cents)
{
    if (targetKeys().empty())
        return;
    editSelected ([v = (float) cents] (vnk::TuneNote& n) { n.fine = v; });
    repaint();
}

void TuneDisplay::setVibrato (double percent)
{
    if (targetKeys().empty())
        return;
    editSelected ([v = (float) (percent * 0.01)] (vnk::TuneNote& n) { n.vibrato = v; });
    repaint();
}

void TuneDisplay::setCentering (double percent)
{
    if (targetKeys().empty())
        return;
    editSelected ([v = (float) (percent * 0.01)] (vnk::TuneNote& n) { n.centering = v; });
    repaint();
}

//==============================================================================
void TuneDisplay::splitAtCursor()
{
    if (selKey < 0 || cursor < 0.0)
        return;

    const double rate = timelineRate();
    const auto at = (int64_t) (cursor * rate);
    const auto shortest = (int64_t) (rate * 0.03); // neither part may be shorter than 30 ms
    const int64_t key = selKey;

    const bool split = structural ([at, shortest, key] (std::vector<vnk::TuneNote>& notes) {
        const auto it = std::find_if (notes.begin(), notes.end(),
                                      [key] (const vnk::TuneNote& n) { return n.start == key; });
        if (it == notes.end() || at < it->start + shortest || at > it->end - shortest)
            return false;
        // The second part starts afresh as an automatic note at a forced boundary; it keeps the
        // targets and the centering of the note it came from.
        vnk::TuneNote second = *it;
        second.start = at;
        second.split = 1;
        second.state = vnk::TuneNote::automatic;
        second.fine = 0.0f;
        second.vibrato = 1.0f;
        it->end = at;
        notes.insert (it + 1, second);
        return true;
    });

    if (split)
    {
        selKey = at;
        syncSel();
    }
}

void TuneDisplay::joinSelected()
{
    if (selKey < 0)
        return;

    const int64_t key = selKey;
    int64_t joinedTo = -1;
    const bool joined = structural ([key, &joinedTo] (std::vector<vnk::TuneNote>& notes) {
        for (size_t i = 1; i < notes.size(); ++i)
        {
            if (notes[i].start == key && notes[i].split == 1)
            {
                notes[i - 1].end = notes[i].end;
                joinedTo = notes[i - 1].start;
                notes.erase (notes.begin() + (std::ptrdiff_t) i);
                return true;
            }
        }
        return false;
    });

    if (joined)
    {
        selKey = joinedTo;
        syncSel();
    }
}

void TuneDisplay::deleteSelected()
{
    const auto keys = targetKeys();
    if (keys.empty())
        return;

    structural ([&keys] (std::vector<vnk::TuneNote>& notes) {
        const auto before = notes.size();
        notes.erase (std::remove_if (notes.begin(), notes.end(),
                                     [&keys] (const vnk::TuneNote& n) {
                                         return std::find (keys.begin(), keys.end(), n.start) != keys.end();
                                     }),
                     notes.end());
        return notes.size() != before;
    });

    selKeys.clear();
    selKey = -1;
    syncSel();
}

void TuneDisplay::clearMap()
{
    selKey = -1;
    structural ([] (std::vector<vnk::TuneNote>& notes) {
        if (notes.empty())
            return false; // an empty map leaves the histories and the host alone
        notes.clear();
        return true;
    });
}
