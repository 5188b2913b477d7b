#pragma once

// Pictures: PNG files read and written through SDL_image, a sprite blended over a background,
// and comparisons that say where two pictures differ, or where one stands in another.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // row by row, four bytes a pixel

    std::uint8_t* at(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const std::uint8_t* at(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

Image loadPng(const std::filesystem::path& png);
void savePng(const Image& image, const std::filesystem::path& png);

// Draws `sprite` over `target` with its top-left corner at (x, y), blending by the sprite's
// alpha and clipping at the edges, as the renderer does.
void blend(Image& target, const Image& sprite, long x, long y);

// The top-left `width` x `height` pixels of an image at least that large.
Image topLeft(const Image& image, int width, int height);

// Where `frame` is shown whole in `shot`, every channel of every pixel within `tolerance`: its
// top-left corner. For a screenshot of a whole desktop, which cannot be asked where it put the
// window.
std::optional<std::pair<int, int>> locate(const Image& shot, const Image& frame, int tolerance);

// An empty string when every channel of every pixel is within `tolerance`; otherwise what
// differs.
std::string difference(const Image& actual, const Image& expected, int tolerance);

// The same, and where they differ, the two pictures are saved under `name` in the artifacts
// folder, and named in the text.
std::string compare(const Image& actual, const Image& expected, int tolerance,
                    const std::string& name);

} // namespace harness
