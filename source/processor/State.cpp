// Saving and restoring the processor's state: parameters, note map and curves.
//
// The state is the parameter tree as XML inside the host envelope ("VC2!", text length, text, a zero
// byte). The tree's attribute "map" holds the note map as text: the map's sample rate, then one
// record of thirteen integers per note, each record ended by ";". The attribute "curves" holds the
// used part of the sung and tuned curves as a base-64 block.
//
// Restoring accepts any bytes. What cannot be read is left out and what is out of range is brought
// into range, so the map that reaches the engine is always sorted by start, within 8000 notes, with
// finite values and forward spans; a user's notes survive wherever their record can be read at all.
#include "TuneProcessor.h"

#include "Base64.h"
#include "MapText.h"
#include "Utf8.h"
#include "XmlShape.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace
{
const char* const stateType = "Olvanto";
constexpr char envelopeMagic[4] = { 'V', 'C', '2', '!' };

constexpr size_t maxCurveBlock = 4 + 4 * (size_t) vnk::Tuner::curvePoints;
constexpr float maxCents = vnk::maxSavedCents;

// A parameter value that is not a finite number would reach the audio thread as NaN or infinity;
// without its value the parameter takes its default.
void tidyParameterValues (juce::XmlElement& root)
{
    for (auto* child : root.getChildIterator())
        if (child->hasAttribute ("id") && child->hasAttribute ("value"))
            if (! std::isfinite ((float) child->getStringAttribute ("value").getDoubleValue()))
                child->removeAttribute ("value");
}

void putLE (uint8_t* p, uint32_t v, int bytes) noexcept
{
    for (int i = 0; i < bytes; ++i)
        p[i] = (uint8_t) (v >> (8 * i));
}

uint32_t getLE (const uint8_t* p, int bytes) noexcept
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= (uint32_t) p[i] << (8 * i);
    return v;
}

// The long attributes, the map and the curves, are written and read as plain text next to JUCE's XML
// writer and parser, which go through them a character at a time; the bytes are the same either way.
const char* const longAttributes[] = { "map", "curves" };
constexpr char xmlHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

bool plainNameChar (unsigned char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

// A value as it sits between its quotes in the text: [begin, end), or none.
struct ValueSpan
{
    size_t begin = 0, end = 0;
    bool found = false;
};

// Finds the values of the long attributes in the root element's start tag where the text has exactly
// the shape JUCE's writer gives it: the header, "<" and the tag's name, then " name=\"value\"" for
// each attribute, then ">" or "/>". Within that shape the parser reads each of the long values as the
// bytes between its quotes, provided they hold no entity; false for any other shape, or a long
// attribute that is repeated or holds an entity, which the parser is left to read in full.
bool findLongValues (const char* s, size_t n, ValueSpan (&spans)[2])
{
    size_t i = sizeof (xmlHeader) - 1;
    if (n < i + 2 || std::memcmp (s, xmlHeader, i) != 0 || s[i] != '<')
        return false;
    for (++i; i < n && plainNameChar ((unsigned char) s[i]);)
        ++i;
    for (;;)
    {
        if (i >= n)
            return false;
        if (s[i] == '>' || (s[i] == '/' && i + 1 < n && s[i + 1] == '>'))
            return true;
        if (s[i] != ' ')
            return false;
        const size_t name = ++i;
        while (i < n && plainNameChar ((unsigned char) s[i]))
            ++i;
        if (i == name || i + 2 > n || s[i] != '=' || s[i + 1] != '"')
            return false;
        const size_t nameLength = i - name;
        const size_t begin = i + 2;
        const void* quote = std::memchr (s + begin, '"', n - begin);
        if (quote == nullptr)
            return false;
        const size_t end = (size_t) (static_cast<const char*> (quote) - s);
        for (int k = 0; k < 2; ++k)
        {
            if (std::strlen (longAttributes[k]) != nameLength
                || std::memcmp (s + name, longAttributes[k], nameLength) != 0)
                continue;
            if (spans[k].found || std::memchr (s + begin, '&', end - begin) != nullptr)
                return false;
            spans[k] = { begin, end, true };
        }
        i = end + 1;
    }
}
} // namespace

