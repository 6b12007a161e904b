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
