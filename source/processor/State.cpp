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
} // namespace

//==============================================================================
void TuneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    writeScaleFile (state);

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
    state.setProperty ("map", juce::String::fromUTF8 (mapText.data(), (int) mapText.size()), nullptr);

    const auto& sung = tuner.sungCurve();
    const auto& tuned = tuner.tunedCurve();
    const size_t points = std::min (sung.size(), tuned.size());
    size_t used = points;
    while (used > 0 && vnk::Tuner::loadPoint (sung[used - 1]) == 0)
        --used;

    if (used == 0)
    {
        state.removeProperty ("curves", nullptr);
    }
    else
    {
        std::vector<uint8_t> block (4 + 4 * used);
        putLE (block.data(), (uint32_t) used, 4);
        for (size_t i = 0; i < used; ++i)
        {
            putLE (block.data() + 4 + 2 * i, (uint16_t) vnk::Tuner::loadPoint (sung[i]), 2);
            putLE (block.data() + 4 + 2 * used + 2 * i, (uint16_t) vnk::Tuner::loadPoint (tuned[i]), 2);
        }
        const std::string text = vnk::encodeBase64 (block.data(), block.size());
        state.setProperty ("curves", juce::String::fromUTF8 (text.data(), (int) text.size()), nullptr);
    }

    // Sized up front, the envelope is written without growing the block again and again.
    destData.setSize (mapText.size() + (size_t) state.getProperty ("curves").toString().getNumBytesAsUTF8() + 4096);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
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
    std::string text (textStart, strnlen (textStart, length));
    vnk::mendUtf8 (text);
    if (text.empty() || ! vnk::xmlShapeSafe (text.data(), text.size()))
        return;

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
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
    const auto& mapText = xml->getStringAttribute ("map");
    vnk::parseMap (mapText.toRawUTF8(), mapText.getNumBytesAsUTF8(), notes, rate);

    std::vector<uint8_t> curves;
    const bool curvesRead = vnk::decodeBase64 (xml->getStringAttribute ("curves").toRawUTF8(), maxCurveBlock, curves);

    apvts.replaceState (juce::ValueTree::fromXml (*xml));
    readScaleFile (*xml);

    {
        // The new map is installed and, when the engine already runs at another rate, rescaled under
        // one hold of the lock, so the audio thread never binds notes at positions of the wrong rate.
        vnk::Tuner::MapWriter locked (tuner);
        locked.notes().swap (notes);
        locked.changed();
        locked.setRate (rate);
    }
    notes = {}; // the old map is freed outside the lock

    // The restored session starts a fresh history: undo must not bring back the one it replaced.
    undoStack.clear();
    redoStack.clear();

    tuner.ensureCurves();

    if (curvesRead && curves.size() > 4)
    {
        const auto n = (int32_t) getLE (curves.data(), 4);
        const size_t points = std::min (tuner.sungCurve().size(), tuner.tunedCurve().size());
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
        }
    }

    // The curves now live in the engine; the next save writes them afresh.
    apvts.state.removeProperty ("curves", nullptr);
}
