// Prints the versions of SDL and SDL_image that this process runs with (not those it was built
// against), so that a test run says which libraries it tested. Where the SDL2 interface is
// sdl2-compat, the SDL 3 beneath it is named too.
#include <SDL.h>
#include <SDL_image.h>
#include <dlfcn.h>

#include <cstdio>

int main() {
    SDL_version sdl{};
    SDL_GetVersion(&sdl);
    const SDL_version* image = IMG_Linked_Version();
    std::printf("Libraries: SDL %d.%d.%d (%s), SDL_image %d.%d.%d", sdl.major, sdl.minor, sdl.patch,
                SDL_GetRevision(), image->major, image->minor, image->patch);
    // sdl2-compat loads SDL 3 as it starts; SDL 3's SDL_GetVersion returns one number.
    if (void* sdl3 = dlopen("libSDL3.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        if (auto* version = reinterpret_cast<int (*)()>(dlsym(sdl3, "SDL_GetVersion"))) {
            const int v = version();
            std::printf(", on SDL %d.%d.%d", v / 1000000, v / 1000 % 1000, v % 1000);
        }
        dlclose(sdl3);
    }
    std::printf("\n");
    return 0;
}
