// The editor the host opens: the panel configured for pitch correction, inside the sized outer
// editor. Also paints it whole at each size and compares the pictures with those in shell/reference.
#include "shell/CreateEditor.h"
#include "shell/ScaledEditor.h"
#include "shell/TuneWindow.h"
#include "support/BigViewShot.h"
#include "support/Pictures.h"
#include "support/ProcessorProbe.h"
#include "support/TempHome.h"
#include "support/TunerProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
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
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (0, 0, 884, 560));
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
        const bool violet = c->paramId == vnk::params::amount.id;
        if (c->slider != nullptr)
        {
            EXPECT_EQ (c->slider->isColourSpecified (juce::Slider::rotarySliderFillColourId), violet);
        }
        EXPECT_EQ (c->label.findColour (juce::Label::textColourId), violet ? juce::Colour (0xffc77dff) : vnk::kCream);
    }

    // The sound controls show their units, signed where they move either way, and read them back typed.
    const struct
    {
        const vnk::params::Number& param;
        float value;
        const char* text;
    } shown[] = { { vnk::params::speed, 0.0f, "0 ms" },       { vnk::params::speed, 145.0f, "145 ms" },
                  { vnk::params::transpose, -7.0f, "-7 st" }, { vnk::params::transpose, 12.0f, "+12 st" },
                  { vnk::params::transpose, 0.0f, "0 st" },   { vnk::params::formant, 2.5f, "+2.5 st" },
                  { vnk::params::formant, -0.0f, "0.0 st" },  { vnk::params::mix, 40.0f, "40 %" } };
    for (const auto& c : shown)
    {
        SCOPED_TRACE (c.text);
        juce::Slider* knob = nullptr;
        for (auto* control : panel.controls)
            if (control->paramId == c.param.id)
                knob = control->slider.get();
        ASSERT_NE (knob, nullptr);
        EXPECT_EQ (knob->getTextFromValue (c.value), c.text);
        EXPECT_FLOAT_EQ ((float) knob->getValueFromText (c.text), c.value);
        EXPECT_EQ ((bool) knob->getProperties()["vnkCentred"], c.param.lo < 0.0f);
    }

    // The note map view sits in the region the panel keeps for it; no other control reaches into it.
    const juce::Rectangle<int> mapArea (192, 50, 620, 250);
    auto& map = window->mapView();
    EXPECT_EQ (map.getParentComponent(), &panel);
    EXPECT_EQ (map.getBounds(), mapArea);
    EXPECT_TRUE (map.isVisible());
    for (auto* child : panel.getChildren())
    {
        if (child == &map)
            continue;
        EXPECT_FALSE (child->getBounds().intersects (mapArea)) << child->getName();
    }
}

// The window lays out the panel, the map view and the tuning controls from one grid: everything sits
// where it always has, and no two of the panel's children overlap.
TEST_F (CompositionTest, OneGridPlacesEverything)
{
    auto window = TuneWindow::create (proc);
    auto& panel = window->panel();
    auto& tuning = window->tuningControls();
    const auto cell = [&] (const char* id) -> vnk::Editor::Control& {
        for (auto* c : panel.controls)
            if (c->paramId == id)
                return *c;
        throw std::runtime_error (id);
    };
    const struct
    {
        const char* name;
        const juce::Component* component;
        juce::Rectangle<int> bounds;
    } placed[] = {
        { "map view", &window->mapView(), { 192, 50, 620, 250 } },
        { "power button", panel.getPowerButton(), { 708, 11, 98, 24 } },
        { "mode switch", panel.getModeSwitch(), { 359, 12, 60, 20 } },
        { "Key box", cell (vnk::params::key.id).combo.get(), { 196, 357, 92, 26 } },
        { "Key label", &cell (vnk::params::key.id).label, { 190, 334, 104, 18 } },
        { "Scale box", cell (vnk::params::scale.id).combo.get(), { 300, 357, 92, 26 } },
        { "Amount knob", cell (vnk::params::amount.id).slider.get(), { 398, 318, 104, 104 } },
        { "Amount label", &cell (vnk::params::amount.id).label, { 398, 300, 104, 18 } },
        { "Keep Outside box", cell (vnk::params::keepOutside.id).combo.get(), { 716, 357, 92, 26 } },
        { "Speed knob", cell (vnk::params::speed.id).slider.get(), { 398, 444, 104, 104 } },
        { "Speed label", &cell (vnk::params::speed.id).label, { 398, 426, 104, 18 } },
        { "Mix knob", cell (vnk::params::mix.id).slider.get(), { 710, 444, 104, 104 } },
        { "key strip", &tuning.strip, { 196, 392, 196, 28 } },
        { "reference bar", &tuning.reference, { 716, 395, 92, 22 } },
        { "scale file", &tuning.fileButton, { 430, 12, 132, 20 } },
        { "its clear button", &tuning.clearButton, { 564, 12, 22, 20 } },
        { "FIND KEY", &tuning.findKeyButton, { 612, 12, 88, 20 } },
        { "message line", &tuning.status, { 430, 35, 376, 14 } },
    };
    for (const auto& p : placed)
    {
        ASSERT_NE (p.component, nullptr) << p.name;
        EXPECT_EQ (p.component->getParentComponent(), &panel) << p.name;
        EXPECT_EQ (p.component->getBounds(), p.bounds) << p.name;
    }
    EXPECT_EQ (panel.getMeterBounds(), juce::Rectangle<int> (838, 66, 22, 468));

    std::vector<juce::Component*> laidOut;
    for (auto* child : panel.getChildren())
        if (dynamic_cast<juce::TooltipWindow*> (child) == nullptr)
            laidOut.push_back (child);
    // the power button, the mode switch, 10 labels and 10 controls, the map view, 6 tuning controls
    EXPECT_EQ (laidOut.size(), 29u);
    for (size_t i = 0; i < laidOut.size(); ++i)
    {
        EXPECT_TRUE (panel.getLocalBounds().contains (laidOut[i]->getBounds())) << laidOut[i]->getName();
        for (size_t j = i + 1; j < laidOut.size(); ++j)
            EXPECT_FALSE (laidOut[i]->getBounds().intersects (laidOut[j]->getBounds()))
                << laidOut[i]->getName() << " and " << laidOut[j]->getName();
    }

    // The window alone lays the panel out: the panel's own resized leaves its controls be, the window's
    // puts every one back.
    for (auto* child : laidOut)
        child->setBounds ({});
    panel.resized();
    EXPECT_TRUE (cell (vnk::params::amount.id).slider->getBounds().isEmpty());
    window->resized();
    for (const auto& p : placed)
        EXPECT_EQ (p.component->getBounds(), p.bounds) << p.name << ", laid out again";
}

