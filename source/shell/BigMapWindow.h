#pragma once

#include "mapview/TuneDisplay.h"
#include "processor/TuneProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// "Olvanto - Map": the note map at a comfortable size in a desktop window of its own, owned by the
// editor whose BIG button opened it. [message thread]
class BigMapWindow : public juce::DocumentWindow
{
public:
    BigMapWindow();
    ~BigMapWindow() override;

    // Calls onClose; the owner destroys the window later, never from inside this call.
    void closeButtonPressed() override;

    std::function<void()> onClose;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BigMapWindow)
};

// The big window's content: a chooser of the instance whose map is shown (any instance in this
// process, by track name), the OTHERS menu of the instances drawn faintly behind it, and the big map
// view of the chosen instance. It follows instances that come, go and are renamed on its 700 ms tick.
//
// Hosts create and destroy instances on threads of their own. The view of an instance reads it only
// while holding the registry's mutex and finding it listed (a dying instance leaves the registry
// first thing, waiting for that mutex), so it never reads an instance being destroyed. The registry
// listener, which runs on the destroying thread, only posts a message; the window switches to its own
// instance on the message thread. [message thread] unless said otherwise.
class BigContent : public juce::Component, public juce::Timer
{
public:
    explicit BigContent (TuneProcessor& processor);
    ~BigContent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Every 700 ms: refresh.
    void timerCallback() override;

    // Shows the map of `p` (nothing when `p` is no longer listed).
    void show (TuneProcessor* p);
    // Follows the registry: an instance that went away is no longer shown, the chooser lists the
    // instances by their current names with the shown one selected, OTHERS shows when there are others.
    void refresh();
    // The chooser's choice: the instance at the chosen place, if it is still there.
    void chooseTrack();
    // OTHERS: the menu of the other instances at the button; its choice applies when it is dismissed.
    void showOthersMenu();

    // The listed instances other than the shown one, in registry order; the OTHERS menu built from
    // such a snapshot, and what choosing `result` in it does. Apart from showing the menu, for tests.
    std::vector<TuneProcessor*> othersSnapshot() const;
    juce::PopupMenu othersMenu (const std::vector<TuneProcessor*>& snapshot) const;
    void othersChosen (int result, const std::vector<TuneProcessor*>& snapshot);

    // A track name as the chooser and the menu show it: long names keep their start and their end.
    static juce::String shortName (const juce::String& name);
    static constexpr int nameLimit = 48;
    static constexpr juce::uint32 backgroundArgb = 0xff0a1018; // the window's colour, behind the view

    TuneProcessor* const owner;           // the instance to fall back to
    TuneProcessor* shown = nullptr;       // written under the registry's mutex, which the listener holds
    std::unique_ptr<TuneDisplay> display; // the big map view of `shown`
    juce::ComboBox trackBox;
    juce::TextButton othersButton { "OTHERS" };
    juce::StringArray listedNames;        // the names the chooser was last filled with
    bool othersOn = false;                // draw other instances behind the shown one
    std::vector<TuneProcessor*> selected; // which of them; empty: all. Compared, never followed.

private:
    // [any thread, under the registry's mutex] an instance is being destroyed.
    void instanceLeaving (TuneProcessor* p);
    // The shown instance is gone (or going, on this thread): back to the window's own, or to none.
    void leave();
    void applyOthers();

    const juce::Component::SafePointer<BigContent> self { this }; // copied by the listener on any thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BigContent)
};
