// The tuning controls in the editor: the key strip's clicks and what they set, the reference pitch's
// bar, scale files loaded, refused and cleared, and FIND KEY over a captured map.
#include "shell/CreateEditor.h"
#include "shell/TuneWindow.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace
{
using Notes = std::array<bool, 12>;

Notes mask (std::initializer_list<int> pcs)
{
    Notes n {};
    for (int pc : pcs)
        n[(size_t) pc] = true;
    return n;
}

juce::String names (const Notes& n)
{
    static const char* pcNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    juce::StringArray s;
    for (int i = 0; i < 12; ++i)
        if (n[(size_t) i])
            s.add (pcNames[i]);
    return s.joinIntoString (" ");
}

// Counts the host's gestures and parameter changes, as a host records automation.
struct Recorder : juce::AudioProcessorListener
{
    int gestures = 0;
    juce::StringArray changed;
    juce::AudioProcessor* owner = nullptr;
    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
    {
        changed.add (p->getParameters()[index]->getName (64));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
};

struct TuningTest : ::testing::Test
{
    TuningTest()
    {
        vnk::installEditor();
        window = TuneWindow::create (proc);
        window->setVisible (true);
    }

    TuningControls& controls() { return window->tuningControls(); }

    float plain (const char* id) { return proc.parameterTree().getRawParameterValue (id)->load(); }
    void setPlain (const juce::String& id, float value)
    {
        auto* p = proc.parameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
    void setScale (int scale, int key, const Notes& custom = {})
    {
        for (int i = 0; i < 12; ++i)
            setPlain (vnk::params::notes[(size_t) i].id, custom[(size_t) i] ? 1.0f : 0.0f);
        setPlain (vnk::params::scale.id, (float) scale);
        setPlain (vnk::params::key.id, (float) key);
        controls().refresh();
    }
    Notes noteParameters()
    {
        Notes n {};
        for (int i = 0; i < 12; ++i)
            n[(size_t) i] = plain (vnk::params::notes[(size_t) i].id) > 0.5f;
        return n;
    }

    // A click on the middle of a key, through the strip's own hit testing.
    void click (int pc)
    {
        auto& strip = controls().strip;
        const auto at = strip.keyBounds (pc).getCentre();
        const auto now = juce::Time::getCurrentTime();
        strip.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                           juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f,
                                           0.0f, 0.0f, 0.0f, &strip, &strip, now, at, now, 1, false));
    }

    juce::File writeFile (const juce::String& name, const juce::String& text)
    {
        auto f = home.home.getFile().getChildFile (name);
        f.replaceWithText (text);
        return f;
    }

    olvanto::test::TempHome home;
    TuneProcessor proc;
    std::unique_ptr<TuneWindow> window;
};

const juce::String twelveTone =
    "! 12-tone equal temperament\n12 notes, equal\n 12\n!\n"
    " 100.0\n 200.0\n 300.0\n 400.0\n 500.0\n 600.0\n 700.0\n 800.0\n 900.0\n 1000.0\n 1100.0\n 2/1\n";
} // namespace

TEST_F (TuningTest, ControlsSitInThePanelsFreeRoom)
{
    auto& panel = window->panel();
    auto& c = controls();
    const juce::Rectangle<int> mapArea (192, 50, 620, 250);
    const juce::Component* added[] = { &c.strip,       &c.reference,     &c.fileButton,
                                       &c.clearButton, &c.findKeyButton, &c.status };
    for (auto* a : added)
    {
        EXPECT_EQ (a->getParentComponent(), &panel);
        EXPECT_FALSE (a->getBounds().intersects (mapArea)) << a->getName();
        EXPECT_TRUE (panel.getLocalBounds().contains (a->getBounds()));
        // Nothing the panel lays out itself is covered.
        for (auto* pc : panel.controls)
            for (const juce::Component* own : { (juce::Component*) &pc->label, (juce::Component*) pc->slider.get(),
                                                (juce::Component*) pc->combo.get() })
                if (own != nullptr)
                {
                    EXPECT_FALSE (a->getBounds().intersects (own->getBounds())) << pc->paramId;
                }
        EXPECT_FALSE (a->getBounds().intersects (panel.getPowerButton()->getBounds()));
        EXPECT_FALSE (a->getBounds().intersects (panel.getMeterBounds()));
    }
    EXPECT_EQ (c.reference.getTextFromValue (c.reference.getValue()), "A4 440.0 Hz");
    EXPECT_FALSE (c.clearButton.isVisible()); // only with a scale file
}

