#pragma once

#include <string>

namespace vnk
{
// JUCE's UTF-8 reader steps over as many bytes as a lead byte announces without checking them, so a
// broken sequence at the end of the text carries it past the terminator. Every byte that does not
// belong to a whole, well-formed sequence becomes "?"; valid text passes unchanged.
void mendUtf8 (std::string& text) noexcept;
} // namespace vnk
