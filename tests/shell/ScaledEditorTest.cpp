// The outer editor's three window sizes and the file that remembers the choice.
#include "shell/ScaledEditor.h"
#include "processor/TuneProcessor.h"

#include <gtest/gtest.h>

namespace
{
// An inner editor of a chosen size.
struct Plain : juce::AudioProcessorEditor
{
    Plain (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p) { setSize (w, h); }
};

struct ScaledEditorTest : ::testing::Test
{
    // Only the unique path is used: SetUp makes a folder there, and TearDown removes it with
    // whatever a test left inside.
    juce::TemporaryFile folder;
    // The "prefs" level is not created by SetUp, so a test can start with the size file's folder
    // missing.
    juce::File sizeFile() const { return folder.getFile().getChildFile ("prefs").getChildFile ("window-size.txt"); }
    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    void TearDown() override { folder.getFile().deleteRecursively(); }
    TuneProcessor proc;
};
} // namespace

TEST_F (ScaledEditorTest, FileContentsGiveTheScale)
{
    struct Case
    {
        const char* what;
        const char* content; // nullptr: no file
        // Only the exact numbers 100, 85 and 75, with white space around them allowed, give their
        // own scale; everything else falls back to 1.0.
        float scale;
    } cases[] = {
        { "missing", nullptr, 1.0f },
        { "empty", "", 1.0f },
        { "100", "100", 1.0f },
        { "85", "85", 0.85f },
        { "85 with white space and a newline", " 85 \n", 0.85f },
        { "75", "75", 0.75f },
        { "90", "90", 1.0f },
        { "85 followed by other text", "85abc", 1.0f },
        { "a fraction", "85.0", 1.0f },
        { "a negative number", "-85", 1.0f },
    };
    const auto file = sizeFile();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears the previous case's file, so that "missing" differs from "empty" and no case
        // reads an earlier one's text.
        file.deleteFile();
        if (c.content != nullptr)
        {
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithText (c.content));
        }
        EXPECT_FLOAT_EQ (vnk::readUiScale (file), c.scale);
    }

    // Not a readable text file: a folder in its place, or something far too large to be ours.
    file.deleteFile();
    ASSERT_TRUE (file.createDirectory());
    EXPECT_FLOAT_EQ (vnk::readUiScale (file), 1.0f);
    // The folder has to go before a text file can take the same path.
    file.deleteRecursively();
    // Trimmed, this text would be a valid 85, so the 1.0 can only come from its length.
    ASSERT_TRUE (file.replaceWithText ("85" + juce::String::repeatedString (" ", 100000)));
    EXPECT_FLOAT_EQ (vnk::readUiScale (file), 1.0f);
}

TEST_F (ScaledEditorTest, ButtonCyclesTheSizeAndRemembersIt)
{
    ASSERT_FALSE (sizeFile().getParentDirectory().exists());
    vnk::ScaledEditor outer (proc, new Plain (proc, 800, 400), sizeFile());
    auto& button = outer.getZoomButton();
    EXPECT_EQ (outer.getBounds(), juce::Rectangle<int> (0, 0, 800, 426));
    EXPECT_EQ (button.getButtonText(), "100%");
    // The button's right edge stays 6 pixels from the window's: 800 - 50 + 44 = 794. Its height of
    // 18 leaves 4 above and below in the 26-pixel strip.
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (750, 4, 44, 18));
    EXPECT_EQ (button.getTooltip(), "Window size");

    // The strip is not scaled: at 85% the height is 400 * 0.85 + 26 = 366. The third click wraps
    // round to 100%.
    struct Step
    {
        const char* file;
        const char* text;
        int w, h;
    } steps[] = { { "85", "85%", 680, 366 }, { "75", "75%", 600, 326 }, { "100", "100%", 800, 426 } };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.text);
        button.onClick();
        EXPECT_EQ (sizeFile().loadFileAsString(), s.file); // the folder was made on the first click
        EXPECT_EQ (button.getButtonText(), s.text);
        EXPECT_EQ (outer.getWidth(), s.w);
        EXPECT_EQ (outer.getHeight(), s.h);
        EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (s.w - 50, 4, 44, 18));
        // JUCE paints the last child on top, so the button must stay last to remain in front of
        // the inner editor.
        EXPECT_EQ (outer.getIndexOfChildComponent (&button), outer.getNumChildComponents() - 1);
    }

    // The inner editor is drawn scaled below the strip.
    button.onClick();
    EXPECT_EQ (outer.getInner().getBounds(), juce::Rectangle<int> (0, 0, 800, 400));
    // The inner editor keeps its own 800 x 400 bounds and only its transform changes. Scaling
    // comes before the shift, so the 26 pixels stay whole.
    EXPECT_EQ (outer.getInner().getTransform(), juce::AffineTransform::scale (0.85f).translated (0.0f, 26.0f));
}

TEST_F (ScaledEditorTest, StartsAtTheRememberedSizeAndFollowsTheInnerEditor)
{
    // Written before the editor is constructed, since the remembered size is expected right from
    // the start.
    vnk::writeUiScale (sizeFile(), 0.85f);
    vnk::ScaledEditor outer (proc, new Plain (proc, 800, 400), sizeFile());
    EXPECT_FLOAT_EQ (outer.getZoom(), 0.85f);
    EXPECT_EQ (outer.getZoomButton().getButtonText(), "85%");
    EXPECT_EQ (outer.getWidth(), 680);

    // A later resize of the inner editor must pass through the current zoom: 600 * 0.85 = 510.
    outer.getInner().setSize (600, 300);
    EXPECT_EQ (outer.getWidth(), 510);
    EXPECT_EQ (outer.getHeight(), 255 + 26);
}

// A file that cannot be written is ignored: the open editor still changes its size.
TEST_F (ScaledEditorTest, UnwritableFileStillResizes)
{
    const auto blocker = folder.getFile().getChildFile ("not-a-folder");
    // A plain file stands where the folder would have to be, so the write fails whatever the
    // user's permissions are.
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto file = blocker.getChildFile ("window-size.txt");
    vnk::ScaledEditor outer (proc, new Plain (proc, 800, 400), file);
    outer.getZoomButton().onClick();
    EXPECT_FALSE (file.exists());
    EXPECT_FLOAT_EQ (outer.getZoom(), 0.85f);
    EXPECT_EQ (outer.getWidth(), 680);
}
