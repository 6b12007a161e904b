/*
 * Turns the text of a scale file and an optional keyboard mapping into a sorted table of target
 * pitches in cents. Both parsers share one line splitter and a few strict word readers, fill a
 * local object and move it into `out` only once everything has been accepted. Errors travel as
 * strings, with empty meaning success, and the parsers put the line number in front of most of
 * them. scaleTargets then treats degrees as unbounded integers, splitting each into a repetition
 * and a remainder by floor division, so keys below the middle note work like those above it.
 */
#include "ScaleFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vnk
{

namespace
{
// The lines that carry data: comment lines ("!" first) are dropped, each kept line with its number.
struct Line
{
    int number = 0;
    std::string text;
};

std::string trim (const std::string& s)
{
    size_t a = 0, b = s.size();
    // The cast matters: std::isspace is undefined for negative values, which plain char can give
    // for bytes above 127.
    while (a < b && std::isspace ((unsigned char) s[a]))
        ++a;
    // Stopping at a makes an all-blank string come out empty.
    while (b > a && std::isspace ((unsigned char) s[b - 1]))
        --b;
    return s.substr (a, b - a);
}

// Splits into lines (LF, CRLF or CR) and refuses text that is not a text file.
std::string dataLines (const std::string& text, std::vector<Line>& out)
{
    if (text.size() > ScaleLimits::maxBytes)
        return "the file is larger than 64 KiB";
    if (text.find ('\0') != std::string::npos)
        return "the file is not a text file";
    int number = 0;
    for (size_t i = 0; i <= text.size();)
    {
        size_t e = text.find_first_of ("\r\n", i);
        if (e == std::string::npos)
            e = text.size();
        // "a\n" therefore gives one line, not two, while an empty text still gives a single empty
        // line because number is 0.
        if (e == text.size() && i == e && number > 0)
            break; // the end of the last line is the end of the text
        // Counted before comment lines are dropped, so messages give the line's position in the
        // file itself.
        ++number;
        const std::string line = text.substr (i, e - i);
        // Blank lines are kept because the first data line of a scale is its description, which
        // may be empty; each parser decides what a later blank means. Only a "!" in the very first
        // column marks a comment.
        if (line.empty() || line[0] != '!')
            out.push_back ({ number, line });
        if (e == text.size())
            break;
        // CR followed by LF is one line end; stepping by 1 there would add an empty line and shift
        // the line numbers.
        i = e + (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n' ? 2 : 1);
    }
    return {};
}

std::string at (int line)
{
    return "line " + std::to_string (line) + ": ";
}

// The first whitespace-separated word of a line; anything after it is a comment.
std::string firstWord (const std::string& s)
{
    const std::string t = trim (s);
    size_t e = 0;
    while (e < t.size() && ! std::isspace ((unsigned char) t[e]))
        ++e;
    return t.substr (0, e);
}

bool allDigits (const std::string& s)
{
    // At most nine digits, so the largest value, 999999999, fits an int and atoi cannot overflow.
    // Signs are refused too.
    return ! s.empty() && s.size() <= 9
           && std::all_of (s.begin(), s.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

bool readInt (const std::string& word, int lo, int hi, int& value)
{
    if (! allDigits (word))
        return false;
    // Written even when the range test then fails, so callers must not use value after a false
    // return.
    value = std::atoi (word.c_str());
    return value >= lo && value <= hi;
}

bool readDecimal (const std::string& word, double& value)
{
    // The character set keeps out forms strtod would otherwise accept, such as "inf", "nan" and
    // hexadecimal.
    if (word.empty() || word.find_first_not_of ("0123456789.+-eE") != std::string::npos)
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure. The end test catches leftovers, as in "1.2.3".
    errno = 0;
    value = std::strtod (word.c_str(), &end);
    return errno == 0 && end == word.c_str() + word.size() && std::isfinite (value);
}

// One pitch: cents when it holds a ".", else a ratio "a/b" or a whole number "a".
std::string readPitch (const std::string& word, double& cents)
{
    if (word.find ('.') != std::string::npos)
    {
        if (! readDecimal (word, cents))
            return "'" + word + "' is not a number of cents";
    }
    else
    {
        const size_t slash = word.find ('/');
        // Without a slash, substr up to npos takes the whole word, so "2" is read as 2/1.
        const std::string num = word.substr (0, slash);
        const std::string den = slash == std::string::npos ? "1" : word.substr (slash + 1);
        if (! allDigits (num) || ! allDigits (den))
            return "'" + word + "' is neither cents (with a '.') nor a ratio such as 3/2";
        const double a = std::atof (num.c_str()), b = std::atof (den.c_str());
        if (a <= 0.0 || b <= 0.0)
            return "the ratio '" + word + "' is not positive";
        // For example, 3/2 gives 1200 * log2(1.5), about 701.96 cents, and 2/1 gives 1200.
        cents = 1200.0 * std::log2 (a / b);
    }
    // Also refuses 1/1, which is 0 cents: degree 0 is implied and is not listed.
    if (cents < ScaleLimits::minCents || cents > ScaleLimits::maxCents)
        return "the pitch '" + word + "' is not between degree 0 and four octaves above it";
    return {};
}
} // namespace

std::string parseScala (const std::string& text, ScalaScale& out)
{
    std::vector<Line> lines;
    if (auto e = dataLines (text, lines); ! e.empty())
        return e;
    if (lines.size() < 2)
        return "the file has no note count";

    ScalaScale s;
    s.description = trim (lines[0].text);
    int count = 0;
    const std::string countWord = firstWord (lines[1].text);
    if (countWord.empty())
        return "the file has no note count";
    if (! allDigits (countWord))
        return at (lines[1].number) + "the note count '" + countWord + "' is not a whole number";
    count = std::atoi (countWord.c_str());
    if (count == 0)
        return "the scale has no notes";
    if (count > ScaleLimits::maxNotes)
        return "the scale has " + std::to_string (count) + " notes, more than "
               + std::to_string (ScaleLimits::maxNotes);

    // Pitches are taken in file order and need not ascend; scaleTargets sorts the finished table.
    // A blank line here is an error rather than skipped.
    size_t i = 2;
    for (; i < lines.size() && (int) s.cents.size() < count; ++i)
    {
        const std::string word = firstWord (lines[i].text);
        if (word.empty())
            return at (lines[i].number) + "a pitch is missing";
        double c = 0.0;
        if (auto e = readPitch (word, c); ! e.empty())
            return at (lines[i].number) + e;
        s.cents.push_back (c);
    }
    if ((int) s.cents.size() < count)
        return "the file lists " + std::to_string (s.cents.size()) + " of its " + std::to_string (count) + " notes";
    for (; i < lines.size(); ++i)
        if (! trim (lines[i].text).empty())
            return at (lines[i].number) + "text after the last note";

    out = std::move (s);
    return {};
}

std::string parseKeyboardMap (const std::string& text, int scaleSize, KeyboardMap& out)
{
    std::vector<Line> lines;
    if (auto e = dataLines (text, lines); ! e.empty())
        return e;
    // Unlike in a scale, no line here may be meaningfully empty, so blanks go before the header
    // lines are counted.
    lines.erase (std::remove_if (lines.begin(), lines.end(), [] (const Line& l) { return trim (l.text).empty(); }),
                 lines.end());
    if (lines.size() < 7)
        return "the mapping needs seven header lines";

    KeyboardMap m;
    struct Field
    {
        const char* name;
        int* value;
        int lo, hi;
    };
    // The order is the order of the lines in the file, and each value pointer leads straight into
    // m.
    const Field fields[] = { { "map size", &m.mapSize, 0, ScaleLimits::maxNotes },
                             { "first note", &m.firstNote, 0, 127 },
                             { "last note", &m.lastNote, 0, 127 },
                             { "middle note", &m.middleNote, 0, 127 },
                             { "reference note", &m.referenceNote, 0, 127 } };
    size_t i = 0;
    for (const auto& f : fields)
    {
        const std::string word = firstWord (lines[i].text);
        if (! readInt (word, f.lo, f.hi, *f.value))
            return at (lines[i].number) + "the " + f.name + " '" + word + "' is not a whole number from "
                   + std::to_string (f.lo) + " to " + std::to_string (f.hi);
        ++i;
    }
    if (m.lastNote < m.firstNote)
        return "the last note lies below the first";

    const std::string hz = firstWord (lines[i].text);
    if (! readDecimal (hz, m.referenceHz) || m.referenceHz < 1.0 || m.referenceHz > 20000.0)
        return at (lines[i].number) + "the reference frequency '" + hz + "' is not a number of hertz from 1 to 20000";
    ++i;

    const std::string od = firstWord (lines[i].text);
    // An octave degree of 0 passes only with map size 0, where keyDegree never reads it; with a
    // pattern it would make every repetition play the same degrees.
    if (! readInt (od, 0, 10 * scaleSize, m.octaveDegree) || (m.mapSize > 0 && m.octaveDegree == 0))
        return at (lines[i].number) + "the octave degree '" + od + "' does not fit a scale of "
               + std::to_string (scaleSize) + " notes";
    ++i;

    for (; i < lines.size() && (int) m.mapping.size() < m.mapSize; ++i)
    {
        const std::string word = firstWord (lines[i].text);
        // Stays -1 for "x", the value keyDegree takes as unmapped.
        int degree = -1;
        if (word != "x" && word != "X" && ! readInt (word, 0, 10 * scaleSize, degree))
            return at (lines[i].number) + "'" + word + "' is neither a scale degree nor x";
        m.mapping.push_back (degree);
    }
    // Keys the file leaves out at the end of the pattern are unmapped.
    m.mapping.resize ((size_t) m.mapSize, -1);
    if (i < lines.size())
        return at (lines[i].number) + "text after the mapping";

    out = std::move (m);
    return {};
}

namespace
{
// Cents of a scale degree (any integer) above degree 0.
double degreeCents (const ScalaScale& s, int64_t degree)
{
    const auto n = (int64_t) s.cents.size();
    // Rounds down for negative degrees too, so r stays within 0 to n - 1. With 12 notes, degree -1
    // gives q = -1 and r = 11: one period down, then up to the 11th note. The scale must not be
    // empty, or this divides by zero.
    const int64_t q = degree >= 0 ? degree / n : -((-degree + n - 1) / n);
    const int64_t r = degree - q * n;
    return (double) q * s.cents.back() + (r == 0 ? 0.0 : s.cents[(size_t) (r - 1)]);
}

// The degree a key plays, or false when it is unmapped.
bool keyDegree (const KeyboardMap& m, int key, int64_t& degree)
{
    const int d = key - m.middleNote;
    if (m.mapSize == 0)
    {
        degree = d;
        return true;
    }
    // Floor division again, so the index below is always inside the pattern. With map size 7 and
    // middle note 60, key 59 has d = -1 and q = -1, reads entry 6 and moves down by one octave
    // degree.
    const int q = d >= 0 ? d / m.mapSize : -((-d + m.mapSize - 1) / m.mapSize);
    const int entry = m.mapping[(size_t) (d - q * m.mapSize)];
    if (entry < 0)
        return false;
    degree = entry + (int64_t) q * m.octaveDegree;
    return true;
}
} // namespace

std::string scaleTargets (const ScalaScale& scale, const KeyboardMap* map, int tonic, double lo, double hi,
                          size_t capacity, std::vector<float>& out)
{
    // Callers must check the returned message before using the table: a refusal for too many
    // targets leaves a partial, unsorted one.
    out.clear();
    if (scale.cents.empty() || ! (scale.cents.back() > 0.0))
        return "the scale has no period";
    const auto tooMany = [&] { return "the scale gives more than " + std::to_string (capacity) + " targets"; };

    if (map == nullptr)
    {
        // Every degree of every repetition of the period, degree 0 on the tonic. Each repetition within
        // the range gives at least one target, which bounds the work for tiny periods.
        const double period = scale.cents.back();
        if ((hi - lo) / period > (double) capacity)
            return tooMany();
        const double base = 100.0 * tonic;
        // Starts up to four octaves early because a degree may lie that far above the start of its
        // repetition; anything outside the range is skipped below.
        const auto qlo = (int64_t) std::floor ((lo - base - ScaleLimits::maxCents) / period);
        const auto qhi = (int64_t) std::ceil ((hi - base) / period);
        for (int64_t q = qlo; q <= qhi; ++q)
            for (size_t r = 0; r < scale.cents.size(); ++r)
            {
                // The last entry, the period, is never added here, since it is degree 0 of the
                // next repetition.
                const double c = base + (double) q * period + (r == 0 ? 0.0 : scale.cents[r - 1]);
                if (c < lo || c > hi)
                    continue;
                if (out.size() >= capacity)
                    return tooMany();
                out.push_back ((float) c);
            }
    }
    else
    {
        // The reference key anchors the tuning, so it needs a degree even if it lies outside the
        // first to last note.
        int64_t refDegree = 0;
        if (! keyDegree (*map, map->referenceNote, refDegree))
            return "the mapping leaves its reference note unmapped";
        const double refCents = 6900.0 + 1200.0 * std::log2 (map->referenceHz / 440.0);
        for (int key = map->firstNote; key <= map->lastNote; ++key)
        {
            int64_t degree = 0;
            if (! keyDegree (*map, key, degree))
                continue;
            // With twelve equal semitones, map size 0, middle note 60 and note 69 at 440 Hz, the
            // reference degree is 9, or 900 cents, so key 60 lands on 6900 + 0 - 900 = 6000.
            const double c = refCents + degreeCents (scale, degree) - degreeCents (scale, refDegree);
            if (c < lo || c > hi)
                continue;
            if (out.size() >= capacity)
                return tooMany();
            out.push_back ((float) c);
        }
    }

    std::sort (out.begin(), out.end());
    // Several keys or degrees can share a pitch; sorting first puts equal values side by side, as
    // std::unique needs. The capacity test has already counted such duplicates.
    out.erase (std::unique (out.begin(), out.end()), out.end());
    if (out.empty())
        return "the scale gives no target in the range of a voice";
    return {};
}

} // namespace vnk
