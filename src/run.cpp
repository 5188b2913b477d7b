#include "run.h"

#include "animate.h"
#include "console.h"
#include "display.h"
#include "motion.h"
#include "owner.h"

#include <SDL_error.h>
#include <SDL_image.h>
#include <SDL_render.h>
#include <SDL_surface.h>
#include <SDL_video.h>

#include <signal.h> // POSIX: sigaction and sigprocmask

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr const char* winTitle = "Pelmora Texture";
constexpr std::int32_t winWidth = sceneWidth;
constexpr std::int32_t winHeight = sceneHeight;
constexpr const char* imagebgName = "j.png";
constexpr const char* imageName = "noska.png";
constexpr const char* imagebaloName = "balo.png";

// What each failed step prints, with SDL's error text, and the exit status it ends in.
struct Failure {
    const char* format;
    int status;
};
constexpr Failure windowFailed{"Failed to create window: %s\n", 1};
constexpr Failure rendererFailed{"Faled to create renderer:%s\n", 1};
constexpr Failure loadFailed{"Failed to load PNG: %s\n", 3};
constexpr Failure textureFailed{"Failed to create texture: %s\n", 4};

using Window = Owner<SDL_Window, SDL_DestroyWindow>;
using Renderer = Owner<SDL_Renderer, SDL_DestroyRenderer>;
using Surface = Owner<SDL_Surface, SDL_FreeSurface>;
using Texture = Owner<SDL_Texture, SDL_DestroyTexture>;

// Writes one line to the unbuffered standard error, so it comes out in one piece before
// anything is released, and hands back the exit status.
int fail(const Failure& failure) {
    std::fprintf(stderr, failure.format, SDL_GetError());
    return failure.status;
}

// Starting SDL's video turns SIGINT and SIGTERM into quit events, which this program never
// reads. Putting back what they did before keeps Ctrl-C and kill able to end the demo at once.
// Until then the two signals are held back, so that one sent while the window is being made
// is not caught by SDL's handler and lost, but takes its usual effect once they are let through.
class SignalKeeper {
  public:
    SignalKeeper() {
        sigset_t held;
        sigemptyset(&held);
        for (std::size_t k = 0; k < signals.size(); ++k) {
            sigaddset(&held, signals[k]);
            sigaction(signals[k], nullptr, &saved[k]);
        }
        sigprocmask(SIG_BLOCK, &held, &savedMask);
    }
    void restore() const {
        for (std::size_t k = 0; k < signals.size(); ++k) {
            sigaction(signals[k], &saved[k], nullptr);
        }
        sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    }

  private:
    static constexpr std::array<int, 2> signals{SIGINT, SIGTERM};
    std::array<struct sigaction, 2> saved{};
    sigset_t savedMask{};
};

} // namespace

int run() {
    const SignalKeeper signalKeeper;
    const KeyboardKeeper keyboardKeeper;
    const Window window{SDL_CreateWindow(winTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                         winWidth, winHeight, SDL_WINDOW_SHOWN)};
    // The keyboard first: a signal held back meanwhile ends the demo as soon as it is let
    // through, and the console must have its keyboard back by then.
    keyboardKeeper.restore();
    signalKeeper.restore();
    if (!window) {
        return fail(windowFailed);
    }

    const Renderer renderer{SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_ACCELERATED)};
    if (!renderer) {
        return fail(rendererFailed);
    }
    // What the window receives, the desktop entry it belongs to, and what happens when its
    // display goes away.
    ignoreInput(window.get());
    nameDesktopEntry(window.get());
    watchDisplay(window.get());

    // The surfaces stay alive as long as their textures.
    const Surface imagebg{IMG_Load(imagebgName)};
    if (!imagebg) {
        return fail(loadFailed);
    }
    const Surface image{IMG_Load(imageName)};
    if (!image) {
        return fail(loadFailed);
    }
    const Surface imagebalo{IMG_Load(imagebaloName)};
    if (!imagebalo) {
        return fail(loadFailed);
    }

    const Texture texturebg{SDL_CreateTextureFromSurface(renderer.get(), imagebg.get())};
    if (!texturebg) {
        return fail(textureFailed);
    }
    const Texture texture{SDL_CreateTextureFromSurface(renderer.get(), image.get())};
    if (!texture) {
        return fail(textureFailed);
    }
    const Texture texturebalo{SDL_CreateTextureFromSurface(renderer.get(), imagebalo.get())};
    if (!texturebalo) {
        return fail(textureFailed);
    }

    animate(renderer.get(), texturebg.get(), texture.get(), texturebalo.get());
}
