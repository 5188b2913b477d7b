/*
 * Queues synthetic pointer and key events on its own X connection, syncing at intervals and once
 * more before it closes.
 */
#include "xinput.h"

#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace harness {

void flood(const std::string& display, unsigned long window, int motions) {
    const std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(display.c_str()),
                                                        XCloseDisplay);
    if (!d) {
        throw std::runtime_error("cannot open display " + display);
    }
    int ignored = 0;
    if (XTestQueryExtension(d.get(), &ignored, &ignored, &ignored, &ignored) == 0) {
        throw std::runtime_error("the X server has no XTEST extension");
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    // Fake motion takes screen coordinates, so the window's top-left corner is translated to the
    // root's.
    XTranslateCoordinates(d.get(), window, DefaultRootWindow(d.get()), 0, 0, &x, &y, &child);
    const KeyCode key = XKeysymToKeycode(d.get(), XK_a);
    for (int k = 0; k < motions; ++k) {
        // Sweeps rows 700 pixels wide, starting again after 500 rows: k = 1500 lands at x + 150, y
        // + 52.
        XTestFakeMotionEvent(d.get(), -1, x + 50 + k % 700, y + 50 + k / 700 % 500, CurrentTime);
        if (k % 100 == 0) {
            XTestFakeKeyEvent(d.get(), key, True, CurrentTime);
            XTestFakeKeyEvent(d.get(), key, False, CurrentTime);
        }
        if (k % 1000 == 999) {
            XSync(d.get(), False);
        }
    }
    // Waits until the server has processed the remaining requests.
    XSync(d.get(), False);
}

} // namespace harness