// Presented as the big view (for its pictures), the map view in the editor is in MAP mode with the last
// manual note selected, the cursor in its middle and the floating panel by it; with the others, their
// maps are drawn behind.
TEST_F (CompositionTest, MapViewPresentedAsTheBigView)
{
    struct Case
    {
        bool bigView, others;
    } cases[] = { { false, false }, { true, false }, { true, true } };
    std::vector<vnk::TuneNote> notes (3);
    for (int i = 0; i < 3; ++i)
    {
        notes[(size_t) i].start = 48000 * (i + 1);
        notes[(size_t) i].end = 48000 * (i + 1) + 24000;
        notes[(size_t) i].sung = 6000.0f;
        notes[(size_t) i].state = i < 2 ? vnk::TuneNote::manual : vnk::TuneNote::automatic;
    }
    proc.noteMap().replaceMap (notes);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("big view ") + (c.bigView ? "on" : "off") + ", others "
                      + (c.others ? "on" : "off"));
        proc.parameterTree().state.setProperty ("mapView", false, nullptr); // LIVE was the last mode
        auto window = TuneWindow::create (proc);
        if (c.bigView)
            presentAsBigView (*window, c.others);
        auto& map = window->mapView();
        const bool big = c.bigView;
        EXPECT_EQ (map.viewState().big(), big);
        EXPECT_EQ (map.viewState().mapMode(), big);
        EXPECT_EQ (map.viewState().showsOthers(), big && c.others);
        EXPECT_EQ (map.viewState().selection().primary(), big ? proc.noteMap().noteIdAt (96000) : -1);
        EXPECT_DOUBLE_EQ (map.viewState().cursor(), big ? 2.25 : -1.0);
        // The floating panel is up, by its note.
        EXPECT_EQ (map.controls().button (vnk::MapControls::Control::autoNotes).isVisible(), big);
        EXPECT_EQ (map.viewState().panel().isEmpty(), ! big);
    }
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
    vnk::TunerProbe::setCorrectionNow (vnk::ProcessorProbe::tuner (proc), -23.4f); // as the engine publishes it
    window->panel().timerCallback();
    EXPECT_FLOAT_EQ (window->panel().getMeterShown(), -23.4f);
}

// The header shows the latency the user gets: before the host prepares the processor (which then
// still reports none), the one it will report at the rate the host announced, or at 48 kHz; once
// prepared, the reported one; and the one the mode switch beside it gives.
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

    // The mode switch beside it: Live at once in the header, and reported by the processor's next tick;
    // a click again goes back to Studio.
    auto& mode = *panel.getModeSwitch();
    EXPECT_EQ (mode.getButtonText(), "STUDIO");
    mode.onClick();
    EXPECT_EQ (mode.getButtonText(), "LIVE");
    EXPECT_TRUE (mode.getToggleState());
    EXPECT_EQ (shown(), std::make_pair (1440, juce::String ("LATENCY 15 ms")));
    proc.timerCallback();
    EXPECT_EQ (proc.getLatencySamples(), 1440);
    mode.onClick();
    EXPECT_EQ (mode.getButtonText(), "STUDIO");
    proc.timerCallback();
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
    EXPECT_EQ (outer->getBounds(), juce::Rectangle<int> (0, 0, 884, 586));

    // A click is remembered for the next editor, which opens at that size.
    outer->getZoomButton().onClick();
    outer->getZoomButton().onClick();
    EXPECT_EQ (file.loadFileAsString(), "75");
    editor.reset (proc.createEditor());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 663, 420 + 26));
}

// Paints the whole editor as the host shows it at each size and compares it with its reference; at
// twice the density the picture at 100 % is compared, the others are written for people to look at.
TEST_F (CompositionTest, PaintsAtEverySize)
{
    proc.setRateAndBufferSizeDetails (44100.0, 512); // as a host does before it prepares
    proc.prepareToPlay (44100.0, 512);
    vnk::TunerProbe::setCorrectionNow (vnk::ProcessorProbe::tuner (proc), 37.0f);

    struct Size
    {
        const char* file;
        const char* name;
        int w, h;
    } sizes[] = { { "100", "editor-100", 884, 586 }, { "85", "editor-85", 751, 502 }, { "75", "editor-75", 663, 446 } };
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
        const auto lit = img.getPixelAt (juce::roundToInt (849 * z), 26 + juce::roundToInt ((300 - 30) * z));
        EXPECT_EQ (lit, vnk::kCyan);
    }
}
