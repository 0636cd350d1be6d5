// Looks at the top-level windows of the X server named by DISPLAY, for the smoke test.
//   window_probe shown NAME   prints WIDTHxHEIGHT+X+Y of a viewable window named NAME;
//                             exit code 1 when there is none
//   window_probe close NAME   sends that window the close request a window manager sends
//                             (WM_PROTOCOLS / WM_DELETE_WINDOW)
//   window_probe atoms        creates the atoms of that request, as a window manager would at
//                             start: JUCE only takes part in the protocol when they exist
//                             before its windows are made (run Xvfb with -noreset to keep them)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
    // WM_NAME compared byte for byte, whatever its encoding (JUCE sets it as UTF8_STRING).
    bool hasName (Display* display, Window window, const char* name)
    {
        XTextProperty property {};
        if (XGetWMName (display, window, &property) == 0 || property.value == nullptr)
            return false;

        const bool same = property.format == 8
                       && property.nitems == std::strlen (name)
                       && std::memcmp (property.value, name, property.nitems) == 0;
        XFree (property.value);
        return same;
    }

    // Depth first; the first viewable window with that name, or 0.
    Window find (Display* display, Window window, const char* name)
    {
        XWindowAttributes attributes;
        if (hasName (display, window, name)
            && XGetWindowAttributes (display, window, &attributes) != 0
            && attributes.map_state == IsViewable)
            return window;

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;

        Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = find (display, children[i], name);

        if (children != nullptr)
            XFree (children);
        return found;
    }

    void sendCloseRequest (Display* display, Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }
}

int main (int argc, char** argv)
{
    const bool atoms = argc == 2 && std::strcmp (argv[1], "atoms") == 0;
    if (! atoms && (argc != 3 || (std::strcmp (argv[1], "shown") != 0 && std::strcmp (argv[1], "close") != 0)))
    {
        std::fprintf (stderr, "usage: %s shown|close NAME, or %s atoms\n", argv[0], argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 1;

    if (atoms)
    {
        XInternAtom (display, "WM_PROTOCOLS", False);
        XInternAtom (display, "WM_DELETE_WINDOW", False);
        XCloseDisplay (display);
        return 0;
    }

    int result = 1;
    if (const Window window = find (display, DefaultRootWindow (display), argv[2]))
    {
        if (std::strcmp (argv[1], "close") == 0)
        {
            sendCloseRequest (display, window);
        }
        else
        {
            XWindowAttributes a;
            XGetWindowAttributes (display, window, &a);
            std::printf ("%dx%d+%d+%d\n", a.width, a.height, a.x, a.y);
        }
        result = 0;
    }

    XCloseDisplay (display);
    return result;
}
