/*
 * Makes the window, renderer, picture and texture calls inside the test process and reports the
 * first one to fail. The environment, the working directory and standard error belong to the whole
 * process, so they are switched before the calls and put back after SDL has shut down.
 */
#include "library.h"

#include "demo.h"
#include "facts.h"
#include "files.h"
#include "process.h"

#include <SDL.h>
#include <SDL_error.h>
#include <SDL_image.h>
#include <SDL_render.h>
#include <SDL_surface.h>
#include <SDL_video.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace harness {

LibraryAnswer askLibraries(const Launch& launch) {
    // The demo's environment, with its session bus: none, so that the libraries, asked here,
    // start none with dbus-launch that would outlive the test, as SDL 2.26 does on X11.
    const ScopedEnvironment env(changesFor({.env = environmentOf(launch)}));
    const std::filesystem::path home = std::filesystem::current_path();
    // Relative picture names given to IMG_Load resolve against this folder.
    std::filesystem::current_path(launch.cwd);
    std::fflush(stderr);
    // The redirection works on the descriptor, so it also catches library output that bypasses
    // this process's stdio stream.
    const int savedErr = dup(STDERR_FILENO);
    const std::filesystem::path printedPath = launch.cwd / "library-stderr";
    const int printedFd = open(printedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (savedErr < 0 || printedFd < 0) {
        throw std::runtime_error("cannot catch what the libraries print: " + printedPath.string());
    }
    dup2(printedFd, STDERR_FILENO);
    close(printedFd);

    LibraryAnswer answer;
    // Returns true on failure, but keeps just the first step and its text. SDL_GetError is read
    // here because later SDL calls may replace the message.
    const auto failed = [&](int step, bool ok) {
        if (!ok && answer.step == 0) {
            answer.step = step;
            answer.text = SDL_GetError();
        }
        return !ok;
    };
    SDL_Window* window = SDL_CreateWindow(caption, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          windowWidth, windowHeight, SDL_WINDOW_SHOWN);
    SDL_Renderer* renderer = nullptr;
    std::vector<SDL_Surface*> surfaces;
    std::vector<SDL_Texture*> textures;
    if (!failed(1, window != nullptr)) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        if (!failed(2, renderer != nullptr)) {
            for (const char* name : pictures) {
                SDL_Surface* surface = IMG_Load(name);
                // The step follows from the pictures already loaded: with one loaded, a failure of
                // the second is step 3 + 1 = 4.
                if (failed(3 + static_cast<int>(surfaces.size()), surface != nullptr)) {
                    break;
                }
                surfaces.push_back(surface);
            }
            // Textures are tried once three surfaces exist; the last one failing is step 6 + 2 =
            // 8.
            for (std::size_t k = 0; surfaces.size() == 3 && k < 3; ++k) {
                SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surfaces[k]);
                if (failed(6 + static_cast<int>(k), texture != nullptr)) {
                    break;
                }
                textures.push_back(texture);
            }
        }
    }
    // Textures go before their renderer, since destroying a renderer also frees its textures.
    for (SDL_Texture* texture : textures) {
        SDL_DestroyTexture(texture);
    }
    for (SDL_Surface* surface : surfaces) {
        SDL_FreeSurface(surface);
    }
    if (renderer != nullptr) {
        SDL_DestroyRenderer(renderer);
    }
    if (window != nullptr) {
        SDL_DestroyWindow(window);
    }
    SDL_Quit(); // the next question starts the video again, under its own environment

    // Flushed while the descriptor still points at the file, so buffered text lands there before
    // it is read back.
    std::fflush(stderr);
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    answer.printed = readFile(printedPath);
    std::filesystem::remove(printedPath);
    std::filesystem::current_path(home);
    return answer;
}

} // namespace harness
