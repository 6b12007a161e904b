/*
 * Converts bytes to counted base 64 text and back. The reverse table is built from the alphabet at
 * compile time, so both directions follow the same string. Decoding and the plausibility check
 * share one reader for the count, which leaves the pointer on the first data character. The
 * decoder then takes groups of four while it can and finishes character by character, whereas the
 * check only compares the count with the text's length.
 */
#include "Base64.h"

#include <cstdint>
#include <cstring>

namespace
{
// A character's position is its value: '.' is 0, 'A' is 1. A dot can therefore be data too; only
// the first one, after the count, separates.
constexpr char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// Both negative, so one sign test tells them from the values 0 to 63.
constexpr int8_t notBase64 = -1, spaceChar = -2;

// Each byte's six bits, notBase64 outside the alphabet and spaceChar for white space.
struct Base64Values
{
    int8_t v[256];

    constexpr Base64Values() : v()
    {
        for (int c = 0; c < 256; ++c)
            v[c] = c == ' ' || (c >= 9 && c <= 13) ? spaceChar : notBase64;
        for (int i = 0; i < 64; ++i)
            v[(unsigned char) base64Alphabet[i]] = (int8_t) i;
    }
};
constexpr Base64Values base64Values;

// Reads a byte count and a dot; false when the count is missing, has more than nine digits or
// exceeds `maxSize`.
bool readBase64Size (const char*& p, const char* end, size_t maxSize, size_t& size) noexcept
{
    size = 0;
    int digits = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
    {
        // Nine digits stay below 2^30, so the multiplication cannot overflow even a 32-bit size_t.
        if (++digits > 9)
            return false;
        size = size * 10 + (size_t) (*p - '0');
    }
    if (digits == 0 || p == end || *p != '.' || size > maxSize)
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
    const size_t head = s.size();
    // Bits divided by six, rounded up: 1 byte takes 2 characters, 2 take 3, and 3 take 4.
    s.resize (head + (size * 8 + 5) / 6);
    char* out = s.data() + head;

    size_t i = 0;
    for (; i + 3 <= size; i += 3, out += 4)
    {
        const uint32_t v = (uint32_t) data[i] | ((uint32_t) data[i + 1] << 8) | ((uint32_t) data[i + 2] << 16);
        out[0] = base64Alphabet[v & 63];
        out[1] = base64Alphabet[(v >> 6) & 63];
        out[2] = base64Alphabet[(v >> 12) & 63];
        out[3] = base64Alphabet[v >> 18];
    }
    if (const size_t rest = size - i; rest > 0)
    {
        uint32_t v = data[i];
        if (rest == 2)
            v |= (uint32_t) data[i + 1] << 8;
        // One character more than the bytes left, with zeros in the unused high bits. A single
        // byte 1 is written as "1.A.".
        for (size_t k = 0; k < rest + 1; ++k)
            *out++ = base64Alphabet[(v >> (6 * k)) & 63];
    }
    return s;
}

bool decodeBase64 (const char* text, size_t maxSize, std::vector<uint8_t>& out)
{
    return decodeBase64 (text, std::strlen (text), maxSize, out);
}

bool decodeBase64 (const char* text, size_t length, size_t maxSize, std::vector<uint8_t>& out)
{
    const char* p = text;
    const char* const end = text + length;
    size_t size = 0;
    if (! readBase64Size (p, end, maxSize, size))
        return false;

    // From here on a failure leaves `out` at the stated size and partly filled; a bad count leaves
    // it untouched.
    out.assign (size, 0);
    size_t written = 0;

    // Four characters give three whole bytes; the plain loop below takes over at the first white
    // space or stray character and for the last bytes.
    const auto& table = base64Values.v;
    while (end - p >= 4 && written + 3 <= size)
    {
        const int a = table[(unsigned char) p[0]], b = table[(unsigned char) p[1]];
        const int c = table[(unsigned char) p[2]], d = table[(unsigned char) p[3]];
        // The OR is negative as soon as one value is. Nothing of the group has been consumed yet,
        // so the loop below starts again at its first character with no bits pending.
        if ((a | b | c | d) < 0)
            break;
        const uint32_t v = (uint32_t) a | ((uint32_t) b << 6) | ((uint32_t) c << 12) | ((uint32_t) d << 18);
        out[written] = (uint8_t) v;
        out[written + 1] = (uint8_t) (v >> 8);
        out[written + 2] = (uint8_t) (v >> 16);
        written += 3;
        p += 4;
    }

    uint32_t acc = 0;
    int bits = 0;
    for (; p < end; ++p)
    {
        const int v = table[(unsigned char) *p];
        if (v == spaceChar)
            continue;
        if (v < 0)
            return false;
        acc |= (uint32_t) v << bits;
        bits += 6;
        while (bits >= 8)
        {
            // Characters beyond the stated count are still checked against the alphabet, but their
            // bytes are dropped.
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
    const char* const end = text + std::strlen (text);
    if (! readBase64Size (p, end, (size_t) 1 << 30, size))
        return false;
    // Rounded up, and every character counts, even white space or strays, so a pass does not mean
    // decodeBase64 will succeed. Four characters allow a count of up to 3.
    return size <= ((size_t) (end - p) * 6 + 7) / 8;
}
} // namespace vnk
