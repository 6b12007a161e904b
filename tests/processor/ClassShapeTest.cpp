// The classes other code builds on keep their state private: the processor, the engine and the map
// view's parts offer functions (and constants), never a data member anyone may write.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Source text with comments, string and character literals and preprocessor lines blanked out.
std::string codeOnly (const std::string& src)
{
    // Blanking works on a copy of the same length while every test below reads the untouched
    // source, so offsets agree between the two and a character already blanked cannot change how
    // the next one is read.
    std::string out = src;
    const size_t n = src.size();
    for (size_t i = 0; i < n; ++i)
    {
        // Newlines survive, so the result keeps its lines; the search for classes at the start of
        // a line depends on that. The end is clamped because a literal's scan can run past the
        // text.
        const auto blank = [&] (size_t from, size_t to) {
            for (size_t k = from; k < std::min (to, n); ++k)
                if (out[k] != '\n')
                    out[k] = ' ';
        };
        if (src.compare (i, 2, "//") == 0 || (src[i] == '#' && (i == 0 || src[i - 1] == '\n')))
        {
            const size_t end = std::min (src.find ('\n', i), n);
            blank (i, end);
            i = end;
        }
        else if (src.compare (i, 2, "/*") == 0)
        {
            const size_t end = std::min (src.find ("*/", i + 2) + 2, n);
            blank (i, end);
            // One short of the end, because the loop's own increment then lands on the first
            // character after the comment, which may itself open a literal or another comment.
            i = end - 1;
        }
        else if (src[i] == '"' || src[i] == '\'')
        {
            size_t k = i + 1;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // literal. The quotes themselves stay and only what lies between them is blanked.
            while (k < n && src[k] != src[i])
                k += src[k] == '\\' ? 2 : 1;
            blank (i + 1, k);
            i = k;
        }
    }
    return out;
}

// Text of nothing but white space gives an empty string, which the callers take as no declaration.
std::string trim (const std::string& s)
{
    const auto a = s.find_first_not_of (" \t\n");
    return a == std::string::npos ? std::string() : s.substr (a, s.find_last_not_of (" \t\n") - a + 1);
}

// The word must end where the match ends: "static const" does not match "static constexpr int
// limit", since an 'e' follows it, which is why the caller lists both forms.
bool startsWith (const std::string& s, const char* word)
{
    const size_t n = std::strlen (word);
    return s.compare (0, n, word) == 0 && (s.size() == n || ! (std::isalnum ((unsigned char) s[n]) || s[n] == '_'));
}

// A declaration without its template arguments ("std::atomic<int> x" -> "std::atomic x").
std::string withoutTemplateArguments (const std::string& s)
{
    std::string out;
    int depth = 0;
    for (char c : s)
    {
        // Brackets nest by depth, and a '>' with nothing open is kept. "std::function<void (bool)>
        // onChange" becomes "std::function onChange", so the parenthesis inside the type cannot
        // pass for a parameter list.
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (depth == 0)
            out += c;
    }
    return out;
}

// Whether a declaration so far is a whole macro call such as JUCE_DECLARE_NON_COPYABLE (X), which
// ends without a semicolon.
bool isMacroCall (const std::string& decl)
{
    const auto t = trim (decl);
    // The end of the leading run of capitals, digits and underscores. For a constructor such as
    // "Shown()" the run stops at the 'h', which is not an opening parenthesis, so it is not taken
    // for a macro.
    const auto name = t.find_first_not_of ("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789");
    if (t.empty() || ! std::isupper ((unsigned char) t[0]) || name == std::string::npos || t.back() != ')')
        return false;
    const auto open = t.find_first_not_of (' ', name);
    if (open == std::string::npos || t[open] != '(')
        return false;
    int depth = 0;
    for (size_t i = open; i < t.size(); ++i)
    {
        depth += t[i] == '(' ? 1 : t[i] == ')' ? -1 : 0;
        // True only when the parenthesis that closes the first one is also the last character of
        // the declaration.
        if (depth == 0)
            return i + 1 == t.size();
    }
    return false;
}

