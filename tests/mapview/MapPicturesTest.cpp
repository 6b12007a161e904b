// Pictures of the editor with the note map view, painted with no display and compared with the
// references in mapview/reference: the demo singer's phrase captured through the processor and shown
// in MAP mode with a selected note, an edited note's preview, the cursor and the play position; the
// same editor in LIVE mode while the phrase plays; a rubber band being dragged; the lanes of a scale
// file; and the map presented as the big view with another instance's map behind it. The pictures at twice the density are written for people to look at; the one of the
// scale file, painted only so, is compared too.
#include "MapViewFixture.h"
#include "shell/CreateEditor.h"
#include "shell/ScaledEditor.h"
#include "shell/TuneWindow.h"
#include "support/BigViewShot.h"
#include "support/Pictures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <memory>

using namespace olvanto::test;

namespace
{
struct Pictures : ::testing::Test
{
    Pictures() { vnk::installEditor(); }

    // The editor as the host shows it at 100 %, and its map view.
    std::unique_ptr<juce::AudioProcessorEditor> openEditor()
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (host.processor().createEditor());
        editor->setVisible (true);
        return editor;
    }
    static TuneWindow& windowOf (juce::AudioProcessorEditor& editor)
    {
        return dynamic_cast<TuneWindow&> (dynamic_cast<vnk::ScaledEditor&> (editor).getInner());
    }
    static TuneDisplay& mapOf (juce::AudioProcessorEditor& editor) { return windowOf (editor).mapView(); }

    TempHome home;
    Host host { mapRate, 512 };
};

// The note whose start is nearest to `seconds`.
vnk::TuneNote noteNear (const std::vector<vnk::TuneNote>& notes, double seconds)
{
    vnk::TuneNote best;
    double distance = 1e9;
    for (const auto& n : notes)
        if (std::abs ((double) n.start / mapRate - seconds) < distance)
        {
            distance = std::abs ((double) n.start / mapRate - seconds);
            best = n;
        }
    return best;
}
} // namespace

TEST_F (Pictures, CapturedPhraseInTheEditor)
{
    const auto phrase = playPhrase (host);
    auto& proc = host.processor();
    const auto notes = proc.noteMap().notes();
    ASSERT_GE (notes.size(), 12u);

    // One note moved up a semitone with its vibrato calmed, one selected, the cursor inside it.
    const auto moved = noteNear (notes, phrase.notes[3].start);
    proc.noteMap().editNote (moved.id, [&] (vnk::TuneNote& n) {
        n.state = vnk::TuneNote::manual;
        n.manualTarget = 100.0f * std::round (n.sung / 100.0f) + 100.0f;
        n.vibrato = 0.3f;
    });
    const auto selected = noteNear (notes, phrase.notes[5].start);

    auto editor = openEditor();
    auto& map = mapOf (*editor);
    map.viewState().viewport().setStart (0.2);
    map.viewState().selection().setPrimary (selected.id);
    map.viewState().setCursor (((double) selected.start + 0.4 * (double) (selected.end - selected.start)) / mapRate);
    map.syncSel();

    // Playback from the cursor, stopped 1.4 s in so the play position stands inside the view.
    map.commands().togglePlay();
    host.idle ((int) (2.4 * mapRate), 512);
    const double playing = (double) proc.noteMap().enginePosition() / mapRate;
    EXPECT_GT (playing, map.viewState().cursor());
    EXPECT_LT (playing, map.viewState().viewport().start() + map.viewState().viewport().span());
    map.timerCallback(); // PLAY reads STOP, UNDO is lit
    EXPECT_EQ (map.controls().button (Control::play).getButtonText(), "STOP");

    // FIND KEY finds the phrase's A minor and says how sure it is.
    auto& tuning = dynamic_cast<TuneWindow&> (dynamic_cast<vnk::ScaledEditor&> (*editor).getInner()).tuningControls();
    tuning.findKeyButton.onClick();
    EXPECT_TRUE (tuning.message().startsWith ("A minor")) << tuning.message();

    expectPicture (paintWhole (*editor), "mapview", "map-editor.png");
    writePicture (paintWhole (*editor, 2.0f), "map-editor@2x.png");
}

