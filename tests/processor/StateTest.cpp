// Saved state: the envelope and its XML, the note map text, the curves, rescaling to another sample
// rate, and restoring from damaged or hostile bytes.
#include "support/HostFixture.h"
#include "support/Notes.h"
#include "support/ProcessorProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace
{
using olvanto::test::Host;
using vnk::TuneNote;

using olvanto::test::expectSameNote;
using olvanto::test::makeNote;

// The rate says which sample rate the note positions count in. It is stored with the map and
// decides how positions are converted when the processor is prepared at another rate.
void setMap (TuneProcessor& p, std::vector<TuneNote> notes, double rate)
{
    p.noteMap().replaceMap (std::move (notes), rate);
}

// The list comes back by value, so a test can keep it and compare it after the processor has been
// prepared or restored again.
std::vector<TuneNote> mapOf (TuneProcessor& p)
{
    return p.noteMap().notes();
}

juce::MemoryBlock save (TuneProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

void restore (TuneProcessor& p, const juce::MemoryBlock& mb)
{
    p.setStateInformation (mb.getData(), (int) mb.getSize());
}

// The saved bytes go through JUCE's own envelope reader, so a null result means the envelope or
// its XML can't be read by JUCE.
std::unique_ptr<juce::XmlElement> savedXml (TuneProcessor& p)
{
    const auto mb = save (p);
    return juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize());
}

// An envelope around any text, with the length field as given (the text's own length by default).
juce::MemoryBlock envelope (const std::string& text, int64_t storedLength = -1)
{
    juce::MemoryBlock mb;
    mb.append ("VC2!", 4);
    // A negative storedLength selects the text's own size. Other values are cut to 32 bits
    // unchecked, which lets a case claim far more or far less than the text holds.
    const auto len = (uint32_t) (storedLength < 0 ? (int64_t) text.size() : storedLength);
    // The length is little-endian whatever the machine: 300 (0x012C) becomes the bytes 2C 01 00
    // 00.
    const uint8_t le[4] = { (uint8_t) len, (uint8_t) (len >> 8), (uint8_t) (len >> 16), (uint8_t) (len >> 24) };
    mb.append (le, 4);
    mb.append (text.data(), text.size());
    // The one byte appended is the literal's terminating zero. It is not counted in the length
    // field, so a whole envelope is nine bytes longer than its text.
    mb.append ("", 1);
    return mb;
}

// The pieces are pasted in without escaping, so markup in them reaches the parser as it stands.
// Text passed as attributes must begin with a space, and it lands behind the map attribute, which
// makes a second map given there the later one.
std::string stateText (const std::string& mapText, const std::string& attributes = {}, const std::string& children = {},
                       const std::string& tag = "Olvanto")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + " map=\"" + mapText + "\"" + attributes + ">"
           + children + "</" + tag + ">";
}

// Reads the value in plain units rather than 0 to 1. JUCE returns null for an id it doesn't know,
// so the id must be a registered parameter.
float param (TuneProcessor& p, const char* id)
{
    return p.parameterTree().getRawParameterValue (id)->load();
}

// The host-facing setter takes a normalised value, so the plain one is converted to 0..1 first.
void setParam (TuneProcessor& p, const char* id, float plain)
{
    auto* param = p.parameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// What the engine relies on, whatever the state held.
void expectSound (const std::vector<TuneNote>& map)
{
    // A fatal assertion leaves only this helper; the calling test goes on after it.
    ASSERT_LE (map.size(), (size_t) vnk::Tuner::maxNotes);
    for (size_t i = 0; i < map.size(); ++i)
    {
        const auto& n = map[i];
        SCOPED_TRACE ("note " + std::to_string (i));
        // Neighbours are compared pairwise, which proves the whole list sorted. Equal starts are
        // allowed, and so are empty notes further down.
        if (i > 0)
        {
            EXPECT_LE (map[i - 1].start, n.start);
        }
        EXPECT_GE (n.start, 0);
        EXPECT_GE (n.end, n.start);
        // Each float is checked for being finite because a NaN or an infinity read from text would
        // spread into everything computed from it.
        for (float v :
             { n.sung, n.autoTarget, n.manualTarget, n.fine, n.vibrato, n.centering, n.sungFull, n.frozenTarget })
            EXPECT_TRUE (std::isfinite (v));
        EXPECT_TRUE (n.state >= TuneNote::automatic && n.state <= TuneNote::ignored);
    }
}

// A map worth keeping: automatic, manual, ignored and split notes, frozen and not.
std::vector<TuneNote> sampleMap()
{
    std::vector<TuneNote> m;
    auto a = makeNote (96000, 120000, 6012.0f);
    a.autoTarget = 6000.0f;
    a.sungFull = 6008.0f;
    m.push_back (a);

    auto b = makeNote (130000, 150000, 6190.0f);
    b.state = TuneNote::manual;
    // The manual target and the frozen target differ (6300 and 6200), so a save or restore that
    // swaps the two fields shows up.
    b.manualTarget = 6300.0f;
    b.fine = -12.0f;
    b.vibrato = 0.5f;
    b.centering = 0.25f;
    b.frozenTarget = 6200.0f;
    b.frozenHash = 0x2AB5;
    m.push_back (b);

    // This note begins exactly where the previous one ends, so touching notes are part of the
    // round trip.
    auto c = makeNote (150000, 171000, 6390.0f);
    c.state = TuneNote::ignored;
    c.split = 1;
    // Zero is a real stored value here and must not be confused with the -1 that the first note is
    // written with.
    c.frozenTarget = 0.0f;
    m.push_back (c);
    return m;
}
} // namespace

