/*
 * Supplies TuneProcessor with a factory that builds a TuneWindow and passes it, released, to a new
 * ScaledEditor.
 */
#include "shell/CreateEditor.h"
#include "shell/ScaledEditor.h"
#include "shell/TuneWindow.h"

namespace vnk
{
juce::AudioProcessorEditor* createEditor (TuneProcessor& p)
{
    return new ScaledEditor (p, TuneWindow::create (p).release());
}

void installEditor() noexcept
{
    TuneProcessor::setEditorFactory (&createEditor);
}
} // namespace vnk
