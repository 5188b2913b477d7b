// Draws the demo's three pictures and writes them as PNG files into the given folder:
//   j.png      800 x 600 background, opaque RGB (copied without blending, which is cheaper)
//   noska.png  100 x 100 sprite, RGBA, a round face with a long nose
//   balo.png   100 x 100 sprite, RGBA, a red balloon on a string
//   icon.png   128 x 128 application icon, RGBA: the face before the evening sky, in a rounded
//              square
// Every pixel is a pure function of its position, so the files come out the same each time.
#include <SDL_error.h>
#include <SDL_image.h>
#include <SDL_pixels.h>
#include <SDL_stdinc.h>
#include <SDL_surface.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

struct Rgba {
    std::uint8_t r, g, b, a;
};

constexpr Rgba clear{0, 0, 0, 0};

std::uint8_t mix(std::uint8_t from, std::uint8_t to, double t) {
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
}

Rgba mix(Rgba from, Rgba to, double t) {
    return {mix(from.r, to.r, t), mix(from.g, to.g, t), mix(from.b, to.b, t), 255};
}

bool inEllipse(int x, int y, double cx, double cy, double rx, double ry) {
    const double dx = (x + 0.5 - cx) / rx;
    const double dy = (y + 0.5 - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

Rgba background(int x, int y) {
    const Rgba skyTop{24, 44, 110, 255};
    const Rgba skyLow{250, 190, 120, 255};
    const Rgba hillNear{40, 96, 56, 255};
    const Rgba hillFar{92, 120, 150, 255};
    if (inEllipse(x, y, 620, 150, 60, 60)) {
        return {255, 236, 170, 255}; // the sun
    }
    const double farRidge = 380 + 30 * std::sin(x / 90.0) + 12 * std::sin(x / 23.0);
    const double nearRidge = 450 + 25 * std::sin(x / 140.0 + 1.0);
    if (y >= nearRidge) {
        return mix(hillNear, Rgba{20, 50, 30, 255}, (y - nearRidge) / (600 - nearRidge));
    }
    if (y >= farRidge) {
        return hillFar;
    }
    return mix(skyTop, skyLow, y / 450.0);
}

Rgba noska(int x, int y) {
    if (inEllipse(x, y, 78, 52, 18, 9)) {
        return {214, 70, 60, 255}; // the nose, reaching past the face
    }
    if (inEllipse(x, y, 58, 34, 6, 7)) {
        return {30, 30, 40, 255}; // the eye
    }
    if (inEllipse(x, y, 44, 72, 14, 5)) {
        return {120, 40, 50, 255}; // the mouth
    }
    if (inEllipse(x, y, 46, 50, 40, 42)) {
        return {250, 206, 90, 255}; // the face
    }
    return clear;
}

Rgba balo(int x, int y) {
    if (inEllipse(x, y, 40, 28, 7, 10)) {
        return {255, 170, 170, 255}; // the shine
    }
    if (inEllipse(x, y, 50, 40, 32, 38)) {
        return {210, 24, 48, 255}; // the balloon
    }
    if (y >= 76 && y < 81 && x >= 46 && x < 55) {
        return {160, 14, 36, 255}; // the knot
    }
    const int stringX = 50 + static_cast<int>(std::lround(4 * std::sin(y / 5.0)));
    if (y >= 81 && (x == stringX || x == stringX + 1)) {
        return {60, 60, 60, 255};
    }
    return clear;
}

bool inRoundedSquare(int x, int y, int size, int margin, double radius) {
    const double lo = margin + radius;
    const double hi = size - margin - radius;
    const double cx = std::clamp(x + 0.5, lo, hi);
    const double cy = std::clamp(y + 0.5, lo, hi);
    return x >= margin && y >= margin && x < size - margin && y < size - margin &&
           inEllipse(x, y, cx, cy, radius, radius);
}

Rgba icon(int x, int y) {
    if (!inRoundedSquare(x, y, 128, 4, 22)) {
        return clear;
    }
    const Rgba face = noska(x - 10, y - 16);
    if (x >= 10 && y >= 16 && face.a != 0) {
        return face;
    }
    return mix(Rgba{24, 44, 110, 255}, Rgba{250, 190, 120, 255}, (y - 4) / 120.0);
}

bool save(const std::string& path, int width, int height, Uint32 format,
          const std::function<Rgba(int, int)>& draw) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, format);
    if (surface == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), SDL_GetError());
        return false;
    }
    for (int y = 0; y < height; ++y) {
        auto* row = static_cast<std::uint8_t*>(surface->pixels) +
                    static_cast<std::ptrdiff_t>(y) * surface->pitch;
        for (int x = 0; x < width; ++x) {
            const Rgba c = draw(x, y);
            const Uint32 value = SDL_MapRGBA(surface->format, c.r, c.g, c.b, c.a);
            std::memcpy(row + static_cast<std::ptrdiff_t>(x) * surface->format->BytesPerPixel,
                        &value, surface->format->BytesPerPixel);
        }
    }
    const bool saved = IMG_SavePNG(surface, path.c_str()) == 0;
    if (!saved) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), SDL_GetError());
    }
    SDL_FreeSurface(surface);
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const bool ok = save(folder + "/j.png", 800, 600, SDL_PIXELFORMAT_RGB24, background) &&
                    save(folder + "/noska.png", 100, 100, SDL_PIXELFORMAT_RGBA32, noska) &&
                    save(folder + "/balo.png", 100, 100, SDL_PIXELFORMAT_RGBA32, balo) &&
                    save(folder + "/icon.png", 128, 128, SDL_PIXELFORMAT_RGBA32, icon);
    return ok ? 0 : 1;
}
