#pragma once

#include <string>

namespace vnk
{
// JUCE's UTF-8 reader steps over as many bytes as a lead byte announces without checking them, so a
// broken sequence at the end of the text carries it past the terminator. Every byte that does not
// belong to a whole, well-formed sequence becomes "?"; valid text passes unchanged.
void mendUtf8 (std::string& text) noexcept;
// Whether mendUtf8 would change any of the `size` bytes at `text`.
bool needsMending (const char* text, size_t size) noexcept;
} // namespace vnk
