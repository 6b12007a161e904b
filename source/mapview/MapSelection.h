#pragma once

#include "engine/TuneNote.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vnk
{
// Which notes of the map are selected, each by its id: a primary note, the one the per-note
// controls show, and a group of several notes that the commands act on together. The primary note
// is one of the group while there is a group. [message thread]
class MapSelection
{
public:
    static constexpr int64_t none = -1;

    int64_t primary() const noexcept { return key; }
    const std::vector<int64_t>& group() const noexcept { return keys; }
    // The notes the commands act on: the group, else the primary note alone, else none.
    std::vector<int64_t> targets() const;
    // Drawn as selected: the primary note or a member of the group.
    bool contains (int64_t id) const noexcept;

    // One note (or none) selected, the group dropped.
    void select (int64_t id) noexcept;
    // Another primary note (or none), the group kept as it is.
    void setPrimary (int64_t id) noexcept { key = id; }
    // The primary note and the group as given.
    void set (int64_t id, std::vector<int64_t> group);
    void clear() noexcept { select (none); }

    // A click on note `id` without shift: a group of two or more stays when the note is one of
    // it, any other group goes; the note becomes the primary one.
    void click (int64_t id);
    // A click on note `id` with shift: a single selection becomes a group, then the note joins
    // the group or leaves it. Returns false when it left: the group's last note (or none) leads then.
    bool toggle (int64_t id);
    // The notes a rubber band touched join the group, once each; the last of the group leads.
    void add (const std::vector<int64_t>& ids);

    // Puts the selection right after the map changed. `find (id, note)` looks a note up and copies
    // it out. The primary note stays if it is found; otherwise the group's first note takes over if
    // that is found, else nothing stays selected. Returns whether a note leads, copied into `focus`.
    template <typename Find>
    bool refresh (Find&& find, TuneNote& focus)
    {
        if (key >= 0 && find (key, focus))
            return true;
        key = none;
        if (keys.empty())
            return false;
        key = keys.front();
        if (find (key, focus))
            return true;
        keys.clear();
        key = none;
        return false;
    }

    bool operator== (const MapSelection& o) const { return key == o.key && keys == o.keys; }
    bool operator!= (const MapSelection& o) const { return ! (*this == o); }

private:
    int64_t key = none;
    std::vector<int64_t> keys;
};
} // namespace vnk
