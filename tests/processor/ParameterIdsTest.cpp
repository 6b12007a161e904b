// Parameter ids are written in one header only: everything else reaches a parameter through its handle.
#include "processor/TuneProcessor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace
{
struct Literal
{
    int line;
    std::string text;
};

// The string literals of C++ source text, leaving out those on a line with a comment that says "not a
// parameter", or just below one (a word such as "key" that is another thing's name there). Comments and
// character literals are skipped.
std::vector<Literal> stringLiterals (const std::string& src)
{
    std::vector<Literal> found;
    std::set<int> exempt;
    int line = 1;
    const size_t n = src.size();
    for (size_t i = 0; i < n; ++i)
    {
        const char c = src[i];
        if (c == '\n')
            ++line;
        else if (c == '/' && i + 1 < n && src[i + 1] == '/')
        {
            const size_t end = std::min (src.find ('\n', i), n);
            if (src.substr (i, end - i).find ("not a parameter") != std::string::npos)
            {
                exempt.insert (line); // the comment's line, and the one it stands above
                exempt.insert (line + 1);
            }
            i = end - 1;
        }
        else if (c == '/' && i + 1 < n && src[i + 1] == '*')
        {
            const size_t end = std::min (src.find ("*/", i + 2), n);
            for (size_t k = i; k < end; ++k)
                line += src[k] == '\n' ? 1 : 0;
            i = end + 1;
        }
        else if (c == '\'' || c == '"')
        {
            // A raw string R"x(...)x" runs to its own closing sequence.
            if (c == '"' && i > 0 && src[i - 1] == 'R')
            {
                const size_t open = src.find ('(', i);
                const auto close = ")" + src.substr (i + 1, open - i - 1) + "\"";
                const size_t end = std::min (src.find (close, open), n);
                found.push_back ({ line, src.substr (open + 1, end - open - 1) });
                for (size_t k = i; k < end; ++k)
                    line += src[k] == '\n' ? 1 : 0;
                i = end + close.size() - 1;
                continue;
            }
            std::string text;
            size_t k = i + 1;
            for (; k < n && src[k] != c && src[k] != '\n'; ++k)
            {
                if (src[k] == '\\' && k + 1 < n)
                    text += src[k++];
                text += src[k];
            }
            if (c == '"')
                found.push_back ({ line, text });
            i = k;
        }
    }
    std::vector<Literal> kept;
    for (auto& l : found)
        if (exempt.count (l.line) == 0)
            kept.push_back (std::move (l));
    return kept;
}

// Every id the processor declares, and the stem of an id numbered in a family ("note" of "note0").
std::set<std::string> idsAndStems()
{
    std::set<std::string> ids;
    vnk::params::forEach ([&ids] (const auto& handle) {
        std::string id = handle.id;
        ids.insert (id);
        while (! id.empty() && std::isdigit ((unsigned char) id.back()))
            id.pop_back();
        ids.insert (id);
    });
    return ids;
}
} // namespace

TEST (ParameterIds, TheHandlesAreTheProcessorsParameters)
{
    TuneProcessor proc;
    std::vector<juce::String> declared;
    vnk::params::forEach ([&declared] (const auto& handle) { declared.push_back (handle.id); });
    const auto& params = proc.getParameters();
    ASSERT_EQ ((size_t) params.size(), declared.size());
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[i])->paramID, declared[(size_t) i]);
}

TEST (ParameterIds, NoCodeOutsideTheirHeaderWritesOne)
{
    const auto ids = idsAndStems();
    const juce::File root (OLVANTO_SOURCE_ROOT);
    const auto header = root.getChildFile ("source/processor/Parameters.h");
    int files = 0;
    for (const auto* dir : { "source", "tools", "bench", "tests" })
        for (const auto& file : root.getChildFile (dir).findChildFiles (juce::File::findFiles, true, "*.cpp;*.h;*.mm"))
        {
            if (file == header)
                continue;
            ++files;
            const auto text = file.loadFileAsString().toStdString();
            for (const auto& l : stringLiterals (text))
                if (ids.count (l.text) != 0)
                    ADD_FAILURE() << file.getRelativePathFrom (root) << ":" << l.line << ": \"" << l.text
                                  << "\" names a parameter; use its handle in vnk::params";
        }
    EXPECT_GT (files, 100) << "the tree was not found under " << OLVANTO_SOURCE_ROOT;
}

TEST (ParameterIds, TheScannerFindsLiteralsAndHonoursItsExemption)
{
    const std::string src = "a (\"key\"); // a call\n"
                            "b ('\"', \"x\\\"y\"); /* \"in comment\" */\n"
                            "c (\"key\"); // not a parameter: a keyboard key\n"
                            "(\"key\");\n"
                            "d (R\"(raw \"key\")\");\n";
    const auto found = stringLiterals (src);
    ASSERT_EQ (found.size(), 3u);
    // not a parameter: what the scanner is to find
    EXPECT_EQ (found[0].text, "key");
    EXPECT_EQ (found[0].line, 1);
    EXPECT_EQ (found[1].text, "x\\\"y");
    EXPECT_EQ (found[1].line, 2);
    EXPECT_EQ (found[2].text, "raw \"key\"");
    EXPECT_EQ (found[2].line, 5);
}
