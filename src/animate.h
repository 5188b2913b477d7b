#pragma once

#include <SDL_render.h>
#include <SDL_stdinc.h>

// The fixed sleep at the end of every frame, in milliseconds: about ten frames a second.
inline constexpr Uint32 frameDelay = 100;

// Sweeps the sprite row across the background, one frame about every frameDelay, forever.
[[noreturn]] void animate(SDL_Renderer* renderer, SDL_Texture* texturebg, SDL_Texture* texture,
                          SDL_Texture* texturebalo);
