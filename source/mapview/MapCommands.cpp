/*
 * Turns what the user asks of the note map into edits, history steps and playback requests.
 * Attribute changes go through editSelected, which edits the selection's targets one note at a
 * time, while changes to which notes exist or where they end go through structural, which edits
 * the whole note list, then syncs and repaints. Commands that move the selection after such an
 * edit sync again, since structural's own sync still saw the old one. Times in seconds become
 * samples through timelineRateOf, and pitches are in cents, 100 to a semitone.
 */
#include "mapview/MapCommands.h"

#include "mapview/MapScene.h"

#include <algorithm>
#include <cmath>

namespace vnk
{
namespace
{
// setSound writes under this key and soundOn reads it; under another name a remembered choice
// would be missed and the default would apply.
const juce::Identifier soundProperty { "mapSound" };
}

// Keeps references to the parts, the state and the view, so these must outlive this object; only
// the sync callback is owned. The Parts struct itself may be a temporary.
MapCommands::MapCommands (const Parts& p, MapViewState& s, juce::Component& v, std::function<void()> syncSel)
    : map (p.map),
      player (p.playback),
      tone (p.preview),
      parameters (p.parameters),
      state (s),
      view (v),
      sync (std::move (syncSel))
{}

void MapCommands::tellHost()
{
    parameters.processor.updateHostDisplay (
        juce::AudioProcessorListener::ChangeDetails {}.withNonParameterStateChanged (true));
}

void MapCommands::editSelected (const vnk::NoteMap::NoteChange& change)
{
    const auto keys = state.selection().targets();
    // With no targets neither call is made, so an empty selection edits nothing.
    if (keys.size() == 1)
        map.editNote (keys.front(), change);
    else if (keys.size() > 1)
        map.editNotes (keys, change);
}

bool MapCommands::structural (const vnk::NoteMap::MapTransform& transform)
{
    // The sync and the repaint follow even when the transform returned false; callers that care
    // use the result.
    const bool changed = map.editMap (transform);
    sync();
    view.repaint();
    return changed;
}

//==============================================================================
void MapCommands::autoSelected()
{
    if (! state.selection().targets().empty())
    {
        // Only the user's settings are reset: no offset, and vibrato and centering at 1.0, which
        // the sliders show as 100 %.
        editSelected ([] (TuneNote& n) {
            n.state = TuneNote::automatic;
            n.fine = 0.0f;
            n.vibrato = 1.0f;
            n.centering = 1.0f;
        });
        view.repaint();
    }
    sync();
}

void MapCommands::ignoreSelected()
{
    if (! state.selection().targets().empty())
    {
        // Each note flips by its own state, so a mixed group swaps rather than becoming uniform. A
        // manual note ignored and then restored comes back as automatic, not manual.
        editSelected (
            [] (TuneNote& n) { n.state = n.state == TuneNote::ignored ? TuneNote::automatic : TuneNote::ignored; });
        view.repaint();
    }
    sync();
}

void MapCommands::setFine (double cents)
{
    if (state.selection().targets().empty())
        return;
    editSelected ([v = (float) cents] (TuneNote& n) { n.fine = v; });
    view.repaint();
}

void MapCommands::setVibrato (double percent)
{
    if (state.selection().targets().empty())
        return;
    // The slider's percent is stored as a factor: 150 becomes 1.5 and -200 becomes -2.0.
    // MapControls::show multiplies by 100 to get back.
    editSelected ([v = (float) (percent * 0.01)] (TuneNote& n) { n.vibrato = v; });
    view.repaint();
}

void MapCommands::setCentering (double percent)
{
    if (state.selection().targets().empty())
        return;
    editSelected ([v = (float) (percent * 0.01)] (TuneNote& n) { n.centering = v; });
    view.repaint();
}

float MapCommands::dragOrigin (const TuneNote& n) noexcept
{
    const float target = n.state == TuneNote::manual      ? n.manualTarget
                         : n.state == TuneNote::automatic ? n.autoTarget
                                                          : 0.0f;
    // The target counts only while it stays above zero with the fine offset added: a target of 30
    // with fine at -50 falls through to the sung pitch. An ignored note has no target here and
    // falls through too.
    if (target > 0.0f && target + n.fine > 0.0f)
        return target;
    // A sung pitch of 6949 cents gives 6900, and 6951 gives 7000.
    return 100.0f * std::round (n.sung / 100.0f);
}

float MapCommands::semitoneOf (float origin, int steps) noexcept
{
    // The origin is rounded first, so a drag lands on whole semitones: 6949 moved by 2 steps is
    // 6900 + 200 = 7100.
    return 100.0f * std::round (origin / 100.0f) + 100.0f * (float) steps;
}

void MapCommands::moveSelected (const std::vector<std::pair<int64_t, float>>& origins, int steps)
{
    auto keys = state.selection().targets();
    if (keys.empty())
        return;

    // Each note goes to the semitone its drag started from plus the steps, its origin found by id.
    const vnk::NoteMap::NoteChange change = [&origins, steps] (TuneNote& n) {
        // Pairs compare by id first, then by pitch. The hugely negative pitch sorts before a real
        // one, so the search stops at the entry with this id if there is one. It relies on origins
        // being sorted; a note without an entry is left unchanged.
        const auto i = std::lower_bound (origins.begin(), origins.end(), std::make_pair (n.id, -1.0e30f));
        if (i != origins.end() && i->first == n.id)
        {
            n.state = TuneNote::manual;
            n.manualTarget = semitoneOf (i->second, steps);
        }
    };
    if (keys.size() == 1)
        map.editNote (keys.front(), change);
    else
        map.editNotes (keys, change);
    view.repaint();
}

//==============================================================================
bool MapCommands::splitAtCursor()
{
    const int64_t key = state.selection().primary();
    // A negative key means no primary note, and a negative cursor means none is set.
    if (key < 0 || state.cursor() < 0.0)
        return false;

    const double rate = timelineRateOf (map);
    // The cursor names the sample nearest to it: a time such as 97440 / 48000 s comes back from
    // seconds a hair short of its sample, and truncating it would refuse a cut exactly 30 ms in.
    const auto at = (int64_t) std::llround (state.cursor() * rate);
    // At 48000 Hz this is 1440 samples; at 22050 Hz, 661.5 rounds up to 662. The tiny subtraction
    // keeps a product a hair above a whole number from being rounded up by one sample.
    const auto shortest = (int64_t) std::ceil (rate * 0.03 - 1.0e-6); // neither part shorter than 30 ms

    const int64_t id = map.newNoteId();
    const bool split = structural ([at, shortest, key, id] (std::vector<TuneNote>& notes) {
        const auto it = std::find_if (notes.begin(), notes.end(), [key] (const TuneNote& n) { return n.id == key; });
        // Both limits are inclusive: with 1440 as the shortest, a note from 0 to 4800 can be cut
        // from 1440 to 3360.
        if (it == notes.end() || at < it->start + shortest || at > it->end - shortest)
            return false;
        // The second part, a note of its own, starts afresh as an automatic note at a forced boundary;
        // it keeps the targets and the centering of the note it came from.
        TuneNote second = *it;
        second.id = id;
        second.start = at;
        second.split = 1;
        second.state = TuneNote::automatic;
        second.fine = 0.0f;
        second.vibrato = 1.0f;
        // The first part is shortened before the insert, which may move the vector's storage and
        // leave the iterator invalid.
        it->end = at;
        // The search covers only what follows the first part and needs those notes sorted by
        // start; the new one goes after others with an equal start, so the order holds.
        notes.insert (std::upper_bound (it + 1, notes.end(), second,
                                        [] (const TuneNote& a, const TuneNote& b) { return a.start < b.start; }),
                      second);
        return true;
    });

    if (split)
    {
        // The new id becomes primary only after a successful cut; a refused one leaves the
        // selection as it was.
        state.selection().setPrimary (id);
        sync();
    }
    return split;
}

void MapCommands::joinSelected()
{
    const int64_t key = state.selection().primary();
    if (key < 0)
        return;

    int64_t joinedTo = -1;
    const bool joined = structural ([key, &joinedTo] (std::vector<TuneNote>& notes) {
        for (size_t i = 0; i < notes.size(); ++i)
        {
            // Only the primary note is looked up; cutFrom gives the index of the note it was cut
            // from, or a negative value when it can't be joined.
            const int from = notes[i].id == key ? vnk::NoteMap::cutFrom (notes, i) : -1;
            if (from >= 0)
            {
                // The earlier note takes over the end, and its id is read before the erase shifts
                // the elements. Returning at once also keeps the loop from running on over shifted
                // indices.
                notes[(size_t) from].end = notes[i].end;
                joinedTo = notes[(size_t) from].id;
                notes.erase (notes.begin() + (std::ptrdiff_t) i);
                return true;
            }
        }
        return false;
    });

    if (joined)
    {
        state.selection().setPrimary (joinedTo);
        sync();
    }
}

void MapCommands::deleteSelected()
{
    const auto keys = state.selection().targets();
    if (keys.empty())
        return;

    structural ([&keys] (std::vector<TuneNote>& notes) {
        const auto before = notes.size();
        notes.erase (std::remove_if (notes.begin(), notes.end(),
                                     [&keys] (const TuneNote& n) {
                                         return std::find (keys.begin(), keys.end(), n.id) != keys.end();
                                     }),
                     notes.end());
        // False when no id matched, so the edit reports no change.
        return notes.size() != before;
    });

    state.selection().clear();
    sync();
}

bool MapCommands::selectDoubtful (bool backwards)
{
    const auto notes = map.notes();
    std::vector<size_t> doubtful;
    for (size_t i = 0; i < notes.size(); ++i)
        if (notes[i].isDoubtful())
            doubtful.push_back (i);
    if (doubtful.empty())
        return false;

    // Where the search starts: the primary note's place in the map, else the cursor's (or the view's)
    // time, between the notes starting before it and those starting from it.
    const double rate = timelineRateOf (map);
    // A negative index means there is no primary note in the map, and the search then goes by
    // time.
    const int here = vnk::NoteMap::findNote (notes, state.selection().primary());
    double from = here >= 0 ? 0.0 : (state.cursor() >= 0.0 ? state.cursor() : state.viewport().start());
    // With doubtful notes at 2, 5 and 9 and the primary at 5, forwards picks 9 and backwards 2;
    // from 9, forwards wraps to 2. By time, a note starting exactly at the cursor counts as after
    // it.
    const auto before = [&] (size_t i) { return here >= 0 ? (int) i < here : (double) notes[i].start < from * rate; };
    const auto after = [&] (size_t i) { return here >= 0 ? (int) i > here : ! before (i); };
    size_t pick = backwards ? doubtful.back() : doubtful.front(); // wrapping around
    if (backwards)
    {
        // Walking from the end, the first match is the nearest note before the starting place.
        for (auto it = doubtful.rbegin(); it != doubtful.rend(); ++it)
            if (before (*it))
            {
                pick = *it;
                break;
            }
    }
    else
    {
        for (const auto i : doubtful)
            if (after (i))
            {
                pick = i;
                break;
            }
    }

    const auto& n = notes[pick];
    state.selection().select (n.id);
    const double start = (double) n.start / rate, end = (double) n.end / rate;
    state.setCursor ((start + end) / 2.0);
    auto& port = state.viewport();
    // The view scrolls only when the note is not wholly inside it; then the note is centred, but
    // never with a start below 0. In a 10 s span, a note centred at 3 s gives a start of 0.
    if (start < port.start() || end > port.start() + port.span())
        port.setStart (std::max (0.0, (start + end) / 2.0 - port.span() / 2.0));
    state.setFollow (false);
    sync();
    view.repaint();
    return true;
}

void MapCommands::clearMap()
{
    // Cleared before the edit, so that the sync inside structural already runs without a primary
    // note.
    state.selection().setPrimary (MapSelection::none);
    structural ([] (std::vector<TuneNote>& notes) {
        if (notes.empty())
            return false; // an empty map leaves the histories and the host alone
        notes.clear();
        return true;
    });
}

//==============================================================================
void MapCommands::togglePlay()
{
    if (player.isPlaying())
    {
        player.requestStop();
        return;
    }
    // The view can be scrolled to before time 0, so its start is raised to 0 when it stands in for
    // the cursor.
    const double t = state.cursor() >= 0.0 ? state.cursor() : std::max (state.viewport().start(), 0.0);
    player.requestPlay (std::max<int64_t> (0, (int64_t) (t * timelineRateOf (map))));
    state.setFollow (true);
}

void MapCommands::playFrom (double seconds)
{
    const auto from = (int64_t) (seconds * timelineRateOf (map));
    // Times before the first sample start at 0. Unlike togglePlay, this leaves the follow setting
    // alone.
    player.requestPlay (from < 1 ? 0 : from);
}

void MapCommands::undo()
{
    // The map is restored first, because the sync and the repaint have to work from its new
    // contents.
    map.undo();
    tellHost();
    sync();
    view.repaint();
}

void MapCommands::redo()
{
    map.redo();
    tellHost();
    sync();
    view.repaint();
}

void MapCommands::setSound (bool on)
{
    tone.setEnabled (on);
    // The null undo manager keeps this switch out of the parameter tree's undo history.
    parameters.state.setProperty (soundProperty, on, nullptr);
}

bool MapCommands::soundOn() const
{
    return parameters.state.getProperty (soundProperty, true);
}
} // namespace vnk
