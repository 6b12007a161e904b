#include "XmlShape.h"

#include "Base64.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
using vnk::maxXmlDepth;

bool isSpace (unsigned char c) noexcept
{
    // Compares plain codes, 9 to 13 being tab to carriage return, so the locale has no say.
    return c == ' ' || (c >= 9 && c <= 13);
}

class XmlShape
{
public:
    XmlShape (const char* text, size_t size) : s (text), n (size) {}

    bool safe() const { return plainDeclarations() && plainEntities() && nestingWithinLimit(); }

private:
    const char* s;
    size_t n;
    static constexpr size_t none = std::string::npos;

    static bool nameChar (unsigned char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    // The first `c` at or after `from`; n when there is none.
    size_t next (size_t from, char c) const noexcept
    {
        if (from >= n)
            return n;
        const void* hit = std::memchr (s + from, c, n - from);
        return hit != nullptr ? (size_t) (static_cast<const char*> (hit) - s) : n;
    }

    bool at (size_t i, const char* lit) const noexcept
    {
        const size_t len = std::strlen (lit);
        return i + len <= n && std::memcmp (s + i, lit, len) == 0;
    }

    size_t find (size_t from, const char* lit) const noexcept
    {
        const size_t len = std::strlen (lit);
        for (size_t i = from; i + len <= n; ++i)
        {
            i = next (i, lit[0]);
            if (i + len > n)
                break;
            if (std::memcmp (s + i, lit, len) == 0)
                return i;
        }
        return none;
    }

    // Past white space, comments and processing instructions; n when one of them is unterminated.
    size_t skipSpace (size_t i) const noexcept
    {
        for (;;)
        {
            while (i < n && isSpace ((unsigned char) s[i]))
                ++i;
            const char* close = at (i, "<!--") ? "-->" : at (i, "<?") ? "?>" : nullptr;
            if (close == nullptr)
                return i;
            // Searching from i + 2 lets the opening dashes of a comment serve as its closing ones
            // too.
            const size_t f = find (i + 2, close);
            if (f == none)
                return n;
            i = f + std::strlen (close);
        }
    }

    bool plainDeclarations() const noexcept
    {
        for (size_t i = next (0, '<'); i + 1 < n; i = next (i + 1, '<'))
            if (s[i + 1] == '!' && ! at (i, "<!--") && ! at (i, "<![CDATA["))
                return false;
        return true;
    }

    bool plainEntities() const noexcept
    {
        for (size_t i = next (0, '&'); i < n; i = next (i + 1, '&'))
        {
            size_t j = i + 1;
            while (j < n && j - i <= 16 && (nameChar ((unsigned char) s[j]) || s[j] == '#'))
                ++j;
            if (j == i + 1 || j >= n || s[j] != ';')
                return false;
        }
        return true;
    }

    bool nestingWithinLimit() const noexcept
    {
        int depth = 0;
        size_t i = 0;
        while (i < n)
        {
            i = next (i, '<');
            if (i >= n)
                break;

            // Inside an element the parser loops for ever on a processing instruction followed by text.
            if (depth > 0 && at (i, "<?"))
                return false;

            const char* close = at (i, "<!--") ? "-->" : at (i, "<![CDATA[") ? "]]>" : at (i, "<?") ? "?>" : nullptr;
            if (close != nullptr)
            {
                const size_t f = find (i + 2, close);
                if (f == none)
                    return true;
                i = f + std::strlen (close);
                continue;
            }

            if (at (i, "</"))
            {
                const size_t f = find (i + 2, ">");
                if (f == none || --depth <= 0)
                    return true; // the root element is complete: the parser reads no further
                i = f + 1;
                continue;
            }

            // An element: its name, then attributes until "/>" (no children), ">" (children follow),
            // or anything else, which ends the element without children where the parser stands.
            size_t j = i + 1;
            if (j < n && ! nameChar ((unsigned char) s[j]))
                j = skipSpace (j);
            if (j >= n)
                return true;
            if ((unsigned char) s[j] >= 0x80)
                return false;
            // No tag name: the parser gives up on the element it was reading the children of, and that
            // element's parent reads on from here (the root's parent is the end of the document).
            if (! nameChar ((unsigned char) s[j]))
            {
                if (--depth <= 0)
                    return true;
                i = j;
                continue;
            }

            // The tag name once; then attributes, which need no space between a value and the next name.
            while (j < n && nameChar ((unsigned char) s[j]))
                ++j;
            if (j < n && (unsigned char) s[j] >= 0x80)
                return false;
            for (;;)
            {
                j = skipSpace (j);
                if (j >= n)
                    return true;

                const auto c = (unsigned char) s[j];
                if (c == '/' && j + 1 < n && s[j + 1] == '>')
                {
                    j += 2;
                    if (depth == 0)
                        return true;
                    break;
                }
                if (c == '>')
                {
                    ++j;
                    if (++depth > maxXmlDepth)
                        return false;
                    break;
                }
                if (c >= 0x80)
                    return false;
                if (! nameChar (c))
                    break;

                // attribute name, "=", quoted value
                while (j < n && nameChar ((unsigned char) s[j]))
                    ++j;
                if (j < n && (unsigned char) s[j] >= 0x80)
                    return false;
                j = skipSpace (j);
                if (j >= n)
                    return true;
                if (s[j] != '=')
                {
                    ++j; // the parser consumes the character it expected to be "="
                    break;
                }
                j = skipSpace (j + 1);
                if (j >= n)
                    return true;
                if (s[j] != '"' && s[j] != '\'')
                    break;
                const char quote[2] = { s[j], 0 };
                const size_t f = find (j + 1, quote);
                if (f == none)
                    return true;
                j = f + 1;
            }
            i = j;
        }
        return true;
    }
};
} // namespace

namespace vnk
{
bool xmlShapeSafe (const char* text, size_t size)
{
    return XmlShape (text, size).safe();
}

bool tidyXmlAttributes (juce::XmlElement& e)
{
    const int count = e.getNumAttributes();
    // Refused before this element is touched, but ancestors and earlier siblings may already have
    // been tidied by then.
    if (count > maxAttributes)
        return false;

    std::set<juce::String> seen;
    // Copies, because name and value refer into the element, whose attributes are removed before
    // these are written back.
    std::vector<std::pair<juce::String, juce::String>> kept;
    bool changed = false;
    for (int i = 0; i < count; ++i)
    {
        const auto& name = e.getAttributeName (i);
        const auto& value = e.getAttributeValue (i);
        // The name is recorded before its value is judged, so a dropped binary attribute still
        // blocks a later one of the same name.
        if (! seen.insert (name).second || (name.startsWith ("base64:") && ! base64Plausible (value.toRawUTF8())))
        {
            changed = true;
            continue;
        }
        kept.emplace_back (name, value);
    }
    if (changed)
    {
        e.removeAllAttributes();
        for (const auto& [name, value] : kept)
            e.setAttribute (name, value);
    }

    // Recurses once per level of the tree, so the stack used grows with its depth.
    for (auto* child : e.getChildIterator())
        if (! tidyXmlAttributes (*child))
            return false;
    return true;
}
} // namespace vnk
