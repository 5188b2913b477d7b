#include "frame.h"

#include "facts.h"
#include "files.h"
#include "picture.h"

#include <cstdint>

namespace harness {

Image expectedFrame(std::int64_t n) {
    const Image sprite = loadPng(assets() / pictures[1]);
    const Image balo = loadPng(assets() / pictures[2]);
    Image frame = topLeft(loadPng(assets() / pictures[0]), windowWidth, windowHeight);
    for (int k = 0; k < spriteCount; ++k) {
        blend(frame, k < spriteCount - 1 ? sprite : balo, spriteX(n, k), rowTop);
    }
    return frame;
}

} // namespace harness
