/*
 * Loads, draws, captures and compares pictures held as rows of four bytes per pixel: red, green,
 * blue, alpha. A window is found by its caption through Xlib, and its id then serves to capture
 * its pixels in that same layout. Comparing a capture with an expected picture gives an empty
 * string on a match, or a description with both pictures saved as PNG files. Each X call from
 * outside opens its own connection and closes it on return.
 */
#include "screen.h"

#include "harness.h"

#include <SDL.h>
#include <SDL_image.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace screen {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open(const std::string& name) {
    DisplayPtr display(XOpenDisplay(name.c_str()));
    if (!display) {
        throw std::runtime_error("cannot open display " + name);
    }
    return display;
}

// Searches depth first: the window's own name is tested before its children, and the caption must
// match exactly. A window without a name is still searched, as the wanted one may lie below it.
std::optional<Window> search(Display* display, Window window, const std::string& caption) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = caption == name;
        XFree(name);
        if (match) {
            return window;
        }
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A zero status means the query failed, so this branch of the tree counts as having no match.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    // Stops at the first match, yet still reaches the XFree below, since the child list belongs to
    // the caller.
    for (unsigned int k = 0; k < count && !found; ++k) {
        found = search(display, children[k], caption);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Counts the zero bits below a channel's mask: 0xFF00 gives 8. The test for zero keeps an empty
// mask from looping forever; it gives 0.
int shiftOf(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1UL) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

Image load(const std::filesystem::path& png) {
    SDL_Surface* loaded = IMG_Load(png.c_str());
    if (loaded == nullptr) {
        throw std::runtime_error("cannot load " + png.string() + ": " + SDL_GetError());
    }
    // RGBA32 names a byte order, red first in memory on either endianness, which is what the
    // indexing by channel elsewhere relies on.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (rgba == nullptr) {
        throw std::runtime_error("cannot convert " + png.string());
    }
    Image image{rgba->w, rgba->h, {}};
    image.rgba.resize(static_cast<std::size_t>(rgba->w) * rgba->h * 4);
    for (int y = 0; y < rgba->h; ++y) {
        // Copied row by row because a surface's pitch may exceed width * 4, while the image's rows
        // are packed.
        std::memcpy(image.at(0, y), static_cast<std::uint8_t*>(rgba->pixels) + y * rgba->pitch,
                    static_cast<std::size_t>(rgba->w) * 4);
    }
    SDL_FreeSurface(rgba);
    return image;
}

void save(const Image& image, const std::filesystem::path& png) {
    // The surface borrows the image's pixels without copying them, so the image must outlive it;
    // freeing the surface leaves them alone. The cast is there because SDL takes a non-const
    // pointer.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(image.rgba.data()), image.width, image.height, 32,
        image.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface != nullptr) {
        IMG_SavePNG(surface, png.c_str());
        SDL_FreeSurface(surface);
    }
}

void blend(Image& target, const Image& sprite, long x, long y) {
    for (int sy = 0; sy < sprite.height; ++sy) {
        for (int sx = 0; sx < sprite.width; ++sx) {
            const long tx = x + sx;
            const long ty = y + sy;
            // Parts of the sprite beyond the target's edges are skipped, so x and y may be
            // negative or too large.
            if (tx < 0 || ty < 0 || tx >= target.width || ty >= target.height) {
                continue;
            }
            const std::uint8_t* s = sprite.at(sx, sy);
            std::uint8_t* t = target.at(static_cast<int>(tx), static_cast<int>(ty));
            const int alpha = s[3];
            for (int c = 0; c < 3; ++c) {
                // Adding 127 rounds to the nearest value instead of down. With source 201, alpha
                // 128 and target 100, the sum is 25728 + 12700 = 38428; plain division gives 150,
                // with 127 added it gives 151.
                t[c] = static_cast<std::uint8_t>((s[c] * alpha + t[c] * (255 - alpha) + 127) / 255);
            }
            t[3] = 255;
        }
    }
}

