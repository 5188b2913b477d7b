#pragma once

// Finds a top-level window by its caption on an X display and copies what it shows.

#include "picture.h"

#include <memory>
#include <optional>
#include <string>

// Xlib's Display, declared here so that a file using this one need not take in Xlib's macros
// (None, Bool), which clash with other libraries' names.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier): Xlib's own name

namespace harness {

// A connection to an X display, closed when it goes.
struct DisplayCloser {
    void operator()(_XDisplay* display) const;
};
using DisplayConnection = std::unique_ptr<_XDisplay, DisplayCloser>;
// Opens a connection to the display (":N"). Throws when it cannot.
DisplayConnection openDisplay(const std::string& display);

struct WindowInfo {
    unsigned long id = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    // The size range the window asks of the window manager; equal for a fixed-size window.
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    // WM_CLASS: the instance and class names that docks match to a desktop entry.
    std::string resName, resClass;
    // _KDE_NET_WM_DESKTOP_FILE: the desktop entry KWin matches the window to.
    std::string desktopFile;
};

// The window with this caption on the display (":N"), if there is one. Windows of other clients
// that vanish during the search are skipped. Throws when the display cannot be opened or the
// server reports any other error.
std::optional<WindowInfo> findWindow(const std::string& display, const std::string& caption);
// What the window shows. Throws when it is gone or the server will not copy it (an unmapped
// window, say), with the server's error in the message.
Image captureWindow(const std::string& display, unsigned long window);

} // namespace harness
