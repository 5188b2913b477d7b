// Another client of an X display: `window_churn` makes twenty named windows on $DISPLAY and
// destroys them again, 3000 times over, as SDL's own helper windows come and go while the demo
// starts. Status 2 when the display cannot be opened.
#include <X11/X.h>
#include <X11/Xlib.h>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 2;
    }
    for (int round = 0; round < 3000; ++round) {
        Window windows[20];
        for (Window& window : windows) {
            window =
                XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 30, 0, 0, 0);
            XStoreName(display, window, "churn");
            if (round % 2 == 0) {
                XMapWindow(display, window);
            }
            XSync(display, False); // each window there before the next is made
        }
        for (const Window window : windows) {
            XDestroyWindow(display, window);
        }
        XSync(display, False);
    }
    XCloseDisplay(display);
    return 0;
}
