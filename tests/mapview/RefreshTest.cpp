// What the view's 33 ms tick repaints. Whatever changes, the view on screen after the tick's repaint
// must look exactly as if it had been painted whole: each row changes one thing, lets the tick
// choose what to repaint, paints only that over the old picture and compares it with a whole paint.
#include "MapViewFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace olvanto::test;
using vnk::TuneNote;

namespace
{
constexpr int noteCount = 20;

struct RefreshTest : ::testing::Test
{
    RefreshTest()
    {
        // Twenty notes sung near 6000 cents from 0.5 s on, with voiced curves under them.
        const int step = proc.noteMap().curveStep();
        sung.assign ((size_t) vnk::Tuner::curvePoints, 0);
        tuned.assign (sung.size(), 0);
        for (int i = 0; i < noteCount; ++i)
        {
            auto n = mapNote ((int64_t) ((0.5 + 0.35 * i) * mapRate), (int64_t) ((0.8 + 0.35 * i) * mapRate),
                              5980.0f + (float) (i % 3) * 100.0f);
            notes.push_back (n);
            for (int64_t p = n.start / step; p < n.end / step; ++p)
            {
                sung[(size_t) p] = (int16_t) (n.sung + 20.0f * std::sin ((float) p * 0.4f));
                tuned[(size_t) p] = (int16_t) (n.autoTarget + 5.0f * std::sin ((float) p * 0.4f));
            }
        }
        proc.noteMap().replaceMap (notes);
        notes = proc.noteMap().notes(); // with their ids
        proc.noteMap().replaceCurves (sung, tuned);
        playAt (host, (int64_t) (1.0 * mapRate));
    }

    enum class Repaint
    {
        nothing,
        strips,
        whole
    };

    void click (const TuneNote& n)
    {
        const float pitch = vnk::shownPitch (n);
        Pointer { *view }.click ({ view->viewState().viewport().xOfTime ((double) (n.start + n.end) * 0.5 / mapRate),
                                   view->viewState().viewport().yOfPitch (pitch > 0.0f ? pitch : n.sung) });
    }

    Repaint kind() const
    {
        const auto& r = view->lastRepaint();
        if (r.isEmpty())
            return Repaint::nothing;
        return r.containsRectangle (view->getLocalBounds()) ? Repaint::whole : Repaint::strips;
    }

    juce::Image paint (juce::Image image = {}, const juce::RectangleList<int>* only = nullptr)
    {
        if (! image.isValid())
            image = juce::Image (juce::Image::ARGB, view->getWidth(), view->getHeight(), true);
        juce::Graphics g (image);
        if (only != nullptr)
        {
            for (const auto& r : *only)
                image.clear (r);
            g.reduceClipRegion (*only);
        }
        view->paintEntireComponent (g, true);
        return image;
    }

    Host host { mapRate, 512 };
    TuneProcessor& proc = host.processor();
    std::unique_ptr<TuneDisplay> view;
    std::unique_ptr<TuneProcessor> other; // another instance, for the big view
    std::vector<TuneNote> notes;
    std::vector<int16_t> sung, tuned;
};

// Pixels that differ. Anti-aliased paths clipped at the edge of a repainted strip come out a few
// steps lighter or darker in that edge column, as whenever the window system repaints a part; every
// other pixel, repainted or not, must be exactly what a whole paint gives.
int differingPixels (const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& strips)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            int tolerance = 0;
            for (const auto& r : strips)
                if (r.contains (x, y) && (x == r.getX() || x == r.getRight() - 1))
                    tolerance = 4;
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const auto apart = [tolerance] (juce::uint8 u, juce::uint8 v) {
                return std::abs ((int) u - (int) v) > tolerance;
            };
            if (apart (p.getRed(), q.getRed()) || apart (p.getGreen(), q.getGreen()) || apart (p.getBlue(), q.getBlue())
                || apart (p.getAlpha(), q.getAlpha()))
                ++n;
        }
    return n;
}
} // namespace