// The strip shows the allowed notes of every scale; a click edits them in Custom, and in another
// scale switches to Custom holding that scale's notes with the clicked one toggled. Every change is
// a gesture the host records.
TEST_F (TuningTest, StripClicksSetTheNoteParameters)
{
    const int custom = 3;
    struct Case
    {
        const char* what;
        int scale, key;
        Notes customNotes;
        int tonicShown; // -1: none
        int click;
        Notes after;
    } cases[] = {
        { "C major, F# raised: Custom with it", 0, 0, {}, 0, 6, mask ({ 0, 2, 4, 5, 6, 7, 9, 11 }) },
        { "A minor, the third raised to C#", 1, 9, {}, 9, 1, mask ({ 0, 1, 2, 4, 5, 7, 9, 11 }) },
        { "A minor, G taken out", 1, 9, {}, 9, 7, mask ({ 0, 2, 4, 5, 9, 11 }) },
        { "Chromatic, C taken out", 2, 0, {}, -1, 0, mask ({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }) },
        { "Custom, an allowed note forbidden", custom, 0, mask ({ 0, 4, 7 }), -1, 4, mask ({ 0, 7 }) },
        { "Custom, a forbidden note allowed", custom, 0, mask ({ 0, 4, 7 }), -1, 10, mask ({ 0, 4, 7, 10 }) },
        { "Custom, the last note stays", custom, 0, mask ({ 5 }), -1, 5, mask ({ 5 }) },
    };
    Recorder rec;
    proc.addListener (&rec);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setScale (c.scale, c.key, c.customNotes);
        const auto before = proc.targets().allowedNotes();
        EXPECT_EQ (controls().strip.getState().lit, before) << names (before);
        EXPECT_EQ (controls().strip.getState().tonic, c.tonicShown);

        rec.gestures = 0;
        rec.changed.clear();
        click (c.click);
        EXPECT_EQ (proc.targets().allowedNotes(), c.after) << names (proc.targets().allowedNotes());
        EXPECT_EQ (noteParameters(), c.after) << names (noteParameters());
        EXPECT_EQ (juce::roundToInt (plain (vnk::params::scale.id)), custom);
        EXPECT_EQ (juce::roundToInt (plain (vnk::params::key.id)), c.key); // the key is left alone
        EXPECT_EQ (controls().strip.getState().lit, c.after);
        EXPECT_EQ (rec.gestures, rec.changed.size()); // one gesture per change
        if (before != c.after && c.scale != custom)
        {
            EXPECT_EQ (rec.changed[rec.changed.size() - 1], "Scale"); // the notes first, then the scale
        }
        if (before == c.after)
        {
            EXPECT_EQ (rec.gestures, 0);
        }
    }
    proc.removeListener (&rec);
}

