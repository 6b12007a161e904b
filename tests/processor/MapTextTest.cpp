// The note map's saved text: exact round trips, and how each field reads whatever bytes it holds.
#include "processor/MapText.h"

#include "engine/Tuner.h"
#include "support/Notes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using vnk::TuneNote;

// Returns the notes and hands back the rate through `rate`. The text goes in as a pointer and a
// length.
std::vector<TuneNote> parse (const std::string& text, double& rate)
{
    std::vector<TuneNote> notes;
    vnk::parseMap (text.data(), text.size(), notes, rate);
    return notes;
}

// For the tests that look only at the notes. The rate is read and dropped.
std::vector<TuneNote> parse (const std::string& text)
{
    double rate = 0.0;
    return parse (text, rate);
}
} // namespace

// Whole-cent notes with percentage factors come back exactly, and their text is written again unchanged.
TEST (MapText, RoundTripIsExact)
{
    auto a = olvanto::test::makeNote (0, 1, 30000.0f);
    a.sungFull = 1.0f;
    auto b = olvanto::test::makeNote (1000000000000LL, 1000000000001LL, 6190.0f);
    b.state = TuneNote::manual;
    b.manualTarget = 6300.0f;
    b.fine = -1200.0f;
    b.vibrato = -4.0f;
    b.centering = 0.25f;
    b.frozenTarget = 0.0f;
    b.frozenHash = std::numeric_limits<int32_t>::min();
    b.split = 1;
    auto c = olvanto::test::makeNote (1000000000001LL, 1000000000001LL, 0.0f);
    c.state = TuneNote::ignored;
    c.frozenTarget = 6200.0f;
    c.frozenHash = std::numeric_limits<int32_t>::max();
    c.doubt = 1;

    for (const double rate : { 48000.0, 8000.0, 192000.0, 44100.25 })
    {
        SCOPED_TRACE (rate);
        const std::vector<TuneNote> notes { a, b, c };
        const auto text = vnk::formatMap (notes, rate);
        double back = 0.0;
        const auto read = parse (text, back);
        EXPECT_NEAR (rate, back, 0.1); // six significant digits
        ASSERT_EQ (notes.size(), read.size());
        for (size_t i = 0; i < notes.size(); ++i)
            olvanto::test::expectSameNote (notes[i], read[i]);
        EXPECT_EQ (text, vnk::formatMap (read, back));
    }
    EXPECT_EQ ("48000;", vnk::formatMap ({}, 48000.0));
}

// The doubt flag is a fourteenth field written only for a doubtful note: a map without one is written as
// before the flag, and a record of thirteen fields (or with a 0 there) reads as a note without doubt.
TEST (MapText, TheDoubtFlagIsAnOptionalLastField)
{
    auto n = olvanto::test::makeNote (10, 20, 6000.0f);
    EXPECT_EQ ("48000;10,20,6000,6000,0,0,0,100,0,-1,0,100,0;", vnk::formatMap ({ n }, 48000.0));
    n.doubt = 1;
    EXPECT_EQ ("48000;10,20,6000,6000,0,0,0,100,0,-1,0,100,0,1;", vnk::formatMap ({ n }, 48000.0));
    struct Case
    {
        const char* text;
        uint8_t doubt;
    } cases[] = { { "48000;10,20,6000,6000,0,0,0,100,0,-1,0,100,0;", 0 },
                  { "48000;10,20,6000,6000,0,0,0,100,0,-1,0,100,0,0;", 0 },
                  { "48000;10,20,6000,6000,0,0,0,100,0,-1,0,100,0,1;", 1 },
                  { "48000;10,20,6000,6000,0,0,0,100,0,-1,0,100,0,7,99;", 1 },
                  { "48000;10,20,6000,6000,0,0,0,100;", 0 } };
    for (const auto& c : cases)
    {
        const auto read = parse (c.text);
        ASSERT_EQ (read.size(), 1u) << c.text;
        EXPECT_EQ (read[0].doubt, c.doubt) << c.text;
    }
}

TEST (MapText, RatesTheEngineCouldHaveRunAt)
{
    // The limits are 1000 and 768000, both included, and whatever falls outside or is no finite
    // number gives 0. The closing ";" may be missing, and "4.8e4x" counts up to the x.
    const std::pair<const char*, double> cases[] = {
        { "48000;", 48000.0 }, { " 44100.5;", 44100.5 }, { "1000", 1000.0 }, { "768000;", 768000.0 }, { "999;", 0.0 },
        { "768001;", 0.0 },    { "nan;", 0.0 },          { "1e999;", 0.0 },  { "-48000;", 0.0 },      { ";", 0.0 },
        { "", 0.0 },           { "4.8e4x;", 48000.0 },
    };
    for (const auto& [text, rate] : cases)
    {
        // No row expects -1, so a parser that left the rate unwritten would fail even in the rows
        // that expect 0.
        double read = -1.0;
        parse (text, read);
        EXPECT_EQ (rate, read) << text;
    }
}

