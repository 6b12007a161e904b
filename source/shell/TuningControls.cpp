/*
 * Carries clicks on the tuning controls to the processor and its parameters, and draws their state
 * back onto the controls. The handlers make their change first and then call refresh(), which
 * reads the notes, scale, key and file name anew; the timer runs the same function, so changes
 * from outside show too. Chosen files pass from the chooser's callback through loadFiles() and
 * readText() to the processor, which takes them or returns an error text. The outcome goes through
 * show() to the message line, which refresh() empties once the message is old.
 */
#include "shell/TuningControls.h"

#include "engine/Scale.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour refusalOrange { 0xffff9f43 };

// A scale file's text, or why it cannot be read.
bool readText (const juce::File& file, juce::String& text, juce::String& error)
{
    // A directory fails this test as well, so it is reported like a missing file.
    if (! file.existsAsFile())
    {
        error = file.getFileName() + " cannot be read";
        return false;
    }
    // The size is asked before loading, so an oversized file is never pulled into memory. A file
    // of exactly 1,048,576 bytes still passes.
    if (file.getSize() > TuningControls::maxFileBytes)
    {
        error = file.getFileName() + " is too large to be a scale file";
        return false;
    }
    text = file.loadFileAsString();
    return true;
}
} // namespace

TuningControls::TuningControls (TuneProcessor& p, vnk::Editor& panel)
    : proc (p),
      scaleParameter (vnk::params::scale.in (p.parameterTree())),
      keyParameter (vnk::params::key.in (p.parameterTree())),
      referenceParameter (vnk::params::reference.in (p.parameterTree()))
{
    for (size_t pc = 0; pc < 12; ++pc)
        noteParameters[pc] = vnk::params::notes[pc].in (p.parameterTree());

    strip.onToggle = [this] (int pc) { toggleNote (pc); };
    panel.addAndMakeVisible (strip);

    // The reference pitch as a bar like the map view's sliders: drag to move it, click to type it.
    reference.setSliderStyle (juce::Slider::LinearBar);
    reference.setColour (juce::Slider::trackColourId, vnk::withAlphaByte (vnk::kCyan, 0x4c));
    reference.setColour (juce::Slider::textBoxOutlineColourId, vnk::withAlphaByte (vnk::kCyan, 0x80));
    reference.setColour (juce::Slider::textBoxTextColourId, vnk::kCream);
    reference.setLookAndFeel (&barLook);
    // A press leaves the value where it is and a drag moves it from there, so a click meant for
    // typing does not make the pitch jump.
    reference.setSliderSnapsToMousePosition (false);
    reference.setTooltip ("Reference pitch of A4: every target follows it");
    panel.addAndMakeVisible (reference);
    if (auto* param = referenceParameter)
    {
        // The attachment installs its own text functions on the slider, so it has to be made
        // before the two below are set, or it would replace them.
        referenceAttachment = std::make_unique<juce::SliderParameterAttachment> (*param, reference);
        reference.textFromValueFunction = [param] (double hz) {
            return "A4 " + param->getText (param->convertTo0to1 ((float) hz), 0) + " Hz";
        };
        // Typing starts from the bar's own text, so the prefix must go before the number is
        // parsed, or its 4 could be taken for part of it: "A4 440 Hz" becomes "440 Hz". A bare
        // "440" passes unchanged.
        reference.valueFromTextFunction = [param] (const juce::String& text) {
            auto t = text.trim();
            if (t.startsWithIgnoreCase ("A4"))
                t = t.substring (2);
            return (double) param->convertFrom0to1 (param->getValueForText (t.trim()));
        };
        // The attachment has already put a text in the bar with its own functions; this redraws it
        // with the ones just set.
        reference.updateText();
    }

    fileButton.setTooltip ("Load a scale file (.scl), with its keyboard map (.kbm) if it has one");
    fileButton.onClick = [this] { chooseScaleFile(); };
    clearButton.setButtonText (juce::String::fromUTF8 ("\xc3\x97")); // a multiplication sign as the cross
    clearButton.setTooltip ("Remove the scale file: Key and Scale decide the notes again");
    clearButton.onClick = [this] { clearScaleFile(); };
    findKeyButton.setButtonText ("FIND KEY");
    findKeyButton.setTooltip ("Set Key and Scale from the notes in the map");
    findKeyButton.onClick = [this] { findKey(); };
    for (auto* b : { &fileButton, &clearButton, &findKeyButton })
        panel.addAndMakeVisible (*b);

    status.setFont (juce::Font (11.0f));
    status.setJustificationType (juce::Justification::centredLeft);
    status.setMinimumHorizontalScale (1.0f); // cut long messages short rather than squeeze them
    status.setBorderSize ({});
    panel.addAndMakeVisible (status);

    // The whole of a message cut short, and what each control does, when the mouse rests on it.
    tooltips = std::make_unique<juce::TooltipWindow> (&panel, 700);

    // Fills the controls before the first tick, which comes 200 ms later.
    refresh();
    startTimer (200);
}

