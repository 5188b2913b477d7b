#include "demo.h"

#include "config.h"
#include "files.h"
#include "process.h"
#include "timeouts.h"
#include "wait.h"
#include "xvfb.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

namespace {

// A private runtime folder, as a desktop session always has: without one, some libraries
// complain on standard error while SDL looks for a video driver.
const std::string& runtimeDir() {
    static const TempDir dir;
    static const bool made = [] {
        fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
        return true;
    }();
    (void)made;
    return dir.path().native();
}

} // namespace

bool programIsSanitized() {
    const char* sanitized = std::getenv("PELMORA_SANITIZED");
    return sanitized != nullptr && std::string(sanitized) == "1";
}

fs::path program() {
    return programIsSanitized() ? config::sanitizedProgram : config::plainProgram;
}

fs::path interposerLibrary() { return config::interposer; }

Environment environmentOf(const Launch& launch) {
    Environment env = {{"SDL_VIDEODRIVER", "x11"}};
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        env["XDG_RUNTIME_DIR"] = runtimeDir();
    }
    if (programIsSanitized()) {
        // A sanitizer's report goes to standard error and ends the run with status 66, which
        // no expectation accepts. Leaks that belong to the system libraries are suppressed by
        // name; the program's own never are.
        env["ASAN_OPTIONS"] = std::string("exitcode=66:detect_leaks=") + config::detectLeaks;
        env["LSAN_OPTIONS"] = std::string("exitcode=66:print_suppressions=0:suppressions=") +
                              config::lsanSuppressions;
        env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1";
    }
    if (launch.interposer) {
        // ASan's runtime must come first among the preloaded libraries.
        env["LD_PRELOAD"] = programIsSanitized()
                                ? std::string(config::libasan) + ":" + config::interposer
                                : config::interposer;
        env["INTERPOSER_RECORD"] = (launch.cwd / "record").string();
        env["INTERPOSER_PROGRAM"] = program().string();
    }
    for (const auto& [name, value] : launch.env) {
        env[name] = value;
    }
    return env;
}

Demo::Demo(const Launch& launch) : dir_(launch.cwd) {
    const Environment env = environmentOf(launch);
    if (const auto stops = env.find("INTERPOSER_STOP_AT"); stops != env.end()) {
        for (const std::string& frame : split(stops->second, ',')) {
            stops_.push_back(std::stol(frame));
        }
        std::sort(stops_.begin(), stops_.end());
    }
    std::vector<std::string> argv{program().string()};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    pid_ = start({.argv = argv,
                  .env = env,
                  .cwd = dir_,
                  .out = dir_ / "stdout",
                  .err = dir_ / "stderr",
                  .ignored = launch.ignored});
}

Demo::~Demo() {
    if (!ended_) {
        end(pid_);
    }
}

Outcome Demo::waitForExit(Bounds bounds) {
    const Outcome outcome = waitForEndOrStop(bounds);
    if (outcome.stopped) {
        std::cerr << "The demo drew frame " << stoppedAt_ << " instead of ending; it printed:\n"
                  << err();
    }
    return outcome;
}

bool Demo::waitUntilStopped(Bounds bounds) {
    const Outcome outcome = waitForEndOrStop(bounds);
    // A wait that gave up has said why; an end instead of the stop says how it ended.
    if (!outcome.stopped && !outcome.gaveUp) {
        std::cerr << "The demo ended instead of stopping at a frame: "
                  << (outcome.exited ? "status " + std::to_string(outcome.status)
                                     : "signal " + std::to_string(outcome.signal))
                  << "\n";
    }
    return outcome.stopped;
}

Outcome Demo::waitForEndOrStop(Bounds bounds) {
    Progress progress(pid_, bounds);
    const Outcome outcome = waitForChild(pid_, progress, true);
    ended_ = !outcome.gaveUp && !outcome.stopped;
    if (outcome.stopped) {
        const auto next = std::upper_bound(stops_.begin(), stops_.end(), stoppedAt_);
        stoppedAt_ = next == stops_.end() ? -1 : *next;
    }
    return outcome;
}

void Demo::signal(int number) const { kill(pid_, number); }
std::string Demo::out() const { return readFile(dir_ / "stdout"); }
std::string Demo::err() const { return readFile(dir_ / "stderr"); }

std::vector<std::string> Demo::record() const { return split(readFile(dir_ / "record")); }

Result runToExit(Launch launch) {
    launch.env.try_emplace("DISPLAY", xDisplay());
    const auto exitAfter = launch.env.find("INTERPOSER_EXIT_AFTER");
    const long frames = exitAfter == launch.env.end() ? 0 : std::stol(exitAfter->second);
    Bounds bounds;
    launch.interposer = true;
    launch.env["INTERPOSER_STOP_AT"] = std::to_string(frames);
    if (frames == 0) {
        bounds.work = Timeouts::setUpWork();
    }
    Demo demo(launch);
    Result result;
    result.outcome = demo.waitForExit(bounds);
    result.out = demo.out();
    result.err = demo.err();
    result.record = demo.record();
    if (result.outcome.stopped) {
        result.unended = "the demo drew frame " + std::to_string(frames) +
                         " instead of ending; it printed:\n" + result.err;
    } else if (result.outcome.gaveUp) {
        result.unended = "the demo did not end (what it was doing is on standard error); it "
                         "printed:\n" +
                         result.err;
    }
    return result;
}

Result runWithInterposer(const Environment& settings) {
    const TempDir dir;
    dir.addImages();
    return runToExit({.cwd = dir.path(), .env = settings, .interposer = true});
}

} // namespace harness