TEST (State, FreshInstanceSavesParametersAndEmptyMap)
{
    TuneProcessor p;
    const auto mb = save (p);

    // Nine bytes is the size of an envelope with no text: four of magic, four of length and the
    // closing zero.
    ASSERT_GT (mb.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*> (mb.getData());
    EXPECT_EQ (0, std::memcmp (bytes, "VC2!", 4));
    // The top byte is widened to unsigned before its shift; as a plain int, a byte of 0x80 or more
    // would be shifted into the sign bit.
    const uint32_t len = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    EXPECT_EQ ((size_t) len + 9, mb.getSize());
    EXPECT_EQ (0, bytes[mb.getSize() - 1]);

    const std::string text (reinterpret_cast<const char*> (bytes + 8), len);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test that doesn't scan the rest of the text.
    EXPECT_EQ (0u, text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Olvanto ", 0)) << text;
    EXPECT_EQ (std::string::npos, text.find ('\n'));

    auto xml = savedXml (p);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (p.getParameters().size(), xml->getNumChildElements());
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (juce::String ("PARAM"), child->getTagName());
    // An empty map still carries its rate and the semicolon after it. A processor that was never
    // prepared writes 48000.
    EXPECT_EQ (juce::String ("48000;"), xml->getStringAttribute ("map"));
    EXPECT_FALSE (xml->hasAttribute ("curves"));
}

TEST (State, MapTextFormat)
{
    TuneProcessor p;
    // After the rate, a record holds start, end, sung, automatic target, state, manual target,
    // fine, vibrato in percent, split, frozen target, frozen hash, centering in percent and full
    // sung pitch. The order is the format: a reader knows a field only by its place.
    setMap (p, { sampleMap()[0] }, 48000.0);
    EXPECT_EQ (juce::String ("48000;96000,120000,6012,6000,0,0,0,100,0,-1,0,100,6008;"),
               savedXml (p)->getStringAttribute ("map"));

    // Rounding: halves go to the even neighbour; vibrato and centering are stored as percentages.
    struct Case
    {
        float sung;
        float vibrato;
        const char* fields;
    };
    // 6012.5 goes down to 6012 and 6013.5 up to 6014, both even. A vibrato of 1.234 is 123.4
    // percent and is stored as 123. The last row rounds to a negative zero, which has to be
    // written as "0" without a sign.
    const Case cases[] = {
        { 6012.5f, 1.234f, "6012,0,0,0,0,123," },
        { 6013.5f, 1.0f, "6014,0,0,0,0,100," },
        { -2.5f, -0.005f, "-2,0,0,0,0,0," },
    };
    for (const auto& c : cases)
    {
        auto n = makeNote (10, 20, c.sung);
        // The automatic target is set explicitly so that the second number in each expected
        // fragment is known to be 0.
        n.autoTarget = 0.0f;
        n.vibrato = c.vibrato;
        setMap (p, { n }, 44100.0);
        EXPECT_EQ (juce::String ("44100;10,20,") + c.fields + "0,-1,0,100,0;", savedXml (p)->getStringAttribute ("map"))
            << c.sung;
    }

    // The rate is written in general notation with six significant digits.
    setMap (p, {}, 44100.25);
    // 44100.25 has seven digits, so the last one is dropped and one decimal remains.
    EXPECT_EQ (juce::String ("44100.2;"), savedXml (p)->getStringAttribute ("map"));
}

TEST (State, RoundTripKeepsEveryNoteAndParameter)
{
    TuneProcessor a;
    setMap (a, sampleMap(), 48000.0);
    setParam (a, vnk::params::key.id, 9);
    setParam (a, vnk::params::scale.id, 1);
    setParam (a, vnk::params::amount.id, 73);
    setParam (a, vnk::params::maxShift.id, 150);
    // This property belongs to no parameter. It has to travel as an ordinary attribute of the
    // state tree.
    a.parameterTree().state.setProperty ("mapView", "1,2,3", nullptr);

    TuneProcessor b;
    restore (b, save (a));

    const auto restored = mapOf (b);
    ASSERT_EQ (3u, restored.size());
    // Exact comparison works because the sample values lose nothing in the text: pitches are whole
    // numbers and the factors 0.5, 0.25 and 1 are whole percentages.
    for (size_t i = 0; i < restored.size(); ++i)
        expectSameNote (sampleMap()[i], restored[i]);
    EXPECT_EQ (48000.0, b.engine().mapRate()); // not prepared: the rate stays as saved
    EXPECT_EQ (9.0f, param (b, vnk::params::key.id));
    EXPECT_EQ (1.0f, param (b, vnk::params::scale.id));
    EXPECT_EQ (73.0f, param (b, vnk::params::amount.id));
    EXPECT_EQ (150.0f, param (b, vnk::params::maxShift.id));
    EXPECT_EQ (juce::String ("1,2,3"), b.parameterTree().state.getProperty ("mapView").toString());

    // Saving again gives the same bytes.
    EXPECT_EQ (save (a), save (b));

    // Restoring bumps the map version and starts fresh histories.
    TuneProcessor c;
    // The histories are given entries beforehand; on a new instance they could be empty anyway and
    // the checks below would prove nothing.
    vnk::ProcessorProbe::undoStack (c).resize (2);
    vnk::ProcessorProbe::redoStack (c).resize (1);
    const int version = c.engine().mapVersion();
    restore (c, save (a));
    EXPECT_GT (c.engine().mapVersion(), version);
    EXPECT_TRUE (vnk::ProcessorProbe::undoStack (c).empty());
    EXPECT_TRUE (vnk::ProcessorProbe::redoStack (c).empty());
}

TEST (State, ShortRecordsTakeDefaults)
{
    TuneProcessor p;
    // The records have 8, 11, 12 and 7 fields. Eight is the shortest length accepted here, and
    // fields missing at the end take defaults: split 0, frozen target -1, frozen hash 0, centering
    // 1, full sung pitch 0.
    restore (p, envelope (stateText ("48000;100,200,6000,6000,1,6100,5,80;300,400,6000,6000,0,0,0,100,1,6050,77;"
                                     "500,600,6000,6000,0,0,0,100,0,-1,0,50;1,2,3,4,5,6,7;")));
    const auto m = mapOf (p);
    ASSERT_EQ (3u, m.size()); // the seven-field record is skipped

    EXPECT_EQ (TuneNote::manual, m[0].state);
    EXPECT_EQ (6100.0f, m[0].manualTarget);
    EXPECT_EQ (5.0f, m[0].fine);
    // 80 percent has no exact float, hence the tolerant comparison. The defaults below are exact
    // and are compared exactly.
    EXPECT_FLOAT_EQ (0.8f, m[0].vibrato);
    EXPECT_EQ (0, m[0].split);
    EXPECT_EQ (-1.0f, m[0].frozenTarget);
    EXPECT_EQ (0, m[0].frozenHash);
    EXPECT_EQ (1.0f, m[0].centering);
    EXPECT_EQ (0.0f, m[0].sungFull);

    EXPECT_EQ (1, m[1].split);
    EXPECT_EQ (6050.0f, m[1].frozenTarget);
    EXPECT_EQ (77, m[1].frozenHash);
    EXPECT_EQ (1.0f, m[1].centering);
    EXPECT_EQ (0.0f, m[1].sungFull);

    // The twelfth field is centering, so this record differs from the one before in carrying its
    // own 50 percent.
    EXPECT_FLOAT_EQ (0.5f, m[2].centering);
}

TEST (State, CurvesStoreTheUsedPartOnly)
{
    TuneProcessor p;
    vnk::ProcessorProbe::tuner (p).prepare (48000.0);
    vnk::ProcessorProbe::tuner (p).setCurvePoint (0, 6000, 6010);
    auto curves = savedXml (p)->getStringAttribute ("curves");
    // JUCE's base-64 text starts with the block's byte count and a dot. One point in use gives a
    // four-byte count and two 16-bit values, which is 8 bytes.
    EXPECT_TRUE (curves.startsWith ("8.")) << curves;

    // JUCE's own decoder reads the block, so the text is exactly the tree's base-64 form.
    std::mt19937 rng (5);
    for (int i = 0; i < 1000; ++i)
    {
        // The sung value is never 0, since a zero at the end would be trimmed from the stored
        // part. The largest value, 30000, still fits in 16 bits.
        const auto sung = (int16_t) (1 + rng() % 30000);
        vnk::ProcessorProbe::tuner (p).setCurvePoint ((size_t) i, sung, (int16_t) (rng() % 30001));
    }
    // Only the sung value is cleared and the tuned one is written back as it was. That shows that
    // the sung curve alone decides how much is stored.
    for (size_t i : { 999, 998 }) // trailing zero points of the sung curve are not stored
        vnk::ProcessorProbe::tuner (p).setCurvePoint (i, 0, p.engine().tunedCurve()[i]);
    curves = savedXml (p)->getStringAttribute ("curves");
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (curves));
    // 998 points remain: a 4-byte count, then 998 sung and 998 tuned values of two bytes each,
    // 3996 bytes in all.
    ASSERT_EQ (4u + 4u * 998u, block.getSize());
    EXPECT_EQ (curves, block.toBase64Encoding());
    const auto* d = static_cast<const int16_t*> (block.getData());
    EXPECT_EQ (998, *static_cast<const int32_t*> (block.getData()));
    // Seen as 16-bit values, the count fills the first two places. Sung point i is therefore at 2
    // + i, and tuned point i follows the whole sung curve at 2 + 998 + i.
    EXPECT_EQ (p.engine().sungCurve()[5], d[2 + 5]);
    EXPECT_EQ (p.engine().tunedCurve()[997], d[2 + 998 + 997]);

    // Restored into an instance that was never prepared: the curves are made and filled.
    TuneProcessor q;
    restore (q, save (p));
    ASSERT_EQ ((size_t) vnk::Tuner::curvePoints, q.engine().sungCurve().size());
    EXPECT_TRUE (
        std::equal (p.engine().sungCurve().begin(), p.engine().sungCurve().end(), q.engine().sungCurve().begin()));
    // The tuned curve is compared over the stored 998 points only, because the source may still
    // hold nonzero tuned values at 998 and 999.
    EXPECT_TRUE (std::equal (p.engine().tunedCurve().begin(), p.engine().tunedCurve().begin() + 998,
                             q.engine().tunedCurve().begin()));
    EXPECT_EQ (0, q.engine().tunedCurve()[998]); // the tuned curve is stored as far as the sung one only
    EXPECT_FALSE (q.parameterTree().state.hasProperty ("curves"));
    EXPECT_TRUE (q.parameterTree().state.hasProperty ("map"));
}

TEST (State, FullMapSavedAt44100RestoresAt48000)
{
    // 8000 notes, every field varied, with curves.
    std::vector<TuneNote> notes;
    // A fixed seed gives the same notes on each run, so a failure can be repeated.
    std::mt19937 rng (11);
    int64_t t = 1000;
    for (int i = 0; i < vnk::Tuner::maxNotes; ++i)
    {
        // Notes last 2000 to 21999 samples and the next one starts 0 to 4999 after the end. The
        // list is thus already sorted and free of overlaps, and restoring must keep its order.
        TuneNote n = makeNote (t, t + 2000 + (int64_t) (rng() % 20000), (float) (4000 + rng() % 4000));
        n.autoTarget = 100.0f * std::floor (n.sung / 100.0f);
        n.state = (TuneNote::State) (rng() % 3);
        n.manualTarget = (float) (4000 + rng() % 4000);
        n.fine = (float) ((int) (rng() % 101) - 50);
        // Covers -2.00 to 3.00 in steps of a hundredth, so each value is a whole percentage and
        // negative vibrato is included.
        n.vibrato = (float) ((int) (rng() % 501) - 200) / 100.0f;
        n.centering = (float) (rng() % 101) / 100.0f;
        n.sungFull = n.sung + 3.0f;
        n.frozenTarget = i % 4 == 0 ? -1.0f : n.autoTarget;
        n.frozenHash = (int32_t) (rng() % 40000);
        n.split = (uint8_t) (i % 7 == 0);
        notes.push_back (n);
        t = n.end + (int64_t) (rng() % 5000);
    }

    TuneProcessor a;
    vnk::ProcessorProbe::tuner (a).prepare (44100.0);
    setMap (a, notes, 44100.0);
    for (size_t i = 0; i < 200000; ++i)
    {
        // The sung value is at least 1 throughout, so all 200000 points count as used and go into
        // the state.
        vnk::ProcessorProbe::tuner (a).setCurvePoint (i, (int16_t) (1 + (i * 7) % 9000), (int16_t) ((i * 13) % 9000));
    }
    const auto state = save (a);

    // This processor is already prepared at 48000 when the state arrives, so the positions are
    // converted during the restore itself.
    Host host (48000.0, 512);
    auto& b = host.processor();
    restore (b, state);

    const auto restored = mapOf (b);
    ASSERT_EQ (notes.size(), restored.size());
    EXPECT_EQ (48000.0, b.engine().mapRate());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        auto expected = notes[i];
        // Start and end are each scaled and rounded on their own. The first note starts at 1000,
        // and 1000 * 48000 / 44100 = 1088.4 gives 1088.
        expected.start = std::llround ((double) expected.start * 48000.0 / 44100.0);
        expected.end = std::llround ((double) expected.end * 48000.0 / 44100.0);
        // Repeats the steps of saving and reading: round to a whole percentage, multiply by 0.01
        // as a double, then narrow to float. The same arithmetic makes the comparison exact.
        expected.vibrato = (float) (std::nearbyint (expected.vibrato * 100.0) * 0.01);
        expected.centering = (float) (std::nearbyint (expected.centering * 100.0) * 0.01);
        SCOPED_TRACE ("note " + std::to_string (i));
        expectSameNote (expected, restored[i]);
        // Stops at the first bad note; one mistake in the format would otherwise be reported for
        // thousands of them.
        if (HasFailure())
            break;
    }
    // The curves are equal point by point although the rate changed, so curve indices don't depend
    // on the sample rate and must not be rescaled like note positions.
    EXPECT_TRUE (
        std::equal (a.engine().sungCurve().begin(), a.engine().sungCurve().end(), b.engine().sungCurve().begin()));
    EXPECT_TRUE (
        std::equal (a.engine().tunedCurve().begin(), a.engine().tunedCurve().end(), b.engine().tunedCurve().begin()));

    // Not prepared yet: positions stay as saved until the first prepare converts them, once.
    TuneProcessor c;
    restore (c, state);
    EXPECT_EQ (notes[5].start, mapOf (c)[5].start);
    c.prepareToPlay (48000.0, 512);
    EXPECT_EQ (restored[5].start, mapOf (c)[5].start);
    // Preparing again at the same rate must leave positions alone. A second conversion would move
    // a note from 1088 on to 1184.
    c.prepareToPlay (48000.0, 512);
    EXPECT_EQ (restored[5].start, mapOf (c)[5].start);
}

