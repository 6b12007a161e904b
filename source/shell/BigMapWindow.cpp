#include "shell/BigMapWindow.h"

#include "editor/Palette.h"
#include "processor/TuneRegistry.h"

#include <algorithm>

namespace
{
const juce::Colour windowColour { BigContent::backgroundArgb };

bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// The big map view of one instance, which may be destroyed on another thread while it is shown.
// Everything that reads the instance (the tick, painting, mouse and keys, every button and slider)
// runs holding a lease on it from the registry, taken only while the instance is listed; otherwise it
// does nothing and paints an empty plot until the window moves on to another instance. The lease keeps
// the instance whole without holding the registry's mutex, so hosts creating or destroying other
// instances meanwhile never wait for a paint.
class BigDisplay : public TuneDisplay
{
public:
    explicit BigDisplay (TuneProcessor& p) : TuneDisplay (p), shown (p) {}

    // Inside one of the guarded calls: the view is on the call stack and must not be destroyed.
    bool busy() const noexcept { return depth > 0; }

    void paint (juce::Graphics& g) override
    {
        if (! guarded ([&] { TuneDisplay::paint (g); }))
        {
            g.setColour (windowColour);
            g.fillRect (getLocalBounds());
        }
    }
    void timerCallback() override
    {
        guarded ([this] { TuneDisplay::timerCallback(); });
    }
    void mouseDown (const juce::MouseEvent& e) override
    {
        guarded ([&] { TuneDisplay::mouseDown (e); });
    }
    void mouseDrag (const juce::MouseEvent& e) override
    {
        guarded ([&] { TuneDisplay::mouseDrag (e); });
    }
    void mouseUp (const juce::MouseEvent& e) override
    {
        guarded ([&] { TuneDisplay::mouseUp (e); });
    }
    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        guarded ([&] { TuneDisplay::mouseDoubleClick (e); });
    }
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& w) override
    {
        guarded ([&] { TuneDisplay::mouseWheelMove (e, w); });
    }
    bool keyPressed (const juce::KeyPress& key) override
    {
        bool used = false;
        guarded ([&] { used = TuneDisplay::keyPressed (key); });
        return used;
    }

protected:
    // Every button and slider.
    void perform (vnk::MapControls::Control c) override
    {
        guarded ([&] { TuneDisplay::perform (c); });
    }

private:
    template <typename Call>
    bool guarded (Call&& call)
    {
        const auto lease = TuneRegistry::get().lease (&shown);
        if (! lease)
            return false;
        ++depth;
        const juce::ScopeGuard done { [this] { --depth; } };
        call();
        return true;
    }

    TuneProcessor& shown; // only leased by: the view reads it through its parts
    int depth = 0;
};
} // namespace

//==============================================================================
BigMapWindow::BigMapWindow()
    : juce::DocumentWindow ("Olvanto - Map", windowColour, juce::DocumentWindow::allButtons, true)
{}

