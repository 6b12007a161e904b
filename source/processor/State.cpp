// Saving and restoring the processor's state: parameters, note map and curves.
//
// The state is the parameter tree as XML inside the host envelope ("VC2!", text length, text, a zero
// byte). The tree's attribute "map" holds the note map as text: the map's sample rate, then one
// record of thirteen integers per note, each record ended by ";". The attribute "curves" holds the
// used part of the sung and tuned curves as a base-64 block.
//
// Restoring accepts any bytes. What cannot be read is left out and what is out of range is brought
// into range, so the map that reaches the engine is always sorted by start, within 8000 notes, with
// finite values and forward spans; a user's notes survive wherever their record can be read at all.
#include "TuneProcessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <set>
#include <sstream>
#include <string>

namespace
{
const char* const stateType = "Olvanto";
constexpr char envelopeMagic[4] = { 'V', 'C', '2', '!' };

constexpr int maxXmlDepth = 64;        // the state itself nests two deep; the XML parser recurses per level
constexpr int maxAttributes = 1024;    // the tree's attribute writer is quadratic in their number
constexpr int64_t maxPosition = vnk::TuneNote::maxPosition;
constexpr double minMapRate = 1000.0, maxMapRate = 768000.0; // the rates the engine runs at
constexpr float maxCents = 30000.0f;   // the top of the curves' range
constexpr float maxFine = 1200.0f;
constexpr float maxFactor = 4.0f;      // vibrato and centering
constexpr size_t maxCurveBlock = 4 + 4 * (size_t) vnk::Tuner::curvePoints;
constexpr size_t fieldsPerNote = 13;

//==============================================================================
// Base 64 in the form the tree uses for binary data: the byte count in decimal, ".", then six bits per
// character, least significant bits first, from this alphabet.
const char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string encodeBase64 (const uint8_t* data, size_t size)
{
    std::string s = std::to_string (size);
    s += '.';
    s.reserve (s.size() + (size * 8 + 5) / 6);

    size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        const uint32_t v = (uint32_t) data[i] | ((uint32_t) data[i + 1] << 8) | ((uint32_t) data[i + 2] << 16);
        for (int k = 0; k < 4; ++k)
            s += base64Alphabet[(v >> (6 * k)) & 63];
    }
    if (const size_t rest = size - i; rest > 0)
    {
        uint32_t v = data[i];
        if (rest == 2)
            v |= (uint32_t) data[i + 1] << 8;
        for (size_t k = 0; k < rest + 1; ++k)
            s += base64Alphabet[(v >> (6 * k)) & 63];
    }
    return s;
}

int base64Value (unsigned char c) noexcept
{
    if (c == '.') return 0;
    if (c >= 'A' && c <= 'Z') return 1 + (c - 'A');
    if (c >= 'a' && c <= 'z') return 27 + (c - 'a');
    if (c >= '0' && c <= '9') return 53 + (c - '0');
    if (c == '+') return 63;
    return -1;
}

bool isSpace (unsigned char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

// Reads a byte count and a dot; false when the count is missing, has more than nine digits or
// exceeds `maxSize`.
bool readBase64Size (const char*& p, size_t maxSize, size_t& size) noexcept
{
    size = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        if (++digits > 9)
            return false;
        size = size * 10 + (size_t) (*p - '0');
    }
    if (digits == 0 || *p != '.' || size > maxSize)
        return false;
    ++p;
    return true;
}

// Strict decoding: every character after the dot must come from the alphabet (white space is
// skipped), and there must be enough of them for the stated byte count.
bool decodeBase64 (const char* p, size_t maxSize, std::vector<uint8_t>& out)
{
    size_t size = 0;
    if (! readBase64Size (p, maxSize, size))
        return false;

    out.assign (size, 0);
    size_t written = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (; *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if (isSpace (c))
            continue;
        const int v = base64Value (c);
        if (v < 0)
            return false;
        acc |= (uint32_t) v << bits;
        bits += 6;
        while (bits >= 8)
        {
            if (written < size)
                out[written++] = (uint8_t) (acc & 0xff);
            acc >>= 8;
            bits -= 8;
        }
    }
    return written == size;
}

