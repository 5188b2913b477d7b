#include "facts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

std::vector<Fact> facts() {
    std::string names;
    for (const char* picture : pictures) {
        names += (names.empty() ? "" : " ") + std::string(picture);
    }
    return {
        {"caption", caption, "the window's caption"},
        {"width", std::to_string(windowWidth), "the window's width, in pixels"},
        {"height", std::to_string(windowHeight), "its height"},
        {"frame-delay", std::to_string(frameDelay.count()), "the sleep of every frame, in ms"},
        {"entry-id", entryId, "the desktop entry's id, the window's class and app id"},
        {"app-id", appId, "AppStream's id, which names the icon"},
        {"pictures", names, "the pictures it loads, in that order"},
    };
}

const std::vector<SetUpStep>& setUpSteps() {
    // SDL_WINDOWPOS_UNDEFINED is 536805376, SDL_WINDOW_SHOWN 4, SDL_RENDERER_ACCELERATED 2.
    static const std::vector<SetUpStep> steps = [] {
        const std::string window = "Failed to create window: ";
        const std::string load = "Failed to load PNG: ";
        const std::string texture = "Failed to create texture: ";
        std::vector<SetUpStep> all{
            {"SDL_CreateWindow \"" + std::string(caption) + "\" 536805376 536805376 " +
                 std::to_string(windowWidth) + " " + std::to_string(windowHeight) + " 4",
             "window1", "SDL_DestroyWindow window1", window, 1},
            {"SDL_CreateRenderer window1 -1 2", "renderer1", "SDL_DestroyRenderer renderer1",
             "Faled to create renderer:", 1}};
        for (int k = 1; k <= 3; ++k) {
            const std::string surface = "surface" + std::to_string(k);
            all.push_back({"IMG_Load \"" + std::string(pictures.at(k - 1)) + "\"", surface,
                           "SDL_FreeSurface " + surface, load, 3});
        }
        for (int k = 1; k <= 3; ++k) {
            const std::string made = "texture" + std::to_string(k);
            all.push_back({"SDL_CreateTextureFromSurface renderer1 surface" + std::to_string(k),
                           made, "SDL_DestroyTexture " + made, texture, 4});
        }
        return all;
    }();
    return steps;
}

std::int32_t moved(std::int64_t n) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>((n + 1) * (n + 2) / 2));
}

std::int32_t spriteX(std::int64_t n, int k) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(moved(n)) -
                                     static_cast<std::uint32_t>(spriteSize * k));
}

} // namespace harness