// States saved when the curves held forty minutes (240000 points) restore exactly into the longer
// curves of a three-hour timeline, the rest of which stays without pitch.
TEST (State, FortyMinuteCurvesRestoreIntoTheLongerTimeline)
{
    TuneProcessor a;
    auto& ea = vnk::ProcessorProbe::tuner (a);
    ea.prepare (48000.0);
    // Forty minutes are 2400 seconds, so a curve holds 100 points for each second.
    const size_t oldPoints = 240000;
    // If the curve were no longer than the old one, there would be no remainder to check and the
    // test would show nothing.
    ASSERT_GT (ea.sungCurve().size(), oldPoints);
    for (size_t i = 0; i < oldPoints; ++i)
        ea.setCurvePoint (i, (int16_t) (1 + (i * 7) % 9000), (int16_t) ((i * 13) % 9000));
    const auto state = save (a);
    TuneProcessor b;
    auto& eb = vnk::ProcessorProbe::tuner (b);
    eb.prepare (48000.0);
    eb.setCurvePoint (eb.sungCurve().size() - 1, 77, 77); // anything there before goes
    restore (b, state);
    // The comparison runs over the full length, so the 77 written at the very end must be gone.
    // Overwriting just the stored points would fail here.
    EXPECT_TRUE (std::equal (ea.sungCurve().begin(), ea.sungCurve().end(), eb.sungCurve().begin()));
    EXPECT_TRUE (std::equal (ea.tunedCurve().begin(), ea.tunedCurve().end(), eb.tunedCurve().begin()));
}