// Whether the tree's own decoder can take this value without allocating more than the text holds.
bool base64Plausible (const juce::String& value)
{
    const char* p = value.toRawUTF8();
    size_t size = 0;
    if (! readBase64Size (p, (size_t) 1 << 30, size))
        return false;
    return size <= (std::strlen (p) * 6 + 7) / 8;
}

//==============================================================================
// JUCE's UTF-8 reader steps over as many bytes as a lead byte announces without checking them, so a
// broken sequence at the end of the text carries it past the terminator. Every byte that does not
// belong to a whole, well-formed sequence becomes "?"; valid text passes unchanged.
void mendUtf8 (std::string& text) noexcept
{
    const size_t n = text.size();
    for (size_t i = 0; i < n;)
    {
        const auto b = (unsigned char) text[i];
        const size_t extra = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 4;
        bool whole = extra < 4 && i + extra < n;
        for (size_t k = 1; whole && k <= extra; ++k)
            whole = ((unsigned char) text[i + k] & 0xC0) == 0x80;
        if (! whole)
        {
            text[i++] = '?';
            continue;
        }
        i += extra + 1;
    }
}

//==============================================================================
// Walks the XML text the way JUCE's parser will and counts how deeply its elements nest, refusing
// what the parser handles dangerously: document type declarations (entity definitions expand without
// bound and recurse), entity references that are not plain names (the parser reparses unknown ones as
// markup), processing instructions inside elements (the parser can loop on them for ever), nesting
// deeper than maxXmlDepth (the parser recurses once per level), and bytes outside ASCII inside tags,
// where the parser's reading depends on the locale. Where the parser would stop, the walk stops too.
// Everything the plug-in writes passes.
class XmlShape
{
public:
    XmlShape (const char* text, size_t size) : s (text), n (size) {}

    bool safe() const { return plainDeclarations() && plainEntities() && nestingWithinLimit(); }

private:
    const char* s;
    size_t n;
    static constexpr size_t none = std::string::npos;

