#include "proc.h"

#include "files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <system_error>

namespace harness::proc {

namespace fs = std::filesystem;

namespace {

fs::path folder(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

// A stat file: the id, the name in parentheses (which may hold blanks and parentheses of its
// own, so the last ')' ends it), the state letter, then ten fields up to utime and stime.
std::optional<Stat> parseStat(const std::string& text) {
    const auto close = text.rfind(')');
    if (close == std::string::npos || text.size() < close + 3) {
        return std::nullopt;
    }
    Stat stat;
    stat.state = text[close + 2];
    std::istringstream fields(text.substr(close + 3));
    std::string skipped;
    for (int k = 0; k < 10; ++k) {
        fields >> skipped;
    }
    long long user = 0;
    long long system = 0;
    if (!(fields >> user >> system)) {
        return std::nullopt;
    }
    stat.ticks = user + system;
    return stat;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

fs::path link(const fs::path& path) {
    std::error_code error;
    return fs::read_symlink(path, error);
}

// The kernel's record of the arguments the process was started with.
std::vector<std::string> startedWith(pid_t pid) {
    std::istringstream text(readFile(folder(pid) / "cmdline"));
    std::vector<std::string> all;
    for (std::string argument; std::getline(text, argument, '\0');) {
        all.push_back(argument);
    }
    return all;
}

// The program's own arguments. An emulator the kernel starts for another machine's program
// (binfmt_misc) is given the emulator's name, the program's file, then the program's arguments;
// with the flag that preserves them (Debian's interpreters end in "-binfmt-P") those start with
// the program's own argv[0], otherwise the file stands in for it.
std::vector<std::string> arguments(pid_t pid) {
    std::vector<std::string> all = startedWith(pid);
    if (!emulated(pid) || all.size() < 2) {
        return all;
    }
    const std::string& emulator = all.front();
    const bool preserved = emulator.ends_with("-P") && all.size() >= 3;
    all.erase(all.begin(), all.begin() + (preserved ? 2 : 1));
    return all;
}

} // namespace

bool emulated(pid_t pid) {
    return link(folder(pid) / "exe").filename().string().find("qemu") != std::string::npos;
}

std::optional<Stat> stat(pid_t pid) { return parseStat(readFile(folder(pid) / "stat")); }

bool running(pid_t pid) {
    const auto now = stat(pid);
    return now && now->state != 'Z' && now->state != 'X';
}

std::vector<Thread> threads(pid_t pid) {
    std::vector<Thread> found;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(folder(pid) / "task", error)) {
        Thread thread;
        thread.id = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
        thread.name = firstLine(readFile(task.path() / "comm"));
        thread.state = parseStat(readFile(task.path() / "stat")).value_or(Stat{}).state;
        thread.waitingIn = readFile(task.path() / "wchan");
        found.push_back(thread);
    }
    std::sort(found.begin(), found.end(),
              [](const Thread& a, const Thread& b) { return a.id < b.id; });
    return found;
}

long residentKiB(pid_t pid) {
    const std::string status = readFile(folder(pid) / "status");
    const auto at = status.find("\nVmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 7);
}

std::vector<pid_t> all() {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (!name.empty() && std::all_of(name.begin(), name.end(), digit)) {
            pids.push_back(static_cast<pid_t>(std::atol(name.c_str())));
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

fs::path program(pid_t pid) {
    const fs::path file = link(folder(pid) / "exe");
    if (!emulated(pid)) {
        return file;
    }
    const std::vector<std::string> args = startedWith(pid);
    return args.size() > 1 ? fs::path(args[1]) : file;
}

fs::path workingDirectory(pid_t pid) { return link(folder(pid) / "cwd"); }

fs::path root(pid_t pid) { return link(folder(pid) / "root"); }

std::string commandLine(pid_t pid) {
    std::string line;
    for (const std::string& argument : arguments(pid)) {
        line += (line.empty() ? "" : " ") + argument;
    }
    return line;
}

double ticksPerSecond() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

} // namespace harness::proc
