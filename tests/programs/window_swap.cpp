// Loaded with LD_PRELOAD into a program that copies windows (the recorder): makes the window it
// has just found vanish before it copies it, as SDL's first window does when the renderer
// replaces it. Every program that copies a window reads its attributes first, so the swap comes
// right before such a read: the window is destroyed, and a new one with the same caption, size
// and colour takes its place. SWAP_AT_READS lists, for the first windows in turn, at which read
// of each its swap comes ("2 10": the first window at its second read, its replacement at its
// tenth; later ones stay). Each swap appends a line to the file SWAP_LOG.
#include <X11/X.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

using Read = Status (*)(Display*, ::Window, XWindowAttributes*);

Read realRead() {
    static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "XGetWindowAttributes"));
    return real;
}

struct Swapper {
    std::vector<int> at; // the read of each window in turn at which it is swapped
    std::size_t swapped = 0;
    ::Window current = 0; // the window being counted, and its reads so far
    int reads = 0;
    Display* own = nullptr; // the replacements' connection, open for the process's life

    Swapper() {
        const char* given = std::getenv("SWAP_AT_READS");
        std::istringstream list(given != nullptr ? given : "");
        for (int read = 0; list >> read;) {
            at.push_back(read);
        }
    }

    void swap(Display* display, ::Window window) {
        if (own == nullptr) {
            own = XOpenDisplay(DisplayString(display));
        }
        char* name = nullptr;
        XFetchName(own, window, &name);
        XWindowAttributes old{};
        realRead()(own, window, &old);
        XSetWindowAttributes look{};
        look.background_pixel = 0x3366cc;
        const ::Window fresh =
            XCreateWindow(own, DefaultRootWindow(own), old.x, old.y,
                          static_cast<unsigned>(old.width), static_cast<unsigned>(old.height), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &look);
        XStoreName(own, fresh, name != nullptr ? name : "");
        XFree(name);
        XDestroyWindow(own, window);
        XMapWindow(own, fresh);
        XSync(own, False);
        const char* logName = std::getenv("SWAP_LOG");
        if (FILE* log = logName != nullptr ? std::fopen(logName, "a") : nullptr) {
            std::fprintf(log, "swapped 0x%lx for 0x%lx at read %d\n", window, fresh, reads);
            std::fclose(log);
        }
        ++swapped;
    }

    void beforeRead(Display* display, ::Window window) {
        if (window != current) {
            current = window;
            reads = 0;
        }
        ++reads;
        if (swapped < at.size() && reads == at[swapped]) {
            swap(display, window);
        }
    }
};

} // namespace

extern "C" Status XGetWindowAttributes(Display* display, ::Window window,
                                       XWindowAttributes* attributes) {
    static Swapper swapper;
    swapper.beforeRead(display, window);
    return realRead()(display, window, attributes);
}