// Whether one declaration of a class body declares a data member (rather than a function, a type, an
// alias, a friend or a constant).
bool isDataMember (std::string decl)
{
    decl = trim (decl);
    if (decl.empty())
        return false;
    for (const auto* word : { "using", "typedef", "friend", "static_assert", "template", "enum", "struct", "class",
                              "union", "static constexpr", "static const", "static inline constexpr", "constexpr" })
        if (startsWith (decl, word))
            return false;
    const auto bare = withoutTemplateArguments (decl);
    // This must come before the test of '=' against '(' below: "bool operator== (const Shown&)
    // const" has its '=' first and would count as data.
    if (bare.find ("operator") != std::string::npos)
        return false;
    const auto paren = bare.find ('('), equals = bare.find ('=');
    // An '=' ahead of the first parenthesis is an initialiser, as in "values = std::vector<int>
    // (3, 0)", so that is data. In "void f (int x = 3)" the parenthesis comes first, so that is a
    // function.
    return paren == std::string::npos || (equals != std::string::npos && equals < paren);
}

// The public data members of class (or struct) `name` in header text, by declaration.
std::vector<std::string> publicDataMembers (const std::string& header, const std::string& name)
{
    const auto src = codeOnly (header);
    std::vector<std::string> found;
    for (const auto* keyword : { "class ", "struct " })
    {
        const std::string head = keyword + name;
        for (size_t at = src.find (head); at != std::string::npos; at = src.find (head, at + 1))
        {
            const size_t after = at + head.size();
            // The name goes on, so this is another class whose name merely begins with the one
            // sought.
            if (after < src.size() && (std::isalnum ((unsigned char) src[after]) || src[after] == '_'))
                continue;
            const size_t open = src.find_first_of ("{;", after);
            if (open == std::string::npos || src[open] == ';')
                continue; // a forward declaration
            // Members of a struct are public until a label says otherwise, those of a class
            // private; the keyword's first letter tells which.
            bool isPublic = keyword[0] == 's';
            std::string decl;
            size_t i = open + 1;
            // Starts with i on an opening brace and leaves it on the matching closing one, so the
            // main loop resumes just after the block and the first '}' it meets itself is the end
            // of the class.
            const auto skipBraces = [&] {
                int depth = 0;
                for (; i < src.size(); ++i)
                {
                    depth += src[i] == '{' ? 1 : src[i] == '}' ? -1 : 0;
                    if (depth == 0)
                        return;
                }
            };
            int parens = 0; // braces within parentheses are a default argument's
            for (; i < src.size() && (src[i] != '}' || parens > 0); ++i)
            {
                const char c = src[i];
                const auto t = trim (decl);
                parens += c == '(' ? 1 : c == ')' ? -1 : 0;
                if (parens > 0 || c == ')')
                {
                    decl += c;
                    // A macro call has no semicolon to end it. Left in place, its text would join
                    // the next declaration, whose parenthesis would then make a data member look
                    // like a function.
                    if (c == ')' && isMacroCall (decl))
                        decl.clear();
                }
                else if (c == ':' && (t == "public" || t == "private" || t == "protected")
                         && (i + 1 >= src.size() || src[i + 1] != ':'))
                {
                    isPublic = t == "public";
                    decl.clear();
                }
                else if (c == '{')
                {
                    // A function's body ends its declaration without a semicolon, so the text is
                    // dropped at once. A brace initialiser or a nested type runs on to its
                    // semicolon, with "{}" standing for the contents: "count { 0 }" is reported as
                    // "count {}".
                    const bool function = withoutTemplateArguments (t).find ('(') != std::string::npos
                                          && ! isDataMember (t + ";");
                    skipBraces();
                    if (function)
                        decl.clear();
                    else
                        decl += "{}";
                }
                else if (c == ';')
                {
                    if (isPublic && isDataMember (decl))
                        found.push_back (trim (decl));
                    decl.clear();
                }
                else
                {
                    decl += c;
                    if (c == ')' && isMacroCall (decl))
                        decl.clear();
                }
            }
            return found;
        }
    }
    // A class that is not found fails the test, so a renamed class or an unreadable header cannot
    // pass as one without public data.
    ADD_FAILURE() << "no class " << name;
    return found;
}

