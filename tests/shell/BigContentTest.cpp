// The big map window's content without a desktop: the track chooser and the OTHERS menu following
// instances that come, go and are renamed, the choice of another instance's map, and instances
// destroyed while their map is shown, on the message thread and on others.
#include "processor/TuneRegistry.h"
#include "shell/BigMapWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Instances = std::vector<std::unique_ptr<TuneProcessor>>;

Instances makeInstances (int count)
{
    Instances list;
    for (int i = 0; i < count; ++i)
        list.push_back (std::make_unique<TuneProcessor>());
    return list;
}

// How the view names the chosen instances, all of them still there.
std::vector<uint64_t> serialsOf (const std::vector<TuneProcessor*>& chosen)
{
    std::vector<uint64_t> serials;
    for (const auto* q : chosen)
        serials.push_back (q->serial());
    return serials;
}

void rename (TuneProcessor& p, const juce::String& name)
{
    juce::AudioProcessor::TrackProperties props;
    props.name = name;
    p.updateTrackProperties (props);
}

struct Item
{
    int id;
    juce::String text;
    bool ticked;
    bool operator== (const Item& o) const { return id == o.id && text == o.text && ticked == o.ticked; }
};

std::ostream& operator<< (std::ostream& s, const Item& i)
{
    return s << i.id << " \"" << i.text << "\"" << (i.ticked ? " ticked" : "");
}

// The menu's items, separators left out.
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            items.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isTicked });
    return items;
}

// The chooser's items as (id, text).
std::vector<std::pair<int, juce::String>> chooserOf (const juce::ComboBox& box)
{
    std::vector<std::pair<int, juce::String>> items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.emplace_back (box.getItemId (i), box.getItemText (i));
    return items;
}