TEST_F (TuningTest, ReferenceBarFollowsTheParameter)
{
    auto& bar = controls().reference;
    setPlain (vnk::params::reference.id, 432.0f);
    EXPECT_DOUBLE_EQ (bar.getValue(), 432.0);
    EXPECT_EQ (bar.getTextFromValue (bar.getValue()), "A4 432.0 Hz");

    // Typed texts, with or without the note and unit; out of range is limited.
    struct Case
    {
        const char* typed;
        float hz;
    } cases[] = { { "415.3", 415.3f }, { "A4 442 Hz", 442.0f }, { "a4 443.5", 443.5f }, { "500", 466.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        bar.setValue (bar.getValueFromText (c.typed), juce::sendNotificationSync);
        EXPECT_NEAR (plain (vnk::params::reference.id), c.hz, 0.051f);
    }
    EXPECT_NEAR (proc.targets().referenceHz(), 466.0f, 0.051f);
}

// A refused file shows why in the message line and changes nothing; a good one shows its name on
// the button, which lights, and the cross next to it clears it.
TEST_F (TuningTest, ScaleFilesLoadedRefusedAndCleared)
{
    auto& c = controls();
    struct Refused
    {
        const char* what;
        juce::Array<juce::File> files;
        const char* mentions; // empty: the processor's own message
    } refused[] = {
        { "a malformed pitch", { writeFile ("bad.scl", "! bad\nbad pitches\n3\n100.0\nhello\n2/1\n") }, "" },
        { "no notes", { writeFile ("empty.scl", "! empty\nnothing\n0\n") }, "" },
        { "a keyboard map alone", { writeFile ("map.kbm", "! map\n0\n") }, ".scl" },
        { "not a scale file", { writeFile ("notes.txt", twelveTone) }, "notes.txt" },
        { "missing", { home.home.getFile().getChildFile ("gone.scl") }, "gone.scl" },
        { "too large",
          { writeFile ("huge.scl",
                       "! huge\n" + juce::String::repeatedString ("!", (int) TuningControls::maxFileBytes)) },
          "too large" },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.what);
        const auto own = *r.mentions == 0 ? proc.loadScaleFile (r.files.getFirst().loadFileAsString()) : juce::String();
        c.loadFiles (r.files);
        EXPECT_TRUE (c.messageIsRefusal());
        EXPECT_FALSE (c.message().isEmpty());
        if (*r.mentions == 0)
            EXPECT_EQ (c.message(), own);
        else
            EXPECT_TRUE (c.message().contains (r.mentions)) << c.message();
        EXPECT_FALSE (proc.targets().hasScaleFile());
        EXPECT_EQ (c.fileButton.getButtonText(), "SCALE FILE");
        EXPECT_FALSE (c.fileButton.getToggleState());
        EXPECT_FALSE (c.clearButton.isVisible());
    }

    c.loadFiles ({ writeFile ("twelve.scl", twelveTone) });
    EXPECT_FALSE (c.messageIsRefusal()) << c.message();
    EXPECT_TRUE (c.message().contains ("twelve.scl"));
    EXPECT_TRUE (proc.targets().hasScaleFile());
    EXPECT_EQ (c.fileButton.getButtonText(), "twelve.scl");
    EXPECT_TRUE (c.fileButton.getToggleState());
    EXPECT_TRUE (c.clearButton.isVisible());
    EXPECT_FALSE (c.strip.getState().editable); // the file decides the notes

    // A refused file leaves the loaded one in place.
    c.loadFiles ({ writeFile ("bad.scl", "! bad\nbad\n2\n100.0\n-3/2\n") });
    EXPECT_TRUE (c.messageIsRefusal());
    EXPECT_EQ (proc.targets().scaleFileName(), "twelve.scl");

    c.clearButton.onClick();
    EXPECT_FALSE (proc.targets().hasScaleFile());
    EXPECT_FALSE (c.messageIsRefusal());
    EXPECT_EQ (c.fileButton.getButtonText(), "SCALE FILE");
    EXPECT_FALSE (c.clearButton.isVisible());
    EXPECT_TRUE (c.strip.getState().editable);
}

// FIND KEY over a map of notes: in D major, weighted by their lengths, it sets Key and Scale and
// the boxes follow; over an empty map it changes nothing and says so.
TEST_F (TuningTest, FindKeyWithACapturedMap)
{
    const int dMajor[] = { 2, 4, 6, 7, 9, 11, 1, 2, 9, 6, 2, 7, 4, 2 };
    std::vector<vnk::TuneNote> notes;
    int64_t at = 48000;
    for (int i = 0; i < (int) std::size (dMajor); ++i)
    {
        vnk::TuneNote n;
        n.start = at;
        n.end = at + (dMajor[i] == 2 || dMajor[i] == 9 ? 36000 : 14000); // tonic and fifth held longest
        n.sung = 6000.0f + 100.0f * (float) dMajor[i] + 7.0f;
        n.autoTarget = 6000.0f + 100.0f * (float) dMajor[i];
        notes.push_back (n);
        at = n.end + 4800;
    }

    setScale (1, 0); // C minor
    proc.noteMap().replaceMap ({});
    controls().findKeyButton.onClick();
    EXPECT_FALSE (controls().message().isEmpty());
    EXPECT_EQ (juce::roundToInt (plain (vnk::params::key.id)), 0);
    EXPECT_EQ (juce::roundToInt (plain (vnk::params::scale.id)), 1);

    proc.noteMap().replaceMap (notes);
    controls().findKeyButton.onClick();
    EXPECT_EQ (juce::roundToInt (plain (vnk::params::key.id)), 2) << controls().message();
    EXPECT_EQ (juce::roundToInt (plain (vnk::params::scale.id)), 0);
    EXPECT_TRUE (controls().message().contains ("D")) << controls().message();
    auto& panel = window->panel();
    for (auto* pc : panel.controls)
    {
        if (pc->paramId == vnk::params::key.id || pc->paramId == vnk::params::scale.id)
        {
            EXPECT_EQ (pc->combo->getText(), pc->paramId == vnk::params::key.id ? "D" : "Major");
        }
    }
    EXPECT_EQ (controls().strip.getState().tonic, 2);
}
