#include "xcapture.h"
#include "picture.h"

#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

namespace {

// Xlib's default error handler ends the process on any error. While a trap is set, a BadWindow
// (a window of another client that vanished between being listed and being read) only makes
// that one request fail; the first other error is kept, and check() throws it. The handler is
// process-wide, so a trap lasts only as long as one search or one capture.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        active = this;
        previous_ = XSetErrorHandler(handle);
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
        active = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    void check() {
        XSync(display_, False);
        if (!error_.empty()) {
            throw std::runtime_error("X error: " + error_);
        }
    }

  private:
    static int handle(Display* display, XErrorEvent* event) {
        if (event->error_code != BadWindow && active != nullptr && active->error_.empty()) {
            char text[256] = {};
            XGetErrorText(display, event->error_code, text, sizeof text);
            active->error_ = std::string(text) + " (request " +
                             std::to_string(static_cast<int>(event->request_code)) + ")";
        }
        return 0;
    }

    static inline ErrorTrap* active = nullptr;
    Display* display_;
    XErrorHandler previous_ = nullptr;
    std::string error_;
};

// A UTF-8 text property of a window; empty when it has none.
std::string utf8Property(Display* display, ::Window window, Atom property, Atom utf8) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return text;
}

// A window's caption: its WM_NAME, or else its UTF-8 _NET_WM_NAME, the only one some clients
// set (mutter's window for a nested session, say).
std::string captionOf(Display* display, ::Window window, Atom netWmName, Atom utf8) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        std::string caption = name;
        XFree(name);
        return caption;
    }
    return utf8Property(display, window, netWmName, utf8);
}

// The first window below `top` (itself included), depth first in stacking order, whose caption
// this is. A window that vanished meanwhile has neither caption nor children.
std::optional<::Window> search(Display* display, ::Window top, const std::string& caption,
                               Atom netWmName, Atom utf8) {
    std::vector<::Window> next{top};
    while (!next.empty()) {
        const ::Window window = next.back();
        next.pop_back();
        if (captionOf(display, window, netWmName, utf8) == caption) {
            return window;
        }
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 &&
            children != nullptr) {
            // Pushed last child first, so that the first child is looked at next.
            next.insert(next.end(), std::make_reverse_iterator(children + count),
                        std::make_reverse_iterator(children));
            XFree(children);
        }
    }
    return std::nullopt;
}

int shiftOf(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1UL) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

void DisplayCloser::operator()(Display* display) const { XCloseDisplay(display); }

DisplayConnection openDisplay(const std::string& display) {
    DisplayConnection connection(XOpenDisplay(display.c_str()));
    if (!connection) {
        throw std::runtime_error("cannot open display " + display);
    }
    return connection;
}

std::optional<WindowInfo> findWindow(const std::string& displayName, const std::string& caption) {
    const DisplayConnection display = openDisplay(displayName);
    ErrorTrap trap(display.get());
    const auto window = search(display.get(), DefaultRootWindow(display.get()), caption,
                               XInternAtom(display.get(), "_NET_WM_NAME", False),
                               XInternAtom(display.get(), "UTF8_STRING", False));
    trap.check();
    XWindowAttributes attributes{};
    if (!window || XGetWindowAttributes(display.get(), *window, &attributes) == 0) {
        return std::nullopt; // never there, or gone since
    }
    WindowInfo info;
    info.id = *window;
    info.width = attributes.width;
    info.height = attributes.height;
    info.viewable = attributes.map_state == IsViewable;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display.get(), *window, &hints, &supplied) != 0) {
        if ((hints.flags & PMinSize) != 0) {
            info.minWidth = hints.min_width;
            info.minHeight = hints.min_height;
        }
        if ((hints.flags & PMaxSize) != 0) {
            info.maxWidth = hints.max_width;
            info.maxHeight = hints.max_height;
        }
    }
    XClassHint classHint{};
    if (XGetClassHint(display.get(), *window, &classHint) != 0) {
        info.resName = classHint.res_name != nullptr ? classHint.res_name : "";
        info.resClass = classHint.res_class != nullptr ? classHint.res_class : "";
        XFree(classHint.res_name);
        XFree(classHint.res_class);
    }
    info.desktopFile = utf8Property(display.get(), *window,
                                    XInternAtom(display.get(), "_KDE_NET_WM_DESKTOP_FILE", False),
                                    XInternAtom(display.get(), "UTF8_STRING", False));
    trap.check();
    return info;
}

Image captureWindow(const std::string& displayName, unsigned long window) {
    const DisplayConnection display = openDisplay(displayName);
    ErrorTrap trap(display.get());
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display.get(), window, &attributes) == 0) {
        throw std::runtime_error("cannot capture the window: it is gone");
    }
    XImage* shot = XGetImage(display.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (shot == nullptr) {
        trap.check();
        throw std::runtime_error("cannot capture the window");
    }
    Image picture{attributes.width, attributes.height, {}};
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    const int red = shiftOf(shot->red_mask);
    const int green = shiftOf(shot->green_mask);
    const int blue = shiftOf(shot->blue_mask);
    std::uint8_t* p = picture.rgba.data();
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x, p += 4) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            p[0] = static_cast<std::uint8_t>((pixel & shot->red_mask) >> red);
            p[1] = static_cast<std::uint8_t>((pixel & shot->green_mask) >> green);
            p[2] = static_cast<std::uint8_t>((pixel & shot->blue_mask) >> blue);
            p[3] = 255;
        }
    }
    XDestroyImage(shot);
    return picture;
}

} // namespace harness
