#pragma once

// Pictures for the tests: PNG files read and written through SDL_image, windows found and
// captured on an X display, and a comparison that saves both pictures when they differ.

#include "xcapture.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace screen {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // row by row, four bytes a pixel

    std::uint8_t* at(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const std::uint8_t* at(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

Image load(const std::filesystem::path& png);
void save(const Image& image, const std::filesystem::path& png);

// Draws `sprite` over `target` with its top-left corner at (x, y), blending by the sprite's
// alpha and clipping at the edges, as the renderer does.
void blend(Image& target, const Image& sprite, long x, long y);

// The top-left `width` x `height` pixels of an image at least that large.
Image topLeft(const Image& image, int width, int height);

// What the demo's window shows in frame n, made from the three pictures in assets/.
Image expectedFrame(long n);

// The top-level window with this caption on the display, if there is one.
std::optional<xcapture::Window> findWindow(const std::string& display, const std::string& caption);
Image capture(const std::string& display, unsigned long window);

// Where `frame` is shown whole in `shot`, every channel of every pixel within `tolerance`: its
// top-left corner. For a screenshot of a whole desktop, which cannot be asked where it put the
// window.
std::optional<std::pair<int, int>> find(const Image& shot, const Image& frame, int tolerance);

// An empty string when every channel of every pixel is within `tolerance`; otherwise what
// differs.
std::string difference(const Image& actual, const Image& expected, int tolerance);

// The same, and where they differ, the two pictures are saved under `name` in the artifacts
// folder, and named in the text.
std::string compare(const Image& actual, const Image& expected, int tolerance,
                    const std::string& name);

} // namespace screen
