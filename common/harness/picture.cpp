#include "picture.h"

#include "files.h"

#include <SDL_error.h>
#include <SDL_image.h>
#include <SDL_pixels.h>
#include <SDL_surface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace harness {

Image loadPng(const std::filesystem::path& png) {
    SDL_Surface* loaded = IMG_Load(png.c_str());
    if (loaded == nullptr) {
        throw std::runtime_error("cannot load " + png.string() + ": " + SDL_GetError());
    }
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (rgba == nullptr) {
        throw std::runtime_error("cannot convert " + png.string());
    }
    Image image{rgba->w, rgba->h, {}};
    image.rgba.resize(static_cast<std::size_t>(rgba->w) * rgba->h * 4);
    for (int y = 0; y < rgba->h; ++y) {
        std::memcpy(image.at(0, y),
                    static_cast<std::uint8_t*>(rgba->pixels) +
                        static_cast<std::ptrdiff_t>(y) * rgba->pitch,
                    static_cast<std::size_t>(rgba->w) * 4);
    }
    SDL_FreeSurface(rgba);
    return image;
}

void savePng(const Image& image, const std::filesystem::path& png) {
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
            if (tx < 0 || ty < 0 || tx >= target.width || ty >= target.height) {
                continue;
            }
            const std::uint8_t* s = sprite.at(sx, sy);
            std::uint8_t* t = target.at(static_cast<int>(tx), static_cast<int>(ty));
            const int alpha = s[3];
            for (int c = 0; c < 3; ++c) {
                t[c] = static_cast<std::uint8_t>((s[c] * alpha + t[c] * (255 - alpha) + 127) / 255);
            }
            t[3] = 255;
        }
    }
}

Image topLeft(const Image& image, int width, int height) {
    Image part{width, height, {}};
    part.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        std::copy_n(image.at(0, y), width * 4, part.at(0, y));
    }
    return part;
}

std::string difference(const Image& actual, const Image& expected, int tolerance) {
    std::string problem;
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
                    if (std::abs(actual.at(x, y)[c] - expected.at(x, y)[c]) > tolerance) {
                        if (differing++ == 0) {
                            first =
                                "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                        }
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
    return problem;
}

namespace {

// Every `step`th pixel of the frame, in both directions, is within `tolerance` of the
// screenshot's with the frame's top-left corner at (left, top).
bool shownAt(const Image& shot, const Image& frame, int left, int top, int step, int tolerance) {
    for (int y = 0; y < frame.height; y += step) {
        for (int x = 0; x < frame.width; x += step) {
            const std::uint8_t* want = frame.at(x, y);
            const std::uint8_t* got = shot.at(left + x, top + y);
            for (int c = 0; c < 3; ++c) {
                if (std::abs(want[c] - got[c]) > tolerance) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace

std::optional<std::pair<int, int>> locate(const Image& shot, const Image& frame, int tolerance) {
    for (int top = 0; top + frame.height <= shot.height; ++top) {
        for (int left = 0; left + frame.width <= shot.width; ++left) {
            // A coarse look first, so that most places are passed over after a pixel or two.
            if (shownAt(shot, frame, left, top, 47, tolerance) &&
                shownAt(shot, frame, left, top, 1, tolerance)) {
                return std::make_pair(left, top);
            }
        }
    }
    return std::nullopt;
}

std::string compare(const Image& actual, const Image& expected, int tolerance,
                    const std::string& name) {
    std::string problem = difference(actual, expected, tolerance);
    if (problem.empty()) {
        return problem;
    }
    std::filesystem::create_directories(artifacts());
    const auto actualPath = artifacts() / (name + "-actual.png");
    const auto expectedPath = artifacts() / (name + "-expected.png");
    savePng(actual, actualPath);
    savePng(expected, expectedPath);
    return problem + "; see " + actualPath.string() + " and " + expectedPath.string();
}

} // namespace harness