TEST_F (RefreshTest, ATickShowsWhatAWholePaintShows)
{
    using Change = std::function<void (RefreshTest&)>;
    // A note is edited and shown, then a parameter its preview follows changes.
    const auto underAnEditedNote = [] (const vnk::params::Number& param, float value) -> Change {
        return [&param, value] (RefreshTest& t) {
            t.proc.noteMap().editNote (t.notes[6].id, [] (TuneNote& n) { n.vibrato = 0.5f; });
            t.view->timerCallback();
            setParameter (t.proc, param.id, value);
        };
    };
    struct Case
    {
        const char* name;
        Change change;
        Repaint repaint;
    } cases[] = {
        { "nothing changes", [] (RefreshTest&) {}, Repaint::nothing },
        { "the play position moves", [] (RefreshTest& t) { playAt (t.host, (int64_t) (2.0 * mapRate)); },
          Repaint::strips },
        { "the host stops", [] (RefreshTest& t) { playAt (t.host, -1); }, Repaint::strips },
        { "a curve point changes",
          [] (RefreshTest& t) {
              auto s = t.sung;
              s[250] = (int16_t) (s[250] + 300);
              t.proc.noteMap().replaceCurves (s, t.tuned);
          },
          Repaint::strips },
        { "a note grows",
          [] (RefreshTest& t) {
              auto n = t.notes;
              n[5].end += 4800;
              t.proc.noteMap().replaceMap (n);
          },
          Repaint::strips },
        { "a note is edited",
          [] (RefreshTest& t) {
              t.proc.noteMap().editNote (t.notes[6].id, [] (TuneNote& n) {
                  n.fine = 30.0f;
                  n.vibrato = 0.2f;
              });
          },
          Repaint::strips },
        { "a note comes",
          [] (RefreshTest& t) {
              auto n = t.notes;
              n.insert (n.begin() + 3, mapNote (n[2].end + 2000, n[3].start - 2000, 6080.0f));
              t.proc.noteMap().replaceMap (n);
          },
          Repaint::strips },
        { "a note goes",
          [] (RefreshTest& t) {
              auto n = t.notes;
              n.erase (n.begin() + 8);
              t.proc.noteMap().replaceMap (n);
          },
          Repaint::strips },
        { "the selection changes", [] (RefreshTest& t) { t.view->viewState().selection().setPrimary (t.notes[4].id); },
          Repaint::whole },
        // What the mouse and the wheel change is seen on the next tick, also where their own repaint
        // has not been painted yet.
        { "a click picks a note", [] (RefreshTest& t) { t.click (t.notes[4]); }, Repaint::whole },
        { "a click beside the notes places the cursor",
          [] (RefreshTest& t) {
              Pointer { *t.view }.click ({ t.view->viewState().viewport().xOfTime (0.3), 40.0f });
          },
          Repaint::whole },
        { "a rubber band is dragged",
          [] (RefreshTest& t) {
              Pointer mouse { *t.view };
              mouse.press ({ t.view->viewState().viewport().xOfTime (0.3), 40.0f });
              mouse.drag ({ t.view->viewState().viewport().xOfTime (2.0), 120.0f });
          },
          Repaint::whole },
        { "the wheel zooms",
          [] (RefreshTest& t) {
              Pointer { *t.view }.wheel ({ 200.0f, 100.0f }, juce::ModifierKeys::commandModifier, 0.0f, 0.2f);
          },
          Repaint::whole },
        { "the view scrolls",
          [] (RefreshTest& t) {
              t.view->viewState().viewport().setStart (t.view->viewState().viewport().start() + 0.5);
          },
          Repaint::whole },
        { vnk::params::bypass.id, [] (RefreshTest& t) { setParameter (t.proc, vnk::params::bypass.id, 1.0f); },
          Repaint::whole },
        { "the key", [] (RefreshTest& t) { setParameter (t.proc, vnk::params::key.id, 4.0f); }, Repaint::whole },
        { "the reference pitch", [] (RefreshTest& t) { setParameter (t.proc, vnk::params::reference.id, 452.5f); },
          Repaint::whole },
        { "a note of Custom",
          [] (RefreshTest& t) {
              setParameter (t.proc, vnk::params::scale.id, 3.0f);
              t.view->timerCallback();
              setParameter (t.proc, vnk::params::notes[1].id, 1.0f);
          },
          Repaint::whole },
        // An edited note's preview follows Transpose and Speed.
        { "Transpose under an edited note", underAnEditedNote (vnk::params::transpose, 7.0f), Repaint::whole },
        { "Speed 0 under an edited note", underAnEditedNote (vnk::params::speed, 0.0f), Repaint::whole },
        { "a scale file",
          [] (RefreshTest& t) {
              juce::String quarterTones = "! quarter tones\n24 equal\n24\n";
              for (int i = 1; i < 24; ++i)
                  quarterTones << juce::String (50.0 * i, 1) << "\n";
              EXPECT_EQ (t.proc.loadScaleFile (quarterTones + "2/1\n"), "");
          },
          Repaint::whole },
        { "the singing moves up: the lanes re-centre",
          [] (RefreshTest& t) {
              auto n = t.notes;
              for (auto& note : n)
                  note.sung += 700.0f;
              t.proc.noteMap().replaceMap (n);
          },
          Repaint::whole },
        { "the map empties", [] (RefreshTest& t) { t.proc.noteMap().replaceMap ({}); }, Repaint::whole },
        // In the big view, another instance changes (elsewhere, nothing does).
        { "another instance's map changes",
          [] (RefreshTest& t) {
              if (t.other != nullptr)
                  t.other->noteMap().editNote (t.notes[2].id, [] (TuneNote& n) { n.fine = 40.0f; });
          },
          Repaint::whole },
        { "another instance is renamed",
          [] (RefreshTest& t) {
              juce::AudioProcessor::TrackProperties props;
              props.name = "Harmony";
              if (t.other != nullptr)
                  t.other->updateTrackProperties (props);
          },
          Repaint::whole },
        { "another instance goes", [] (RefreshTest& t) { t.other.reset(); }, Repaint::whole },
    };

    // The small view, the wide view (which also shows the map's counts) and the big view, which also
    // shows another instance's map behind this one and every instance's notes in its overview strip.
    struct Size
    {
        int width, height;
        bool big;
    };
    for (const auto size : { Size { 620, 250, false }, Size { 1000, 250, false }, Size { 1000, 400, true } })
    {
        const int width = size.width;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (width) + (size.big ? " big" : ""));
            proc.noteMap().replaceMap (notes);
            proc.noteMap().replaceCurves (sung, tuned);
            setParameter (proc, vnk::params::bypass.id, 0.0f);
            setParameter (proc, vnk::params::key.id, 0.0f);
            setParameter (proc, vnk::params::scale.id, 0.0f);
            setParameter (proc, vnk::params::notes[1].id, 0.0f);
            setParameter (proc, vnk::params::reference.id, 440.0f);
            setParameter (proc, vnk::params::transpose.id, 0.0f);
            setParameter (proc, vnk::params::speed.id, vnk::params::speed.def);
            proc.clearScaleFile();
            playAt (host, (int64_t) (1.0 * mapRate));
            // UNDO is lit from the start, and stays lit whatever a case installs.
            proc.noteMap().editNote (notes.back().id, [] (TuneNote& n) { n.centering = 0.99f; });
            notes.back().centering = 0.99f;
            view = std::make_unique<TuneDisplay> (proc);
            if (size.big)
            {
                other = std::make_unique<TuneProcessor>();
                auto shifted = notes;
                for (auto& n : shifted)
                    n.sung += 400.0f;
                other->noteMap().replaceMap (shifted, mapRate);
                other->noteMap().replaceCurves (tuned, sung);
                view->setBig (true);
                view->setMap (true);
                view->showOthers (true);
            }
            view->setBounds (0, 0, width, size.height);

            auto onScreen = paint();
            view->timerCallback();
            if (size.big && kind() == Repaint::whole) // its first tick takes in the other instances
            {
                onScreen = paint();
                view->timerCallback();
            }
            ASSERT_EQ (kind(), Repaint::nothing); // settled

            c.change (*this);
            view->timerCallback();
            const bool applies = size.big || ! juce::String (c.name).startsWith ("another"); // no other is shown
            EXPECT_EQ (kind(), applies ? c.repaint : Repaint::nothing);
            if (c.repaint == Repaint::whole && applies)
                continue; // painted whole anyway (and the lanes may still be easing to their new centre)
            onScreen = paint (onScreen, &view->lastRepaint());
            EXPECT_EQ (differingPixels (onScreen, paint(), view->lastRepaint()), 0);

            view->timerCallback();
            EXPECT_EQ (kind(), Repaint::nothing);
            view.reset();
            other.reset();
        }
    }
}