void pump (int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace

TEST (BigContent, MenuAndChooserWithNoneOneThreeAndSixtyFourOthers)
{
    const juce::String longTail = " - lead vocal, verse and chorus comp, take 14 (tuned) - bus A";
    for (const int othersCount : { 0, 1, 3, 64 })
    {
        SCOPED_TRACE (othersCount);
        auto own = std::make_unique<TuneProcessor>();
        auto others = makeInstances (othersCount);
        if (othersCount == 64)
            for (size_t i = 0; i < others.size(); ++i)
                rename (*others[i], "Track " + juce::String ((int) i + 2) + longTail);

        BigContent content (*own);
        content.setSize (1200, 652);
        EXPECT_EQ (content.othersButton.isVisible(), othersCount > 0);
        ASSERT_EQ (content.trackBox.getNumItems(), othersCount + 1);
        EXPECT_EQ (content.trackBox.getSelectedId(), 1);
        EXPECT_EQ (content.trackBox.getItemText (0), "Olvanto 1");

        const auto snapshot = content.othersSnapshot();
        ASSERT_EQ (snapshot.size(), (size_t) othersCount);
        const auto items = itemsOf (content.othersMenu (snapshot));
        ASSERT_EQ (items.size(), (size_t) othersCount + 2);
        EXPECT_EQ (items[0], (Item { 1, "All", false }));
        EXPECT_EQ (items[1], (Item { 2, "None", true }));
        juce::StringArray texts;
        for (int k = 0; k < othersCount; ++k)
        {
            const auto& item = items[(size_t) k + 2];
            EXPECT_EQ (item.id, 10 + k);
            EXPECT_FALSE (item.ticked);
            EXPECT_LE (item.text.length(), BigContent::nameLimit);
            EXPECT_EQ (item.text, content.trackBox.getItemText (k + 1));
            texts.add (item.text);
            if (othersCount < 64)
            {
                EXPECT_EQ (item.text, "Olvanto " + juce::String (k + 2));
            }
        }
        // Long names keep their start and their end, so every track can still be told apart.
        texts.removeDuplicates (false);
        EXPECT_EQ (texts.size(), othersCount);
        if (othersCount == 64)
        {
            EXPECT_TRUE (texts[63].startsWith ("Track 65 - lead vocal"));
            EXPECT_TRUE (texts[63].endsWith ("bus A"));
        }

        // Choosing the last one draws just that one behind the map.
        if (othersCount > 0)
        {
            content.othersChosen (10 + othersCount - 1, snapshot);
            EXPECT_TRUE (content.othersOn);
            EXPECT_EQ (content.selected, std::vector<TuneProcessor*> { others.back().get() });
            EXPECT_TRUE (content.display->viewState().showsOthers());
            EXPECT_EQ (content.display->viewState().others(), serialsOf (content.selected));
            EXPECT_TRUE (content.othersButton.getToggleState());
            const auto after = itemsOf (content.othersMenu (snapshot));
            EXPECT_EQ (after.back().ticked, true);
            EXPECT_EQ (after[0].ticked, false);
        }
    }
}

TEST (BigContent, OthersMenuChoices)
{
    auto own = std::make_unique<TuneProcessor>();
    auto others = makeInstances (3);
    TuneProcessor* a = others[0].get();
    TuneProcessor* b = others[1].get();
    TuneProcessor* c = others[2].get();
    using List = std::vector<TuneProcessor*>;

    struct Step
    {
        int choice;
        bool othersOn;
        List selected;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        { "all, then one by one off",
          { { 1, true, {} }, { 10, true, { b, c } }, { 11, true, { c } }, { 12, false, {} } } },
        { "none, then one by one on until all",
          { { 2, false, {} }, { 11, true, { b } }, { 10, true, { b, a } }, { 12, true, {} } } },
        { "one on and off again", { { 12, true, { c } }, { 12, false, {} } } },
        { "dismissed or unknown results change nothing",
          { { 1, true, {} }, { 0, true, {} }, { 13, true, {} }, { 7, true, {} } } },
        { "all, one off, all again", { { 1, true, {} }, { 11, true, { a, c } }, { 1, true, {} } } },
    };

    for (const auto& c0 : cases)
    {
        SCOPED_TRACE (c0.name);
        BigContent content (*own);
        const auto snapshot = content.othersSnapshot();
        ASSERT_EQ (snapshot, (List { a, b, c }));
        for (const auto& step : c0.steps)
        {
            SCOPED_TRACE (step.choice);
            content.othersChosen (step.choice, snapshot);
            EXPECT_EQ (content.othersOn, step.othersOn);
            EXPECT_EQ (content.selected, step.selected);
            EXPECT_EQ (content.othersButton.getToggleState(), step.othersOn);
            EXPECT_EQ (content.display->viewState().showsOthers(), step.othersOn);
            EXPECT_EQ (content.display->viewState().others(), serialsOf (step.selected));

            // The menu ticks what is drawn.
            const auto items = itemsOf (content.othersMenu (snapshot));
            EXPECT_EQ (items[0].ticked, step.othersOn && step.selected.empty());
            EXPECT_EQ (items[1].ticked, ! step.othersOn);
            for (size_t k = 0; k < 3; ++k)
            {
                const bool drawn = step.othersOn
                                   && (step.selected.empty()
                                       || std::find (step.selected.begin(), step.selected.end(), snapshot[k])
                                              != step.selected.end());
                EXPECT_EQ (items[k + 2].ticked, drawn) << k;
            }
        }
    }
}

TEST (BigContent, ChooserAndMenuFollowRenamesAndDestroyedInstances)
{
    auto own = std::make_unique<TuneProcessor>();
    auto others = makeInstances (3);
    BigContent content (*own);
    content.setSize (1200, 652);
    using Chooser = std::vector<std::pair<int, juce::String>>;

    // Another instance's map is shown; a new name shows on the next tick and the choice stays on it.
    content.trackBox.setSelectedId (3, juce::sendNotificationSync);
    ASSERT_EQ (content.shown, others[1].get());
    rename (*others[1], "Backing Vox");
    rename (*own, "Lead");
    content.timerCallback();
    EXPECT_EQ (chooserOf (content.trackBox),
               (Chooser { { 1, "Lead" }, { 2, "Olvanto 2" }, { 3, "Backing Vox" }, { 4, "Olvanto 4" } }));
    EXPECT_EQ (content.trackBox.getSelectedId(), 3);
    EXPECT_EQ (content.shown, others[1].get());

    // An unshown instance goes: the unnamed ones after it are renumbered, the choice follows its place.
    content.othersChosen (1, content.othersSnapshot()); // all drawn
    const auto snapshot = content.othersSnapshot();
    others[0].reset();
    pump();
    content.timerCallback();
    EXPECT_EQ (chooserOf (content.trackBox), (Chooser { { 1, "Lead" }, { 2, "Backing Vox" }, { 3, "Olvanto 3" } }));
    EXPECT_EQ (content.trackBox.getSelectedId(), 2);
    EXPECT_EQ (content.shown, others[1].get());
    // A menu opened before it went (the others of the shown instance: own, first, third) has no item
    // for it, and its number stays taken.
    const auto items = itemsOf (content.othersMenu (snapshot));
    ASSERT_EQ (items.size(), 4u);
    EXPECT_EQ (items[2], (Item { 10, "Lead", true }));
    EXPECT_EQ (items[3], (Item { 12, "Olvanto 3", true }));

    // The shown instance goes: the window is back on its own instance at once, and the chooser
    // follows on the next message-loop turn.
    others[1].reset();
    EXPECT_EQ (content.shown, own.get());
    ASSERT_NE (content.display, nullptr);
    EXPECT_EQ (content.display->instance(), own->serial());
    pump();
    EXPECT_EQ (chooserOf (content.trackBox), (Chooser { { 1, "Lead" }, { 2, "Olvanto 2" } }));
    EXPECT_EQ (content.trackBox.getSelectedId(), 1);
    EXPECT_TRUE (content.othersButton.isVisible());

    // The last other instance goes: no OTHERS button.
    others[2].reset();
    pump();
    content.timerCallback();
    EXPECT_FALSE (content.othersButton.isVisible());
    EXPECT_EQ (chooserOf (content.trackBox), (Chooser { { 1, "Lead" } }));

    // A second instance comes: OTHERS shows again within one tick.
    auto later = std::make_unique<TuneProcessor>();
    content.timerCallback();
    EXPECT_TRUE (content.othersButton.isVisible());

    // The window's own instance goes while shown: no map view, an empty choice, still a window.
    own.reset();
    EXPECT_EQ (content.shown, nullptr);
    EXPECT_EQ (content.display, nullptr);
    content.timerCallback();
    EXPECT_EQ (content.trackBox.getSelectedId(), 0);
    EXPECT_EQ (chooserOf (content.trackBox), (Chooser { { 1, "Olvanto 1" } }));
    juce::Image image (juce::Image::ARGB, 1200, 652, true);
    juce::Graphics g (image);
    content.paintEntireComponent (g, true);
}

TEST (BigContent, SelectedOthersThatGoAreForgotten)
{
    auto own = std::make_unique<TuneProcessor>();
    auto others = makeInstances (3);
    BigContent content (*own);
    const auto snapshot = content.othersSnapshot();
    content.othersChosen (10, snapshot);
    content.othersChosen (12, snapshot);
    ASSERT_EQ (content.selected, (std::vector<TuneProcessor*> { others[0].get(), others[2].get() }));

    others[0].reset();
    content.timerCallback();
    EXPECT_EQ (content.selected, std::vector<TuneProcessor*> { others[2].get() });
    EXPECT_EQ (content.display->viewState().others(), serialsOf (content.selected));
    EXPECT_TRUE (content.othersOn);

    // The last chosen one goes: none is drawn (an empty choice would mean all of them).
    others[2].reset();
    content.timerCallback();
    EXPECT_FALSE (content.othersOn);
    EXPECT_FALSE (content.display->viewState().showsOthers());
    EXPECT_FALSE (content.othersButton.getToggleState());

    // One chosen from a menu whose instance went while it was open reaches the view as no instance,
    // not as all of them, and its pointer is not followed.
    const auto late = content.othersSnapshot();
    others[1].reset();
    content.othersChosen (10, late);
    EXPECT_TRUE (content.othersOn);
    EXPECT_EQ (content.display->viewState().others(), std::vector<uint64_t> { 0 });
}

TEST (BigContent, AnotherInstancesMapIsShownAndEditedThere)
{
    auto own = std::make_unique<TuneProcessor>();
    auto other = std::make_unique<TuneProcessor>();
    vnk::TuneNote n;
    n.start = 48000;
    n.end = 72000;
    n.sung = 6010.0f;
    n.autoTarget = 6000.0f;
    other->noteMap().replaceMap ({ n }, 48000.0);
    own->noteMap().replaceMap ({ n }, 48000.0);

    BigContent content (*own);
    content.setSize (1200, 652);
    content.othersChosen (1, content.othersSnapshot());
    content.trackBox.setSelectedId (2, juce::sendNotificationSync);
    ASSERT_EQ (content.shown, other.get());
    auto& view = *content.display;
    EXPECT_EQ (view.instance(), other->serial());
    EXPECT_TRUE (view.viewState().big());
    EXPECT_TRUE (view.viewState().mapMode());
    EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 32, 1200, 620));
    // The other drawing choices carry over to the new view.
    EXPECT_TRUE (view.viewState().showsOthers());
    EXPECT_TRUE (view.viewState().others().empty());

    // The floating panel's IGNORE edits the shown instance's map, not the window's own.
    view.viewState().selection().setPrimary (other->noteMap().noteIdAt (n.start));
    view.syncSel();
    ASSERT_TRUE (view.controls().button (vnk::MapControls::Control::ignoreNotes).isVisible());
    view.controls().button (vnk::MapControls::Control::ignoreNotes).triggerClick();
    pump();
    EXPECT_EQ (other->noteMap().notes().at (0).state, vnk::TuneNote::ignored);
    EXPECT_EQ (own->noteMap().notes().at (0).state, vnk::TuneNote::automatic);

    // Choosing the own instance again shows a fresh view of it.
    content.trackBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (content.display->instance(), own->serial());
}

