// Records the demo's window: `record FOLDER SECONDS [DEMO-PID]` waits until the window captioned
// "Pelmora Texture" on $DISPLAY shows its first frame, then copies what it shows once every
// frame delay of the demo's, into FOLDER as frame-000.ppm, frame-001.ppm, ... for SECONDS
// seconds. The first frame is waited for a fixed time; given the demo's process id, for as long
// as the demo works: under an emulator on a busy machine it can take minutes to start (see
// timeouts.h). `record --frame-delay` prints the frame delay, in milliseconds.
#include "animate.h"
#include "facts.h"
#include "picture.h"
#include "proc.h"
#include "timeouts.h"
#include "wait.h"
#include "xcapture.h"

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <ios>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void writePpm(const harness::Image& picture, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    for (std::size_t k = 0; k < picture.rgba.size(); k += 4) {
        out.write(reinterpret_cast<const char*>(&picture.rgba[k]), 3);
    }
}

// Until the first frame is presented the window is black.
bool blank(const harness::Image& picture) {
    for (std::size_t k = 0; k < picture.rgba.size(); k += 4) {
        if (picture.rgba[k] != 0 || picture.rgba[k + 1] != 0 || picture.rgba[k + 2] != 0) {
            return false;
        }
    }
    return true;
}

// What the demo's window shows, looked up anew each time: SDL replaces the window it first
// makes once the renderer starts, and a window found can be gone, or not yet mapped, by the
// time it is copied; the busier the machine, the likelier. Such a miss returns nothing and
// leaves why in `miss`; only a display that cannot be searched ends the recording.
std::optional<harness::Image> look(const char* display, std::string& miss) {
    const auto window = harness::findWindow(display, harness::caption);
    if (!window) {
        miss = std::string("no window captioned \"") + harness::caption + "\"";
        return std::nullopt;
    }
    try {
        return harness::captureWindow(display, window->id);
    } catch (const std::runtime_error& error) {
        miss = error.what();
        return std::nullopt;
    }
}

// Looks until the window is found and copied, or until `deadline`.
std::optional<harness::Image> lookUntil(const char* display, Clock::time_point deadline,
                                        std::string& miss) {
    for (;;) {
        auto picture = look(display, miss);
        if (picture || Clock::now() > deadline) {
            return picture;
        }
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--frame-delay") {
        std::printf("%u\n", static_cast<unsigned>(frameDelay));
        return 0;
    }
    const char* display = std::getenv("DISPLAY");
    if ((argc != 3 && argc != 4) || display == nullptr) {
        std::fprintf(stderr, "usage: DISPLAY=:N record FOLDER SECONDS [DEMO-PID]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::chrono::milliseconds interval(frameDelay);
    const auto frames = static_cast<int>(std::chrono::seconds(std::atol(argv[2])) / interval);
    const pid_t demo = argc == 4 ? static_cast<pid_t>(std::atol(argv[3])) : 0;
    try {
        std::string miss = "the window was black";
        using harness::Timeouts;
        harness::Progress progress(demo > 0 ? harness::Watched{{demo}, {}} : harness::Watched{},
                                   demo > 0
                                       ? harness::Bounds{.ceiling = Timeouts::shortRun()}
                                       : harness::Bounds{.idle = Timeouts::unwatchedWindow(),
                                                         .ceiling = Timeouts::unwatchedWindow()});
        const bool shown = harness::waitFor(
            progress,
            [&] {
                const auto picture = look(display, miss);
                return (picture && !blank(*picture)) || (demo > 0 && !harness::isRunning(demo));
            },
            10ms);
        if (demo > 0 && !harness::isRunning(demo)) {
            std::fprintf(stderr, "record: the demo ended before its window showed anything\n");
            return 1;
        }
        if (!shown) {
            std::fprintf(stderr, "record: the demo's window showed nothing (%s). %s", miss.c_str(),
                         progress.describe().c_str());
            return 1;
        }
        auto next = Clock::now();
        for (int n = 0; n < frames; ++n) {
            // A window that was gone is looked for again for a while, even past the frame's
            // interval, which one look alone can take on a slow machine; the frames after a late
            // one are taken at once until the recording has caught up. A frame missed for good
            // (the demo gone, say) is left out.
            next += interval;
            if (const auto picture =
                    lookUntil(display, Clock::now() + harness::Timeouts::lookAgain(), miss)) {
                char name[32];
                std::snprintf(name, sizeof name, "/frame-%03d.ppm", n);
                writePpm(*picture, folder + name);
            }
            const int perSecond = static_cast<int>(1000 / interval.count());
            if (n % perSecond == perSecond - 1) {
                std::printf("Recording the demo: %d of %d seconds\n", (n + 1) / perSecond,
                            frames / perSecond);
                std::fflush(stdout);
            }
            std::this_thread::sleep_until(next);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "record: %s\n", error.what());
        return 1;
    }
    return 0;
}