    static bool nameChar (unsigned char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool at (size_t i, const char* lit) const noexcept
    {
        const size_t len = std::strlen (lit);
        return i + len <= n && std::memcmp (s + i, lit, len) == 0;
    }

    size_t find (size_t from, const char* lit) const noexcept
    {
        const size_t len = std::strlen (lit);
        for (size_t i = from; i + len <= n; ++i)
            if (s[i] == lit[0] && std::memcmp (s + i, lit, len) == 0)
                return i;
        return none;
    }

    // Past white space, comments and processing instructions; n when one of them is unterminated.
    size_t skipSpace (size_t i) const noexcept
    {
        for (;;)
        {
            while (i < n && isSpace ((unsigned char) s[i]))
                ++i;
            const char* close = at (i, "<!--") ? "-->" : at (i, "<?") ? "?>" : nullptr;
            if (close == nullptr)
                return i;
            const size_t f = find (i + 2, close);
            if (f == none)
                return n;
            i = f + std::strlen (close);
        }
    }

    bool plainDeclarations() const noexcept
    {
        for (size_t i = 0; i + 1 < n; ++i)
            if (s[i] == '<' && s[i + 1] == '!' && ! at (i, "<!--") && ! at (i, "<![CDATA["))
                return false;
        return true;
    }

    bool plainEntities() const noexcept
    {
        for (size_t i = 0; i < n; ++i)
        {
            if (s[i] != '&')
                continue;
            size_t j = i + 1;
            while (j < n && j - i <= 16 && (nameChar ((unsigned char) s[j]) || s[j] == '#'))
                ++j;
            if (j == i + 1 || j >= n || s[j] != ';')
                return false;
        }
        return true;
    }

    bool nestingWithinLimit() const noexcept
    {
        int depth = 0;
        size_t i = 0;
        while (i < n)
        {
            if (s[i] != '<')
            {
                ++i;
                continue;
            }

            // Inside an element the parser loops for ever on a processing instruction followed by text.
            if (depth > 0 && at (i, "<?"))
                return false;

            const char* close = at (i, "<!--") ? "-->" : at (i, "<![CDATA[") ? "]]>" : at (i, "<?") ? "?>" : nullptr;
            if (close != nullptr)
            {
                const size_t f = find (i + 2, close);
                if (f == none)
                    return true;
                i = f + std::strlen (close);
                continue;
            }

            if (at (i, "</"))
            {
                const size_t f = find (i + 2, ">");
                if (f == none || --depth <= 0)
                    return true; // the root element is complete: the parser reads no further
                i = f + 1;
                continue;
            }

            // An element: its name, then attributes until "/>" (no children), ">" (children follow),
            // or anything else, which ends the element without children where the parser stands.
            size_t j = i + 1;
            if (! nameChar ((unsigned char) s[j]))
                j = skipSpace (j);
            if (j >= n)
                return true;
            if ((unsigned char) s[j] >= 0x80)
                return false;
            if (! nameChar ((unsigned char) s[j]))
                return true; // no tag name: the parser gives up

            for (;;)
            {
                while (j < n && nameChar ((unsigned char) s[j]))
                    ++j;
                if (j < n && (unsigned char) s[j] >= 0x80)
                    return false;
                j = skipSpace (j);
                if (j >= n)
                    return true;

                const auto c = (unsigned char) s[j];
                if (c == '/' && j + 1 < n && s[j + 1] == '>')
                {
                    j += 2;
                    if (depth == 0)
                        return true;
                    break;
                }
                if (c == '>')
                {
                    ++j;
                    if (++depth > maxXmlDepth)
                        return false;
                    break;
                }
                if (c >= 0x80)
                    return false;
                if (! nameChar (c))
                    break;

                // attribute name, "=", quoted value
                while (j < n && nameChar ((unsigned char) s[j]))
                    ++j;
                if (j < n && (unsigned char) s[j] >= 0x80)
                    return false;
                j = skipSpace (j);
                if (j >= n)
                    return true;
                if (s[j] != '=')
                {
                    ++j; // the parser consumes the character it expected to be "="
                    break;
                }
                j = skipSpace (j + 1);
                if (j >= n)
                    return true;
                if (s[j] != '"' && s[j] != '\'')
                    break;
                const char quote[2] = { s[j], 0 };
                const size_t f = find (j + 1, quote);
                if (f == none)
                    return true;
                j = f + 1;
            }
            i = j;
        }
        return true;
    }
};

// Keeps the first of repeated attribute names (the one the tree reads; later ones would overwrite it
// when the state is written again) and drops binary attributes whose stated size the text cannot
// hold. False when an element carries more attributes than a state of ours could.
bool tidyElement (juce::XmlElement& e)
{
    const int count = e.getNumAttributes();
    if (count > maxAttributes)
        return false;

    std::set<juce::String> seen;
    std::vector<std::pair<juce::String, juce::String>> kept;
    bool changed = false;
    for (int i = 0; i < count; ++i)
    {
        const auto& name = e.getAttributeName (i);
        const auto& value = e.getAttributeValue (i);
        if (! seen.insert (name).second || (name.startsWith ("base64:") && ! base64Plausible (value)))
        {
            changed = true;
            continue;
        }
        kept.emplace_back (name, value);
    }
    if (changed)
    {
        e.removeAllAttributes();
        for (const auto& [name, value] : kept)
            e.setAttribute (name, value);
    }

    for (auto* child : e.getChildIterator())
        if (! tidyElement (*child))
            return false;
    return true;
}

// A parameter value that is not a finite number would reach the audio thread as NaN or infinity;
// without its value the parameter takes its default.
void tidyParameterValues (juce::XmlElement& root)
{
    for (auto* child : root.getChildIterator())
        if (child->hasAttribute ("id") && child->hasAttribute ("value"))
            if (! std::isfinite ((float) child->getStringAttribute ("value").getDoubleValue()))
                child->removeAttribute ("value");
}

//==============================================================================
// Map text.

// Nearest integer with halves to the even neighbour, limited to what a 64-bit integer holds.
int64_t nearestEven (double x) noexcept
{
    if (std::isnan (x))
        return 0;
    x = std::clamp (x, -9.0e18, 9.0e18);
    double r = std::floor (x);
    const double diff = x - r;
    if (diff > 0.5 || (diff == 0.5 && std::fmod (r, 2.0) != 0.0))
        r += 1.0;
    return (int64_t) r;
}

void appendInt (std::string& s, int64_t v)
{
    char buf[24];
    const auto r = std::to_chars (buf, buf + sizeof (buf), v);
    s.append (buf, r.ptr);
}

std::string rateText (double rate)
{
    std::ostringstream os;
    os.imbue (std::locale::classic());
    os << rate;
    return os.str();
}

std::string formatMap (const std::vector<vnk::TuneNote>& notes, double rate)
{
    std::string s = rateText (rate);
    s += ';';
    s.reserve (s.size() + notes.size() * 72);
    for (const auto& n : notes)
    {
        appendInt (s, n.start);
        s += ',';
        appendInt (s, n.end);
        s += ',';
        appendInt (s, nearestEven (n.sung));
        s += ',';
        appendInt (s, nearestEven (n.autoTarget));
        s += ',';
        appendInt (s, n.state);
        s += ',';
        appendInt (s, nearestEven (n.manualTarget));
        s += ',';
        appendInt (s, nearestEven (n.fine));
        s += ',';
        appendInt (s, nearestEven ((double) n.vibrato * 100.0));
        s += ',';
        s += n.split != 0 ? '1' : '0';
        s += ',';
        appendInt (s, nearestEven (n.frozenTarget));
        s += ',';
        appendInt (s, n.frozenHash);
        s += ',';
        appendInt (s, nearestEven ((double) n.centering * 100.0));
        s += ',';
        appendInt (s, nearestEven (n.sungFull));
        s += ';';
    }
    return s;
}

struct Field
{
    const char* p;
    const char* e;
};

const char* skipSpaces (const char* p, const char* e) noexcept
{
    while (p < e && isSpace ((unsigned char) *p))
        ++p;
    return p;
}

bool isDigit (const char* p, const char* e) noexcept { return p < e && *p >= '0' && *p <= '9'; }

// Leading integer of a field, saturating at the 64-bit limits; 0 when it does not start with one.
int64_t readInteger (Field f) noexcept
{
    const char* p = skipSpaces (f.p, f.e);
    bool negative = false;
    if (p < f.e && (*p == '-' || *p == '+'))
        negative = *p++ == '-';

    const uint64_t limit = negative ? (uint64_t) 1 << 63 : ((uint64_t) 1 << 63) - 1;
    uint64_t v = 0;
    for (; isDigit (p, f.e); ++p)
    {
        const auto d = (uint64_t) (*p - '0');
        if (v > (limit - d) / 10)
        {
            v = limit;
            break;
        }
        v = v * 10 + d;
    }
    if (! negative)
        return (int64_t) v;
    return v == ((uint64_t) 1 << 63) ? std::numeric_limits<int64_t>::min() : -(int64_t) v;
}

// Leading decimal number of a field (sign, digits, fraction, exponent); 0 when it does not start with
// one. Out-of-range magnitudes come back as infinity or 0.
double readNumber (Field f) noexcept
{
    const char* p = skipSpaces (f.p, f.e);
    bool negative = false;
    if (p < f.e && (*p == '-' || *p == '+'))
        negative = *p++ == '-';

    const char* begin = p;
    bool digits = false;
    for (; isDigit (p, f.e); ++p)
        digits = true;
    if (p < f.e && *p == '.')
        for (++p; isDigit (p, f.e); ++p)
            digits = true;
    if (! digits)
        return 0.0;

    bool tinyExponent = false;
    if (p < f.e && (*p == 'e' || *p == 'E'))
    {
        const char* q = p + 1;
        const bool minus = q < f.e && *q == '-';
        if (q < f.e && (*q == '-' || *q == '+'))
            ++q;
        if (isDigit (q, f.e))
        {
            for (p = q; isDigit (p, f.e); ++p) {}
            tinyExponent = minus;
        }
    }

    double v = 0.0;
    const auto r = std::from_chars (begin, p, v);
    if (r.ec == std::errc::result_out_of_range)
        v = tinyExponent ? 0.0 : HUGE_VAL;
    else if (r.ec != std::errc())
        v = 0.0;
    return negative ? -v : v;
}

float limited (double v, float lo, float hi, float otherwise) noexcept
{
    return std::isfinite (v) ? (float) std::clamp (v, (double) lo, (double) hi) : otherwise;
}

// One note from a record of at least eight fields, brought into the ranges the engine works in.
vnk::TuneNote readNote (const Field* f, size_t count)
{
    vnk::TuneNote n;
    n.start = std::clamp<int64_t> (readInteger (f[0]), 0, maxPosition);
    n.end = std::clamp<int64_t> (readInteger (f[1]), n.start, maxPosition);
    n.sung = limited (readNumber (f[2]), 0.0f, maxCents, 0.0f);
    n.autoTarget = limited (readNumber (f[3]), 0.0f, maxCents, 0.0f);
    const int64_t state = readInteger (f[4]);
    n.state = state >= 0 && state <= 2 ? (int32_t) state : 0;
    n.manualTarget = limited (readNumber (f[5]), 0.0f, maxCents, 0.0f);
    n.fine = limited (readNumber (f[6]), -maxFine, maxFine, 0.0f);
    n.vibrato = limited (readNumber (f[7]) * 0.01, -maxFactor, maxFactor, 1.0f);
    n.split = count >= 9 && readInteger (f[8]) != 0 ? 1 : 0;
    if (count >= 11)
    {
        const double frozen = readNumber (f[9]);
        n.frozenTarget = std::isfinite (frozen) && frozen >= 0.0 ? (float) std::min (frozen, (double) maxCents) : -1.0f;
        n.frozenHash = (int32_t) std::clamp<int64_t> (readInteger (f[10]), std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max());
    }
    if (count >= 12)
        n.centering = limited (readNumber (f[11]) * 0.01, -maxFactor, maxFactor, 1.0f);
    if (count >= 13)
        n.sungFull = limited (readNumber (f[12]), 0.0f, maxCents, 0.0f);
    if (n.state == vnk::TuneNote::manual && ! n.hasManualTarget())
        n.state = vnk::TuneNote::automatic; // a manual note whose target is missing or unreadable
    return n;
}

const char* findChar (const char* p, const char* e, char c) noexcept
{
    const void* hit = std::memchr (p, c, (size_t) (e - p));
    return hit != nullptr ? static_cast<const char*> (hit) : e;
}

// Reads the map text into `notes` (at most 8000, then sorted by start) and its sample rate into
// `rate` (0 when missing or not a rate the engine could have run at).
void parseMap (const char* text, size_t size, std::vector<vnk::TuneNote>& notes, double& rate)
{
    notes.clear();
    rate = 0.0;
    const char* p = text;
    const char* const end = text + size;
    bool first = true;
    while (p < end && notes.size() < (size_t) vnk::Tuner::maxNotes)
    {
        const char* recordEnd = findChar (p, end, ';');
        const Field record { p, recordEnd };
        p = recordEnd < end ? recordEnd + 1 : end;

        if (first)
        {
            first = false;
            const double r = readNumber (record);
            rate = r >= minMapRate && r <= maxMapRate ? r : 0.0;
            continue;
        }

        Field fields[fieldsPerNote];
        size_t count = 0;
        for (const char* q = record.p;;)
        {
            const char* fieldEnd = findChar (q, record.e, ',');
            if (count < fieldsPerNote)
                fields[count] = { q, fieldEnd };
            ++count;
            if (fieldEnd == record.e)
                break;
            q = fieldEnd + 1;
        }
        if (count >= 8)
            notes.push_back (readNote (fields, count));
    }

    std::stable_sort (notes.begin(), notes.end(),
                      [] (const vnk::TuneNote& a, const vnk::TuneNote& b) { return a.start < b.start; });
}

void putLE (uint8_t* p, uint32_t v, int bytes) noexcept
{
    for (int i = 0; i < bytes; ++i)
        p[i] = (uint8_t) (v >> (8 * i));
}

uint32_t getLE (const uint8_t* p, int bytes) noexcept
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= (uint32_t) p[i] << (8 * i);
    return v;
}
} // namespace