TuningControls::~TuningControls()
{
    stopTimer();
    // The bar lets go of its look while both still exist.
    reference.setLookAndFeel (nullptr);
    chooser.reset(); // an open chooser goes first: its callback refers to this
}

// The areas are in the panel's coordinates, because the constructor made the controls its
// children.
void TuningControls::place (const Areas& a)
{
    strip.setBounds (a.strip);
    // The bar's text box fills the bar.
    reference.setTextBoxStyle (juce::Slider::TextBoxBelow, false, a.reference.getWidth(), a.reference.getHeight());
    reference.setBounds (a.reference);
    fileButton.setBounds (a.file);
    clearButton.setBounds (a.clear);
    findKeyButton.setBounds (a.findKey);
    status.setBounds (a.message);
}

// Found by name, so reordering the scale list does no harm but renaming "Custom" there makes this
// -1, and toggleNote() then does nothing outside a scale file as well.
int TuningControls::customScaleIndex() const
{
    return scaleParameter != nullptr ? scaleParameter->getAllValueStrings().indexOf ("Custom") : -1;
}

// The value in the parameter's own units, or 0 for a missing parameter. For a choice it is the
// index: with five choices, a stored 0.5 gives 2.
float TuningControls::plainOf (const juce::RangedAudioParameter* param)
{
    return param != nullptr ? param->convertFrom0to1 (param->getValue()) : 0.0f;
}

void TuningControls::setPlain (juce::RangedAudioParameter* param, float plain)
{
    if (param == nullptr)
        return;
    // Compared in the stored 0 to 1 form, where the same plain value converts to the same float.
    // Unchanged notes therefore add no gestures when toggleNote() writes all twelve.
    const float value = param->convertTo0to1 (plain);
    if (param->getValue() == value)
        return;
    param->beginChangeGesture();
    param->setValueNotifyingHost (value);
    param->endChangeGesture();
}

void TuningControls::toggleNote (int pitchClass)
{
    // The range comes first because pitchClass indexes the arrays below.
    if (pitchClass < 0 || pitchClass > 11 || proc.targets().hasScaleFile())
        return;
    // The set in force now, whichever scale it comes from: in C major, a click on pitch class 6
    // leaves eight notes, the seven of the scale and F sharp.
    auto notes = proc.targets().allowedNotes();
    notes[(size_t) pitchClass] = ! notes[(size_t) pitchClass];
    if (std::none_of (notes.begin(), notes.end(), [] (bool on) { return on; }))
        return; // at least one note stays allowed

    // Looked up before anything is written, so without a Custom entry no note parameter changes.
    const int custom = customScaleIndex();
    if (custom < 0)
        return;
    const bool inCustom = (int) std::lround (plainOf (scaleParameter)) == custom;
    if (inCustom)
    {
        // The other eleven parameters already hold the set, so one gesture is enough.
        setPlain (noteParameters[(size_t) pitchClass], notes[(size_t) pitchClass] ? 1.0f : 0.0f);
    }
    else
    {
        // The notes first, so that Custom never applies with the set it held before.
        for (int i = 0; i < 12; ++i)
            setPlain (noteParameters[(size_t) i], notes[(size_t) i] ? 1.0f : 0.0f);
        setPlain (scaleParameter, (float) custom);
    }
    refresh();
}

void TuningControls::chooseScaleFile()
{
    static juce::File lastFolder; // where the user last found a scale file, for this session
    const auto folder = lastFolder.isDirectory() ? lastFolder
                                                 : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // launchAsync() returns at once, so the member keeps the chooser alive while it is open. A new
    // click destroys an earlier chooser here.
    chooser = std::make_unique<juce::FileChooser> (
        "Choose a scale file (.scl) and its keyboard map (.kbm) if it has one", folder, "*.scl;*.kbm");
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                      | juce::FileBrowserComponent::canSelectMultipleItems;
    chooser->launchAsync (flags, [this] (const juce::FileChooser& fc) {
        // A cancelled chooser gives no files: the folder is kept, and loadFiles() returns without
        // a message.
        const auto files = fc.getResults();
        if (! files.isEmpty())
            lastFolder = files.getFirst().getParentDirectory();
        loadFiles (files);
    });
}

