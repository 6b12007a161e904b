/*
 * Converts bytes to counted base 64 text and back, and offers a quick check of such text that
 * decodes nothing. The decoder and the check read the byte count through one helper, which leaves
 * the pointer just past the dot. No state is kept between calls.
 */
#include "Base64.h"

#include <cstring>

namespace
{
const char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

int base64Value (unsigned char c) noexcept
{
    if (c == '.')
        return 0;
    if (c >= 'A' && c <= 'Z')
        return 1 + (c - 'A');
    if (c >= 'a' && c <= 'z')
        return 27 + (c - 'a');
    if (c >= '0' && c <= '9')
        return 53 + (c - '0');
    if (c == '+')
        return 63;
    return -1;
}

bool isSpace (unsigned char c) noexcept
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// Reads a byte count and a dot; false when the count is missing, has more than nine digits or
// exceeds `maxSize`.
bool readBase64Size (const char*& p, size_t maxSize, size_t& size) noexcept
{
    size = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        if (++digits > 9)
            return false;
        // Nine digits give at most 999999999, which fits even a 32-bit size_t, so this cannot
        // overflow.
        size = size * 10 + (size_t) (*p - '0');
    }
    if (digits == 0 || *p != '.' || size > maxSize)
        return false;
    ++p;
    return true;
}
} // namespace

namespace vnk
{
std::string encodeBase64 (const uint8_t* data, size_t size)
{
    std::string s = std::to_string (size);
    s += '.';
    s.reserve (s.size() + (size * 8 + 5) / 6);

    size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        const uint32_t v = (uint32_t) data[i] | ((uint32_t) data[i + 1] << 8) | ((uint32_t) data[i + 2] << 16);
        for (int k = 0; k < 4; ++k)
            s += base64Alphabet[(v >> (6 * k)) & 63];
    }
    if (const size_t rest = size - i; rest > 0)
    {
        uint32_t v = data[i];
        if (rest == 2)
            v |= (uint32_t) data[i + 1] << 8;
        // No padding is written: one left-over byte takes two characters and two take three, so
        // the single byte 1 encodes as "1.A.".
        for (size_t k = 0; k < rest + 1; ++k)
            s += base64Alphabet[(v >> (6 * k)) & 63];
    }
    return s;
}

bool decodeBase64 (const char* text, size_t maxSize, std::vector<uint8_t>& out)
{
    const char* p = text;
    size_t size = 0;
    if (! readBase64Size (p, maxSize, size))
        return false;

    out.assign (size, 0);
    size_t written = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (; *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if (isSpace (c))
            continue;
        const int v = base64Value (c);
        if (v < 0)
            return false;
        // At most six bits wait here from earlier characters, so acc never holds more than twelve.
        acc |= (uint32_t) v << bits;
        bits += 6;
        while (bits >= 8)
        {
            // Characters past the stated count must still be in the alphabet, but their bits are
            // dropped.
            if (written < size)
                out[written++] = (uint8_t) (acc & 0xff);
            acc >>= 8;
            bits -= 8;
        }
    }
    return written == size;
}

bool base64Plausible (const char* text) noexcept
{
    const char* p = text;
    size_t size = 0;
    if (! readBase64Size (p, (size_t) 1 << 30, size))
        return false;
    // Rounded up, with white space counted, so this is an upper bound: one character passes for a
    // count of 1, though decodeBase64 needs two.
    return size <= (std::strlen (p) * 6 + 7) / 8;
}
} // namespace vnk
