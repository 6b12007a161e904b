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

bool MapSelection::contains (int64_t start) const noexcept
{
    return start == key || std::find (keys.begin(), keys.end(), start) != keys.end();
}

void MapSelection::select (int64_t start) noexcept
{
    keys.clear();
    key = start;
}

void MapSelection::set (int64_t start, std::vector<int64_t> group)
{
    key = start;
    keys = std::move (group);
}

void MapSelection::click (int64_t start)
{
    if (keys.size() < 2 || (start != key && std::find (keys.begin(), keys.end(), start) == keys.end()))
        keys.clear();
    key = start;
}

bool MapSelection::toggle (int64_t start)
{
    if (keys.empty() && key >= 0 && key != start)
        keys.push_back (key);
    const auto it = std::find (keys.begin(), keys.end(), start);
    if (it != keys.end())
    {
        keys.erase (it);
        key = keys.empty() ? none : keys.back();
        return false;
    }
    keys.push_back (start);
    key = start;
    return true;
}

void MapSelection::add (const std::vector<int64_t>& starts)
{
    std::unordered_set<int64_t> have (keys.begin(), keys.end());
    for (const auto s : starts)
        if (have.insert (s).second)
            keys.push_back (s);
    key = keys.empty() ? none : keys.back();
}
} // namespace vnk