void TuningControls::loadFiles (const juce::Array<juce::File>& files)
{
    juce::File scl, kbm;
    for (const auto& f : files)
    {
        // An empty File means none found yet, so the first of each kind wins and later ones are
        // ignored.
        if (scl == juce::File() && f.hasFileExtension ("scl"))
            scl = f;
        else if (kbm == juce::File() && f.hasFileExtension ("kbm"))
            kbm = f;
    }
    if (scl == juce::File())
    {
        if (kbm != juce::File())
            show ("A keyboard map needs its scale: choose the .scl file with the .kbm", true);
        else if (! files.isEmpty())
            show (files.getFirst().getFileName() + " is not a scale file (.scl)", true);
        return;
    }

    juce::String sclText, kbmText, error;
    // Both files are read before the processor is called, so an unreadable map leaves the present
    // targets alone. The first failure's text is the one shown.
    if (! readText (scl, sclText, error) || (kbm != juce::File() && ! readText (kbm, kbmText, error)))
    {
        show (error, true);
        return;
    }
    // kbmText is still empty when no map was chosen. An empty result means the scale was taken.
    error = proc.loadScaleFile (sclText, kbmText, scl.getFileName());
    if (error.isNotEmpty())
        show (error, true);
    else
        show ("Targets from " + scl.getFileName()
                  + (kbm != juce::File() ? " mapped by " + kbm.getFileName() : juce::String()),
              false);
    refresh();
}

void TuningControls::clearScaleFile()
{
    // Without a file there is nothing to remove, and the message below would be untrue.
    if (! proc.targets().hasScaleFile())
        return;
    proc.clearScaleFile();
    show ("Scale file removed: Key and Scale decide the notes again", false);
    refresh();
}

void TuningControls::findKey()
{
    const auto guess = proc.findKey();
    // Shown as plain news whatever the guess says, so messageIsRefusal() is false afterwards.
    show (guess.message, false);
    refresh();
}

void TuningControls::show (const juce::String& text, bool refusal)
{
    refused = refusal;
    // refresh() subtracts this from a later reading in unsigned arithmetic, so the message's age
    // stays right when the 32-bit counter wraps.
    shownAt = juce::Time::getMillisecondCounter();
    status.setColour (juce::Label::textColourId, refusal ? refusalOrange : vnk::withAlphaByte (vnk::kCream, 0xcc));
    status.setText (text, juce::dontSendNotification);
    status.setTooltip (text);
}

void TuningControls::refresh()
{
    vnk::KeyStrip::State s;
    s.lit = proc.targets().allowedNotes();
    // The plain value has been through the 0 to 1 form and may be a hair off the index, hence the
    // rounding.
    const int scale = (int) std::lround (plainOf (scaleParameter));
    const bool file = proc.targets().hasScaleFile();
    const bool tonal = (scale == vnk::majorScale || scale == vnk::minorScale) && ! file; // as the map's lanes
    // -1 marks no key as the tonic, as in Custom or while a scale file is loaded.
    s.tonic = tonal ? (int) std::lround (plainOf (keyParameter)) : -1;
    s.editable = ! file;
    strip.setState (s);
    strip.setTooltip (file ? "The notes the scale file gives: remove the file to choose them here"
                           : "The allowed notes: a click on a key allows or forbids it, and the scale becomes Custom");

    // A message goes after a while, so that it never speaks of a state the user has since changed.
    if (status.getText().isNotEmpty() && juce::Time::getMillisecondCounter() - shownAt > messageMs)
        show ({}, false);

    // A loaded file with an empty name falls back to the caption used when there is no file.
    const auto name = file ? proc.targets().scaleFileName() : juce::String();
    const auto fileText = name.isNotEmpty() ? name : juce::String ("SCALE FILE");
    if (fileButton.getButtonText() != fileText)
        fileButton.setButtonText (fileText);
    fileButton.setToggleState (file, juce::dontSendNotification);
    clearButton.setVisible (file);
}
