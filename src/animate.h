#pragma once

#include <SDL_render.h>

// Sweeps the sprite row across the background, one frame about every 100 ms, forever.
[[noreturn]] void animate(SDL_Renderer* renderer, SDL_Texture* texturebg, SDL_Texture* texture,
                          SDL_Texture* texturebalo);
