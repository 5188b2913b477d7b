#include "proc.h"

#include "files.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

namespace {

fs::path folderOf(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

// A stat file: the id, the name in parentheses (which may hold blanks and parentheses of its
// own, so the last ')' ends it), the state letter, then ten fields up to utime and stime.
std::optional<ProcessStat> parseStat(const std::string& text) {
    const auto close = text.rfind(')');
    if (close == std::string::npos || text.size() < close + 3) {
        return std::nullopt;
    }
    ProcessStat stat;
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

// A line of the status file that gives a size ("VmRSS:  1234 kB"), in KiB; -1 without it.
long statusKiB(pid_t pid, const std::string& field) {
    const std::string status = readFile(folderOf(pid) / "status");
    const auto at = status.find("\n" + field + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 2);
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

fs::path link(const fs::path& path) {
    std::error_code error;
    return fs::read_symlink(path, error);
}

// The kernel's record of the arguments the process was started with.
std::vector<std::string> startedWith(pid_t pid) {
    std::istringstream text(readFile(folderOf(pid) / "cmdline"));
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
    if (!isEmulated(pid) || all.size() < 2) {
        return all;
    }
    const std::string& emulator = all.front();
    const bool preserved = emulator.ends_with("-P") && all.size() >= 3;
    all.erase(all.begin(), all.begin() + (preserved ? 2 : 1));
    return all;
}

} // namespace

bool isEmulated(pid_t pid) {
    return link(folderOf(pid) / "exe").filename().string().find("qemu") != std::string::npos;
}

std::optional<ProcessStat> statOf(pid_t pid) { return parseStat(readFile(folderOf(pid) / "stat")); }

bool isRunning(pid_t pid) {
    const auto now = statOf(pid);
    return now && now->state != 'Z' && now->state != 'X';
}

std::vector<ThreadState> threadsOf(pid_t pid) {
    std::vector<ThreadState> found;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(folderOf(pid) / "task", error)) {
        ThreadState thread;
        thread.id = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
        thread.name = firstLine(readFile(task.path() / "comm"));
        thread.state = parseStat(readFile(task.path() / "stat")).value_or(ProcessStat{}).state;
        thread.waitingIn = readFile(task.path() / "wchan");
        found.push_back(thread);
    }
    std::sort(found.begin(), found.end(),
              [](const ThreadState& a, const ThreadState& b) { return a.id < b.id; });
    return found;
}

long residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS"); }
long peakResidentKiB(pid_t pid) { return statusKiB(pid, "VmHWM"); }

std::vector<pid_t> allProcesses() {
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

fs::path programOf(pid_t pid) {
    fs::path file = link(folderOf(pid) / "exe");
    if (!isEmulated(pid)) {
        return file;
    }
    const std::vector<std::string> args = startedWith(pid);
    return args.size() > 1 ? fs::path(args[1]) : file;
}

fs::path workingDirectoryOf(pid_t pid) { return link(folderOf(pid) / "cwd"); }

fs::path rootOf(pid_t pid) { return link(folderOf(pid) / "root"); }

std::string commandLineOf(pid_t pid) {
    std::string line;
    for (const std::string& argument : arguments(pid)) {
        line += (line.empty() ? "" : " ") + argument;
    }
    return line;
}

double ticksPerSecond() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

} // namespace harness
