#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Base 64 in the form JUCE's value tree uses for binary data: the byte count in decimal, ".", then six
// bits per character, least significant bits first, from the alphabet ".A-Za-z0-9+".
namespace vnk
{
std::string encodeBase64 (const uint8_t* data, size_t size);

// Strict decoding into `out`: the count must have at most nine digits and not exceed `maxSize`, every
// character after the dot must come from the alphabet (white space is skipped), and there must be
// enough of them for the stated byte count.
bool decodeBase64 (const char* text, size_t maxSize, std::vector<uint8_t>& out);
// The same for the `length` characters at `text`, which need not end in a terminator.
bool decodeBase64 (const char* text, size_t length, size_t maxSize, std::vector<uint8_t>& out);

// Whether the tree's own decoder can take `text` without allocating more than the text holds.
bool base64Plausible (const char* text) noexcept;
} // namespace vnk
