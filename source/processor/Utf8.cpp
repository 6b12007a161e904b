#include "Utf8.h"

#include <cstdint>
#include <cstring>

namespace vnk
{
namespace
{
// The first byte at or after `i` that does not belong to a whole, well-formed sequence; n if none.
size_t nextBroken (const char* text, size_t n, size_t i) noexcept
{
    while (i < n)
    {
        // Plain ASCII, the bulk of a state, is passed over eight bytes at a time.
        for (uint64_t word; i + 8 <= n; i += 8)
        {
            std::memcpy (&word, text + i, 8);
            if ((word & 0x8080808080808080u) != 0)
                break;
        }
        if (i >= n)
            break;
        const auto b = (unsigned char) text[i];
        const size_t extra = b < 0x80                 ? 0
                             : b >= 0xC2 && b <= 0xDF ? 1
                             : b >= 0xE0 && b <= 0xEF ? 2
                             : b >= 0xF0 && b <= 0xF4 ? 3
                                                      : 4;
        bool whole = extra < 4 && i + extra < n;
        for (size_t k = 1; whole && k <= extra; ++k)
            whole = ((unsigned char) text[i + k] & 0xC0) == 0x80;
        if (! whole)
            return i;
        i += extra + 1;
    }
    return n;
}
} // namespace

void mendUtf8 (std::string& text) noexcept
{
    const size_t n = text.size();
    for (size_t i = nextBroken (text.data(), n, 0); i < n; i = nextBroken (text.data(), n, i + 1))
        text[i] = '?';
}

bool needsMending (const char* text, size_t size) noexcept
{
    return nextBroken (text, size, 0) < size;
}
} // namespace vnk