// Hosts destroy instances on threads of their own. While the window's view ticks and paints the
// shown instance with others drawn behind it, instances shown and drawn are destroyed on other
// threads: the view never reads one that is being destroyed (AddressSanitizer would report it), and
// the window ends on its own instance. Run under AddressSanitizer by `make asan`.
TEST (BigContent, InstancesDestroyedOnOtherThreadsWhileShown)
{
    auto own = std::make_unique<TuneProcessor>();
    std::vector<vnk::TuneNote> notes;
    for (int i = 0; i < 400; ++i)
    {
        vnk::TuneNote n;
        n.start = (int64_t) i * 12000;
        n.end = n.start + 9000;
        n.sung = 6000.0f + (float) ((i * 37) % 900);
        n.autoTarget = 100.0f * std::round (n.sung / 100.0f);
        notes.push_back (n);
    }
    const std::vector<int16_t> curve (20000, 6100);

    BigContent content (*own);
    content.setSize (1200, 652);
    juce::Image image (juce::Image::ARGB, 1200, 652, true);

    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        auto doomed = makeInstances (4);
        for (auto& p : doomed)
        {
            p->noteMap().replaceMap (notes, 48000.0);
            p->noteMap().replaceCurves (curve, curve);
        }
        content.timerCallback();
        content.othersChosen (1, content.othersSnapshot()); // all drawn
        content.trackBox.setSelectedId (2 + round % 4, juce::sendNotificationSync);
        ASSERT_EQ (content.shown, doomed[(size_t) round % 4].get());

        // The shown instance's note ids, taken before it may go: the loop below must not ask it.
        std::vector<int64_t> ids;
        for (const auto& n : content.shown->noteMap().notes())
            ids.push_back (n.id);
        ASSERT_FALSE (ids.empty());

        std::atomic<int> left { (int) doomed.size() };
        std::vector<std::thread> hosts;
        for (auto& p : doomed)
            hosts.emplace_back ([&left, &p, round] {
                juce::Thread::sleep (1 + round % 3);
                p.reset();
                --left;
            });
        // The message thread goes on ticking, painting and working the view meanwhile.
        for (int i = 0; i < 400 && left.load() > 0; ++i)
        {
            if (content.display != nullptr)
            {
                content.display->timerCallback();
                content.display->viewState().selection().setPrimary (ids[(size_t) i % ids.size()]);
                content.display->controls().button (vnk::MapControls::Control::autoNotes).triggerClick();
            }
            {
                juce::Graphics g (image);
                content.paintEntireComponent (g, true);
            }
            pump (1);
        }
        for (auto& t : hosts)
            t.join();
        pump();
        content.timerCallback();
        EXPECT_EQ (content.shown, own.get());
        ASSERT_NE (content.display, nullptr);
        EXPECT_EQ (content.display->instance(), own->serial());
        EXPECT_EQ (content.trackBox.getNumItems(), 1);
    }
}

