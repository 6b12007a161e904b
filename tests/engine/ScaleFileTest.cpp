// Scale files and keyboard mappings: good files give the right targets, every kind of malformed file
// is refused with a message that says what is wrong.
#include "engine/ScaleFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vnk;

namespace
{
// Each pitch goes through std::to_string on a double, which writes six decimals. For n = 12 the
// first is "100.000000" and the last "1200.000000", and the decimal point makes the parser read
// them as cents and not as ratios.
std::string equalTemperament (int n)
{
    std::string s = "! " + std::to_string (n) + "-tet.scl\n!\n" + std::to_string (n) + " tones per octave\n "
                    + std::to_string (n) + "\n!\n";
    for (int i = 1; i <= n; ++i)
        s += " " + std::to_string (1200.0 * i / n) + "\n";
    return s;
}

// Degree 0 (1/1) is implied and not listed, so the seven pitches are the six notes above it and
// the 2/1 at which the scale repeats.
const std::string justMajor = "! just.scl\nJust major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
// The white keys play the scale, C at middle C, A4 = 440 Hz (so A is 5/3 above C).
const std::string whiteKeys = "! white.kbm\n12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

// Runs the whole chain: scale text, optional mapping, then the target table. An empty string from
// a step means success. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value, so a failed step is reported and the caller still gets `out`.
std::vector<float> targets (const std::string& scl, const std::string* kbm = nullptr, int tonic = 0)
{
    ScalaScale s;
    EXPECT_EQ (parseScala (scl, s), "");
    KeyboardMap m;
    if (kbm != nullptr)
    {
        // The mapping is checked against the number of scale notes, so the scale has to be parsed
        // first.
        EXPECT_EQ (parseKeyboardMap (*kbm, (int) s.cents.size(), m), "");
    }
    std::vector<float> out;
    // Targets are in cents at 100 per note number, so 2400 to 10800 spans notes 24 to 108. 12288
    // is the most targets accepted.
    EXPECT_EQ (scaleTargets (s, kbm != nullptr ? &m : nullptr, tonic, 2400.0, 10800.0, 12288, out), "");
    return out;
}

bool has (const std::vector<float>& t, double cents)
{
    for (float v : t)
        if (std::abs (v - cents) < 0.01)
            return true;
    return false;
}
} // namespace

TEST (ScaleFile, TwelveToneEqualGivesEverySemitone)
{
    const auto t = targets (equalTemperament (12));
    ASSERT_EQ (t.size(), 85u); // notes 24...108
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_FLOAT_EQ (t[i], 2400.0f + 100.0f * (float) i);
}

TEST (ScaleFile, NineteenToneEqualStepsFromTheKey)
{
    const auto t = targets (equalTemperament (19), nullptr, 2); // degree 0 on D
    const double step = 1200.0 / 19.0;
    EXPECT_TRUE (has (t, 6200.0));
    EXPECT_TRUE (has (t, 6200.0 + step));
    EXPECT_TRUE (has (t, 6200.0 - step));
    // Equal gaps throughout also show that the table is ascending and that nothing is doubled or
    // lost where one octave meets the next.
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_NEAR (t[i] - t[i - 1], step, 0.01);
    EXPECT_EQ (t.size(), 133u); // 19 per octave over the seven octaves from note 24 to 108
}

TEST (ScaleFile, JustIntonationWithAMappingIsTunedFromItsReferenceKey)
{
    const auto t = targets (justMajor, &whiteKeys);
    // 5/3 is 884.36 cents, which puts middle C at 6015.64 rather than 6000.
    const double c4 = 6900.0 - 1200.0 * std::log2 (5.0 / 3.0); // A4 = 440 Hz is the sixth, 5/3 above C
    for (double ratio : { 1.0, 9.0 / 8.0, 5.0 / 4.0, 4.0 / 3.0, 3.0 / 2.0, 5.0 / 3.0, 15.0 / 8.0, 2.0 })
        EXPECT_TRUE (has (t, c4 + 1200.0 * std::log2 (ratio))) << ratio;
    EXPECT_TRUE (has (t, 6900.0));
    EXPECT_FALSE (has (t, 6100.0)); // black keys are unmapped
    // The lowest C is at 2415.64, inside the range, while the C seven octaves up would be at
    // 10815.64, above the 10800 limit: 7 * 7 = 49.
    EXPECT_EQ (t.size(), 49u);      // seven white keys over seven octaves, and C8
}

TEST (ScaleFile, CommentsBlankDescriptionTrailingTextAndLineEndsAreAccepted)
{
    ScalaScale s;
    // The blank second line counts as the description, so the note count is read from " 3 notes".
    EXPECT_EQ (parseScala ("!c\r\n\r\n 3 notes\r\n! more\r\n 150.0 cents\r\n 5/4 third\r\n2\r\n\r\n", s), "");
    ASSERT_EQ (s.cents.size(), 3u);
    EXPECT_DOUBLE_EQ (s.cents[0], 150.0);
    EXPECT_NEAR (s.cents[1], 386.3137, 1e-3);
    // A bare "2" has no decimal point, so it is the ratio 2/1, 1200 cents, and not 2 cents.
    EXPECT_DOUBLE_EQ (s.cents[2], 1200.0);
}

