#pragma once

// Microtonal scale files: a scale (.scl: a description, a note count, then one pitch per line as cents
// or a ratio) and an optional keyboard mapping (.kbm: which scale degree each MIDI key plays and the
// frequency of one reference key). Parsing is strict: anything malformed is refused with a message
// naming the line, so a bad file never half-changes the targets. Plain C++, no JUCE.

#include <string>
#include <vector>

namespace vnk
{

struct ScalaScale
{
    std::string description;
    std::vector<double> cents; // degrees 1...n in cents above degree 0; the last one is the period
};

struct KeyboardMap
{
    int mapSize = 0; // 0: every key plays the next degree
    int firstNote = 0, lastNote = 127;
    int middleNote = 60; // the key that plays degree 0
    int referenceNote = 69;
    double referenceHz = 440.0;
    int octaveDegree = 0;     // the degree one repetition of the mapping moves by
    std::vector<int> mapping; // degree per key of the pattern, -1 for an unmapped key ("x")
};

struct ScaleLimits
{
    static constexpr size_t maxBytes = 65536;
    static constexpr int maxNotes = 1024;
    static constexpr double maxCents = 4800.0; // no degree (and so no period) beyond four octaves
    static constexpr double minCents = 0.01;   // degrees must lie above degree 0
};

// Both return an empty string on success, else a message for the user.
std::string parseScala (const std::string& text, ScalaScale& out);
std::string parseKeyboardMap (const std::string& text, int scaleSize, KeyboardMap& out);

// The targets a scale gives, in cents on the MIDI scale at A4 = 440 Hz, ascending, within [lo, hi].
// Without a mapping degree 0 lies on the pitch class `tonic` (0 = C) of every octave; with one, the
// mapped keys from its first to its last note, tuned from its reference key. Empty string on success;
// refuses a table of more than `capacity` targets.
std::string scaleTargets (const ScalaScale& scale, const KeyboardMap* map, int tonic, double lo, double hi,
                          size_t capacity, std::vector<float>& out);

} // namespace vnk