TEST (State, BytesAreTheXmlWritersAndAnyShapeOfThemReads)
{
    TuneProcessor a;
    vnk::ProcessorProbe::tuner (a).prepare (48000.0);
    std::vector<TuneNote> notes;
    // Positions and pitches are whole numbers, so the text form loses nothing and the notes can be
    // compared exactly after each restore.
    for (int i = 0; i < 300; ++i)
        notes.push_back (makeNote (1000 + 5000 * i, 4000 + 5000 * i, 5000.0f + (float) (i % 40) * 37.0f));
    setMap (a, notes, 48000.0);
    for (size_t i = 0; i < 20000; ++i)
    {
        vnk::ProcessorProbe::tuner (a).setCurvePoint (i, (int16_t) (1 + (i * 7) % 9000), (int16_t) ((i * 13) % 9000));
    }
    a.parameterTree().state.setProperty ("title", "a < b & \"c\"",
                                         nullptr); // what the writer escapes, beside the long values

    // Every byte is what JUCE's writer gives for the tree the state holds.
    const auto saved = save (a);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (nullptr, xml);
    juce::MemoryBlock rewritten;
    // The state is parsed and written once more by JUCE. Equal bytes mean that attribute order,
    // escaping, spacing and length field all agree with JUCE's writer.
    juce::AudioProcessor::copyXmlToBinary (*xml, rewritten);
    EXPECT_EQ (rewritten, saved);

    // The same tree in other shapes the parser reads: indented over lines, the long values first,
    // quoted with apostrophes, or holding an entity.
    const auto text = [] (const juce::XmlElement& e, const juce::XmlElement::TextFormat& f) {
        return e.toString (f).toStdString();
    };
    // Setting an attribute that exists replaces its value and keeps its place. The two long values
    // put in first therefore stay in front when the loop sets all attributes again.
    juce::XmlElement longFirst ("Olvanto");
    longFirst.setAttribute ("curves", xml->getStringAttribute ("curves"));
    longFirst.setAttribute ("map", xml->getStringAttribute ("map"));
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        longFirst.setAttribute (xml->getAttributeName (i), xml->getAttributeValue (i));
    // An added child is owned by its new parent, so each is copied; adding the original would give
    // it two owners.
    for (auto* child : xml->getChildIterator())
        longFirst.addChildElement (new juce::XmlElement (*child));
    std::string apostrophes = text (*xml, juce::XmlElement::TextFormat().singleLine());
    for (const char* name : { " map=\"", " curves=\"" })
    {
        const auto at = apostrophes.find (name);
        ASSERT_NE (std::string::npos, at);
        // The opening quote is the last character of the searched name, and the next double quote
        // after it closes the value. For " map=" with its quote, six characters, that is place 5
        // from the match. Neither value contains a quote of its own, so the pair is found
        // reliably.
        apostrophes[at + std::strlen (name) - 1] = '\'';
        apostrophes[apostrophes.find ('"', at + std::strlen (name))] = '\'';
    }
    std::string entity = text (*xml, juce::XmlElement::TextFormat().singleLine());
    // Finds the first note's start, 1000, and writes its digit 1 as a character reference. The
    // parser turns it back into 1, so the map must read the same although its raw text differs.
    entity.replace (entity.find (";1000,") + 1, 1, "&#49;");

    for (const auto& shape :
         { text (*xml, {}), text (longFirst, juce::XmlElement::TextFormat().singleLine()), apostrophes, entity })
    {
        TuneProcessor b;
        // Prepared at the map's own rate, so no position is converted and the restored notes can
        // equal the originals.
        vnk::ProcessorProbe::tuner (b).prepare (48000.0);
        restore (b, envelope (shape));
        const auto restored = mapOf (b);
        ASSERT_EQ (notes.size(), restored.size());
        for (size_t i = 0; i < notes.size(); ++i)
            expectSameNote (notes[i], restored[i]);
        EXPECT_TRUE (
            std::equal (a.engine().sungCurve().begin(), a.engine().sungCurve().end(), b.engine().sungCurve().begin()));
        EXPECT_TRUE (std::equal (a.engine().tunedCurve().begin(), a.engine().tunedCurve().end(),
                                 b.engine().tunedCurve().begin()));
        EXPECT_EQ (xml->getStringAttribute ("map"), b.parameterTree().state.getProperty ("map").toString());
        EXPECT_EQ (juce::String ("a < b & \"c\""), b.parameterTree().state.getProperty ("title").toString());
    }
}

