#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace olvanto::test
{
// Points HOME at an empty folder for the test, so the window-size file never touches the user's own.
struct TempHome
{
    TempHome()
    {
        if (const char* h = std::getenv ("HOME"))
            previous = h;
        home.getFile().createDirectory();
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    }
    ~TempHome()
    {
        home.getFile().deleteRecursively();
        if (previous.isNotEmpty())
            setenv ("HOME", previous.toRawUTF8(), 1);
        else
            unsetenv ("HOME");
    }
    juce::TemporaryFile home;
    juce::String previous;
};
} // namespace olvanto::test
