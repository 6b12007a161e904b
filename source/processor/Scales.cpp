// Targets beyond the three scales: the reference pitch, Custom's notes, scale files handed to the
// audio thread, and the key found from the notes sung.
#include "TuneProcessor.h"
#include "engine/KeyFinder.h"
#include "engine/Scale.h"
#include "engine/ScaleFile.h"

#include <algorithm>
#include <cmath>

namespace
{
// The span of file targets kept at A4 = 440 Hz with degree 0 on C: wide enough that any key and
// reference pitch still fill the target grid's range of notes.
constexpr double tableLow = vnk::TargetGrid::lowestCents - 1100.0 - 110.0;
constexpr double tableHigh = vnk::TargetGrid::highestCents + 110.0;

uint32_t textId (const juce::String& a, const juce::String& b)
{
    uint32_t h = 2166136261u;
    for (const auto& s : { a, b })
    {
        for (auto* p = s.toRawUTF8(); *p != 0; ++p)
            h = (h ^ (uint8_t) *p) * 16777619u;
        h = (h ^ 0xffu) * 16777619u;
    }
    return h == 0 ? 1 : h;
}

int choiceIndex (const std::atomic<float>* p, int hi)
{
    return juce::jlimit (0, hi, (int) std::lround (p->load()));
}
} // namespace

float TuneProcessor::referenceHz() const
{
    return juce::jlimit (415.0f, 466.0f, pReference->load());
}

float TuneProcessor::referenceCents() const
{
    const float hz = referenceHz();
    return hz == 440.0f ? 0.0f : (float) (1200.0 * std::log2 ((double) hz / 440.0));
}

vnk::TargetChoice TuneProcessor::targetChoice (const float* fileCents, int fileCount, uint32_t fileId,
                                               bool fileFollowsKey) const noexcept
{
    vnk::TargetChoice c;
    c.key = choiceIndex (pKey, 11);
    c.scale = choiceIndex (pScale, vnk::customScale);
    for (size_t j = 0; j < 12; ++j)
        c.customNotes[j] = pNotes[j]->load() > 0.5f;
    c.referenceCents = referenceCents();
    c.fileCents = fileCents;
    c.fileCount = std::clamp (fileCount, 0, vnk::TargetTable::capacity);
    c.fileId = fileId;
    c.fileFollowsKey = fileFollowsKey;
    return c;
}

vnk::TargetGrid TuneProcessor::targetGrid() const
{
    return vnk::targetGrid (
        targetChoice (scaleFile.targets.data(), (int) scaleFile.targets.size(), scaleFile.id, scaleFile.followsKey));
}

std::array<bool, 12> TuneProcessor::allowedNotes() const
{
    return targetGrid().pitchClasses();
}

std::vector<float> TuneProcessor::targetsBetween (float lo, float hi) const
{
    std::vector<float> out;
    targetGrid().forEach (lo, hi, [&out] (float t) { out.push_back (t); });
    return out;
}

bool TuneProcessor::hasScaleFile() const
{
    return ! scaleFile.targets.empty();
}

juce::String TuneProcessor::scaleFileName() const
{
    return scaleFile.name;
}

juce::String TuneProcessor::loadScaleFile (const juce::String& sclText, const juce::String& kbmText,
                                           const juce::String& name)
{
    const auto error = installScaleFile (sclText, kbmText, name);
    if (error.isEmpty())
        tellHostStateChanged();
    return error;
}

juce::String TuneProcessor::installScaleFile (const juce::String& sclText, const juce::String& kbmText,
                                              const juce::String& name)
{
    vnk::ScalaScale scale;
    if (const auto e = vnk::parseScala (sclText.toStdString(), scale); ! e.empty())
        return "The scale file cannot be used: " + juce::String (e) + ".";

    vnk::KeyboardMap map;
    const bool mapped = kbmText.trim().isNotEmpty();
    if (mapped)
        if (const auto e = vnk::parseKeyboardMap (kbmText.toStdString(), (int) scale.cents.size(), map); ! e.empty())
            return "The keyboard mapping cannot be used: " + juce::String (e) + ".";

    std::vector<float> targets;
    if (const auto e = vnk::scaleTargets (scale, mapped ? &map : nullptr, 0, tableLow, tableHigh,
                                          (size_t) vnk::TargetTable::capacity, targets);
        ! e.empty())
        return "The scale cannot be used: " + juce::String (e) + ".";

    scaleFile.scl = sclText;
    scaleFile.kbm = mapped ? kbmText : juce::String();
    scaleFile.name = name.isNotEmpty() ? name : juce::String (scale.description).trim();
    scaleFile.targets = std::move (targets);
    scaleFile.followsKey = ! mapped;
    scaleFile.id = textId (scaleFile.scl, scaleFile.kbm);
    publishTargets();
    return {};
}

