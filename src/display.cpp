#include "display.h"

#include <SDL_stdinc.h>
#include <SDL_syswm.h>
#include <SDL_version.h>
#include <SDL_video.h>

#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XInput2.h>
#include <pthread.h>
#include <sys/poll.h>
#include <sys/types.h>
#include <unistd.h>
#include <wayland-client-core.h>

#include <initializer_list>
#include <optional>

namespace {

std::optional<SDL_SysWMinfo> windowSystem(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) {
        return std::nullopt;
    }
    return info;
}

// Blocks until the server closes the connection, then ends the process at once: the main thread
// may be inside the libraries, so nothing is released and no library is called.
void* endOnHangUp(void* connection) {
    pollfd watched{*static_cast<const int*>(connection), POLLRDHUP, 0};
    while (poll(&watched, 1, -1) < 0 || (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
        if ((watched.revents & POLLNVAL) != 0) {
            return nullptr; // the connection was closed from this side
        }
    }
    // One write, so the line comes out whole; were it to fail, there would be nothing to do.
    static constexpr char line[] = "Lost the connection to the display\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    _exit(1);
}

} // namespace

void ignoreInput(SDL_Window* window) {
    const auto info = windowSystem(window);
    if (!info || info->subsystem != SDL_SYSWM_X11) {
        return;
    }
    Display* display = info->info.x11.display;
    const Window shown = info->info.x11.window;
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

void nameDesktopEntry(SDL_Window* window) {
    const auto info = windowSystem(window);
    if (!info || info->subsystem != SDL_SYSWM_X11) {
        return;
    }
    Display* display = info->info.x11.display;
    static constexpr char entry[] = "pelmora"; // pelmora.desktop
    XChangeProperty(display, info->info.x11.window,
                    XInternAtom(display, "_KDE_NET_WM_DESKTOP_FILE", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(entry), sizeof entry - 1);
    XFlush(display);
}

void watchDisplay(SDL_Window* window) {
    const auto info = windowSystem(window);
    static int connection = -1; // lives on for the watcher
    if (info && info->subsystem == SDL_SYSWM_X11) {
        connection = ConnectionNumber(info->info.x11.display);
    } else if (info && info->subsystem == SDL_SYSWM_WAYLAND) {
        connection = wl_display_get_fd(info->info.wl.display);
    }
    if (connection < 0) {
        return;
    }
    // A thread of its own that only waits: the frame loop stays as it is, and the frame's sleep
    // does not delay the end. Should no thread be had, the demo runs on unwatched.
    pthread_t watcher{};
    if (pthread_create(&watcher, nullptr, endOnHangUp, &connection) == 0) {
        pthread_detach(watcher);
    }
}
