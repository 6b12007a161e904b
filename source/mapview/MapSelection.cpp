/*
 * Edits two fields that have to agree, the primary id and the ordered group. Shift-clicks and
 * rubber bands build the group and let its last id lead, while plain clicks move the lead within
 * it or dissolve it.
 */
#include "mapview/MapSelection.h"

#include <unordered_set>

namespace vnk
{
std::vector<int64_t> MapSelection::targets() const
{
    if (! keys.empty())
        return keys;
    if (key >= 0)
        return { key };
    return {};
}

bool MapSelection::contains (int64_t id) const noexcept
{
    return id == key || std::find (keys.begin(), keys.end(), id) != keys.end();
}

void MapSelection::select (int64_t id) noexcept
{
    keys.clear();
    key = id;
}

void MapSelection::set (int64_t id, std::vector<int64_t> group)
{
    key = id;
    keys = std::move (group);
}

void MapSelection::click (int64_t id)
{
    // In group {3, 5, 7}, clicking 5 keeps all three; clicking 9 leaves 9 alone.
    if (keys.size() < 2 || (id != key && std::find (keys.begin(), keys.end(), id) == keys.end()))
        keys.clear();
    key = id;
}

bool MapSelection::toggle (int64_t id)
{
    // A lone primary is not in the group yet: primary 4, then shift-clicking 6, gives {4, 6}.
    if (keys.empty() && key >= 0 && key != id)
        keys.push_back (key);
    const auto it = std::find (keys.begin(), keys.end(), id);
    if (it != keys.end())
    {
        keys.erase (it);
        key = keys.empty() ? none : keys.back();
        return false;
    }
    keys.push_back (id);
    key = id;
    return true;
}

void MapSelection::add (const std::vector<int64_t>& ids)
{
    std::unordered_set<int64_t> have (keys.begin(), keys.end());
    for (const auto s : ids)
        if (have.insert (s).second)
            keys.push_back (s);
    key = keys.empty() ? none : keys.back();
}
} // namespace vnk
