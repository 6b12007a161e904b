#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Every parameter of the plug-in, declared once: its id (what hosts, automation and saved projects know
// it by), its name, range and default, and a typed handle that finds it in the parameter tree. Code
// outside this header names a parameter only through these handles. `forEach` visits them in the
// host's order; a new parameter goes at its end, since hosts and stored projects rely on the ids, the
// names and the order of those before it.
namespace vnk::params
{
using Tree = juce::AudioProcessorValueTreeState;

// What every handle knows: the id and name, and how to find the parameter of type `Param`.
template <typename Param>
struct Handle
{
    const char* id;
    const char* name;

    // The parameter in `tree`, or null when the tree has none of this id.
    Param* in (const Tree& tree) const { return dynamic_cast<Param*> (tree.getParameter (id)); }
    // Its current plain value (a choice's item index, a toggle's 0 or 1), readable on any thread; it
    // stays valid as long as the tree.
    std::atomic<float>* value (const Tree& tree) const { return tree.getRawParameterValue (id); }
};

// A list of texts; the default is item `def`. Texts match exactly; any other text reads as item 0.
struct Choice : Handle<juce::AudioParameterChoice>
{
    const char* const* items;
    int count;
    int def;
    bool automatable = true; // false: hosts offer it no automation lane

    juce::StringArray itemList() const { return juce::StringArray (items, count); }
};

// A number from lo to hi in steps of `step`, shown with `decimals` decimals and `label` beside it.
struct Number : Handle<juce::AudioParameterFloat>
{
    float lo, hi, step, def;
    const char* label;
    int decimals;
};

// On or off.
struct Toggle : Handle<juce::AudioParameterBool>
{
    bool def;
};

inline constexpr const char* offOn[] = { "Off", "On" };
inline constexpr const char* noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
inline constexpr const char* scaleNames[] = { "Major", "Minor", "Chromatic", "Custom" };
inline constexpr const char* modeNames[] = { "Studio", "Live" };

// The plug-in's own bypass, which hosts use as theirs: the engine keeps listening, the voice passes dry.
inline constexpr Choice bypass { { "bypass", "Bypass" }, offOn, 2, 0 };
// The tonic, a pitch class (0 = C).
inline constexpr Choice key { { "key", "Key" }, noteNames, 12, 0 };
// The scale on Key; Custom takes the twelve `notes` toggles.
inline constexpr Choice scale { { "scale", "Scale" }, scaleNames, 4, 0 };
// How far each note is corrected, in %.
inline constexpr Number amount { { "amount", "Amount" }, 0.0f, 100.0f, 1.0f, 100.0f, "%", 0 };
// How much of the sung vibrato stays, in %.
inline constexpr Number vibrato { { "vib", "Vibrato" }, 0.0f, 100.0f, 1.0f, 100.0f, "%", 0 };
// The largest automatic correction, in cents.
inline constexpr Number maxShift { { "max", "Max Shift" }, 20.0f, 200.0f, 1.0f, 100.0f, "ct", 0 };
// Notes far outside the scale are left as sung.
inline constexpr Choice keepOutside { { "keep", "Keep Outside" }, offOn, 2, 0 };
// The pitch of A4 in Hz, which every target follows.
inline constexpr Number reference { { "reference", "Reference" }, 415.0f, 466.0f, 0.1f, 440.0f, "Hz", 1 };
// The notes of Custom, by pitch class, starting as C major: choosing Custom at the defaults changes nothing.
inline constexpr std::array<Toggle, 12> notes { {
    { { "note0", "Note C" }, true },
    { { "note1", "Note C#" }, false },
    { { "note2", "Note D" }, true },
    { { "note3", "Note D#" }, false },
    { { "note4", "Note E" }, true },
    { { "note5", "Note F" }, true },
    { { "note6", "Note F#" }, false },
    { { "note7", "Note G" }, true },
    { { "note8", "Note G#" }, false },
    { { "note9", "Note A" }, true },
    { { "note10", "Note A#" }, false },
    { { "note11", "Note B" }, true },
} };

// How long the correction takes to reach a new note, in ms: 0 steps from note to note and holds each
// flat; the default is the glide the correction always had.
inline constexpr Number speed { { "speed", "Speed" }, 0.0f, 400.0f, 1.0f, 145.0f, "ms", 0 };
// Semitones every corrected note moves by, after the note decisions.
inline constexpr Number transpose { { "transpose", "Transpose" }, -12.0f, 12.0f, 1.0f, 0.0f, "st", 0 };
// Semitones the voice's formants move by, whatever its pitch.
inline constexpr Number formant { { "formant", "Formant" }, -12.0f, 12.0f, 0.1f, 0.0f, "st", 1 };
// The share of the tuned voice in the output, in %; the rest is the input, one latency late.
inline constexpr Number mix { { "mix", "Mix" }, 0.0f, 100.0f, 1.0f, 100.0f, "%", 0 };
// Studio looks ahead and reports about 0.7 s of latency; Live reports about 15 ms, for a singer who
// hears the tuned voice as they sing. A change changes the latency, so hosts get no automation for it.
inline constexpr Choice mode { { "mode", "Mode" }, modeNames, 2, 0, false };

// Calls `visit` with every handle in the host's parameter order.
template <typename Visit>
void forEach (Visit&& visit)
{
    visit (bypass);
    visit (key);
    visit (scale);
    visit (amount);
    visit (vibrato);
    visit (maxShift);
    visit (keepOutside);
    // Added later, after the parameters hosts already knew, so their order and identities stay.
    visit (reference);
    for (const auto& note : notes)
        visit (note);
    visit (speed);
    visit (transpose);
    visit (formant);
    visit (mix);
    visit (mode);
}
} // namespace vnk::params
