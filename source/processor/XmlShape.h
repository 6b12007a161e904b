#pragma once

#include <cstddef>

namespace juce
{
class XmlElement;
}

namespace vnk
{
constexpr int maxXmlDepth = 64;     // the state itself nests two deep; the XML parser recurses per level
constexpr int maxAttributes = 1024; // the tree's attribute writer is quadratic in their number

// Whether JUCE's XML parser may be given `text`. Walks the text the way the parser will and counts
// how deeply its elements nest, refusing what the parser handles dangerously: document type
// declarations (entity definitions expand without bound and recurse), entity references that are not
// plain names (the parser reparses unknown ones as markup), processing instructions inside elements
// (the parser can loop on them for ever), nesting deeper than maxXmlDepth (the parser recurses once
// per level), and bytes outside ASCII inside tags, where the parser's reading depends on the locale.
// Where the parser would stop, the walk stops too. Everything the plug-in writes passes.
bool xmlShapeSafe (const char* text, size_t size);

// Keeps the first of repeated attribute names (the one the tree reads; later ones would overwrite it
// when the state is written again) and drops binary attributes whose stated size the text cannot
// hold. False when an element carries more attributes than a state of ours could.
bool tidyXmlAttributes (juce::XmlElement& e);
} // namespace vnk
