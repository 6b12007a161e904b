// Mending text before JUCE's UTF-8 reader sees it: every byte outside a whole, well-formed sequence
// becomes "?", and valid text is left as it is.
#include "processor/Utf8.h"

#include <gtest/gtest.h>

#include <string>

TEST (Utf8, MendsBrokenSequencesOnly)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { "plain ASCII", "plain ASCII" },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5",
          "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5" }, // 2, 3 and 4 bytes
        { "\xf0", "?" },                                 // lead byte at the end
        { "ab\xf0\x9f\x8e", "ab???" },                   // sequence cut short at the end
        { "\xe2\x82x", "??x" },                          // cut short before an ASCII byte
        { "\x80 \xbf", "? ?" },                          // continuation bytes without a lead
        { "\xc0\xaf \xc1\xbf", "?? ??" },                // overlong lead bytes
        { "\xf5\x80\x80\x80", "????" },                  // beyond the Unicode range
        { "\xff\xfe", "??" },                            // never valid
        { "\xc3\xa9\xc3", "\xc3\xa9?" },                 // whole character, then a broken one
    };
    for (const auto& [in, out] : cases)
    {
        std::string text = in;
        vnk::mendUtf8 (text);
        EXPECT_EQ (out, text) << "input of " << in.size() << " bytes";
    }
}
