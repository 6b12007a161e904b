#pragma once

#include "editor/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace vnk
{
// One octave of a keyboard, one key per pitch class (0 = C): the lit keys are the allowed notes and
// the tonic carries a dot. A click on a key asks for it to be toggled through onToggle; the owner
// decides what that changes and shows the result with setState.
class KeyStrip : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct State
    {
        std::array<bool, 12> lit {};
        int tonic = -1;       // pitch class marked as the tonic; -1: none
        bool editable = true; // clicks toggle keys; otherwise the strip only shows, dimmed

        bool operator== (const State& o) const { return lit == o.lit && tonic == o.tonic && editable == o.editable; }
        bool operator!= (const State& o) const { return ! (*this == o); }
    };

    KeyStrip();

    // Repaints only when the state differs from the one shown.
    void setState (const State&);
    const State& getState() const noexcept { return state; }

    std::function<void (int pitchClass)> onToggle;

    // The key under a point (black keys lie over the white ones), or -1; and where each key is drawn.
    int keyAt (juce::Point<float>) const noexcept;
    juce::Rectangle<float> keyBounds (int pitchClass) const noexcept;
    static bool isBlack (int pitchClass) noexcept;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    void paintKey (juce::Graphics&, int pitchClass);

    State state;
    int hover = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyStrip)
};
} // namespace vnk
