// The base-64 form of the saved curves: the same text as JUCE's own encoder, and strict decoding.
#include "processor/Base64.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <iterator>
#include <string>
#include <vector>

// Every length up to a few blocks, so each remainder of the three-byte groups is covered: the text is
// JUCE's, JUCE reads ours back, and ours reads JUCE's.
TEST (Base64, MatchesJuceBothWays)
{
    const uint8_t all[] = { 13, 110, 207, 48, 145, 242, 83, 180, 0, 255 };
    for (size_t n = 0; n <= std::size (all); ++n)
    {
        SCOPED_TRACE (n);
        const std::vector<uint8_t> bytes (all, all + n);
        const auto text = vnk::encodeBase64 (bytes.data(), bytes.size());
        EXPECT_EQ (juce::MemoryBlock (bytes.data(), n).toBase64Encoding().toStdString(), text);

        std::vector<uint8_t> back;
        ASSERT_TRUE (vnk::decodeBase64 (text.c_str(), 100, back));
        EXPECT_EQ (bytes, back);
        EXPECT_TRUE (vnk::base64Plausible (text.c_str()));
    }
}

TEST (Base64, DecodingIsStrict)
{
    const std::vector<uint8_t> abc { 'a', 'b', 'c' };
    const std::string good = vnk::encodeBase64 (abc.data(), abc.size());
    ASSERT_EQ ("3.gI1X", good);

    struct Case
    {
        const char* name;
        std::string text;
        size_t maxSize;
        bool read;
    };
    const Case cases[] = {
        { "as written", good, 3, true },
        { "white space between characters", "3. gI\n\t1X ", 3, true },
        { "more characters than the count needs", "3.gI1XAAAA", 3, true },
        { "count above the limit", good, 2, false },
        { "no count", "gI1X", 3, false },
        { "no dot", "3gI1X", 3, false },
        { "ten-digit count", "0000000003.gI1X", 3, false },
        { "character outside the alphabet", "3.gI=X", 3, false },
        { "standard alphabet's slash", "3.gI/X", 3, false },
        { "fewer characters than the count", "3.gI1", 3, false },
        { "empty", "", 3, false },
        { "zero bytes", "0.", 3, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<uint8_t> out;
        EXPECT_EQ (c.read, vnk::decodeBase64 (c.text.c_str(), c.maxSize, out));
        if (c.read && c.text != "0.")
        {
            EXPECT_EQ (abc, out);
        }
    }
}

// A stated size the text cannot hold would have the tree's decoder allocate it.
TEST (Base64, PlausibleSizes)
{
    const std::pair<const char*, bool> cases[] = {
        { "3.gI1X", true }, { "4.gI1X", false }, { "2000000000.AAAA", false }, { "0.", true }, { "AAAA", false },
    };
    for (const auto& [text, plausible] : cases)
        EXPECT_EQ (plausible, vnk::base64Plausible (text)) << text;
}
