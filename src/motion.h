#pragma once

#include <SDL_rect.h>

#include <array>
#include <cstddef>
#include <cstdint>

// The sprite row's geometry and motion, kept free of SDL calls so that any frame can be
// computed without a window.

inline constexpr std::size_t spriteCount = 6;
inline constexpr int spriteSize = 100;
inline constexpr int rowTop = 250;

// The area every frame draws: the background is drawn from and to it, fixed, whatever size the
// window is given; the window is made as large.
inline constexpr int sceneWidth = 800;
inline constexpr int sceneHeight = 600;
inline constexpr SDL_Rect srcbg{0, 0, sceneWidth, sceneHeight};
inline constexpr SDL_Rect dstbg{0, 0, sceneWidth, sceneHeight};

// Rectangle coordinates and the frame counter wrap around modulo 2^32. Signed overflow is
// undefined in C++, so the addition is done on unsigned values and converted back.
constexpr std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Index k holds sprite pair k + 1: src[0] and dst[0] are `src` and `dst`, src[5] and dst[5]
// are `src6` and `dst6`.
struct SpriteRow {
    std::array<SDL_Rect, spriteCount> src{};
    std::array<SDL_Rect, spriteCount> dst{};
};

// Before the first frame the row is a gap-free band from x -500 to x 100, with y still 0.
constexpr SpriteRow initialRow() {
    SpriteRow row;
    int x = 0;
    for (std::size_t k = 0; k < spriteCount; ++k) {
        row.src[k] = SDL_Rect{0, 0, spriteSize, spriteSize};
        row.dst[k] = SDL_Rect{x, 0, spriteSize, spriteSize};
        x -= spriteSize;
    }
    return row;
}

// Frame i moves every sprite right by i + 1 pixels, so the step grows by one each frame.
constexpr void advanceRow(std::array<SDL_Rect, spriteCount>& dst, std::int32_t i) {
    for (SDL_Rect& rect : dst) {
        rect.y = rowTop;
        rect.x = wrapAdd(rect.x, wrapAdd(i, 1));
    }
}
