// The editor the host opens: the panel configured for pitch correction, inside the sized outer
// editor. Also paints it whole at each size and compares the pictures with those in shell/reference.
#include "shell/CreateEditor.h"
#include "shell/ScaledEditor.h"
#include "shell/TuneWindow.h"
#include "support/Pictures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
struct CompositionTest : ::testing::Test
{
    CompositionTest() { vnk::installEditor(); }

    olvanto::test::TempHome home;
    TuneProcessor proc;
};

} // namespace

TEST_F (CompositionTest, PanelIsConfiguredForTheTuner)
{
    auto window = TuneWindow::create (proc);
    auto& panel = window->panel();
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (0, 0, 884, 434));
    EXPECT_EQ (panel.getBounds(), window->getLocalBounds());
    EXPECT_EQ (panel.getParentComponent(), window.get());
    EXPECT_EQ (panel.getPowerButton()->getToggleState(), false);
    EXPECT_TRUE (panel.getBackdropCache().isNull()); // installed, rendered on first paint
    ASSERT_TRUE (panel.meterRangeSource);
    EXPECT_FLOAT_EQ (panel.meterRangeSource(), 100.0f);

    // Only Amount is violet; the other knobs keep the panel's colours.
    for (auto* c : panel.controls)
    {
        SCOPED_TRACE (c->paramId);
        const bool violet = c->paramId == "amount";
        if (c->slider != nullptr)
        {
            EXPECT_EQ (c->slider->isColourSpecified (juce::Slider::rotarySliderFillColourId), violet);
        }
        EXPECT_EQ (c->label.findColour (juce::Label::textColourId), violet ? juce::Colour (0xffc77dff) : vnk::kCream);
    }

    // The note map view sits in the panel's empty rows; no other control reaches into them.
    const juce::Rectangle<int> mapArea (192, 50, 620, 250);
    auto& map = window->mapView();
    EXPECT_EQ (map.getParentComponent(), &panel);
    EXPECT_EQ (map.getBounds(), mapArea);
    EXPECT_TRUE (map.isVisible());
    EXPECT_TRUE (map.onBig); // BIG opens and closes the big map window
    for (auto* child : panel.getChildren())
    {
        if (child == &map)
            continue;
        EXPECT_FALSE (child->getBounds().intersects (mapArea)) << child->getName();
    }
}

// OLVANTO_BIGSHOT shows the map as the big view does, the last manual note selected with the cursor
// in its middle; OLVANTO_OTHERS adds the other instances' maps, and only with it.
TEST_F (CompositionTest, BigShotSwitches)
{
    std::vector<vnk::TuneNote> notes (3);
    for (int i = 0; i < 3; ++i)
    {
        notes[(size_t) i].start = 48000 * (i + 1);
        notes[(size_t) i].end = 48000 * (i + 1) + 24000;
        notes[(size_t) i].sung = 6000.0f;
        notes[(size_t) i].state = i < 2 ? vnk::TuneNote::manual : vnk::TuneNote::automatic;
    }
    proc.replaceMap (notes);
    proc.apvts.state.setProperty ("mapView", false, nullptr); // LIVE was the last mode

    struct Case
    {
        bool bigshot, others;
    } cases[] = { { false, false }, { false, true }, { true, false }, { true, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("bigshot ") + (c.bigshot ? "on" : "off") + ", others " + (c.others ? "on" : "off"));
        c.bigshot ? setenv ("OLVANTO_BIGSHOT", "", 1) : unsetenv ("OLVANTO_BIGSHOT");
        c.others ? setenv ("OLVANTO_OTHERS", "1", 1) : unsetenv ("OLVANTO_OTHERS");
        auto window = TuneWindow::create (proc);
        auto& map = window->mapView();
        EXPECT_EQ (map.big, c.bigshot);
        EXPECT_EQ (map.mapMode, c.bigshot);
        EXPECT_EQ (map.showOthers, c.bigshot && c.others);
        EXPECT_EQ (map.selKey, c.bigshot ? 96000 : -1);
        EXPECT_DOUBLE_EQ (map.cursor, c.bigshot ? 2.25 : -1.0);
        EXPECT_EQ (map.autoButton.isVisible(), c.bigshot); // the floating panel is up, by its note
        EXPECT_EQ (map.panel.isEmpty(), ! c.bigshot);
        proc.apvts.state.setProperty ("mapView", false, nullptr);
    }
    unsetenv ("OLVANTO_BIGSHOT");
    unsetenv ("OLVANTO_OTHERS");
}

