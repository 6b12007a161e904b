// Loading and clearing scale files through the processor (TuneTargets holds them), the key found from the notes sung, and the
// parameters a state saved before them lacks.
#include "TuneProcessor.h"
#include "engine/KeyFinder.h"
#include "engine/Scale.h"

#include <algorithm>
#include <cmath>

juce::String TuneProcessor::loadScaleFile (const juce::String& sclText, const juce::String& kbmText,
                                           const juce::String& name)
{
    // An empty string means the file was taken; only then is the host told that its saved state is
    // out of date. Error text goes back to the caller unchanged.
    const auto error = tuneTargets.loadScaleFile (sclText, kbmText, name);
    if (error.isEmpty())
        tellHostStateChanged();
    return error;
}

void TuneProcessor::clearScaleFile()
{
    // The host hears of it only when the call returns true, so a clear that reports nothing done
    // does not mark the session as changed.
    if (tuneTargets.clearScaleFile())
        tellHostStateChanged();
}

//==============================================================================
void TuneProcessor::addMissingParameters (juce::XmlElement& xml) const
{
    // A state saved before a parameter existed restores it at its default, not at the value it has now.
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto& id = ranged->paramID;
            // Matching is by id alone: an entry that has the id but no value counts as present and
            // gets no second element.
            bool found = false;
            for (auto* child : xml.getChildIterator())
                found = found || child->getStringAttribute ("id") == id;
            if (! found)
            {
                auto* child = xml.createNewChildElement ("PARAM");
                child->setAttribute ("id", id);
                // getDefaultValue() is normalised to 0..1 while the saved tree holds values in the
                // parameter's own units, hence the conversion.
                child->setAttribute ("value", ranged->convertFrom0to1 (ranged->getDefaultValue()));
            }
        }
}

TuneProcessor::KeyGuess TuneProcessor::findKey()
{
    std::vector<vnk::SungNote> sung;
    // Each note weighs in by its length in samples, so a held note counts for more than a passing
    // one.
    for (const auto& n : map.notes())
        sung.push_back ({ n.sung, (double) (n.end - n.start) });
    const auto e = vnk::estimateKey (sung, tuneTargets.referenceCents());

    KeyGuess g;
    g.key = e.key;
    g.scale = e.scale;
    g.confidence = e.confidence;
    // A negative key means no estimate. Returning here also keeps it from indexing noteNames
    // below.
    if (e.key < 0)
    {
        g.message = "No notes to find the key from.";
        return g;
    }

    const auto keyText = juce::String (vnk::params::noteNames[e.key]) + (e.scale == 0 ? " major" : " minor");
    const auto percent = juce::String (juce::roundToInt (100.0f * e.confidence)) + " %";
    // The unrounded confidence is compared, so the percentage shown can look equal to the limit
    // while the key is still not applied. The guess is returned either way.
    g.applied = e.confidence >= minKeyConfidence;
    if (g.applied)
    {
        for (const auto& [p, value] :
             { std::pair<juce::RangedAudioParameter*, int> { vnk::params::key.in (apvts), e.key },
               { vnk::params::scale.in (apvts), e.scale } })
            if (p != nullptr)
            {
                p->beginChangeGesture();
                // The host takes normalised values, so the index is converted first. The gesture
                // around it lets the host record the change as one edit, as if made by hand.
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