juce::String fileText (const char* relative)
{
    return juce::File (OLVANTO_SOURCE_ROOT).getChildFile (relative).loadFileAsString();
}
} // namespace

TEST (ClassShape, ProcessorEngineAndMapViewKeepTheirStatePrivate)
{
    // A null header means that className holds both parts, as "header|class".
    struct Case
    {
        const char* header;
        const char* className;
    };
    std::vector<Case> cases = { { "source/processor/TuneProcessor.h", "TuneProcessor" },
                                { "source/engine/Tuner.h", "Tuner" },
                                // the processor's own parts
                                { "source/processor/NoteMap.h", "NoteMap" },
                                { "source/processor/Playback.h", "Playback" },
                                { "source/processor/Capture.h", "Capture" },
                                { "source/processor/TuneTargets.h", "TuneTargets" },
                                { "source/processor/PreviewTone.h", "PreviewTone" },
                                { "source/processor/CaptureStore.h", "CaptureStore" } };
    // Every class of the map view.
    static std::vector<std::string> names; // the cases point into it
    names.clear();
    for (const auto& file : juce::File (OLVANTO_SOURCE_ROOT)
                                .getChildFile ("source/mapview")
                                .findChildFiles (juce::File::findFiles, false, "*.h"))
    {
        const auto src = codeOnly (file.loadFileAsString().toStdString());
        // Only a class that starts its line is found, so indented, nested classes are left out.
        for (size_t at = src.find ("\nclass "); at != std::string::npos; at = src.find ("\nclass ", at + 1))
        {
            const size_t from = at + 7;
            const size_t to = src.find_first_of (" \n:;{", from);
            // Whichever of ';' and '{' comes first separates a forward declaration from a
            // definition.
            if (src.find_first_of (";{", to) != std::string::npos && src[src.find_first_of (";{", to)] == '{')
                names.push_back (
                    ("source/mapview/" + file.getFileName() + "|" + src.substr (from, to - from)).toStdString());
        }
    }
    // Done only once names is complete, since adding to it can move its strings and leave earlier
    // pointers dangling.
    for (const auto& n : names)
        cases.push_back ({ nullptr, n.c_str() });
    // Without this, an empty or moved folder would leave nothing to check and the test would still
    // pass.
    EXPECT_GT (names.size(), 8u) << "the map view's classes were not found";

    for (const auto& c : cases)
    {
        std::string header = c.header != nullptr ? c.header : "", name = c.className;
        if (c.header == nullptr)
        {
            header = name.substr (0, name.find ('|'));
            name = name.substr (name.find ('|') + 1);
        }
        for (const auto& member : publicDataMembers (fileText (header.c_str()).toStdString(), name))
            ADD_FAILURE() << header << ": " << name << " has the public data member \"" << member << "\"";
    }
}

// Runs the scanner on a made-up class that mixes what must be reported with what must not,
// including a second public section after a private one.
TEST (ClassShape, TheCheckTellsDataFromFunctionsTypesAndConstants)
{
    const std::string header = R"(
class Other;
class Shown : public Base, private juce::Timer
{
public:
    static constexpr int limit = 3;          // a constant
    struct Record { int a = 0; float b; };   // a nested type's fields are its own
    using Callback = std::function<void (int)>;
    Shown();
    int size() const noexcept { return n; }
    bool operator== (const Shown&) const;
    void f (int x = 3, std::vector<int> y = {}) override;
    JUCE_DECLARE_NON_COPYABLE (Shown)
    std::atomic<int> count { 0 };
    std::function<void (bool)> onChange;
    std::vector<int> values = std::vector<int> (3, 0);
    const char* text = "a; b { c }";
private:
    int n = 0;
public:
    double rate;
};
)";
    const auto found = publicDataMembers (header, "Shown");
    // In order of declaration. The literal shows as ten blanks, one for each character of "a; b {
    // c }", whose semicolon and braces would otherwise have split the declaration.
    const std::vector<std::string> expected = { "std::atomic<int> count {}", "std::function<void (bool)> onChange",
                                                "std::vector<int> values = std::vector<int> (3, 0)",
                                                "const char* text = \"          \"", "double rate" };
    EXPECT_EQ (found, expected);
}