TEST_F (CompositionTest, MeterShowsTheEnginesCorrection)
{
    struct Case
    {
        float cents;
        const char* text;
    } cases[] = { { -23.4f, "-23 ct" }, { 0.5f, "0 ct" },     { 1.5f, "2 ct" },          { 2.5f, "2 ct" },
                  { -0.5f, "0 ct" },    { 150.0f, "150 ct" }, { std::nanf (""), "0 ct" } };
    for (const auto& c : cases)
        EXPECT_EQ (TuneWindow::centsText (c.cents), c.text) << c.cents;

    auto window = TuneWindow::create (proc);
    proc.tuner.correctionNow = -23.4f; // as the engine publishes it
    window->panel().timerCallback();
    EXPECT_FLOAT_EQ (window->panel().getMeterShown(), -23.4f);
}

// The header shows the latency the user gets: before the host prepares the processor (which then
// still reports none), the one it will report at the rate the host announced, or at 48 kHz; once
// prepared, the reported one.
TEST_F (CompositionTest, HeaderShowsTheLatencyBeforeTheHostPrepares)
{
    auto window = TuneWindow::create (proc);
    auto& panel = window->panel();
    const auto shown = [&] {
        panel.timerCallback();
        panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
        return std::make_pair (panel.getShownLatency(), panel.getShownLatencyText());
    };

    ASSERT_EQ (proc.getLatencySamples(), 0);
    EXPECT_EQ (shown(), std::make_pair (33712, juce::String ("LATENCY 702 ms")));

    proc.setRateAndBufferSizeDetails (44100.0, 512);
    EXPECT_EQ (shown(), std::make_pair (31122, juce::String ("LATENCY 706 ms")));

    proc.prepareToPlay (96000.0, 512);
    EXPECT_EQ (proc.getLatencySamples(), 67424);
    EXPECT_EQ (shown(), std::make_pair (67424, juce::String ("LATENCY 702 ms")));
}

TEST_F (CompositionTest, HostGetsThePanelInsideTheSizedEditor)
{
    const auto file = vnk::uiScaleFile();
    EXPECT_TRUE (file.isAChildOf (juce::File (home.home.getFile())));
    EXPECT_EQ (file.getFileName(), "window-size.txt");

    ASSERT_TRUE (proc.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
    auto* outer = dynamic_cast<vnk::ScaledEditor*> (editor.get());
    ASSERT_NE (outer, nullptr);
    EXPECT_NE (dynamic_cast<TuneWindow*> (&outer->getInner()), nullptr);
    EXPECT_EQ (outer->getBounds(), juce::Rectangle<int> (0, 0, 884, 460));

    // A click is remembered for the next editor, which opens at that size.
    outer->getZoomButton().onClick();
    outer->getZoomButton().onClick();
    EXPECT_EQ (file.loadFileAsString(), "75");
    editor.reset (proc.createEditor());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 663, 326 + 26));
}

// Paints the whole editor as the host shows it at each size and compares it with its reference; at
// twice the density the picture at 100 % is compared, the others are written for people to look at.
TEST_F (CompositionTest, PaintsAtEverySize)
{
    proc.setRateAndBufferSizeDetails (44100.0, 512); // as a host does before it prepares
    proc.prepareToPlay (44100.0, 512);
    proc.tuner.correctionNow = 37.0f;

    struct Size
    {
        const char* file;
        const char* name;
        int w, h;
    } sizes[] = { { "100", "editor-100", 884, 460 }, { "85", "editor-85", 751, 395 }, { "75", "editor-75", 663, 352 } };
    for (const auto& s : sizes)
    {
        SCOPED_TRACE (s.name);
        vnk::writeUiScale (vnk::uiScaleFile(), juce::String (s.file).getFloatValue() / 100.0f);
        std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
        auto& outer = dynamic_cast<vnk::ScaledEditor&> (*editor);
        dynamic_cast<TuneWindow&> (outer.getInner()).panel().timerCallback();
        editor->setVisible (true);
        ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, s.w, s.h));

        const auto name = juce::String (s.name);
        olvanto::test::expectPicture (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), "shell",
                                      name + ".png");
        const auto twice = editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f);
        ASSERT_EQ (twice.getWidth(), s.w * 2);
        if (name == "editor-100")
            olvanto::test::expectPicture (twice, "shell", name + "@2x.png");
        else
            olvanto::test::writePicture (twice, name + "@2x.png");

        // The strip is the background colour and the meter's lit bar sits where the scale puts it.
        const auto img = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const float z = outer.getZoom();
        EXPECT_EQ (img.getPixelAt (10, 10), vnk::kBg);
        const auto lit = img.getPixelAt (juce::roundToInt (849 * z), 26 + juce::roundToInt ((237 - 30) * z));
        EXPECT_EQ (lit, vnk::kCyan);
    }
}