// One record after the rate, and the note it must give: every field reads its leading number, then
// is brought into the range the engine works in.
TEST (MapText, FieldsReadIntoRange)
{
    struct Case
    {
        const char* record;
        std::function<void (TuneNote&)> expect; // applied to a default note
    };
    const auto plain = [] (TuneNote& n) {
        n.start = 10;
        n.end = 20;
        n.sung = n.autoTarget = 6000.0f;
    };
    const Case cases[] = {
        { "10,20,6000,6000,0,0,0,100", plain },
        { " 10 ,+20,6000.0,6000abc,0,0,0,100e0", plain },
        { "10,20,6000,6000,0,0,0,100,0,-1,0,100,0,extra,fields", plain },
        { "10,20,6000,6000,0,0,0,100,5",
          [&] (TuneNote& n) {
              plain (n);
              n.split = 1;
          } },
        { "10,20,6000,6000,0,0,0,100,0,1e-400", [&] (TuneNote& n) { plain (n); } }, // ten fields: no frozen pair
        { "10,20,6000,6000,0,0,0,100,0,1e-400,7",
          [&] (TuneNote& n) {
              plain (n);
              n.frozenTarget = 0.0f;
              n.frozenHash = 7;
          } },
        { "10,20,6000,6000,0,0,0,100,0,-3,99999999999",
          [&] (TuneNote& n) {
              plain (n);
              n.frozenHash = std::numeric_limits<int32_t>::max();
          } },
        { "10,20,6000,6000,0,0,0,100,0,nan,0,1e999",
          [&] (TuneNote& n) {
              plain (n);
              n.frozenTarget = 0.0f;
          } }, // not a number: 0
        { "10,20,6000,6000,0,0,0,100,0,-1,0,-900,99999",
          [&] (TuneNote& n) {
              plain (n);
              n.centering = -4.0f;
              n.sungFull = 30000.0f;
          } },
        { "10,20,6000,6000,1,0,0,100", plain }, // manual without a target
        { "10,20,6000,6000,1,0.3,0,100",
          [&] (TuneNote& n) {
              plain (n);
              n.manualTarget = 0.3f; // saves as 0: automatic, as the text it saves restores
          } },
        { "10,20,6000,6000,1,6100,0,100",
          [&] (TuneNote& n) {
              plain (n);
              n.state = TuneNote::manual;
              n.manualTarget = 6100.0f;
          } },
        { "10,20,6000,6000,3,6100,0,100",
          [&] (TuneNote& n) {
              plain (n);
              n.manualTarget = 6100.0f;
          } },
        { "10,20,6000,6000,2,0,0,100",
          [&] (TuneNote& n) {
              plain (n);
              n.state = TuneNote::ignored;
          } },
        { "10,20,6000,6000,0,0,-1e9,0x10",
          [&] (TuneNote& n) {
              plain (n);
              n.fine = -1200.0f;
              n.vibrato = 0.0f;
          } },
        { "10,20,inf,-6000,0,0,0,1e999",
          [] (TuneNote& n) {
              n.start = 10;
              n.end = 20;
          } },
        { "-5,-9,6000,6000,0,0,0,100",
          [&] (TuneNote& n) {
              plain (n);
              n.start = n.end = 0;
          } },
        { "99999999999999999999,5,6000,6000,0,0,0,100",
          [&] (TuneNote& n) {
              plain (n);
              n.start = n.end = TuneNote::maxPosition;
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.record);
        const auto notes = parse (std::string ("48000;") + c.record + ";");
        ASSERT_EQ (1u, notes.size());
        TuneNote expected;
        c.expect (expected);
        olvanto::test::expectSameNote (expected, notes[0]);
    }
}

TEST (MapText, RecordsKeptSortedAndBounded)
{
    // Too few fields, empty records and a last record without its ";".
    const auto notes = parse ("48000;;1,2,3,4,5,6,7;300,400,6000,6000,0,0,0,100;;100,200,6000,6000,0,0,0,100;"
                              "100,150,6000,6000,2,0,0,100");
    // Three of the four filled records remain: the one with seven fields is dropped, and the last
    // counts without its ";".
    ASSERT_EQ (3u, notes.size());
    EXPECT_EQ (100, notes[0].start);
    EXPECT_EQ (200, notes[0].end); // equal starts keep their order
    EXPECT_EQ (150, notes[1].end);
    EXPECT_EQ (300, notes[2].start);

    // Ten records more than the engine's limit; the surplus is dropped and the map still loads.
    std::string many = "48000;";
    for (int i = 0; i < vnk::Tuner::maxNotes + 10; ++i)
        many += std::to_string (i) + "," + std::to_string (i + 1) + ",6000,6000,0,0,0,100;";
    EXPECT_EQ ((size_t) vnk::Tuner::maxNotes, parse (many).size());
}