void TuneProcessor::clearScaleFile()
{
    if (! hasScaleFile())
        return;
    scaleFile = {};
    publishTargets();
    tellHostStateChanged();
}

//==============================================================================
// Saved state: the scale file's texts and name as attributes of the state's root.
void TuneProcessor::writeScaleFile (juce::ValueTree& state) const
{
    for (const auto& [id, text] : { std::pair<const char*, const juce::String*> { "scl", &scaleFile.scl },
                                    { "kbm", &scaleFile.kbm },
                                    { "sclName", &scaleFile.name } })
        if (hasScaleFile() && text->isNotEmpty())
            state.setProperty (id, *text, nullptr);
        else
            state.removeProperty (id, nullptr);
}

void TuneProcessor::readScaleFile (const juce::XmlElement& xml)
{
    // A state without a file, or with one that cannot be used (a damaged state), leaves none loaded.
    const auto scl = xml.getStringAttribute ("scl");
    if (scl.isEmpty()
        || installScaleFile (scl, xml.getStringAttribute ("kbm"), xml.getStringAttribute ("sclName")).isNotEmpty())
        if (hasScaleFile())
        {
            scaleFile = {};
            publishTargets();
        }
}

void TuneProcessor::addMissingParameters (juce::XmlElement& xml) const
{
    // A state saved before a parameter existed restores it at its default, not at the value it has now.
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto& id = ranged->paramID;
            bool found = false;
            for (auto* child : xml.getChildIterator())
                found = found || child->getStringAttribute ("id") == id;
            if (! found)
            {
                auto* child = xml.createNewChildElement ("PARAM");
                child->setAttribute ("id", id);
                child->setAttribute ("value", ranged->convertFrom0to1 (ranged->getDefaultValue()));
            }
        }
}

void TuneProcessor::publishTargets()
{
    auto& t = tableSlots[(size_t) tableBack];
    t.count = (int) std::min (scaleFile.targets.size(), t.cents.size());
    std::copy_n (scaleFile.targets.begin(), t.count, t.cents.begin());
    t.id = scaleFile.id;
    t.followsKey = scaleFile.followsKey;
    tableBack = tableMiddle.exchange (tableBack | 4, std::memory_order_acq_rel) & 3;
}

TuneProcessor::KeyGuess TuneProcessor::findKey()
{
    std::vector<vnk::SungNote> sung;
    for (const auto& n : notes())
        sung.push_back ({ n.sung, (double) (n.end - n.start) });
    const auto e = vnk::estimateKey (sung, referenceCents());

    KeyGuess g;
    g.key = e.key;
    g.scale = e.scale;
    g.confidence = e.confidence;
    if (e.key < 0)
    {
        g.message = "No notes to find the key from.";
        return g;
    }

    const auto keyText = juce::String (vnk::params::noteNames[e.key]) + (e.scale == 0 ? " major" : " minor");
    const auto percent = juce::String (juce::roundToInt (100.0f * e.confidence)) + " %";
    g.applied = e.confidence >= minKeyConfidence;
    if (g.applied)
    {
        for (const auto& [p, value] :
             { std::pair<juce::RangedAudioParameter*, int> { vnk::params::key.in (apvts), e.key },
               { vnk::params::scale.in (apvts), e.scale } })
            if (p != nullptr)
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (p->convertTo0to1 ((float) value));
                p->endChangeGesture();
            }
        g.message = keyText + " (sure to " + percent + "), set.";
    }
    else
    {
        g.message = "Perhaps " + keyText + ", but only sure to " + percent + ": Key and Scale left as they are.";
    }
    return g;
}
