// What only the big view draws: other instances' maps behind this one's notes, the overview strip of
// every instance's whole performance, and the floating panel's background; and a picture of the big
// map window with three tracks, compared with its reference.
#include "MapViewFixture.h"
#include "shell/BigMapWindow.h"
#include "support/Pictures.h"
#include "support/ProcessorProbe.h"
#include "support/TunerProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace olvanto::test;

namespace
{
// Pixels of the view's colour families, told apart by hue: vivid enough to be a mark, not the lanes.
int countHue (const juce::Image& image, juce::Rectangle<int> area, float hue)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const float d = std::abs (c.getHue() - hue);
            if (c.getSaturation() > 0.35f && c.getBrightness() > 0.25f && std::min (d, 1.0f - d) < 0.04f)
                ++n;
        }
    return n;
}

const float orange = juce::Colour (0xffffa94d).getHue(); // the first other instance
const float green = juce::Colour (0xff69db7c).getHue();  // the second
const float violet = juce::Colour (0xffc77dff).getHue(); // this instance's tuned colour

// A processor whose map holds notes (start and end in seconds, pitch in cents) at 48 kHz; with
// `curve`, its tuned curve follows the notes and its sung curve is not empty.
std::unique_ptr<TuneProcessor> instanceWith (const std::vector<std::tuple<double, double, float>>& spans, bool curve)
{
    auto p = std::make_unique<TuneProcessor>();
    std::vector<vnk::TuneNote> notes;
    std::vector<int16_t> tuned (6000, 0);
    for (const auto& [from, to, cents] : spans)
    {
        notes.push_back (mapNote ((int64_t) (from * mapRate), (int64_t) (to * mapRate), cents));
        for (auto i = (size_t) (from * 100.0); i < (size_t) (to * 100.0) && i < tuned.size(); ++i)
            tuned[i] = (int16_t) cents;
    }
    p->noteMap().replaceMap (notes, mapRate);
    if (curve)
        p->noteMap().replaceCurves (tuned, tuned);
    return p;
}

struct BigView
{
    explicit BigView (TuneProcessor& p, int width = 1200, int height = 600) : view (p)
    {
        view.setBig (true);
        view.setMap (true);
        view.setBounds (0, 0, width, height);
    }

    juce::Image paint()
    {
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (image);
        view.paintEntireComponent (g, true);
        return image;
    }

    juce::Rectangle<int> plot() const { return view.viewState().viewport().plot().toNearestInt(); }
    juce::Rectangle<int> strip() const { return { 38, plot().getBottom() + 7, plot().getWidth(), 25 }; }

    TuneDisplay view;
};
} // namespace