BigMapWindow::~BigMapWindow()
{
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void BigMapWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

//==============================================================================
BigContent::BigContent (TuneProcessor& processor) : owner (&processor)
{
    addAndMakeVisible (trackBox);
    addAndMakeVisible (othersButton);
    othersButton.onClick = [this] { showOthersMenu(); };
    trackBox.onChange = [this] { chooseTrack(); };

    // Registered before the first view exists, so the end of an instance is reported from the
    // moment one is shown.
    TuneRegistry::get().addListener (this, [this] (TuneProcessor* dying) { instanceLeaving (dying); });

    show (owner);
    refresh();
    startTimer (700);
}

BigContent::~BigContent()
{
    stopTimer();
    TuneRegistry::get().removeListeners (this); // waits for a listener call under way on another thread
}

void BigContent::paint (juce::Graphics& g)
{
    g.fillAll (windowColour);
    g.setColour (vnk::withAlphaByte (vnk::kCream, 0x99));
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawText ("TRACK", 10, 5, 44, 22, juce::Justification::centredLeft, true);
}

void BigContent::resized()
{
    trackBox.setBounds (56, 5, 280, 22);
    othersButton.setBounds (344, 5, 84, 22);
    if (display != nullptr)
        display->setBounds (0, 32, getWidth(), getHeight() - 32);
}

void BigContent::timerCallback()
{
    refresh();
}

//==============================================================================
void BigContent::show (TuneProcessor* p)
{
    auto& registry = TuneRegistry::get();
    std::unique_ptr<TuneDisplay> old;
    {
        const juce::ScopedLock sl (registry.mutex);
        old = std::move (display);
        if (p != nullptr && registry.contains (p))
        {
            auto view = std::make_unique<BigDisplay> (*p);
            view->setBig (true);
            view->setMap (true);
            view->setBackdrop (windowColour); // paint() fills the view's area with it first
            display = std::move (view);
            shown = p;
        }
        else
        {
            shown = nullptr;
        }
    }
    old.reset(); // reads nothing of its instance on the way out

    if (display != nullptr)
        addAndMakeVisible (*display);
    applyOthers();
    resized();
    listedNames.clear();
    refresh();
}

void BigContent::leave()
{
    // While the listener runs, the dying instance is still listed, so contains() alone would pick
    // the window's own instance even when that is the one dying. Comparing it with shown rules
    // that out.
    if (shown != owner && TuneRegistry::get().contains (owner))
        show (owner);
    else
        show (nullptr);
}

void BigContent::instanceLeaving (TuneProcessor* p)
{
    // An instance that is only drawn behind the shown one is not handled here; a later refresh()
    // takes it out of the selection.
    if (p != shown)
        return;
    // On the message thread, and not from inside the view itself, the window moves on before the
    // instance is gone. Elsewhere the view stops reading it at once (it is no longer listed once this
    // returns) and the window moves on when the message arrives.
    if (onMessageThread() && ! (display != nullptr && static_cast<BigDisplay&> (*display).busy()))
        leave();
    // Posted even after leave(): the listener runs before the processor is taken off the list, so
    // the chooser filled just now still names it. The safe pointer turns empty if the content is
    // destroyed before the message arrives.
    juce::MessageManager::callAsync ([safe = self] {
        if (auto* content = safe.getComponent())
            content->refresh();
    });
}

void BigContent::refresh()
{
    auto& registry = TuneRegistry::get();
    juce::StringArray names;
    int position = 0;
    bool gone = false, purged = false;
    {
        const juce::ScopedLock sl (registry.mutex);
        gone = shown != nullptr && ! registry.contains (shown);
        const auto& list = registry.processors;
        for (size_t i = 0; i < list.size(); ++i)
        {
            names.add (list[i]->displayName());
            // Places count from 1, because a combo box uses id 0 for no selection; position stays
            // 0 when nothing is shown.
            if (list[i] == shown)
                position = (int) i + 1;
        }
        // Instances that went away leave the selection, so that a new one made at the same address is
        // not taken for them.
        const auto before = selected.size();
        selected.erase (std::remove_if (selected.begin(), selected.end(),
                                        [&] (TuneProcessor* q) { return ! registry.contains (q); }),
                        selected.end());
        purged = selected.size() != before;
    }
    if (gone)
    {
        leave(); // refreshes again
        return;
    }
    if (purged)
    {
        if (selected.empty())
            othersOn = false; // those chosen are all gone: none is drawn, not all
        applyOthers();
    }

    if (names != listedNames)
    {
        listedNames = names;
        trackBox.clear (juce::dontSendNotification);
        for (int i = 0; i < names.size(); ++i)
            if (names[i].isNotEmpty())
                trackBox.addItem (shortName (names[i]), i + 1);
    }
    // Refilling drops the selection, so it is set again here. No notification goes out, or
    // chooseTrack() would take this for the user's choice.
    if (trackBox.getSelectedId() != position)
        trackBox.setSelectedId (position, juce::dontSendNotification);
    othersButton.setVisible (names.size() >= 2);
}

void BigContent::chooseTrack()
{
    TuneProcessor* chosen = nullptr;
    {
        auto& registry = TuneRegistry::get();
        const juce::ScopedLock sl (registry.mutex);
        const int id = trackBox.getSelectedId();
        // The id is looked up in the list as it is now, which may have become shorter since the
        // chooser was filled. The lock ends before show(), which therefore checks the pointer
        // again.
        if (id > 0 && id <= (int) registry.processors.size())
            chosen = registry.processors[(size_t) id - 1];
    }
    if (chosen != nullptr && chosen != shown)
        show (chosen);
}

//==============================================================================
juce::String BigContent::shortName (const juce::String& name)
{
    if (name.length() <= nameLimit)
        return name;
    // With a limit of 48 the tail is 16 and the start 48 - 16 - 1 = 31, leaving one character for
    // the mark between; trimming can only make the result shorter.
    const int tail = nameLimit / 3;
    return name.substring (0, nameLimit - tail - 1).trimEnd() + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"))
           + name.substring (name.length() - tail).trimStart();
}

std::vector<TuneProcessor*> BigContent::othersSnapshot() const
{
    auto& registry = TuneRegistry::get();
    const juce::ScopedLock sl (registry.mutex);
    std::vector<TuneProcessor*> list;
    for (auto* q : registry.processors)
        if (q != shown)
            list.push_back (q);
    return list;
}

juce::PopupMenu BigContent::othersMenu (const std::vector<TuneProcessor*>& snapshot) const
{
    juce::PopupMenu menu;
    menu.addItem (1, "All", true, othersOn && selected.empty());
    menu.addItem (2, "None", true, ! othersOn);
    menu.addSeparator();

    auto& registry = TuneRegistry::get();
    const juce::ScopedLock sl (registry.mutex);
    for (size_t k = 0; k < snapshot.size(); ++k)
    {
        auto* q = snapshot[k];
        if (! registry.contains (q))
            continue; // gone meanwhile: no item, but its number stays taken
        const bool ticked = othersOn
                            && (selected.empty() || std::find (selected.begin(), selected.end(), q) != selected.end());
        // The item for snapshot[k] is 10 + k, clear of 1 and 2: the third instance is 12.
        menu.addItem (10 + (int) k, shortName (q->displayName()), true, ticked);
    }
    return menu;
}

void BigContent::showOthersMenu()
{
    auto snapshot = othersSnapshot();
    // The menu outlives this call. Its callback carries the same snapshot the items were numbered
    // from, so a change in the registry meanwhile cannot shift the choice to another instance.
    othersMenu (snapshot).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&othersButton),
                                         [safe = self, snapshot] (int result) {
                                             if (auto* content = safe.getComponent())
                                                 content->othersChosen (result, snapshot);
                                         });
}

