// The targets: the reference pitch, Custom's notes, scale files handed to the audio thread, and the
// MIDI keys held.
#include "TuneTargets.h"

#include "Parameters.h"
#include "engine/ScaleFile.h"

#include <algorithm>
#include <cmath>

namespace vnk
{
namespace
{
// The span of file targets kept at A4 = 440 Hz with degree 0 on C: wide enough that any key and
// reference pitch still fill the target grid's range of notes.
constexpr double tableLow = TargetGrid::lowestCents - 1100.0 - 110.0;
// The 1100 cents of room for Key, which runs from 0 to 11 semitones, are needed only at the low
// end. The 110 cents kept at both ends are for the reference pitch.
constexpr double tableHigh = TargetGrid::highestCents + 110.0;

uint32_t textId (const juce::String& a, const juce::String& b)
{
    // FNV-1a over the UTF-8 bytes of both texts.
    uint32_t h = 2166136261u;
    for (const auto& s : { a, b })
    {
        for (auto* p = s.toRawUTF8(); *p != 0; ++p)
            h = (h ^ (uint8_t) *p) * 16777619u;
        // The byte 0xff never occurs in UTF-8, so it marks where a text ends: "ab" with "c" hashes
        // differently from "a" with "bc".
        h = (h ^ 0xffu) * 16777619u;
    }
    // 0 is the id of the state without a file, so no text may have it.
    return h == 0 ? 1 : h;
}

int choiceIndex (const std::atomic<float>* p, int hi)
{
    // Rounding keeps a stored 2.9999 at choice 3, where a plain cast would give 2.
    return juce::jlimit (0, hi, (int) std::lround (p->load()));
}
} // namespace

// The value pointers are looked up once and read as atomics from both threads, so the parameter
// tree must outlive this object.
TuneTargets::TuneTargets (const juce::AudioProcessorValueTreeState& parameters)
    : key (params::key.value (parameters)),
      scale (params::scale.value (parameters)),
      reference (params::reference.value (parameters))
{
    for (size_t j = 0; j < 12; ++j)
        notes[j] = params::notes[j].value (parameters);
}

float TuneTargets::referenceHz() const noexcept
{
    return juce::jlimit (params::reference.lo, params::reference.hi, reference->load());
}

float TuneTargets::referenceCents() const noexcept
{
    const float hz = referenceHz();
    // For example, 442 Hz gives about +7.85 cents and 432 Hz about -31.8.
    return hz == 440.0f ? 0.0f : (float) (1200.0 * std::log2 ((double) hz / 440.0));
}

// Both grid() and gridForBlock() build their choice here, so views and audio read the controls by
// the same rules. Only the pointer to the file's cents is passed on; the array must stay in place
// while the choice is used.
TargetChoice TuneTargets::choice (const float* fileCents, int fileCount, uint32_t fileId,
                                  bool fileFollowsKey) const noexcept
{
    TargetChoice c;
    c.key = choiceIndex (key, 11);
    c.scale = choiceIndex (scale, customScale);
    for (size_t j = 0; j < 12; ++j)
        c.customNotes[j] = notes[j]->load() > 0.5f;
    c.referenceCents = referenceCents();
    c.fileCents = fileCents;
    c.fileCount = std::clamp (fileCount, 0, TargetTable::capacity);
    c.fileId = fileId;
    c.fileFollowsKey = fileFollowsKey;
    return c;
}

TargetGrid TuneTargets::grid() const
{
    return targetGrid (
        choice (scaleFile.targets.data(), (int) scaleFile.targets.size(), scaleFile.id, scaleFile.followsKey));
}

std::vector<float> TuneTargets::targetsBetween (float lo, float hi) const
{
    std::vector<float> out;
    grid().forEach (lo, hi, [&out] (float t) { out.push_back (t); });
    return out;
}

TargetGrid TuneTargets::gridForBlock() noexcept
{
    // The low two bits are a slot number and bit 4 says it is unread. Without the test, a block
    // with nothing new would swap an older table back in. Storing the bare front number clears the
    // mark: with front 0 and middle 6, front becomes 2 and middle 0.
    if ((tableMiddle.load (std::memory_order_acquire) & 4) != 0)
        tableFront = tableMiddle.exchange (tableFront, std::memory_order_acq_rel) & 3;
    const auto& table = tableSlots[(size_t) tableFront];
    return targetGrid (choice (table.cents.data(), table.count, table.id, table.followsKey));
}

juce::String TuneTargets::loadScaleFile (const juce::String& sclText, const juce::String& kbmText,
                                         const juce::String& name)
{
    return install (sclText, kbmText, name);
}

juce::String TuneTargets::install (const juce::String& sclText, const juce::String& kbmText, const juce::String& name)
{
    // Everything is parsed into locals, and scaleFile is assigned only after the last check, so a
    // failure at any step keeps the file loaded before.
    ScalaScale scala;
    if (const auto e = parseScala (sclText.toStdString(), scala); ! e.empty())
        return "The scale file cannot be used: " + juce::String (e) + ".";

    KeyboardMap map;
    const bool mapped = kbmText.trim().isNotEmpty();
    if (mapped)
        if (const auto e = parseKeyboardMap (kbmText.toStdString(), (int) scala.cents.size(), map); ! e.empty())
            return "The keyboard mapping cannot be used: " + juce::String (e) + ".";

    std::vector<float> targets;
    if (const auto e = scaleTargets (scala, mapped ? &map : nullptr, 0, tableLow, tableHigh,
                                     (size_t) TargetTable::capacity, targets);
        ! e.empty())
        return "The scale cannot be used: " + juce::String (e) + ".";

    scaleFile.scl = sclText;
    scaleFile.kbm = mapped ? kbmText : juce::String();
    scaleFile.name = name.isNotEmpty() ? name : juce::String (scala.description).trim();
    scaleFile.targets = std::move (targets);
    scaleFile.followsKey = ! mapped;
    // Hashed from the stored texts, so a blank mapping gives the same id as none; the name does
    // not count.
    scaleFile.id = textId (scaleFile.scl, scaleFile.kbm);
    publish();
    return {};
}

bool TuneTargets::clearScaleFile()
{
    if (! hasScaleFile())
        return false;
    // The audio thread keeps its last table until another is published, so the empty state has to
    // be published too.
    scaleFile = {};
    publish();
    return true;
}

void TuneTargets::publish()
{
    // The back slot is the message thread's alone until the exchange, whose release makes the
    // filled table visible. Publishing twice before a block gets the unread slot back and refills
    // it later, so the newest table wins.
    auto& t = tableSlots[(size_t) tableBack];
    t.count = (int) std::min (scaleFile.targets.size(), t.cents.size());
    std::copy_n (scaleFile.targets.begin(), t.count, t.cents.begin());
    t.id = scaleFile.id;
    t.followsKey = scaleFile.followsKey;
    tableBack = tableMiddle.exchange (tableBack | 4, std::memory_order_acq_rel) & 3;
}

//==============================================================================
void TuneTargets::writeScaleFile (juce::ValueTree& state) const
{
    // Properties without a text are removed, so a state tree used before keeps nothing of an
    // earlier file.
    for (const auto& [id, text] : { std::pair<const char*, const juce::String*> { "scl", &scaleFile.scl },
                                    { "kbm", &scaleFile.kbm },
                                    { "sclName", &scaleFile.name } })
        if (hasScaleFile() && text->isNotEmpty())
            state.setProperty (id, *text, nullptr);
        else
            state.removeProperty (id, nullptr);
}

void TuneTargets::readScaleFile (const juce::XmlElement& xml)
{
    // A state without a file, or with one that cannot be used (a damaged state), leaves none loaded.
    const auto scl = xml.getStringAttribute ("scl");
    if (scl.isEmpty() || install (scl, xml.getStringAttribute ("kbm"), xml.getStringAttribute ("sclName")).isNotEmpty())
        if (hasScaleFile())
        {
            // A failed install keeps the previous file, which does not belong to the state being
            // read, so it is dropped here.
            scaleFile = {};
            publish();
        }
}

//==============================================================================
void TuneTargets::readMidi (const juce::MidiBuffer& midi, int numSamples, Tuner& engine) noexcept
{
    int count = 0;
    for (const auto event : midi)
    {
        // Read from the raw bytes: making a juce::MidiMessage of a long system-exclusive event allocates.
        if (event.numBytes != 3)
            continue;
        // Masking off the channel makes all channels one keyboard. For a controller message,
        // `note` holds the controller number.
        const int type = event.data[0] & 0xf0, note = event.data[1] & 0x7f, value = event.data[2];
        const KeySet before = heldKeys;
        // A note-on with velocity 0 counts as a release.
        if (type == 0x90 || type == 0x80)
            heldKeys.set (note, type == 0x90 && value > 0);
        else if (type == 0xb0 && (note == 123 || note == 120)) // all notes off, all sound off
            heldKeys = {};
        // Messages that leave the set as it was, such as a repeated note-on, take no slot.
        if (heldKeys == before)
            continue;
        // Past the table's end, the last change stands for all the later ones.
        const int slot = juce::jmin (count, Tuner::maxHeldChanges - 1);
        // Each entry carries the whole set of held keys, so overwriting the last slot loses steps
        // in between but not the final state. The position is kept inside the block, and is 0 for
        // an empty one.
        heldWork[(size_t) slot] = { juce::jlimit (0, juce::jmax (0, numSamples - 1), event.samplePosition), heldKeys };
        count = slot + 1;
    }
    // Called even with a count of 0; heldKeys itself carries over to the next block.
    engine.setHeldChanges (heldWork.data(), count);
}

} // namespace vnk