//==============================================================================
void TuneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    tuneTargets.writeScaleFile (state);

    // The map is copied under the lock and formatted outside it, so the audio thread waits only for
    // the copy; the buffer is reserved first so the copy does not allocate under the lock.
    std::vector<vnk::TuneNote> notes;
    notes.reserve (vnk::Tuner::reservedNotes);
    double rate = 0.0;
    {
        const vnk::Tuner::MapReader locked (tuner);
        notes.assign (locked.notes().begin(), locked.notes().end());
        rate = tuner.mapRate() > 0.0 ? tuner.mapRate() : tuner.geometry().sampleRate;
    }
    const std::string mapText = vnk::formatMap (notes, rate);

    const auto& sung = tuner.sungCurve();
    const auto& tuned = tuner.tunedCurve();
    const size_t points = std::min (sung.size(), tuned.size());
    size_t used = points;
    while (used > 0 && vnk::Tuner::loadPoint (sung[used - 1]) == 0)
        --used;

    std::string curvesText;
    if (used > 0)
    {
        std::vector<uint8_t> block (4 + 4 * used);
        putLE (block.data(), (uint32_t) used, 4);
        for (size_t i = 0; i < used; ++i)
        {
            putLE (block.data() + 4 + 2 * i, (uint16_t) vnk::Tuner::loadPoint (sung[i]), 2);
            putLE (block.data() + 4 + 2 * used + 2 * i, (uint16_t) vnk::Tuner::loadPoint (tuned[i]), 2);
        }
        curvesText = vnk::encodeBase64 (block.data(), block.size());
    }

    // The tree is written with the long attributes empty, in their places, and their texts (which hold
    // nothing XML escapes) go into those places: the bytes JUCE's writer gives for the whole tree.
    state.setProperty ("map", juce::String(), nullptr);
    if (used == 0)
        state.removeProperty ("curves", nullptr);
    else
        state.setProperty ("curves", juce::String(), nullptr);
    auto xml = state.createXml();
    if (xml == nullptr)
        return;
    juce::MemoryOutputStream written;
    xml->writeTo (written, juce::XmlElement::TextFormat().singleLine());
    const std::string frame (static_cast<const char*> (written.getData()), written.getDataSize());

    ValueSpan spans[2];
    if (! findLongValues (frame.data(), frame.size(), spans) || ! spans[0].found || spans[1].found != (used > 0))
    {
        jassertfalse; // the writer's shape changed: the tree is written whole
        xml->setAttribute ("map", juce::String::fromUTF8 (mapText.data(), (int) mapText.size()));
        if (used > 0)
            xml->setAttribute ("curves", juce::String::fromUTF8 (curvesText.data(), (int) curvesText.size()));
        copyXmlToBinary (*xml, destData);
        return;
    }

    struct Piece
    {
        ValueSpan span;
        const std::string* value;
    };
    std::vector<Piece> pieces { { spans[0], &mapText } };
    if (spans[1].found)
        pieces.push_back ({ spans[1], &curvesText });
    std::sort (pieces.begin(), pieces.end(),
               [] (const Piece& a, const Piece& b) { return a.span.begin < b.span.begin; });

    destData.setSize (8 + frame.size() + mapText.size() + curvesText.size() + 1);
    auto* out = static_cast<char*> (destData.getData());
    std::memcpy (out, envelopeMagic, 4);
    char* p = out + 8;
    size_t from = 0;
    for (const auto& piece : pieces)
    {
        std::memcpy (p, frame.data() + from, piece.span.begin - from);
        p += piece.span.begin - from;
        std::memcpy (p, piece.value->data(), piece.value->size());
        p += piece.value->size();
        from = piece.span.end;
    }
    std::memcpy (p, frame.data() + from, frame.size() - from);
    p += frame.size() - from;
    *p++ = 0;
    const auto length = (size_t) (p - out);
    putLE (reinterpret_cast<uint8_t*> (out) + 4, (uint32_t) (length - 9), 4);
    destData.setSize (length);
}

void TuneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;
    const auto* bytes = static_cast<const uint8_t*> (data);
    if (std::memcmp (bytes, envelopeMagic, 4) != 0)
        return;

    // The text is the stored length or what is present, whichever is less, up to its first zero byte.
    // It is copied so that it ends in a terminator and its broken characters can be mended.
    const size_t length = std::min<size_t> (getLE (bytes + 4, 4), (size_t) sizeInBytes - 8);
    const auto* textStart = reinterpret_cast<const char*> (bytes + 8);
    // Copied only when broken characters must be mended; a state as saved is read where it lies.
    const size_t textLength = strnlen (textStart, length);
    std::string mended;
    if (vnk::needsMending (textStart, textLength))
    {
        mended.assign (textStart, textLength);
        vnk::mendUtf8 (mended);
    }
    const std::string_view text = mended.empty() ? std::string_view (textStart, textLength) : mended;
    if (text.empty())
        return;

    // Where the text has the writer's plain shape, the long values are cut out before it is parsed
    // and read from the text directly.
    ValueSpan spans[2];
    const bool cut = findLongValues (text.data(), text.size(), spans);
    std::string rest;
    if (cut)
    {
        rest.reserve (text.size() - (spans[0].end - spans[0].begin) - (spans[1].end - spans[1].begin));
        size_t from = 0;
        const int first = spans[1].found && (! spans[0].found || spans[1].begin < spans[0].begin) ? 1 : 0;
        for (int k : { first, 1 - first })
            if (spans[k].found)
            {
                rest.append (text.substr (from, spans[k].begin - from));
                from = spans[k].end;
            }
        rest.append (text.substr (from));
    }
    const std::string_view parsed = cut ? std::string_view (rest) : text;
    // The shape is judged on the very text the parser reads: cutting values out of a damaged text can
    // join its pieces into a shape the whole did not have.
    if (! vnk::xmlShapeSafe (parsed.data(), parsed.size()))
        return;
    auto xml = juce::parseXML (juce::String::fromUTF8 (parsed.data(), (int) parsed.size()));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;
    if (! vnk::tidyXmlAttributes (*xml))
        return;
    tidyParameterValues (*xml);
    addMissingParameters (*xml);
    xml->setTagName (stateType); // a tag differing only in case is accepted, and saved again as ours

    // Everything is read before anything changes.
    std::vector<vnk::TuneNote> notes;
    notes.reserve (vnk::Tuner::reservedNotes); // the audio thread inserts notes without allocating
    double rate = 0.0;
    std::vector<uint8_t> curves;
    bool curvesRead = false;
    if (cut)
    {
        const auto& [mapBegin, mapEnd, mapFound] = spans[0];
        if (mapFound)
        {
            const char* mapText = text.data() + mapBegin;
            vnk::parseMap (mapText, mapEnd - mapBegin, notes, rate);
            xml->setAttribute ("map", juce::String::fromUTF8 (mapText, (int) (mapEnd - mapBegin)));
        }
        if (spans[1].found)
            curvesRead = vnk::decodeBase64 (text.data() + spans[1].begin, spans[1].end - spans[1].begin, maxCurveBlock,
                                            curves);
    }
    else
    {
        const auto& mapText = xml->getStringAttribute ("map");
        vnk::parseMap (mapText.toRawUTF8(), mapText.getNumBytesAsUTF8(), notes, rate);
        curvesRead = vnk::decodeBase64 (xml->getStringAttribute ("curves").toRawUTF8(), maxCurveBlock, curves);
    }

    apvts.replaceState (juce::ValueTree::fromXml (*xml));
    tuneTargets.readScaleFile (*xml);

    map.restore (notes, rate);
    notes = {}; // the old map is freed outside the lock

    tuner.ensureCurves();

    // Saved curves that can be read replace the engine's whole: past what the state holds no point
    // keeps a pitch from before the restore. Curves that cannot be read leave the engine's as they are.
    const size_t points = std::min (tuner.sungCurve().size(), tuner.tunedCurve().size());
    size_t restoredPoints = 0;
    if (curvesRead && curves.size() > 4)
    {
        const auto n = (int32_t) getLE (curves.data(), 4);
        if (n > 0 && (size_t) n <= points && curves.size() >= 4 + 4 * (size_t) n)
        {
            const auto point = [] (const uint8_t* p) {
                return (int16_t) std::clamp ((int) (int16_t) getLE (p, 2), 0, (int) maxCents);
            };
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                tuner.setCurvePoint (i, point (curves.data() + 4 + 2 * i),
                                     point (curves.data() + 4 + 2 * (size_t) n + 2 * i));
            }
            restoredPoints = (size_t) n;
        }
    }
    for (size_t i = restoredPoints; restoredPoints > 0 && i < points; ++i)
        if (vnk::Tuner::loadPoint (tuner.sungCurve()[i]) != 0 || vnk::Tuner::loadPoint (tuner.tunedCurve()[i]) != 0)
            tuner.setCurvePoint (i, 0, 0);

    // The curves now live in the engine; the next save writes them afresh.
    apvts.state.removeProperty ("curves", nullptr);
}