void BigContent::othersChosen (int result, const std::vector<TuneProcessor*>& snapshot)
{
    if (result == 0)
        return;
    if (result == 1)
    {
        othersOn = true;
        selected.clear();
    }
    else if (result == 2)
    {
        othersOn = false;
        selected.clear();
    }
    else if (result >= 10 && (size_t) (result - 10) < snapshot.size())
    {
        auto* q = snapshot[(size_t) (result - 10)];
        if (! othersOn)
        {
            // From None, picking one instance shows that one alone.
            othersOn = true;
            selected = { q };
        }
        else if (selected.empty())
        {
            // Empty means all, so the list is written out before one can be taken away: with B, C
            // and D behind, unticking C leaves B and D. If q was the only one, nothing remains and
            // othersOn has to go off, or the empty list would mean all again.
            selected = snapshot;
            selected.erase (std::remove (selected.begin(), selected.end(), q), selected.end());
            if (selected.empty())
                othersOn = false;
        }
        else
        {
            const auto it = std::find (selected.begin(), selected.end(), q);
            if (it != selected.end())
                selected.erase (it);
            else
                selected.push_back (q);
            if (selected.empty())
                othersOn = false;
            else if (selected.size() == snapshot.size())
                selected.clear();
        }
    }
    else
    {
        return;
    }
    applyOthers();
}

void BigContent::applyOthers()
{
    othersButton.setToggleState (othersOn, juce::dontSendNotification);
    if (display != nullptr)
    {
        // The view names the chosen instances by their serials; one gone meanwhile (its pointer is not
        // followed then) matches none.
        std::vector<uint64_t> serials;
        {
            auto& registry = TuneRegistry::get();
            const juce::ScopedLock sl (registry.mutex);
            for (auto* q : selected)
                serials.push_back (registry.contains (q) ? q->serial() : 0);
        }
        display->showOthers (othersOn, serials);
        display->repaint();
    }
}
