#pragma once

// Starting programs and ending them: the one fork and exec, and the one kill, of the tests, the
// tools and the checks.

#include "timeouts.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

using namespace std::chrono_literals;

// Changes to an environment: a name and its new value; an empty value removes the variable.
using Environment = std::map<std::string, std::string>;

// This process's environment with the changes made, as "NAME=value" entries.
std::vector<std::string> environment(const Environment& changes);

// Makes the changes to this process's own environment until the end of its scope.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const Environment& changes);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Start {
    // For `in`, `out` or `err`: the program keeps that descriptor of this process's own (its
    // terminal, or the log a script writes).
    static inline const std::filesystem::path kept{"-"};

    std::vector<std::string> argv{}; // argv[0] is the program's file
    Environment env{};               // on top of this process's environment
    std::filesystem::path cwd{};     // empty: this process's
    std::filesystem::path in = "/dev/null";
    std::filesystem::path out = "/dev/null";
    std::filesystem::path err{}; // empty: the same file as `out`
    int keep = -1;               // a descriptor the program is handed, open (Xvfb's -displayfd)
    std::vector<int> ignored{};  // signals it starts with ignored, as a parent's SIG_IGN is
                                 // inherited
    bool session = false;        // in a session of its own, leading its process group; made
                                 // here rather than by setsid(1), whose exec would, under
                                 // qemu-user, lose the ignored signals
    // The session bus the program reaches. By default none: where none is running, D-Bus would
    // start one for it (or for what it starts) with dbus-launch, which outlives the test, and
    // where the user's runs, a test would depend on what listens there. A variable in `env`
    // names one instead; `inherit` keeps this process's own.
    enum class Bus : std::uint8_t { none, inherit } bus = Bus::none;
};

// The changes to this process's environment that the program starts with: its `env`, and the
// session bus it reaches. A call made here, in this process, as if by that program (a library
// asked what it says) is made with the same changes.
Environment changesFor(const Start& how);

// Starts the program and returns its process id. It starts with every other signal at its
// default and an empty signal mask, whatever this process had. Should it not start (no such
// file, or a folder or file that cannot be opened), it ends at once with status 127.
pid_t start(const Start& how);

// How a process ended, or what a wait on it saw instead.
struct Outcome {
    pid_t pid = 0;       // the process it is about
    bool exited = false; // ended by exit(): see status
    int status = -1;
    int signal = 0;       // the signal that killed it
    bool stopped = false; // it stopped instead (SIGSTOP), and waits to be continued
    bool gaveUp = false;  // the wait gave up on it, and says why on standard error
};

// The outcome that a wait status from waitpid describes.
Outcome outcomeOf(pid_t pid, int waitStatus);

// Ends a process, and with `group` every process of the process group it leads: SIGTERM (and
// SIGCONT, so that a stopped process takes it), a wait of up to `grace`, then SIGKILL. A child
// of this process is reaped; any other is waited for until it is gone or ended. A process that
// ignores SIGTERM, or a signal lost under an emulator, cannot keep the caller from going on.
void end(pid_t pid, std::chrono::milliseconds grace = Timeouts::grace(), bool group = false);

// A program of the caller's (an X server, a compositor, a bus, a script), ended when the object
// goes, with its process group when it was started in a session of its own.
class Helper {
  public:
    explicit Helper(const Start& how) : pid_(start(how)), group_(how.session) {}
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    pid_t pid() const { return pid_; }
    // Says that the process has been reaped, so that there is nothing left to end; its group,
    // if it leads one, is still ended.
    void reaped() { reaped_ = true; }

  private:
    pid_t pid_;
    bool group_;
    bool reaped_ = false;
};

} // namespace harness