TEST (ScaleFile, MalformedScalesAreRefusedWithAMessage)
{
    // The pitches rise validly from 0.5 to 1000 cents, so only their number can be refused.
    std::string many = "many\n2000\n";
    for (int i = 1; i <= 2000; ++i)
        many += std::to_string (i * 0.5) + "\n";
    struct Case
    {
        const char* what;
        std::string text, says;
    };
    const Case cases[] = {
        { "empty", "", "no note count" },
        { "no count", "just a description\n", "no note count" },
        { "count not a number", "d\nseven\n", "not a whole number" },
        { "zero notes", "d\n0\n", "no notes" },
        { "thousands of notes", many, "more than 1024" },
        { "pitch not a number", "d\n2\n100.0\nabc\n", "line 4" },
        { "word in a pitch", "d\n1\n1200.0x\n", "not a number of cents" },
        { "negative cents", "d\n2\n-100.0\n1200.0\n", "not between" },
        { "zero cents", "d\n1\n0.0\n", "not between" },
        { "zero ratio", "d\n1\n0/1\n", "not positive" },
        { "zero denominator", "d\n1\n3/0\n", "not positive" },
        { "negative ratio", "d\n1\n-3/2\n", "neither cents" },
        { "ratio below 1/1", "d\n2\n2/3\n2/1\n", "not between" },
        { "absurd ratio", "d\n1\n100000/1\n", "not between" },
        { "missing pitch lines", "d\n3\n100.0\n200.0\n", "2 of its 3" },
        { "blank pitch line", "d\n2\n100.0\n\n1200.0\n", "missing" },
        { "text after the notes", "d\n1\n2/1\n3/2\n", "after the last note" },
        { "huge file", "d\n1\n2/1\n" + std::string (70000, ' '), "64 KiB" },
        { "binary", std::string ("d\n1\n2/1\0\n", 9), "not a text file" },
    };
    for (const auto& c : cases)
    {
        ScalaScale s;
        // Set before parsing so that a parser which fills the scale before it has checked
        // everything would be caught.
        s.description = "kept";
        const auto e = parseScala (c.text, s);
        EXPECT_NE (e.find (c.says), std::string::npos) << c.what << ": " << e;
        EXPECT_EQ (s.description, "kept") << c.what; // nothing changed
    }
}

TEST (ScaleFile, MalformedMappingsAreRefusedWithAMessage)
{
    struct Case
    {
        const char* what;
        std::string text, says;
    };
    // A size of 0 means no entry lines follow the seven header lines, which lets the header cases
    // stay short.
    const Case cases[] = {
        { "too short", "12\n0\n127\n60\n", "seven header lines" },
        { "note out of range", "0\n0\n128\n60\n69\n440.0\n0\n", "last note" },
        { "last below first", "0\n100\n20\n60\n69\n440.0\n0\n", "below the first" },
        { "frequency not a number", "0\n0\n127\n60\n69\nA440\n0\n", "reference frequency" },
        { "absurd frequency", "0\n0\n127\n60\n69\n1e9\n0\n", "reference frequency" },
        { "octave degree zero", "2\n0\n127\n60\n69\n440.0\n0\n0\n1\n", "octave degree" },
        { "bad mapping entry", "2\n0\n127\n60\n69\n440.0\n7\n0\ny\n", "neither a scale degree" },
        { "text after the mapping", "1\n0\n127\n60\n69\n440.0\n7\n0\n1\n", "after the mapping" },
    };
    for (const auto& c : cases)
    {
        KeyboardMap m;
        const auto e = parseKeyboardMap (c.text, 7, m);
        EXPECT_NE (e.find (c.says), std::string::npos) << c.what << ": " << e;
    }

    // A mapping whose reference key plays nothing cannot place the scale.
    ScalaScale s;
    ASSERT_EQ (parseScala (justMajor, s), "");
    KeyboardMap m;
    // Key 70 is ten above middle key 60, and entry 10 of the mapping, counted from 0, is "x". The
    // file itself is valid, so the refusal can only come from scaleTargets.
    ASSERT_EQ (parseKeyboardMap ("12\n0\n127\n60\n70\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n", 7, m), "");
    std::vector<float> out;
    EXPECT_NE (scaleTargets (s, &m, 0, 2400.0, 10800.0, 12288, out).find ("reference note unmapped"),
               std::string::npos);
}

TEST (ScaleFile, ScalesTooDenseForTheTableAreRefused)
{
    // 1000 notes stay under the parser's limit of 1024, so the scale parses and only the table
    // size is tested.
    std::string dense = "dense\n1000\n";
    for (int i = 1; i <= 1000; ++i)
        dense += std::to_string (i * 0.01) + "\n";
    ScalaScale s;
    ASSERT_EQ (parseScala (dense, s), "");
    std::vector<float> out;
    // The scale repeats every 10 cents, so the 9720 cent range holds about 972 repeats of 1000
    // notes, far beyond 12288.
    EXPECT_NE (scaleTargets (s, nullptr, 0, 1190.0, 10910.0, 12288, out).find ("more than 12288"), std::string::npos);
}
