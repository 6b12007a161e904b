// The map view's lanes show where the notes may go: the reference pitch moves them, Key and Scale,
// the notes of Custom and scale files choose which are lit, and the tonic's lane is marked.
#include "MapViewFixture.h"

#include <gtest/gtest.h>

using namespace olvanto::test;

namespace
{
enum class Lane
{
    out,
    in,
    tonic
};

const char* text (Lane l)
{
    return l == Lane::tonic ? "tonic" : l == Lane::in ? "in scale" : "out of scale";
}

// The lane at a pitch, read from the picture by how much cyan the plot's background there carries:
// the tonic's lane most, a lane of the scale less, another lane next to none.
Lane laneAt (const TuneDisplay& view, const juce::Image& image, float cents)
{
    const auto plot = view.viewState().viewport().plot();
    const int x = juce::roundToInt (plot.getX() + plot.getWidth() / 12.0f); // clear of the dashed lines
    const int green = image.getPixelAt (x, juce::roundToInt (view.viewState().viewport().yOfPitch (cents))).getGreen();
    return green > 45 ? Lane::tonic : green > 20 ? Lane::in : Lane::out;
}

juce::String equalScale (int steps)
{
    juce::String s = "! " + juce::String (steps) + "-tone equal temperament\n" + juce::String (steps) + " equal steps\n"
                     + juce::String (steps) + "\n";
    for (int i = 1; i < steps; ++i)
        s << juce::String (1200.0 * i / steps, 5) << "\n";
    return s + "2/1\n";
}
} // namespace

TEST (MapViewLanes, FollowTheTargets)
{
    struct Probe
    {
        float cents;
        Lane lane;
    };
    struct Case
    {
        const char* what;
        float reference;
        int key, scale;
        std::vector<int> custom;
        int fileSteps; // 0: no scale file
        std::vector<Probe> probes;
    } cases[] = {
        { "C major at 440 Hz",
          440.0f,
          0,
          0,
          {},
          0,
          { { 6000, Lane::tonic },
            { 6100, Lane::out },
            { 6200, Lane::in },
            { 6400, Lane::in },
            { 6600, Lane::out },
            { 7200, Lane::tonic } } },
        { "C major at 466 Hz: every lane 99.4 ct up",
          466.0f,
          0,
          0,
          {},
          0,
          { { 6099.4f, Lane::tonic },
            { 6000, Lane::in },
            { 6199.4f, Lane::out },
            { 6299.4f, Lane::in },
            { 6699.4f, Lane::out } } },
        { "A minor at 415 Hz: every lane 101.2 ct down",
          415.0f,
          9,
          1,
          {},
          0,
          { { 6798.8f, Lane::tonic }, { 6900, Lane::out }, { 6598.8f, Lane::in }, { 6698.8f, Lane::out } } },
        { "Custom C E G: no tonic",
          440.0f,
          0,
          3,
          { 0, 4, 7 },
          0,
          { { 6000, Lane::in }, { 6200, Lane::out }, { 6400, Lane::in }, { 6500, Lane::out }, { 6700, Lane::in } } },
        { "Chromatic", 440.0f, 0, 2, {}, 0, { { 6000, Lane::in }, { 6100, Lane::in }, { 6600, Lane::in } } },
        { "a 19-tone scale file: lanes 63 ct apart",
          440.0f,
          0,
          0,
          {},
          19,
          { { 6000, Lane::in }, { 6063.2f, Lane::in }, { 6126.3f, Lane::in }, { 6694.7f, Lane::in } } },
    };

    TuneProcessor proc;
    TuneDisplay view (proc);
    view.setBounds (0, 0, 620, 250);
    for (const bool map : { false, true })
    {
        view.setMap (map);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (map ? " (map)" : " (live)"));
            setParameter (proc, vnk::params::reference.id, c.reference);
            setParameter (proc, vnk::params::key.id, (float) c.key);
            for (int i = 0; i < 12; ++i)
                setParameter (proc, vnk::params::notes[(size_t) i].id,
                              std::find (c.custom.begin(), c.custom.end(), i) != c.custom.end() ? 1.0f : 0.0f);
            setParameter (proc, vnk::params::scale.id, (float) c.scale);
            if (c.fileSteps > 0)
                ASSERT_EQ (proc.loadScaleFile (equalScale (c.fileSteps)), "");
            else
                proc.clearScaleFile();

            view.viewState().viewport().setPitchMid (6400.0f); // the lanes' centre holds still: nothing is sung
            const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
            for (const auto& p : c.probes)
                EXPECT_STREQ (text (laneAt (view, image, p.cents)), text (p.lane)) << p.cents << " ct";
        }
    }
}

// Over a backdrop image handed in, the plot's background is composed over its pixels and copied in:
// the picture is the one the translucent fill gives over the same pixels, also after the lanes move,
// the view is resized or the backdrop is replaced (a composed background kept too long shows there),
// and a backdrop that is not opaque everywhere is filled over as before.
TEST (MapViewLanes, ComposedOverABackdropImageAsFilledOverIt)
{
    TuneProcessor proc;
    TuneDisplay view (proc);
    view.setMap (true);
    const auto backdropOf = [] (int w, int h, juce::uint8 alpha) {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.setGradientFill ({ juce::Colour (0xff09111a).withAlpha (alpha), 0.0f, 0.0f, juce::Colour (0xff7a3cff),
                             (float) w, (float) h, false });
        g.fillAll();
        return image;
    };
    juce::Image backdrop;
    const auto paint = [&] (bool handed) {
        view.setBackdropPixels ([&backdrop, handed] {
            return std::pair { handed ? backdrop : juce::Image(), juce::Point<int> (3, 5) };
        });
        auto image = backdrop.getClippedImage (view.getBounds().translated (3, 5)).createCopy();
        juce::Graphics g (image);
        view.paintEntireComponent (g, true);
        return image;
    };
    const auto same = [&] (const char* what) {
        SCOPED_TRACE (what);
        const auto filled = paint (false), copied = paint (true);
        ASSERT_EQ (filled.getBounds(), copied.getBounds());
        int differing = 0;
        for (int y = 0; y < filled.getHeight(); ++y)
            for (int x = 0; x < filled.getWidth(); ++x)
                differing += filled.getPixelAt (x, y) != copied.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    };

    backdrop = backdropOf (700, 400, 0xff);
    view.setBounds (0, 0, 620, 250);
    view.viewState().viewport().setPitchMid (6400.0f);
    same ("first paint");
    same ("painted again");
    view.viewState().viewport().setPitchMid (6550.0f);
    same ("lanes moved");
    view.setBounds (0, 0, 600, 300);
    same ("resized");
    backdrop = backdropOf (700, 400, 0xff).rescaled (700, 400); // new pixels of the same size
    {
        juce::Graphics g (backdrop);
        g.fillAll (juce::Colour (0xff203040));
    }
    same ("backdrop replaced");
    backdrop = backdropOf (700, 400, 0x80);
    same ("translucent backdrop");
}
