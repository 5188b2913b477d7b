#include "animate.h"

#include "motion.h"

#include <SDL_render.h>
#include <SDL_timer.h>

#include <cstddef>
#include <cstdint>

void animate(SDL_Renderer* renderer, SDL_Texture* texturebg, SDL_Texture* texture,
             SDL_Texture* texturebalo) {
    SpriteRow row = initialRow();
    for (std::int32_t i = 0;; i = wrapAdd(i, 1)) {
        advanceRow(row.dst, i);
        // A failed copy only leaves that picture out of this frame.
        SDL_RenderCopy(renderer, texturebg, &srcbg, &dstbg);
        for (std::size_t k = 0; k < spriteCount - 1; ++k) {
            SDL_RenderCopy(renderer, texture, &row.src[k], &row.dst[k]);
        }
        SDL_RenderCopy(renderer, texturebalo, &row.src[spriteCount - 1], &row.dst[spriteCount - 1]);
        SDL_RenderPresent(renderer);
        SDL_RenderClear(renderer);
        // A fixed sleep, not shortened by the drawing time.
        SDL_Delay(frameDelay);
    }
}