//==============================================================================
void TuneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    // The map is copied under the lock and formatted outside it, so the audio thread waits only for
    // the copy; the buffer is reserved first so the copy does not allocate under the lock.
    std::vector<vnk::TuneNote> notes;
    notes.reserve (vnk::Tuner::reservedNotes);
    double rate = 0.0;
    {
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        notes.assign (tuner.map.begin(), tuner.map.end());
        rate = tuner.mapRate > 0.0 ? tuner.mapRate : tuner.sampleRate;
    }
    const std::string mapText = formatMap (notes, rate);
    state.setProperty ("map", juce::String::fromUTF8 (mapText.data(), (int) mapText.size()), nullptr);

    const auto& sung = tuner.curveSung;
    const auto& tuned = tuner.curveTuned;
    const size_t points = std::min (sung.size(), tuned.size());
    size_t used = points;
    while (used > 0 && vnk::Tuner::loadPoint (sung[used - 1]) == 0)
        --used;

    if (used == 0)
    {
        state.removeProperty ("curves", nullptr);
    }
    else
    {
        std::vector<uint8_t> block (4 + 4 * used);
        putLE (block.data(), (uint32_t) used, 4);
        for (size_t i = 0; i < used; ++i)
        {
            putLE (block.data() + 4 + 2 * i, (uint16_t) vnk::Tuner::loadPoint (sung[i]), 2);
            putLE (block.data() + 4 + 2 * used + 2 * i, (uint16_t) vnk::Tuner::loadPoint (tuned[i]), 2);
        }
        const std::string text = encodeBase64 (block.data(), block.size());
        state.setProperty ("curves", juce::String::fromUTF8 (text.data(), (int) text.size()), nullptr);
    }

    // Sized up front, the envelope is written without growing the block again and again.
    destData.setSize (mapText.size() + (size_t) state.getProperty ("curves").toString().getNumBytesAsUTF8() + 4096);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TuneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;
    const auto* bytes = static_cast<const uint8_t*> (data);
    if (std::memcmp (bytes, envelopeMagic, 4) != 0)
        return;

    // The text is the stored length or what is present, whichever is less, up to its first zero byte.
    // It is copied so that it ends in a terminator and its broken characters can be mended.
    const size_t length = std::min<size_t> (getLE (bytes + 4, 4), (size_t) sizeInBytes - 8);
    const auto* textStart = reinterpret_cast<const char*> (bytes + 8);
    std::string text (textStart, strnlen (textStart, length));
    mendUtf8 (text);
    if (text.empty() || ! XmlShape (text.data(), text.size()).safe())
        return;

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;
    if (! tidyElement (*xml))
        return;
    tidyParameterValues (*xml);
    xml->setTagName (stateType); // a tag differing only in case is accepted, and saved again as ours

    // Everything is read before anything changes.
    std::vector<vnk::TuneNote> notes;
    notes.reserve (vnk::Tuner::reservedNotes); // the audio thread inserts notes without allocating
    double rate = 0.0;
    const auto& mapText = xml->getStringAttribute ("map");
    parseMap (mapText.toRawUTF8(), mapText.getNumBytesAsUTF8(), notes, rate);

    std::vector<uint8_t> curves;
    const bool curvesRead = decodeBase64 (xml->getStringAttribute ("curves").toRawUTF8(), maxCurveBlock, curves);

    apvts.replaceState (juce::ValueTree::fromXml (*xml));

    {
        // The new map is installed and, when the engine already runs at another rate, rescaled under
        // one hold of the lock, so the audio thread never binds notes at positions of the wrong rate.
        const juce::SpinLock::ScopedLockType sl (tuner.lock);
        tuner.map.swap (notes);
        tuner.mapRate = rate;
        tuner.mapVersion.fetch_add (1);
        tuner.syncMapRate();
    }
    notes = {}; // the old map is freed outside the lock

    // The restored session starts a fresh history: undo must not bring back the one it replaced.
    undoStack.clear();
    redoStack.clear();

    if (tuner.curveSung.empty())
    {
        tuner.curveSung.assign ((size_t) vnk::Tuner::curvePoints, 0);
        tuner.curveTuned.assign ((size_t) vnk::Tuner::curvePoints, 0);
    }

    if (curvesRead && curves.size() > 4)
    {
        const auto n = (int32_t) getLE (curves.data(), 4);
        const size_t points = std::min (tuner.curveSung.size(), tuner.curveTuned.size());
        if (n > 0 && (size_t) n <= points && curves.size() >= 4 + 4 * (size_t) n)
        {
            const auto point = [] (const uint8_t* p)
            { return (int16_t) std::clamp ((int) (int16_t) getLE (p, 2), 0, (int) maxCents); };
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                vnk::Tuner::storePoint (tuner.curveSung[i], point (curves.data() + 4 + 2 * i));
                vnk::Tuner::storePoint (tuner.curveTuned[i], point (curves.data() + 4 + 2 * (size_t) n + 2 * i));
            }
        }
    }

    // The curves now live in the engine; the next save writes them afresh.
    apvts.state.removeProperty ("curves", nullptr);
}
