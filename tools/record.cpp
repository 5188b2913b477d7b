// Records the demo's window: `record FOLDER SECONDS` waits until the window captioned
// "Pelmora Texture" on $DISPLAY shows its first frame, then copies what it shows every 100 ms,
// about one copy a demo frame, into FOLDER as frame-000.ppm, frame-001.ppm, ... for SECONDS
// seconds.
#include "xcapture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

void writePpm(const xcapture::Picture& picture, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    for (std::size_t k = 0; k < picture.rgba.size(); k += 4) {
        out.write(reinterpret_cast<const char*>(&picture.rgba[k]), 3);
    }
}

// Until the first frame is presented the window is black.
bool blank(const xcapture::Picture& picture) {
    for (std::size_t k = 0; k < picture.rgba.size(); k += 4) {
        if (picture.rgba[k] != 0 || picture.rgba[k + 1] != 0 || picture.rgba[k + 2] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (argc != 3 || display == nullptr) {
        std::fprintf(stderr, "usage: DISPLAY=:N record FOLDER SECONDS\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int frames = std::atoi(argv[2]) * 10;
    try {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::optional<xcapture::Window> window;
        while (!(window = xcapture::find(display, "Pelmora Texture")) ||
               blank(xcapture::capture(display, window->id))) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "record: the demo's window showed nothing\n");
                return 1;
            }
            std::this_thread::sleep_for(10ms);
        }
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n) {
            // Looked up every time: the window is made anew once the renderer starts.
            if ((window = xcapture::find(display, "Pelmora Texture"))) {
                char name[32];
                std::snprintf(name, sizeof name, "/frame-%03d.ppm", n);
                writePpm(xcapture::capture(display, window->id), folder + name);
            }
            if (n % 10 == 9) {
                std::printf("Recording the demo: %d of %d seconds\n", (n + 1) / 10, frames / 10);
                std::fflush(stdout);
            }
            next += 100ms;
            std::this_thread::sleep_until(next);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "record: %s\n", error.what());
        return 1;
    }
    return 0;
}
