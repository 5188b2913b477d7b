/*
 * Starts programs with fork and execve, describes how they ended, and ends them with signals.
 * start() gets the child's environment from changesFor() and environment() before it forks, then
 * sets up the child step by step; a step that fails there shows as exit status 127, not as an
 * exception. end() polls ended(), which reaps a child and asks /proc about any other process.
 * Helper joins the two, ending in its destructor what its constructor started.
 */
#include "process.h"

#include "proc.h"
#include "timeouts.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace harness {

namespace {

// The pointers lead into `strings`, which must outlive the list unchanged; execve needs the
// closing null pointer.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
        list.push_back(const_cast<char*>(s.c_str()));
    }
    list.push_back(nullptr);
    return list;
}

// Opens `path` onto descriptor `fd`, or ends the child; Start::kept leaves `fd` as it is.
void openOnto(const std::filesystem::path& path, int flags, int fd) {
    if (path == Start::kept) {
        return;
    }
    const int opened = open(path.c_str(), flags, 0644);
    if (opened < 0 || dup2(opened, fd) < 0) {
        // _exit, not exit, so that the parent's exit handlers and copied stdio buffers are not run
        // or flushed here.
        _exit(127);
    }
    // If descriptor 0 was closed, open() may return 0 itself, and closing it would undo the
    // redirection.
    if (opened != fd) {
        close(opened);
    }
}

// Whether the process has ended: reaped here when it is this process's child, otherwise gone or
// waiting for its own parent to reap it.
bool ended(pid_t pid) {
    // The wait status is dropped, so a caller that wants an Outcome must wait before it calls
    // end().
    const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid) {
        return true;
    }
    return reaped < 0 && errno == ECHILD && !isRunning(pid);
}

} // namespace

std::vector<std::string> environment(const Environment& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            vars.erase(name);
        } else {
            vars[name] = value;
        }
    }
    std::vector<std::string> list;
    list.reserve(vars.size());
    for (const auto& [name, value] : vars) {
        list.push_back(name);
        list.back().append("=").append(value);
    }
    return list;
}

// An unset variable is saved as nullopt, apart from one set to nothing, so that the destructor
// restores either exactly.
ScopedEnvironment::ScopedEnvironment(const Environment& changes) {
    for (const auto& [name, value] : changes) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value.empty()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        const std::string& name = it->first;
        if (const std::optional<std::string>& value = it->second; value.has_value()) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

Environment changesFor(const Start& how) {
    Environment changes = how.env;
    if (how.bus == Start::Bus::none) {
        // insert() yields to an entry already in `env`, even an empty one, which environment()
        // then takes as a removal.
        changes.insert({"DBUS_SESSION_BUS_ADDRESS", "disabled:"}); // unless `env` names one
    }
    return changes;
}

pid_t start(const Start& how) {
    // Everything the child needs is made before the fork: after it, only system calls.
    const std::vector<std::string> envp = environment(changesFor(how));
    std::vector<char*> args = pointers(how.argv);
    std::vector<char*> vars = pointers(envp);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid > 0) {
        return pid;
    }
    // The mask and ignored signals survive execve, so both are reset; `ignored` must follow the
    // loop, which would undo it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        std::signal(sig, SIG_DFL);
    }
    for (const int sig : how.ignored) {
        std::signal(sig, SIG_IGN);
    }
    // Makes the child's pid its group id too, which end() relies on when it signals -pid.
    if (how.session) {
        setsid();
    }
    // Done before the files are opened, so relative paths in `in`, `out`, `err` and argv[0] start
    // from `cwd`.
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) {
        _exit(127);
    }
    openOnto(how.in, O_RDONLY, STDIN_FILENO);
    openOnto(how.out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    if (how.err.empty()) {
        // One shared open file means one offset, so neither stream overwrites the other; `out`
        // must already be in place.
        dup2(STDOUT_FILENO, STDERR_FILENO);
    } else {
        openOnto(how.err, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    }
    if (how.keep >= 0) {
        fcntl(how.keep, F_SETFD, 0);
    }
    execve(args[0], args.data(), vars.data());
    _exit(127);
}

// After exit(3): exited, status 3, signal 0. After SIGKILL: not exited, status -1, signal 9.
Outcome outcomeOf(pid_t pid, int waitStatus) {
    Outcome outcome;
    outcome.pid = pid;
    outcome.exited = WIFEXITED(waitStatus);
    outcome.status = outcome.exited ? WEXITSTATUS(waitStatus) : -1;
    outcome.signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
    outcome.stopped = WIFSTOPPED(waitStatus);
    return outcome;
}

void end(pid_t pid, std::chrono::milliseconds grace, bool group) {
    // kill() takes 0 as the caller's own group and -1 as every process it may signal.
    if (pid <= 0) {
        return;
    }
    const pid_t whom = group ? -pid : pid;
    kill(whom, SIGTERM);
    kill(whom, SIGCONT);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(whom, SIGKILL); // cannot be ignored or lost
            if (waitpid(pid, nullptr, 0) < 0) {
                // Not this process's child: it goes as soon as the kernel has ended its threads.
                const auto killed = std::chrono::steady_clock::now();
                while (isRunning(pid) && std::chrono::steady_clock::now() - killed < grace) {
                    std::this_thread::sleep_for(5ms);
                }
            }
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (group) {
        kill(whom, SIGKILL); // what the leader left of its group (a `sleep` it waited for)
    }
}

Helper::~Helper() {
    // Once reaped, the pid may be given to another process, so it is no longer signalled by
    // itself.
    if (!reaped_) {
        end(pid_, Timeouts::grace(), group_);
    } else if (group_) {
        kill(-pid_, SIGKILL);
    }
}

} // namespace harness