// Starts at the root window of the default screen. No match gives nullopt, while a display that
// cannot be opened throws.
std::optional<WindowInfo> findWindow(const std::string& displayName, const std::string& caption) {
    const DisplayPtr display = open(displayName);
    const auto window = search(display.get(), DefaultRootWindow(display.get()), caption);
    if (!window) {
        return std::nullopt;
    }
    WindowInfo info;
    info.id = *window;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display.get(), *window, &attributes);
    info.width = attributes.width;
    info.height = attributes.height;
    // IsViewable also requires the window's ancestors to be mapped, so a mapped window inside an
    // unmapped parent does not count.
    info.viewable = attributes.map_state == IsViewable;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display.get(), *window, &hints, &supplied) != 0) {
        // A limit is copied only when its flag is set; otherwise the field keeps its initial
        // value, as the hint's numbers mean nothing then.
        if ((hints.flags & PMinSize) != 0) {
            info.minWidth = hints.min_width;
            info.minHeight = hints.min_height;
        }
        if ((hints.flags & PMaxSize) != 0) {
            info.maxWidth = hints.max_width;
            info.maxHeight = hints.max_height;
        }
    }
    return info;
}

Image capture(const std::string& displayName, unsigned long window) {
    const DisplayPtr display = open(displayName);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display.get(), window, &attributes);
    // X requires the window to be viewable for this request, and parts covered by other windows
    // may not hold its own pixels.
    XImage* shot = XGetImage(display.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (shot == nullptr) {
        throw std::runtime_error("cannot capture the window");
    }
    Image image{attributes.width, attributes.height, {}};
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    // The server's masks say where each channel sits. With a red mask of 0xFF0000 the shift is 16,
    // and pixel 0x336699 gives red 0x33. Values are not scaled, so an 8-bit channel fills 0 to
    // 255.
    const int red = shiftOf(shot->red_mask);
    const int green = shiftOf(shot->green_mask);
    const int blue = shiftOf(shot->blue_mask);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            std::uint8_t* p = image.at(x, y);
            p[0] = static_cast<std::uint8_t>((pixel & shot->red_mask) >> red);
            p[1] = static_cast<std::uint8_t>((pixel & shot->green_mask) >> green);
            p[2] = static_cast<std::uint8_t>((pixel & shot->blue_mask) >> blue);
            p[3] = 255;
        }
    }
    XDestroyImage(shot);
    return image;
}

std::string compare(const Image& actual, const Image& expected, int tolerance,
                    const std::string& name) {
    std::string problem;
    // Sizes are checked first because the loop below reads both pictures at the same coordinates.
    if (actual.width != expected.width || actual.height != expected.height) {
        problem = "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
                  ", expected " + std::to_string(expected.width) + "x" +
                  std::to_string(expected.height);
    } else {
        long differing = 0;
        std::string first;
        for (int y = 0; y < actual.height; ++y) {
            for (int x = 0; x < actual.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // The bytes are promoted to int, so the difference may be negative before abs.
                    // With tolerance 2, 10 against 12 passes and 10 against 13 does not. Alpha is
                    // not compared.
                    if (std::abs(actual.at(x, y)[c] - expected.at(x, y)[c]) > tolerance) {
                        if (differing++ == 0) {
                            first =
                                "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                        }
                        // Leaves the channel loop, so a pixel counts once even if several channels
                        // differ.
                        break;
                    }
                }
            }
        }
        if (differing > 0) {
            problem = std::to_string(differing) + " pixels differ by more than " +
                      std::to_string(tolerance) + ", " + first;
        }
    }
    if (problem.empty()) {
        return problem;
    }
    // Files are written just for a mismatch. They are named after `name`, so a later mismatch
    // under the same name replaces them.
    std::filesystem::create_directories(harness::artifacts());
    const auto actualPath = harness::artifacts() / (name + "-actual.png");
    const auto expectedPath = harness::artifacts() / (name + "-expected.png");
    save(actual, actualPath);
    save(expected, expectedPath);
    return problem + "; see " + actualPath.string() + " and " + expectedPath.string();
}

} // namespace screen
