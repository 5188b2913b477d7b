#include "display.h"

#include <SDL_syswm.h>
#include <SDL_version.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <initializer_list>

void ignoreInput(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    Display* display = info.info.x11.display;
    const Window shown = info.info.x11.window;
    // SDL asks for the core input events on the window, and for XInput 2 events on the window
    // and, raw, on the root window, where every device's motion anywhere on the screen counts.
    // This connection now asks for none of them. It keeps the window's structure events, few and
    // far between, which SDL waits for when it hides the window to destroy it. A window
    // manager's messages, such as its ping, come whatever the window asks for.
    XSelectInput(display, shown, StructureNotifyMask);
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError) == True) {
        for (const int devices : {XIAllDevices, XIAllMasterDevices}) {
            XIEventMask none{devices, 0, nullptr};
            XISelectEvents(display, shown, &none, 1);
            XISelectEvents(display, DefaultRootWindow(display), &none, 1);
        }
    }
    XFlush(display);
}
