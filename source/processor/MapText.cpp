/*
 * Turns a note map into text and back. Writing rounds each note value to an integer. Reading cuts
 * the text at semicolons and commas into views of the caller's buffer, which the number readers
 * parse without copying, and a last step limits each value to its range. A field that can't be
 * read becomes zero or a default instead of an error, so one bad value never stops the rest of the
 * map. Note ids are not part of the text.
 */
#include "MapText.h"

#include "engine/Tuner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace
{
constexpr int64_t maxPosition = vnk::TuneNote::maxPosition;
constexpr double minMapRate = 1000.0, maxMapRate = 768000.0; // the rates the engine runs at
constexpr float maxCents = vnk::maxSavedCents;
constexpr float maxFine = 1200.0f;
constexpr float maxFactor = 4.0f; // vibrato and centering
constexpr size_t fieldsPerNote = 14;

bool isSpace (unsigned char c) noexcept
{
    // Codes 9 to 13 run from tab to carriage return; the test does not depend on the locale.
    return c == ' ' || (c >= 9 && c <= 13);
}

// Nearest integer with halves to the even neighbour, limited to what a 64-bit integer holds.
int64_t nearestEven (double x) noexcept
{
    // This must come first: clamp would pass NaN on, and casting NaN to an integer is undefined.
    if (std::isnan (x))
        return 0;
    // 9.0e18 lies just inside the 64-bit limit of about 9.22e18, so the cast below is always
    // defined.
    x = std::clamp (x, -9.0e18, 9.0e18);
    double r = std::floor (x);
    const double diff = x - r;
    // 2.5 has the even floor 2 and stays 2, while 3.5 has the odd floor 3 and becomes 4. Flooring
    // makes this work below zero too: -1.5 has floor -2 and stays -2.
    if (diff > 0.5 || (diff == 0.5 && std::fmod (r, 2.0) != 0.0))
        r += 1.0;
    return (int64_t) r;
}

void appendInt (std::string& s, int64_t v)
{
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    char buf[24];
    const auto r = std::to_chars (buf, buf + sizeof (buf), v);
    s.append (buf, r.ptr);
}

std::string rateText (double rate)
{
    std::ostringstream os;
    // The classic locale keeps a decimal point and no digit grouping, whatever the global locale,
    // so readNumber can read the rate back. The stream's default precision keeps six significant
    // digits.
    os.imbue (std::locale::classic());
    os << rate;
    return os.str();
}

struct Field
{
    // A half-open range, p up to but not including e, into text owned by the caller; it is valid
    // only as long as that text.
    const char* p;
    const char* e;
};

const char* skipSpaces (const char* p, const char* e) noexcept
{
    while (p < e && isSpace ((unsigned char) *p))
        ++p;
    return p;
}

bool isDigit (const char* p, const char* e) noexcept
{
    return p < e && *p >= '0' && *p <= '9';
}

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
        // Tests before multiplying, so v never wraps. With the positive limit 9223372036854775807
        // and v at 922337203685477580, a next digit 7 still fits exactly, while 8 saturates.
        if (v > (limit - d) / 10)
        {
            v = limit;
            break;
        }
        v = v * 10 + d;
    }
    if (! negative)
        return (int64_t) v;
    // The lowest value has no positive counterpart in int64_t, so it is returned directly rather
    // than negated.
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

    // The number starts after the sign because from_chars rejects a leading plus.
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
        // The exponent counts only if a digit follows it: "5e" and "5e+" both read as 5.
        const char* q = p + 1;
        const bool minus = q < f.e && *q == '-';
        if (q < f.e && (*q == '-' || *q == '+'))
            ++q;
        if (isDigit (q, f.e))
        {
            for (p = q; isDigit (p, f.e); ++p)
            {}
            tinyExponent = minus;
        }
    }

    double v = 0.0;
    // from_chars reports too large and too small with the same error and leaves v untouched, so
    // the exponent's sign picks the result: 1e999 gives infinity, 1e-999 gives 0.
    const auto r = std::from_chars (begin, p, v);
    if (r.ec == std::errc::result_out_of_range)
        v = tinyExponent ? 0.0 : HUGE_VAL;
    else if (r.ec != std::errc())
        v = 0.0;
    return negative ? -v : v;
}

float limited (double v, float lo, float hi, float otherwise) noexcept
{
    // Infinity takes the fallback, not the nearest limit: a sung pitch of 1e999 becomes 0, but
    // 40000 becomes 30000.
    return std::isfinite (v) ? (float) std::clamp (v, (double) lo, (double) hi) : otherwise;
}

