// The view reads the map, the curves and the live history while the audio thread writes them: here
// the view ticks, paints, edits and asks for previews on this thread while another thread plays the
// demo singer's phrase through the processor as a host does. Run under ThreadSanitizer by `make tsan`.
#include "MapViewFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace olvanto::test;

namespace
{
// The demo singer's phrase and a second of silence, played through `host` on a thread of its own as a
// host plays it, in blocks of varying size; `done` is set once it has all been played.
std::thread playOnAudioThread (Host& host, std::atomic<bool>& done)
{
    host.processor().timerCallback(); // capture memory for the first 30 s, as the processor's own timer makes it
    auto phrase = olvanto::phrase::synthesise (mapRate);
    phrase.samples.resize (phrase.samples.size() + (size_t) mapRate, 0.0f);
    return std::thread ([&host, &done, samples = std::move (phrase.samples)] {
        host.run ({ samples }, { 512, 256, 1024 }, true, false);
        done = true;
    });
}
} // namespace

TEST (MapViewThreads, TicksAndPaintsWhileTheAudioThreadPlaysAPhrase)
{
    Host host (mapRate, 512);
    auto& proc = host.processor();
    setParameter (proc, vnk::params::key.id, 9.0f);
    setParameter (proc, vnk::params::scale.id, 1.0f);
    TuneDisplay view (proc);
    view.setBounds (0, 0, 620, 250);
    auto& fine = view.controls().slider (Control::fine);
    juce::Image image (juce::Image::ARGB, 620, 250, true);

    std::atomic<bool> done { false };
    auto audio = playOnAudioThread (host, done);

    int ticks = 0;
    while (! done)
    {
        view.timerCallback();
        {
            juce::Graphics g (image);
            view.paintEntireComponent (g, true);
        }
        if (++ticks % 25 == 0)
            view.setMap (! view.viewState().mapMode());

        // Work on whatever note has been captured so far, as a user would while the song plays.
        const auto notes = proc.noteMap().notes();
        if (! notes.empty() && view.viewState().mapMode())
        {
            view.viewState().selection().setPrimary (notes[(size_t) ticks % notes.size()].id);
            view.syncSel();
            if (ticks % 3 == 0)
                view.controls().button (Control::ignoreNotes).onClick();
            if (ticks % 7 == 0)
                fine.setValue ((double) (ticks % 40) - 20.0, juce::sendNotificationSync);
            if (ticks % 11 == 0)
                view.commands().undo();
            proc.preview().request (6000.0f);
        }
    }
    audio.join();

    EXPECT_GT (ticks, 10);
    EXPECT_GE (proc.noteMap().notes().size(), 10u); // the phrase was captured meanwhile
}

// The big view draws another instance's notes and curves behind its own, read straight from that
// instance while its audio thread captures the phrase: at a short span (the curve stroked) and at a
// long one (a column per pixel).
TEST (MapViewThreads, BigViewPaintsAnotherInstanceWhileItsAudioThreadCaptures)
{
    Host own (mapRate, 512), other (mapRate, 512);
    playPhrase (own);

    TuneDisplay view (own.processor());
    view.setBig (true);
    view.setMap (true);
    view.showOthers (true);
    view.setBounds (0, 0, 900, 500);
    view.viewState().viewport().setStart (0.0);
    juce::Image image (juce::Image::ARGB, 900, 500, true);

    std::atomic<bool> done { false };
    auto audio = playOnAudioThread (other, done);
    int ticks = 0;
    while (! done)
    {
        view.viewState().viewport().setSpan (++ticks % 2 == 0 ? 4.0 : 60.0);
        view.timerCallback();
        juce::Graphics g (image);
        view.paintEntireComponent (g, true);
    }
    audio.join();

    EXPECT_GT (ticks, 10);
    EXPECT_GE (other.processor().noteMap().notes().size(), 10u);
}
