// Measures the demo under Xvfb with the test interposer, which drops the 100 ms delay and ends
// the program after a set number of frames: the time from launch to the first present, the CPU
// time a frame takes, the peak resident memory and its growth over 5,000 frames, with the
// opaque background and with the same background saved with an alpha channel, which the
// renderer then blends instead of copying. The runs alternate between the two backgrounds, so
// that a change in the machine's load falls on both alike; each figure is given as the median
// and the range (min-max) of its runs.
#include "demo.h"
#include "xvfb.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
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

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

long long value(const std::vector<std::string>& record, const std::string& key) {
    for (const std::string& line : record) {
        if (line.rfind(key + " ", 0) == 0) {
            return std::stoll(line.substr(key.size() + 1));
        }
    }
    throw std::runtime_error("no '" + key + "' in the record; did the demo run?");
}

Figures measure(bool alphaBackground) {
    const harness::TempDir dir;
    dir.addImages();
    if (alphaBackground) {
        const auto path = (dir.path() / "j.png").string();
        SDL_Surface* opaque = IMG_Load(path.c_str());
        SDL_Surface* rgba = SDL_ConvertSurfaceFormat(opaque, SDL_PIXELFORMAT_RGBA32, 0);
        IMG_SavePNG(rgba, path.c_str());
        SDL_FreeSurface(rgba);
        SDL_FreeSurface(opaque);
    }
    const std::string first = std::to_string(firstFrame);
    const std::string last = std::to_string(firstFrame + frames);
    harness::Launch launch{dir.path(),
                           {},
                           {{"DISPLAY", harness::xDisplay()},
                            {"INTERPOSER_NO_DELAY", "1"},
                            {"INTERPOSER_FRAMES", "0-0"},
                            {"INTERPOSER_RSS_AT", first + "," + last},
                            {"INTERPOSER_CPU_AT", first + "," + last},
                            {"INTERPOSER_EXIT_AFTER", std::to_string(firstFrame + frames + 1)}},
                           true};
    launch.env["INTERPOSER_T0"] = std::to_string(monotonicNs());
    harness::Demo child(launch);
    const harness::Outcome outcome = child.waitForExit();
    if (!outcome.exited || outcome.status != 0) {
        throw std::runtime_error("the demo did not run to its end: " + child.err());
    }
    const auto record = child.record();
    Figures f;
    f.firstPresentMs = static_cast<double>(value(record, "first-present")) / 1e6;
    f.cpuPerFrameMs =
        static_cast<double>(value(record, "cpu " + last) - value(record, "cpu " + first)) / 1e6 /
        frames;
    f.peakMiB = static_cast<double>(value(record, "peak")) / 1024.0;
    f.growthKiB = static_cast<double>(value(record, "rss " + last) - value(record, "rss " + first));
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