// One note from a record of at least eight fields, brought into the ranges the engine works in.
vnk::TuneNote readNote (const Field* f, size_t count)
{
    vnk::TuneNote n;
    n.start = std::clamp<int64_t> (readInteger (f[0]), 0, maxPosition);
    // Needs the start already limited, since it is the lower bound: "500,200" gives a note from
    // 500 to 500.
    n.end = std::clamp<int64_t> (readInteger (f[1]), n.start, maxPosition);
    n.sung = limited (readNumber (f[2]), 0.0f, maxCents, 0.0f);
    n.autoTarget = limited (readNumber (f[3]), 0.0f, maxCents, 0.0f);
    const int64_t state = readInteger (f[4]);
    n.state = state >= vnk::TuneNote::automatic && state <= vnk::TuneNote::ignored ? (vnk::TuneNote::State) state
                                                                                   : vnk::TuneNote::automatic;
    n.manualTarget = limited (readNumber (f[5]), 0.0f, maxCents, 0.0f);
    n.fine = limited (readNumber (f[6]), -maxFine, maxFine, 0.0f);
    // Saved as a percentage: 100 reads as 1.0, and 900 is limited to 4.0.
    n.vibrato = limited (readNumber (f[7]) * 0.01, -maxFactor, maxFactor, 1.0f);
    n.split = count >= 9 && readInteger (f[8]) != 0 ? 1 : 0;
    // Target and hash are taken only as a pair; a record of ten fields leaves both at their
    // defaults.
    if (count >= 11)
    {
        const double frozen = readNumber (f[9]);
        // Any negative value reads as -1, which formatMap writes as -1 again, so a note without a
        // frozen target survives a round trip.
        n.frozenTarget = std::isfinite (frozen) && frozen >= 0.0 ? (float) std::min (frozen, (double) maxCents) : -1.0f;
        n.frozenHash = (int32_t) std::clamp<int64_t> (readInteger (f[10]), std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max());
    }
    if (count >= 12)
        n.centering = limited (readNumber (f[11]) * 0.01, -maxFactor, maxFactor, 1.0f);
    if (count >= 13)
        n.sungFull = limited (readNumber (f[12]), 0.0f, maxCents, 0.0f);
    if (count >= 14)
        n.doubt = readInteger (f[13]) != 0 ? 1 : 0; // states saved before the flag existed have none
    // A manual note whose target is missing or unreadable, or so small that it saves as none, is
    // automatic, so that it restores the same way from the text it saves.
    if (n.state == vnk::TuneNote::manual && (! n.hasManualTarget() || nearestEven (n.manualTarget) <= 0))
        n.state = vnk::TuneNote::automatic;
    return n;
}

const char* findChar (const char* p, const char* e, char c) noexcept
{
    const void* hit = std::memchr (p, c, (size_t) (e - p));
    return hit != nullptr ? static_cast<const char*> (hit) : e;
}
} // namespace

namespace vnk
{
std::string formatMap (const std::vector<vnk::TuneNote>& notes, double rate)
{
    std::string s = rateText (rate);
    s += ';';
    // The size per note is only an estimate; longer records make the string grow.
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
        if (n.doubt != 0)
            s += ",1"; // only when set, so a map without doubtful notes is saved as before the flag
        s += ';';
    }
    return s;
}

void parseMap (const char* text, size_t size, std::vector<vnk::TuneNote>& notes, double& rate)
{
    notes.clear();
    rate = 0.0;
    const char* p = text;
    const char* const end = text + size;
    bool first = true;
    // The limit applies in text order, before sorting, so notes past it are dropped even if they
    // start earlier.
    while (p < end && notes.size() < (size_t) vnk::Tuner::maxNotes)
    {
        const char* recordEnd = findChar (p, end, ';');
        const Field record { p, recordEnd };
        // A last record without its semicolon is still read.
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
            // Extra fields are counted but not stored, so a longer record is still accepted and
            // the array cannot overflow.
            if (count < fieldsPerNote)
                fields[count] = { q, fieldEnd };
            ++count;
            if (fieldEnd == record.e)
                break;
            // After a trailing comma q equals the record's end, which gives one more, empty field
            // that reads as 0.
            q = fieldEnd + 1;
        }
        if (count >= 8)
            notes.push_back (readNote (fields, count));
    }

    // Stable, so notes with the same start keep their order from the text.
    std::stable_sort (notes.begin(), notes.end(),
                      [] (const vnk::TuneNote& a, const vnk::TuneNote& b) { return a.start < b.start; });
}
} // namespace vnk
