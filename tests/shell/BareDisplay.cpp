// A bare X server, with no window manager, has none of the window manager's atoms until a client
// makes them. JUCE looks them up without making them and then writes window properties under atom 0,
// which the server refuses; a plug-in has no error handler of its own installed for that, so the
// refusal ends the process. Any desktop has a window manager that made them long ago; here the tests
// make them before JUCE opens the display, on a connection kept open so the server keeps them.
#include <X11/Xlib.h>

namespace olvanto::test
{
void makeWindowManagerAtoms()
{
    static Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    const char* names[] = { "WM_PROTOCOLS",        "WM_TAKE_FOCUS",   "WM_DELETE_WINDOW",
                            "_NET_WM_PING",        "WM_CHANGE_STATE", "WM_STATE",
                            "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",   "_NET_WM_STATE_HIDDEN" };
    for (const char* name : names)
        XInternAtom (display, name, False);
    XSync (display, False);
}
} // namespace olvanto::test