TEST (BigView, OtherInstancesDrawnBehindTheMap)
{
    auto own = instanceWith ({ { 1.0, 2.0, 6000.0f } }, true);
    auto first = instanceWith ({ { 2.0, 3.0, 6200.0f } }, false); // nothing captured yet: no curves
    auto second = instanceWith ({ { 3.0, 4.0, 5900.0f } }, true);
    const uint64_t gone = 0; // what the big window passes for a chosen instance that went away

    struct Case
    {
        const char* name;
        bool showOthers;
        std::vector<uint64_t> others;
        bool secondDrawn;
    };
    const Case cases[] = {
        { "not shown", false, {}, false },
        { "all others", true, {}, true },
        { "the second chosen", true, { second->serial() }, true },
        { "only the first, which has no curves yet", true, { first->serial() }, false },
        { "only an instance that is gone", true, { gone }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BigView big (*own);
        big.view.showOthers (c.showOthers, c.others);
        const auto image = big.paint();
        // The second other instance keeps the second colour though the first is skipped.
        EXPECT_EQ (countHue (image, big.plot(), green) > 100, c.secondDrawn);
        EXPECT_EQ (countHue (image, big.plot(), orange), 0);
        // The overview shows every instance's notes whatever is drawn behind the map.
        EXPECT_GT (countHue (image, big.strip(), orange), 5);
        EXPECT_GT (countHue (image, big.strip(), green), 5);
        EXPECT_GT (countHue (image, big.strip(), violet), 5);
    }
}

TEST (BigView, OverviewLengthAndPitchRange)
{
    struct Case
    {
        const char* name;
        std::vector<std::tuple<double, double, float>> notes;
        int64_t position; // -1: none
        double length;
    };
    const Case cases[] = {
        { "short performance", { { 1.0, 2.0, 6000.0f }, { 5.0, 6.0, 6200.0f } }, -1, 10.3 },
        { "short, played to 4 s", { { 1.0, 2.0, 6000.0f }, { 5.0, 6.0, 6200.0f } }, 4 * 48000, 10.3 },
        { "played past the notes", { { 1.0, 2.0, 6000.0f }, { 5.0, 6.0, 6200.0f } }, 20 * 48000, 20.6 },
        { "notes to 30 s", { { 1.0, 2.0, 6000.0f }, { 28.0, 30.0, 6200.0f } }, 4 * 48000, 30.9 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Host host (mapRate, 512);
        auto& proc = host.processor();
        playAt (host, c.position);
        auto source = instanceWith (c.notes, true);
        proc.noteMap().replaceMap (source->noteMap().notes(), mapRate);
        source.reset();

        BigView big (proc);
        const auto image = big.paint();
        EXPECT_NEAR (big.view.viewState().overviewLength(), c.length, 1e-9);

        // 200 cents apart, spread over 600 around their middle: 1/3 and 2/3 of the 17 px rise.
        const auto strip = big.strip();
        for (const auto& [from, to, cents] : c.notes)
        {
            const int x0 = 38 + (int) std::ceil (strip.getWidth() * from / c.length) + 1;
            const int x1 = 38 + (int) (strip.getWidth() * to / c.length) - 1;
            double rows = 0.0, weight = 0.0;
            for (int y = strip.getY(); y < strip.getBottom(); ++y)
                for (int x = x0; x < x1; ++x)
                    if (countHue (image, { x, y, 1, 1 }, violet) > 0)
                    {
                        rows += y + 0.5;
                        weight += 1.0;
                    }
            ASSERT_GT (weight, 0.0);
            const double expected = strip.getY() + 20.0 - 17.0 * (cents - 5800.0) / 600.0 + 1.0;
            EXPECT_NEAR (rows / weight, expected, 0.6) << cents;
        }
    }
}

TEST (BigView, PanelBackgroundAndGroupCount)
{
    auto own = instanceWith ({ { 1.0, 2.0, 6000.0f }, { 3.0, 4.0, 6100.0f } }, true);
    BigView big (*own);
    big.paint(); // centres the pitch the panel is placed by
    const auto notes = own->noteMap().notes();
    big.view.viewState().selection().setPrimary (notes[0].id);
    big.view.syncSel();
    const auto panel = big.view.viewState().panel();
    ASSERT_FALSE (panel.isEmpty());

    // Between the panel's controls its fill shows, 0xF0141A26 over the plot.
    auto image = big.paint();
    const auto inside = image.getPixelAt (panel.getX() + 3, panel.getCentreY());
    EXPECT_NEAR (inside.getRed(), 0x14, 3);
    EXPECT_NEAR (inside.getBlue(), 0x26, 3);

    // Two selected notes: their count above the panel, in cream.
    const juce::Rectangle<int> label (panel.getX(), panel.getY() - 14, 60, 12);
    const auto cream = [&] (const juce::Image& im) {
        int n = 0;
        for (int y = label.getY(); y < label.getBottom(); ++y)
            for (int x = label.getX(); x < label.getRight(); ++x)
                n += im.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;
        return n;
    };
    EXPECT_EQ (cream (image), 0);
    big.view.viewState().selection().set (notes[0].id, { notes[0].id, notes[1].id });
    big.view.syncSel();
    ASSERT_EQ (big.view.viewState().panel(), panel);
    image = big.paint();
    EXPECT_GT (cream (image), 10);
}

// The big map window at 1600 x 900 (its view) with the demo singer's phrase on its own track and two
// harmony tracks drawn behind it, a note selected with the floating panel beside it, the cursor in it
// and the play position, and the overview strip of all three with the span the view shows.
TEST (BigView, PictureWithTwoOtherTracks)
{
    Host host (mapRate, 512);
    auto& proc = host.processor();
    const auto phrase = playPhrase (host);
    const auto notes = proc.noteMap().notes();
    ASSERT_GE (notes.size(), 12u);
    const auto sung = proc.noteMap().curves (0, 100000);

    const auto harmony = [&] (float cents, double delay, const char* name) {
        auto p = std::make_unique<TuneProcessor>();
        auto moved = notes;
        for (auto& n : moved)
        {
            n.start += (int64_t) (delay * mapRate);
            n.end += (int64_t) (delay * mapRate);
            n.sung += cents;
            n.autoTarget = n.autoTarget > 0.0f ? n.autoTarget + cents : 0.0f;
        }
        p->noteMap().replaceMap (moved, mapRate);
        std::vector<int16_t> s (sung.sung.size() + 100, 0), t (s.size(), 0);
        const auto shift = (size_t) (delay * mapRate / sung.step);
        for (size_t i = 0; i < sung.sung.size(); ++i)
        {
            s[i + shift] = sung.sung[i] > 0 ? (int16_t) (sung.sung[i] + cents) : (int16_t) 0;
            t[i + shift] = sung.tuned[i] > 0 ? (int16_t) (sung.tuned[i] + cents) : (int16_t) 0;
        }
        p->noteMap().replaceCurves (s, t);
        juce::AudioProcessor::TrackProperties props;
        props.name = name;
        p->updateTrackProperties (props);
        return p;
    };
    juce::AudioProcessor::TrackProperties props;
    props.name = "Lead Vocal";
    proc.updateTrackProperties (props);
    auto high = harmony (400.0f, 0.05, "Harmony High");
    auto low = harmony (-500.0f, 0.1, "Harmony Low");

    BigContent content (proc);
    content.setSize (1600, 932);
    content.othersChosen (1, content.othersSnapshot()); // all drawn
    auto& view = *content.display;
    ASSERT_EQ (view.getHeight(), 900);

    const auto& chosen = notes[6];
    view.viewState().viewport().setStart ((double) notes[3].start / mapRate - 0.3);
    view.viewState().selection().setPrimary (chosen.id);
    view.viewState().setCursor (((double) chosen.start + 0.4 * (double) (chosen.end - chosen.start)) / mapRate);
    view.syncSel();
    playAt (host, notes[9].start);

    // The first paint centres the pitch; the tick after it places the panel by the note.
    juce::Image image (juce::Image::ARGB, 1600, 932, true);
    const auto paint = [&] {
        juce::Graphics g (image);
        content.paintEntireComponent (g, true);
    };
    paint();
    view.timerCallback();
    ASSERT_FALSE (view.viewState().panel().isEmpty());
    paint();
    expectPicture (image, "mapview", "big-map.png");

    const auto plot = view.viewState().viewport().plot().toNearestInt() + view.getPosition();
    EXPECT_GT (countHue (image, plot, orange), 500);
    EXPECT_GT (countHue (image, plot, green), 500);
    EXPECT_GT (countHue (image, plot, violet), 500);
    EXPECT_GT (view.viewState().overviewLength(), (double) notes.back().end / mapRate);
}

namespace
{
// The first minute with every other instance behind it: 6000 curve points over ~1160 pixels, drawn
// as pixel columns.
juce::Image paintMinute (BigView& big)
{
    big.view.viewState().viewport().setStart (0.0);
    big.view.viewState().viewport().setSpan (60.0);
    big.view.showOthers (true, {});
    return big.paint();
}

// A view's paint after a change (`after`) shows the plot as a fresh view's first paint does, and its
// paint before the change differed from that in more than `changed` pixels. The plot only: the
// buttons follow an edit on the next tick.
void expectAsFresh (TuneProcessor& own, const juce::Image& before, const juce::Image& after, int changed)
{
    BigView fresh (own);
    const auto expected = paintMinute (fresh);
    const auto plot = [&fresh] (const juce::Image& image) { return image.getClippedImage (fresh.plot()); };
    EXPECT_GT (differingPixels (plot (before), plot (expected), 0), changed);
    EXPECT_EQ (differingPixels (plot (after), plot (expected), 0), 0);
}
} // namespace

// At a span where the curves are drawn as pixel columns, the columns and previews kept from the last
// paint are not shown once what they were found from has changed: another instance's curve or this
// one's, replaced with the map and the position unchanged, or a note of this one edited, which hides
// its tuned curve.
TEST (BigView, CurvesRedrawnAfterTheyChange)
{
    struct Case
    {
        const char* what;
        std::function<void (TuneProcessor& own, TuneProcessor& other)> change;
    };
    std::vector<int16_t> moved (6000);
    for (size_t i = 0; i < moved.size(); ++i)
        moved[i] = (int16_t) (6300.0 + 80.0 * std::sin (0.3 * (double) i));
    const Case cases[] = {
        { "another instance's curve replaced",
          [&] (TuneProcessor&, TuneProcessor& other) { other.noteMap().replaceCurves (moved, moved); } },
        { "this instance's curve replaced",
          [&] (TuneProcessor& own, TuneProcessor&) { own.noteMap().replaceCurves (moved, moved); } },
        { "this instance's note edited",
          [] (TuneProcessor& own, TuneProcessor&) {
              own.noteMap().editNote (own.noteMap().notes()[0].id, [] (vnk::TuneNote& n) { n.fine = 40.0f; });
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The second note is edited and too short for its preview's shape: the preview is the span of
        // the pitches sung under it.
        auto own = instanceWith ({ { 1.0, 30.0, 6000.0f }, { 40.0, 40.3, 6100.0f } }, true);
        own->noteMap().editNote (own->noteMap().notes()[1].id, [] (vnk::TuneNote& n) { n.fine = 30.0f; });
        auto other = instanceWith ({ { 0.0, 60.0, 5800.0f } }, true);
        BigView big (*own);
        const auto before = paintMinute (big);
        c.change (*own, *other);
        const auto after = big.paint();
        expectAsFresh (*own, before, after, 1000);
    }
}

// While the instances play, their engines write curve points where they play, telling of it only by
// their positions: the next paint shows those points as a fresh view's does, whether the
// instances played on or jumped back and played over points they had passed.
TEST (BigView, CurvesRedrawnWhereTheyPlay)
{
    struct Case
    {
        const char* what;
        double was, now;               // the positions at the two paints, seconds
        double writtenFrom, writtenTo; // the points written in between
    } cases[] = {
        { "played on", 10.0, 12.0, 9.9, 12.4 },
        { "played on from within a pixel column", 10.03, 12.0, 9.9, 12.4 },
        { "jumped back", 30.0, 12.0, 9.5, 12.4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The middle note is edited and short: its preview spans the pitches sung under it.
        auto own = instanceWith ({ { 1.0, 10.4, 6000.0f }, { 10.5, 10.8, 6000.0f }, { 10.9, 50.0, 6000.0f } }, true);
        own->noteMap().editNote (own->noteMap().notes()[1].id, [] (vnk::TuneNote& n) { n.fine = 30.0f; });
        auto other = instanceWith ({ { 0.0, 60.0, 5800.0f } }, true);
        const auto playAt = [&] (double seconds) {
            for (auto* p : { own.get(), other.get() })
                vnk::ProcessorProbe::tuner (*p).setTimeline ((int64_t) (seconds * mapRate));
        };
        // A vibrato over the plain pitch, 100 points a second, with a jitter that gives every point a
        // say in its column's span; what is written while they play is out of phase with what was there.
        const auto write = [&] (double from, double to, double phase) {
            for (auto i = (size_t) (from * 100.0); i < (size_t) (to * 100.0); ++i)
                for (auto* p : { own.get(), other.get() })
                {
                    const auto cents = (p == own.get() ? 6000.0 : 5800.0) + 120.0 * std::sin (0.05 * (double) i + phase)
                                       + (double) (i * 37 % 11) * 15.0;
                    vnk::TunerProbe::writePoint (vnk::ProcessorProbe::tuner (*p), i, (int16_t) cents, (int16_t) cents);
                }
        };
        write (0.0, 50.0, 0.0);
        BigView big (*own);
        playAt (c.was);
        const auto before = paintMinute (big);
        write (c.writtenFrom, c.writtenTo, 2.0);
        playAt (c.now);
        const auto after = big.paint();
        expectAsFresh (*own, before, after, 500);
    }
}