TEST_F (Pictures, LiveWhileThePhrasePlays)
{
    playPhrase (host, 7.5);
    auto editor = openEditor();
    auto& map = mapOf (*editor);
    map.setMap (false);
    expectPicture (paintWhole (*editor), "mapview", "map-live.png");
    writePicture (paintWhole (*editor, 2.0f), "map-live@2x.png");
}

TEST_F (Pictures, RubberBand)
{
    playPhrase (host);
    auto editor = openEditor();
    auto& map = mapOf (*editor);
    map.viewState().viewport().setStart (6.0);
    map.viewState().setBand ({ 150.0f, 60.0f }, { 420.0f, 170.0f });
    expectPicture (paintWhole (*editor), "mapview", "map-band.png");
}

// A scale of nineteen equal steps at A4 = 432 Hz: the lanes are the scale's notes, and the header
// shows the file.
TEST_F (Pictures, ScaleFileLanes)
{
    playPhrase (host);
    auto& proc = host.processor();
    setParameter (proc, vnk::params::reference.id, 432.0f);
    auto editor = openEditor();
    auto& tuning = dynamic_cast<TuneWindow&> (dynamic_cast<vnk::ScaledEditor&> (*editor).getInner()).tuningControls();
    juce::String scl = "! 19 equal steps\n19-tone equal temperament\n19\n";
    for (int i = 1; i < 19; ++i)
        scl << juce::String (1200.0 * i / 19.0, 4) << "\n";
    const auto file = juce::File (home.home.getFile()).getChildFile ("19-tone equal.scl");
    ASSERT_TRUE (file.replaceWithText (scl + "2/1\n"));
    tuning.loadFiles ({ file });
    ASSERT_TRUE (proc.targets().hasScaleFile()) << tuning.message();
    mapOf (*editor).viewState().viewport().setStart (0.2);
    expectPicture (paintWhole (*editor, 2.0f), "mapview", "map-scale-file@2x.png");
}

// The editor presenting its map as the big view does: the last manual note selected with the floating panel by it, and a harmony a major third up
// on another instance drawn faintly behind.
TEST_F (Pictures, BigViewPresentedInTheEditor)
{
    playPhrase (host);
    auto& proc = host.processor();
    auto notes = proc.noteMap().notes();
    ASSERT_GE (notes.size(), 12u);
    proc.noteMap().editNote (notes[4].id, [] (vnk::TuneNote& n) {
        n.state = vnk::TuneNote::manual;
        n.manualTarget = 100.0f * std::round (n.sung / 100.0f) - 100.0f;
    });

    TuneProcessor harmony;
    for (auto& n : notes)
    {
        n.sung += 400.0f;
        n.autoTarget = n.autoTarget > 0.0f ? n.autoTarget + 400.0f : 0.0f;
    }
    harmony.noteMap().replaceMap (notes, mapRate);
    const auto sung = proc.noteMap().curves (0, 100000);
    auto up = sung.sung;
    for (auto& v : up)
        v = v > 0 ? (int16_t) (v + 400) : (int16_t) 0;
    harmony.noteMap().replaceCurves (up, up);

    auto editor = openEditor();
    presentAsBigView (windowOf (*editor), true);
    auto& map = mapOf (*editor);
    // The host stopped past the phrase's end: the view goes back to the edited note and stays.
    map.viewState().viewport().setStart ((double) notes[4].start / mapRate - 2.0);
    map.viewState().setFollow (false);
    map.viewState().touched (juce::Time::getMillisecondCounter());
    paintWhole (*editor); // the first paint centres the pitch; the tick then places the panel by the note
    map.timerCallback();
    expectPicture (paintWhole (*editor), "mapview", "map-editor-big-view.png");
}