TEST_F (RefreshTest, TheLiveViewRepaintsOnlyWhenItsHistoryChanges)
{
    setParameter (proc, vnk::params::key.id, 9.0f); // the key and scale of the phrase to come
    setParameter (proc, vnk::params::scale.id, 1.0f);
    view = std::make_unique<TuneDisplay> (proc);
    view->setMap (false);
    view->setBounds (0, 0, 620, 250);
    paint();
    view->timerCallback();
    EXPECT_EQ (kind(), Repaint::nothing);

    host.idle (4800, 512); // silence goes through: the history moves on, but shows nothing new
    view->timerCallback();
    EXPECT_EQ (kind(), Repaint::nothing);

    playPhrase (host, 2.0);
    view->timerCallback();
    EXPECT_EQ (kind(), Repaint::whole);
}

// Once the host has played past the end of the capture store, the next tick repaints the view, which
// says the timeline is full.
TEST_F (RefreshTest, PlayingPastTheStoreIsShown)
{
    view = std::make_unique<TuneDisplay> (proc);
    view->setBounds (0, 0, 1000, 400);
    const auto before = paint();
    view->timerCallback();
    EXPECT_EQ (kind(), Repaint::nothing);

    host.playHead().timeInSamples = vnk::Capture::limit - 10;
    host.runMono (std::vector<float> (64), 64, true);
    ASSERT_TRUE (proc.capture().timelineFull());
    view->timerCallback();
    EXPECT_EQ (kind(), Repaint::whole);
    const auto after = paint();
    // the notice sits at the top of the plot
    const auto plot = view->viewState().viewport().plot().toNearestInt();
    EXPECT_GT (differingPixels (before, after, juce::RectangleList<int> (plot.withHeight (60))), 50);
}

// Each whole paint moves the pitch centre 6 % of the way to the median of the notes shown, also to
// the notes of a map that changed since the last paint while the view stayed where it was.
TEST_F (RefreshTest, ThePitchCentreFollowsAChangedMap)
{
    view = std::make_unique<TuneDisplay> (proc);
    view->setBounds (0, 0, 1000, 400);
    paint(); // the first paint centres at once
    const float before = view->viewState().viewport().pitchMid();
    EXPECT_EQ (before, 6080.0f); // the upper median of 5980, 6080 and 6180, sung in turn

    auto higher = notes;
    for (auto& n : higher)
        n.sung += 1200.0f;
    proc.noteMap().replaceMap (higher);
    paint();
    EXPECT_FLOAT_EQ (view->viewState().viewport().pitchMid(), before + 0.06f * 1200.0f);
}
