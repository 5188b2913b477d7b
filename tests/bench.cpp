// Measures the demo under Xvfb with the test interposer, which drops the frame delay and stops
// the program right after presenting chosen frames, where the harness reads it from outside
// (/proc): the time from launch to the first present, the CPU time a frame takes, the peak
// resident memory and its growth over 5,000 frames, with the opaque background and with the
// same background saved with an alpha channel, which the renderer then blends instead of
// copying. The runs alternate between the two backgrounds, so that a change in the machine's
// load falls on both alike; each figure is given as the median and the range (min-max) of its
// runs.
#include "demo.h"
#include "facts.h"
#include "proc.h"
#include "xvfb.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int runs = 5;
constexpr long firstFrame = 100; // measured from here, once start-up has settled
constexpr long frames = 5000;

struct Figures {
    double firstPresentMs = 0;
    double cpuPerFrameMs = 0;
    double peakMiB = 0;
    double growthKiB = 0;
};

Figures measure(bool alphaBackground) {
    const harness::TempDir dir;
    dir.addImages();
    if (alphaBackground) {
        const auto path = (dir.path() / harness::pictures[0]).string();
        SDL_Surface* opaque = IMG_Load(path.c_str());
        SDL_Surface* rgba = SDL_ConvertSurfaceFormat(opaque, SDL_PIXELFORMAT_RGBA32, 0);
        IMG_SavePNG(rgba, path.c_str());
        SDL_FreeSurface(rgba);
        SDL_FreeSurface(opaque);
    }
    const harness::Launch launch{
        .cwd = dir.path(),
        .env = {{"DISPLAY", harness::xDisplay()},
                {"INTERPOSER_NO_DELAY", "1"},
                {"INTERPOSER_FRAMES", "0-0"},
                {"INTERPOSER_STOP_AT",
                 "0," + std::to_string(firstFrame) + "," + std::to_string(firstFrame + frames)}},
        .interposer = true};
    const auto launched = std::chrono::steady_clock::now();
    harness::Demo child(launch);
    // Stopped at a frame, it is looked at; then it goes on to the next one listed.
    const auto next = [&] {
        if (!child.waitUntilStopped()) {
            throw std::runtime_error("the demo did not reach its frame: " + child.err());
        }
        return harness::statOf(child.pid()).value_or(harness::ProcessStat{});
    };
    Figures f;
    next();
    f.firstPresentMs = static_cast<double>(harness::msSince(launched));
    child.signal(SIGCONT);
    const harness::ProcessStat first = next();
    const long firstResident = harness::residentKiB(child.pid());
    child.signal(SIGCONT);
    const harness::ProcessStat last = next();
    f.cpuPerFrameMs =
        static_cast<double>(last.ticks - first.ticks) * 1000 / harness::ticksPerSecond() / frames;
    f.peakMiB = static_cast<double>(harness::peakResidentKiB(child.pid())) / 1024.0;
    f.growthKiB = static_cast<double>(harness::residentKiB(child.pid()) - firstResident);
    return f;
}

struct Spread {
    double median, min, max;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

std::string machine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            return line.substr(line.find(':') + 2) + ", " +
                   std::to_string(std::thread::hardware_concurrency()) + " cores";
        }
    }
    return std::to_string(std::thread::hardware_concurrency()) + " cores";
}

// "median (min-max) unit", each number printed with the format given.
std::string cell(const std::vector<double>& values, const char* format, const char* unit) {
    const Spread s = spread(values);
    char text[128];
    std::string f = std::string(format) + " (" + format + "–" + format + ") " + unit;
    std::snprintf(text, sizeof text, f.c_str(), s.median, s.min, s.max);
    return text;
}

struct Series {
    std::vector<double> firstPresent, cpu, peak, growth;
    void add(const Figures& f) {
        firstPresent.push_back(f.firstPresentMs);
        cpu.push_back(f.cpuPerFrameMs);
        peak.push_back(f.peakMiB);
        growth.push_back(f.growthKiB);
    }
};

} // namespace

int main() {
    std::printf("Medians and ranges (min-max) of %d runs each, alternating, under Xvfb "
                "(Mesa llvmpipe), no delay, frames %ld to %ld;\nmachine: %s\n\n",
                runs, firstFrame, firstFrame + frames, machine().c_str());
    Series opaque;
    Series blended;
    try {
        for (int run = 0; run < runs; ++run) {
            opaque.add(measure(false));
            blended.add(measure(true));
            std::fprintf(stderr, "bench: %d of %d pairs of runs done\n", run + 1, runs);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        return 1;
    }
    std::printf("| background | launch to first present | CPU per frame | peak resident | "
                "resident growth over %ld frames |\n|---|---|---|---|---|\n",
                frames);
    for (const auto& [name, s] :
         {std::pair<const char*, const Series&>{"opaque RGB (j.png)", opaque},
          {"RGBA (blended)", blended}}) {
        std::printf("| %s | %s | %s | %s | %s |\n", name,
                    cell(s.firstPresent, "%.0f", "ms").c_str(), cell(s.cpu, "%.2f", "ms").c_str(),
                    cell(s.peak, "%.1f", "MiB").c_str(), cell(s.growth, "%+.0f", "KiB").c_str());
    }
    // A difference counts only where the two ranges do not overlap.
    const auto compareOf = [](const char* what, const std::vector<double>& a,
                              const std::vector<double>& b) {
        const Spread x = spread(a);
        const Spread y = spread(b);
        const bool apart = x.max < y.min || y.max < x.min;
        std::printf("%s: %s\n", what,
                    !apart                ? "within noise (the ranges overlap)"
                    : x.median < y.median ? "opaque is lower (the ranges do not overlap)"
                                          : "RGBA is lower (the ranges do not overlap)");
    };
    std::printf("\n");
    compareOf("launch to first present", opaque.firstPresent, blended.firstPresent);
    compareOf("CPU per frame", opaque.cpu, blended.cpu);
    compareOf("peak resident", opaque.peak, blended.peak);
    return 0;
}
