// The big map window on a desktop (run on a virtual display by tests/shell/on_display.sh): BIG opens
// and closes it, its close button closes it on the next message-loop turn, and it closes with the editor.
#include "shell/BigMapWindow.h"
#include "shell/CreateEditor.h"
#include "shell/ScaledEditor.h"
#include "shell/TuneWindow.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <memory>

namespace olvanto::test
{
void makeWindowManagerAtoms();
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    olvanto::test::makeWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

namespace
{
void pump (int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Desktop windows with this title.
int mapWindows()
{
    int n = 0;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (juce::TopLevelWindow::getTopLevelWindow (i)->getName() == "Olvanto - Map")
            ++n;
    return n;
}

struct BigWindow : ::testing::Test
{
    BigWindow()
    {
        vnk::installEditor();
        editor.reset (proc.createEditor());
        editor->setVisible (true);
    }

    TuneWindow& window() { return dynamic_cast<TuneWindow&> (dynamic_cast<vnk::ScaledEditor&> (*editor).getInner()); }
    void pressBig()
    {
        window().mapView().controls().button (vnk::MapControls::Control::big).triggerClick();
        pump();
    }

    olvanto::test::TempHome home;
    TuneProcessor proc;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST_F (BigWindow, BigOpensAndClosesIt)
{
    ASSERT_TRUE (window().mapView().controls().button (vnk::MapControls::Control::big).isVisible());
    pressBig();
    auto* big = window().bigMapWindow();
    ASSERT_NE (big, nullptr);
    EXPECT_EQ (mapWindows(), 1);
    EXPECT_TRUE (big->isOnDesktop());
    EXPECT_TRUE (big->isVisible());
    EXPECT_TRUE (big->isAlwaysOnTop());
    EXPECT_TRUE (big->isResizable());
    EXPECT_TRUE (big->isUsingNativeTitleBar());
    EXPECT_EQ (&big->getLookAndFeel(), &window().panel().getLookAndFeel());
    auto* content = dynamic_cast<BigContent*> (big->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 1200);
    EXPECT_EQ (content->getHeight(), 652);
    EXPECT_EQ (content->shown, &proc);
    EXPECT_FALSE (content->othersOn);
    auto* limits = big->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 640);
    EXPECT_EQ (limits->getMinimumHeight(), 352);
    EXPECT_EQ (limits->getMaximumWidth(), 6000);
    EXPECT_EQ (limits->getMaximumHeight(), 4000);
    // The big view has no BIG button of its own.
    EXPECT_FALSE (content->display->controls().button (vnk::MapControls::Control::big).isVisible());

    pressBig();
    EXPECT_EQ (window().bigMapWindow(), nullptr);
    EXPECT_EQ (mapWindows(), 0);
}

TEST_F (BigWindow, CloseButtonClosesItOnTheNextTurn)
{
    pressBig();
    auto* big = window().bigMapWindow();
    ASSERT_NE (big, nullptr);
    big->closeButtonPressed();
    EXPECT_EQ (window().bigMapWindow(), big); // not from inside its own handler
    pump();
    EXPECT_EQ (window().bigMapWindow(), nullptr);
    EXPECT_EQ (mapWindows(), 0);

    pressBig();
    EXPECT_NE (window().bigMapWindow(), nullptr);

    // A close asked for by a window that BIG has since closed and opened again leaves the new one.
    window().bigMapWindow()->closeButtonPressed();
    window().toggleBigWindow();
    window().toggleBigWindow();
    pump();
    EXPECT_NE (window().bigMapWindow(), nullptr);
    EXPECT_EQ (mapWindows(), 1);
}

TEST_F (BigWindow, ClosesWithTheEditor)
{
    pressBig();
    ASSERT_EQ (mapWindows(), 1);
    editor.reset();
    EXPECT_EQ (mapWindows(), 0);
    pump();
}
