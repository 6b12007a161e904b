#pragma once

// For test programs that drive a real window on a display with real X events (xdotool) while JUCE's
// message loop runs: the program is a small JUCE application, as a host is, and its scenario runs on a
// thread of its own, doing its work with the processor and the editor on the message thread.
//
//   struct App : olvanto::test::ScenarioApp { App() : ScenarioApp ("Some test", scenario) {} };
//   START_JUCE_APPLICATION (App)

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <functional>
#include <thread>

namespace olvanto::test
{
// Runs `f` on the message thread and waits for it.
inline void onMessage (std::function<void()> f)
{
    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* p) -> void* {
            (*static_cast<std::function<void()>*> (p))();
            return nullptr;
        },
        &f);
}

// Runs a program (xdotool, import) with its arguments and returns whether it succeeded, saying why when
// it did not; its output, trimmed, goes into `output`.
inline bool run (const juce::StringArray& command, juce::String* output = nullptr)
{
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    const auto text = child.readAllProcessOutput();
    const bool ok = child.waitForProcessToFinish (30000) && child.getExitCode() == 0;
    if (! ok)
        std::printf ("'%s' failed: %s\n", command.joinIntoString (" ").toRawUTF8(), text.toRawUTF8());
    if (output != nullptr)
        *output = text.trim();
    return ok;
}

// Moves the pointer a pixel aside and back, as a hand resting on the mouse does. JUCE 7's X11 event
// loop wakes when data arrives on the display's connection; an input event read off it together with
// a reply that painting waits for stays queued, unhandled, until more data arrives, and an idle window
// on a virtual display gets none. Waits for what a key or a click does call this now and then.
inline void nudgePointer()
{
    run ({ "xdotool", "mousemove_relative", "--", "1", "0", "mousemove_relative", "--", "-1", "0" });
}

// A host's top-level window, drawn by JUCE (a virtual display has no window manager to draw one).
struct HostWindow : juce::DocumentWindow
{
    explicit HostWindow (const juce::String& title)
        : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons)
    {}
};

// Runs the scenario and quits with its result as the program's exit code. Being a JUCE application,
// it also has JUCE handle the X errors that a display without a window manager raises.
struct ScenarioApp : juce::JUCEApplication
{
    ScenarioApp (juce::String title, std::function<int()> scenario)
        : name (std::move (title)), body (std::move (scenario))
    {}

    const juce::String getApplicationName() override { return name; }
    const juce::String getApplicationVersion() override { return "1"; }
    void initialise (const juce::String&) override
    {
        user = std::thread ([this] {
            const int result = body();
            juce::MessageManager::callAsync ([this, result] {
                setApplicationReturnValue (result);
                quit();
            });
        });
    }
    void shutdown() override { user.join(); }

    juce::String name;
    std::function<int()> body;
    std::thread user;
};
} // namespace olvanto::test