TEST (State, SavedWhilePlayingRestores)
{
    Host host (48000.0, 256);
    auto& p = host.processor();
    setMap (p, sampleMap(), 48000.0);
    const auto input = olvanto::test::sine (220.0, 48000.0, 256);

    juce::MemoryBlock last;
    for (int block = 0; block < 400; ++block)
    {
        host.runMono (input, 256, true);
        // Saves at blocks 0, 50 and so on up to 350, eight times in the run, so states are taken
        // at different moments of playback.
        if (block % 50 == 0)
        {
            last = save (p);
            TuneProcessor q;
            restore (q, last);
            EXPECT_EQ (mapOf (p).size(), mapOf (q).size());
            // The second instance is never prepared, so it keeps positions and rate as saved and
            // can reproduce the same bytes.
            EXPECT_EQ (last, save (q));
        }
    }
    // Shows that the blocks really passed through the capture; otherwise the saves above would
    // have met an idle processor.
    EXPECT_GT (p.capture().length(), 0);
}

//==============================================================================
// Damaged and hostile states. The instance starts with a map, parameters and curves of its own; each
// case says what must become of them, and every case must leave a map the engine can work with.
namespace
{
enum class Outcome
{
    unchanged, // nothing at all changes
    restored,  // the state is taken; `check` says what was kept of it
};

// The check is called only for restored cases and may be left empty. For unchanged cases, the test
// compares the whole saved state instead.
struct BadState
{
    const char* name;
    juce::MemoryBlock bytes;
    Outcome outcome;
    std::function<void (TuneProcessor&)> check = {};
};

// The size is passed along with the pointer so that zero bytes inside the text, which random noise
// can contain, don't end it early.
juce::MemoryBlock bytesOf (const std::string& s)
{
    return juce::MemoryBlock (s.data(), s.size());
}

std::string repeat (const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The count written into the block is independent of the block's real size, so a case can make the
// two disagree. The rest is filled with one value: a count of 5 in 24 bytes gives five sung and
// five tuned points.
std::string curvesAttribute (int32_t count, size_t blockSize, int16_t value = 6000)
{
    juce::MemoryBlock block (blockSize, true);
    if (blockSize >= 4)
        std::memcpy (block.getData(), &count, 4);
    // The bound looks one byte ahead so that an odd block size never gets half a value written
    // past its end.
    for (size_t i = 4; i + 1 < blockSize; i += 2)
        std::memcpy (static_cast<char*> (block.getData()) + i, &value, 2);
    return " curves=\"" + block.toBase64Encoding().toStdString() + "\"";
}

std::vector<BadState> badStates()
{
    TuneProcessor source;
    setMap (source, sampleMap(), 48000.0);
    const auto good = save (source);
    // Cuts the eight header bytes off the front and the closing zero off the end, leaving the XML
    // text alone.
    const std::string goodText (static_cast<const char*> (good.getData()) + 8, good.getSize() - 9);
    // A complete record of 13 fields, without a rate; cases that need one put "48000;" in front.
    const std::string one = "10,20,6000,6000,0,0,0,100,0,-1,0,100,0;";

    std::vector<BadState> cases;
    const auto add = [&] (const char* name, juce::MemoryBlock bytes, Outcome o,
                          std::function<void (TuneProcessor&)> check = {}) {
        cases.push_back ({ name, std::move (bytes), o, std::move (check) });
    };
    const auto mapIs = [] (size_t count) {
        // The count is captured by value because the checks run after this function has returned.
        // A reference to a local would be dangling by then.
        return [count] (TuneProcessor& p) { EXPECT_EQ (count, mapOf (p).size()); };
    };

    // Envelope
    add ("empty", {}, Outcome::unchanged);
    add ("header only", juce::MemoryBlock (good.getData(), 8), Outcome::unchanged);
    add ("nine bytes", juce::MemoryBlock (good.getData(), 9), Outcome::unchanged);
    add ("wrong magic",
         bytesOf ("VC3!" + std::string (static_cast<const char*> (good.getData()) + 4, good.getSize() - 4)),
         Outcome::unchanged);
    // With eight header bytes, a cut at 40 leaves 32 characters, still inside the XML declaration.
    // The smallest cut removes the zero and eleven characters, one more than the closing root tag,
    // so no truncated text has its root closed.
    for (const size_t cut : { (size_t) 40, good.getSize() / 2, good.getSize() - 12 })
        add ("truncated", juce::MemoryBlock (good.getData(), cut), Outcome::unchanged);
    // This is the largest signed 32-bit number. The length is a claim only and has to be limited
    // to the bytes that are there, after which the state reads normally.
    add ("length beyond the data", envelope (goodText, 0x7fffffffLL), Outcome::restored, mapIs (3));
    // Read as a signed 32-bit number this length would be -16, so it tests the sign as well as the
    // limit.
    add ("length above 2^31", envelope (goodText, 0xfffffff0LL), Outcome::restored, mapIs (3));
    // Unlike a length that is too large, a short one is obeyed: the last 30 characters are
    // ignored, the closing root tag among them, and the XML is incomplete.
    add ("length shorter than the text", envelope (goodText, (int64_t) goodText.size() - 30), Outcome::unchanged);

    // Random bytes, with and without the magic in front.
    std::mt19937 rng (3);
    for (int i = 0; i < 6; ++i)
    {
        std::string noise ((size_t) (1 + rng() % 3000), '\0');
        for (auto& c : noise)
            c = (char) rng();
        add ("random bytes", bytesOf (noise), Outcome::unchanged);
        add ("random text", envelope (noise), Outcome::unchanged);
    }
    add ("not XML", envelope ("hello"), Outcome::unchanged);

    // Root tag
    add ("other root tag", envelope (stateText (one, {}, {}, "Olvantos")), Outcome::unchanged);
    add ("root tag in other case", envelope (stateText ("48000;" + one, {}, {}, "OLVANTO")), Outcome::restored,
         [] (TuneProcessor& p) {
             EXPECT_EQ (1u, mapOf (p).size());
             EXPECT_EQ (juce::String ("Olvanto"), savedXml (p)->getTagName()); // saved again under our own tag
         });

    // Parameters
    add ("parameter values not finite or out of range",
         envelope (stateText ("48000;", {},
                              "<PARAM id=\"amount\" value=\"nan\"/><PARAM id=\"max\" value=\"1e999\"/>"
                              "<PARAM id=\"vib\" value=\"-inf\"/><PARAM id=\"key\" value=\"40\"/>"
                              "<PARAM id=\"scale\" value=\"banana\"/>")),
         Outcome::restored, [] (TuneProcessor& p) {
             // The test sets this parameter to 42 before restoring, so 100 shows that an unusable
             // value resets it rather than leaving the old one.
             EXPECT_EQ (100.0f, param (p, vnk::params::amount.id));
             EXPECT_EQ (100.0f, param (p, vnk::params::maxShift.id));
             EXPECT_EQ (100.0f, param (p, vnk::params::vibrato.id));
             // 40 is a proper number that is too large, so it is clamped to the top of the range
             // instead of being reset.
             EXPECT_EQ (11.0f, param (p, vnk::params::key.id));
             EXPECT_EQ (0.0f, param (p, vnk::params::scale.id));
         });

    // Map text
    add ("no map", envelope ("<?xml version=\"1.0\"?><Olvanto/>"), Outcome::restored, mapIs (0));
    add ("empty map", envelope (stateText ("")), Outcome::restored, mapIs (0));
    add ("numbers out of range and not numbers",
         envelope (stateText ("48000;x,1e30,1e999,-7,9,nan,inf,1e40,zz,-5,99999999999,1e99,-1e999;"
                              "-500,-100,6000,6000,-1,6000,5000,-90000,7,0.4,-99999999999,250,40000;"
                              "99999999999999999999999,5,6000,6000,1,6000,0,100;")),
         Outcome::restored, [] (TuneProcessor& p) {
             const auto m = mapOf (p);
             // Text that is not a number reads as 0, so the first record starts there, and the
             // second is clamped from -500 to 0 as well. Equal starts keep their order and the
             // third start is huge, so the indices below match the order in the text.
             ASSERT_EQ (3u, m.size());
             EXPECT_EQ (0, m[0].start);
             EXPECT_EQ (0, m[1].start); // negative positions are clamped to the timeline's start
             EXPECT_EQ (0, m[1].end);
             EXPECT_EQ (TuneNote::automatic, m[0].state); // unknown states read as automatic
             EXPECT_EQ (TuneNote::automatic, m[1].state);
             // Each field has its own limits: fine 5000 becomes 1200, vibrato -90000 percent
             // becomes -4, a split of 7 becomes 1 and a full sung pitch of 40000 becomes 30000.
             // The centering of 250 percent lies inside its limits and reads as 2.5.
             EXPECT_EQ (1200.0f, m[1].fine);
             EXPECT_EQ (-4.0f, m[1].vibrato);
             EXPECT_EQ (1, m[1].split);
             EXPECT_EQ (0.4f, m[1].frozenTarget);
             EXPECT_EQ (std::numeric_limits<int32_t>::min(), m[1].frozenHash);
             EXPECT_EQ (2.5f, m[1].centering);
             EXPECT_EQ (30000.0f, m[1].sungFull);
             EXPECT_EQ (m[2].start, m[2].end); // a reversed span becomes an empty one at the start
             EXPECT_EQ (6000.0f, m[2].manualTarget);
         });
    // 20000 identical records are offered and the map stops at its maximum. Duplicates are neither
    // merged nor rejected.
    add ("huge note count", envelope (stateText ("48000;" + repeat (one, 20000))), Outcome::restored,
         mapIs ((size_t) vnk::Tuner::maxNotes));
    add ("unsorted and overlapping",
         envelope (stateText ("48000;900,1000,6000,6000,1,6100,0,100;100,950,6000,6000,0,0,0,100;"
                              "500,600,6000,6000,2,0,0,100;100,120,6000,6000,0,0,0,100;")),
         Outcome::restored, [] (TuneProcessor& p) {
             // Sorting is by start only and overlaps stay: the note from 100 to 950 still covers
             // the one at 500 and reaches into the one at 900.
             const auto m = mapOf (p);
             ASSERT_EQ (4u, m.size());
             EXPECT_EQ (100, m[0].start);
             EXPECT_EQ (950, m[0].end); // equal starts keep their stored order
             EXPECT_EQ (120, m[1].end);
             EXPECT_EQ (500, m[2].start);
             EXPECT_EQ (900, m[3].start);
             EXPECT_EQ (TuneNote::manual, m[3].state);
         });
    // Converting from this rate would multiply positions by about 4.8e304. A rate that can't be
    // real is disregarded and the positions are taken as they stand.
    add ("rate not a rate", envelope (stateText ("1e-300;96000,120000,6000,6000,0,0,0,100;")), Outcome::restored,
         [] (TuneProcessor& p) { EXPECT_EQ (96000, mapOf (p)[0].start); });

    // Curves
    const auto curvesKept = [] (TuneProcessor& p) { EXPECT_EQ (4321, p.engine().sungCurve()[3]); };
    // Sixteen valid characters would be right for the 12 bytes promised, so the exclamation mark
    // alone makes this unreadable. Unreadable curves leave the engine's own in place, which the
    // check sees in point 3, while the rest of the state is still taken.
    add ("bad base-64 character", envelope (stateText ("48000;", " curves=\"12.AB!CDEFGHIJKLMNOP\"")),
         Outcome::restored, curvesKept);
    // Four characters of six bits carry 3 bytes, not the 12 announced.
    add ("base-64 shorter than its count", envelope (stateText ("48000;", " curves=\"12.ABCD\"")), Outcome::restored,
         curvesKept);
    // The count doesn't fit in 32 bits, so it must not be used as a size to allocate.
    add ("base-64 count absurd", envelope (stateText ("48000;", " curves=\"99999999999.ABCD\"")), Outcome::restored,
         curvesKept);
    add ("base-64 without count", envelope (stateText ("48000;", " curves=\"ABCD\"")), Outcome::restored, curvesKept);
    add ("curve count above the curve",
         envelope (stateText ("48000;", curvesAttribute (vnk::Tuner::curvePoints + 1, 64))), Outcome::restored,
         curvesKept);
    add ("curve count zero", envelope (stateText ("48000;", curvesAttribute (0, 64))), Outcome::restored, curvesKept);
    add ("curve count negative", envelope (stateText ("48000;", curvesAttribute (-4, 64))), Outcome::restored,
         curvesKept);
    // Twenty points need 4 + 4 * 20 = 84 bytes and the block has 80, so it is one point short.
    add ("curve block shorter than its count", envelope (stateText ("48000;", curvesAttribute (20, 4 + 4 * 19))),
         Outcome::restored, curvesKept);
    add ("curve points out of range", envelope (stateText ("48000;", curvesAttribute (5, 4 + 4 * 5, -300))),
         Outcome::restored, [] (TuneProcessor& p) {
             EXPECT_EQ (0, p.engine().sungCurve()[3]);
             // Point 5 lies just behind the five stored points and held 4321 before. Point 3 is 0
             // for another reason: its stored -300 is out of range.
             EXPECT_EQ (0, p.engine().sungCurve()[5]); // the readable curves replace the engine's whole
         });

    // XML the parser must not be given
    add ("deep nesting", envelope ("<Olvanto>" + repeat ("<a>", 100000) + "</Olvanto>"), Outcome::unchanged);
    // Each quoted value contains the characters that close an element. Counting depth without
    // regard to quotes would take every element as closed at once and miss the 5000 levels.
    add ("deep nesting behind quotes", envelope ("<Olvanto>" + repeat ("<a x=\"/>\">", 5000) + "</Olvanto>"),
         Outcome::unchanged);
    // The entity refers to itself twice, so expanding it would double without end.
    add ("entity definitions",
         envelope ("<?xml version=\"1.0\"?><!DOCTYPE Olvanto [<!ENTITY a \"&a;&a;\">]><Olvanto map=\"&a;\"/>"),
         Outcome::unchanged);
    add ("instruction inside an element", envelope (stateText ("48000;", {}, "<?x?>text")), Outcome::unchanged);
    // A child without a tag name ends its parent only; the grandparent reads on into the instruction.
    add ("instruction after a child without a tag name",
         envelope (stateText ("48000;", {}, "<PARAM id=\"x\"><> <?x?>text</PARAM>")), Outcome::unchanged);
    // The same broken child as in the case before, reached through attributes that run together. A
    // check that stops understanding the tag at this point would miss the instruction behind it.
    add ("attributes without a space between them",
         envelope (stateText ("48000;", {}, "<PARAM id=\"x\"value=\"1\"><> <?x?>text</PARAM>")), Outcome::unchanged);
    // The tags stand between an ampersand and a semicolon, where an entity's name belongs, and
    // must not pass as a harmless name.
    add ("entity naming markup", envelope ("<Olvanto>&" + repeat ("<a>", 5000) + ";</Olvanto>"), Outcome::unchanged);
    // The prefix is JUCE's mark for a binary property in a value tree. The value promises
    // 2000000000 bytes and brings 3, so the attribute is dropped before it can cause such an
    // allocation, and the map beside it is kept.
    add ("binary attribute of absurd size", envelope (stateText ("48000;" + one, " base64:big=\"2000000000.AAAA\"")),
         Outcome::restored, [] (TuneProcessor& p) {
             EXPECT_EQ (1u, mapOf (p).size());
             EXPECT_FALSE (p.parameterTree().state.hasProperty ("big"));
         });
    add ("repeated map attribute", envelope (stateText ("48000;" + one, " map=\"48000;\"")), Outcome::restored,
         [] (TuneProcessor& p) {
             EXPECT_EQ (1u, mapOf (p).size()); // the first one counts, and is the only one saved
             auto xml = savedXml (p);
             int maps = 0;
             // The attributes are counted by hand because a lookup by name stops at the first
             // match and would hide a second one.
             for (int i = 0; i < xml->getNumAttributes(); ++i)
                 maps += xml->getAttributeName (i) == "map" ? 1 : 0;
             EXPECT_EQ (1, maps);
             EXPECT_TRUE (xml->getStringAttribute ("map").endsWith ("0,100,0;"));
         });
    // 0xF0 opens a four-byte UTF-8 character whose other bytes are absent. A reader that trusts it
    // would step past the end of the text, and with the closing zero removed, past the block too.
    auto unterminated = envelope (stateText ("48000;" + one) + "\xf0");
    unterminated.setSize (unterminated.getSize() - 1); // no zero byte after a broken last character
    add ("broken character at the end", unterminated, Outcome::restored, mapIs (1));
    return cases;
}
} // namespace

TEST (State, DamagedStatesKeepWhatCanBeKept)
{
    for (const auto& c : badStates())
    {
        SCOPED_TRACE (c.name);
        Host host (48000.0, 512);
        auto& p = host.processor();
        setMap (p, sampleMap(), 48000.0);
        setParam (p, vnk::params::amount.id, 42);
        // These are the two points the curve checks look at: 3 for curves that were kept, 5 for
        // curves replaced as a whole.
        for (size_t i : { 3, 5 })
            vnk::ProcessorProbe::tuner (p).setCurvePoint (i, 4321, p.engine().tunedCurve()[i]);
        // Taken after the map, the parameter and the curve points are set, so a comparison with it
        // covers all of them.
        const auto before = save (p);
        const int version = p.engine().mapVersion();

        p.setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());

        expectSound (mapOf (p));
        if (c.outcome == Outcome::unchanged)
        {
            EXPECT_EQ (before, save (p));
            // Equal bytes alone would not reveal a map that was replaced by an identical one; the
            // version would.
            EXPECT_EQ (version, p.engine().mapVersion());
        }
        else
        {
            // The version has to move even when the restored map is empty, since the notes from
            // before are gone.
            EXPECT_NE (version, p.engine().mapVersion());
            if (c.check)
                c.check (p);
        }

        // Whatever was restored saves and restores again to the same state.
        const auto again = save (p);
        TuneProcessor q;
        // Prepared at the same rate before restoring, so positions go through no conversion that
        // the first instance did not make, and the bytes can match.
        q.prepareToPlay (48000.0, 512);
        restore (q, again);
        EXPECT_EQ (again, save (q));

        // And the engine runs on it.
        const auto out = host.runMono (olvanto::test::sine (220.0, 48000.0, 4096), 512);
        EXPECT_TRUE (olvanto::test::allFinite (out));
    }
}