// The registry's mutex is what a host creating or destroying an instance waits for: a paint of the
// big view holds it only to copy the list, never while it reads and draws the instances. Here the
// paint is held up inside another instance's map (its lock held by the test) while the test takes the
// mutex.
TEST (BigContent, APaintLeavesTheRegistryFree)
{
    auto own = std::make_unique<TuneProcessor>();
    auto other = std::make_unique<TuneProcessor>();
    vnk::TuneNote n;
    n.start = 48000;
    n.end = 96000;
    n.sung = 6010.0f;
    n.autoTarget = 6000.0f;
    own->noteMap().replaceMap ({ n }, 48000.0);
    other->noteMap().replaceMap ({ n }, 48000.0);
    const std::vector<int16_t> curve (20000, 6100);
    other->noteMap().replaceCurves (curve, curve);

    BigContent content (*own);
    content.setSize (1200, 652);
    content.othersChosen (1, content.othersSnapshot()); // all drawn
    juce::Image image (juce::Image::ARGB, 1200, 652, true);

    auto& registry = TuneRegistry::get();
    std::atomic<bool> painted { false };
    std::thread painter;
    {
        const vnk::Tuner::MapReader held (other->engine()); // the engine's lock, as the audio thread holds it
        painter = std::thread ([&] {
            juce::Graphics g (image);
            content.paintEntireComponent (g, true);
            painted = true;
        });
        juce::Thread::sleep (200); // the paint is now waiting for the other instance's map
        EXPECT_FALSE (painted.load());
        const bool free = registry.mutex.tryEnter();
        if (free)
            registry.mutex.exit();
        EXPECT_TRUE (free);
    }
    painter.join();
    EXPECT_TRUE (painted.load());
    EXPECT_TRUE (registry.lease (other.get()));
}
