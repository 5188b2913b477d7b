#include "demo.h"

#include "config.h"
#include "files.h"
#include "process.h"
#include "wait.h"
#include "xvfb.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    std::vector<std::string> argv{program().string()};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    pid_ = start({.argv = argv,
                  .env = environmentOf(launch),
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

Outcome Demo::waitForExit(std::chrono::milliseconds idle) {
    Progress progress(pid_, idle, Progress::forever);
    const Outcome outcome = waitForChild(pid_, progress);
    ended_ = !outcome.gaveUp;
    return outcome;
}

bool Demo::waitUntilStopped(std::chrono::milliseconds idle, std::chrono::milliseconds ceiling) {
    const Outcome outcome = waitForEndOrStop(idle, ceiling);
    // A wait that gave up has said why; an end instead of the stop says how it ended.
    if (!outcome.stopped && !outcome.gaveUp) {
        std::cerr << "The demo ended instead of stopping at a frame: "
                  << (outcome.exited ? "status " + std::to_string(outcome.status)
                                     : "signal " + std::to_string(outcome.signal))
                  << "\n";
    }
    return outcome.stopped;
}

Outcome Demo::waitForEndOrStop(std::chrono::milliseconds idle, std::chrono::milliseconds ceiling) {
    Progress progress(pid_, idle, ceiling);
    const Outcome outcome = waitForChild(pid_, progress, true);
    ended_ = !outcome.gaveUp && !outcome.stopped;
    return outcome;
}

void Demo::signal(int number) const { kill(pid_, number); }
std::string Demo::out() const { return readFile(dir_ / "stdout"); }
std::string Demo::err() const { return readFile(dir_ / "stderr"); }

std::vector<std::string> Demo::record() const {
    std::ifstream in(dir_ / "record");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

Result runToExit(Launch launch, std::chrono::milliseconds idle) {
    launch.env.try_emplace("DISPLAY", xDisplay());
    Demo demo(launch);
    Result result;
    result.outcome = demo.waitForExit(idle);
    result.out = demo.out();
    result.err = demo.err();
    result.record = demo.record();
    return result;
}

Result runWithInterposer(const Environment& settings) {
    const TempDir dir;
    dir.addImages();
    return runToExit({dir.path(), {}, settings, true});
}

} // namespace harness
