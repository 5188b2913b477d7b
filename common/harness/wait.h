#pragma once

// Waiting on processes while they work: the one wait of the tests and the checks. A wait lasts
// as long as the processes it follows use CPU time, so that a busy or emulated machine makes it
// slow, not failed, and a process that has hung still ends it; a wait that gives up says what
// the processes were doing. Every wait has a ceiling, so that a process that works on and on
// (a demo drawing where it should have ended) fails the wait in a bounded time too.

#include "process.h"
#include "timeouts.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// Whose CPU time a wait follows: these processes, and any process that runs one of these
// programs, found anew each time (one that a launcher starts meanwhile, say).
struct Watched {
    std::vector<pid_t> pids;
    std::vector<std::filesystem::path> programs;
};

// When a wait runs out: once the processes it follows have used no CPU time for `idle`, once
// they have used `work` of it in all since the wait began (when set: what a job can plausibly
// need), or at `ceiling` however they work. With `idle` equal to `ceiling`, it is a fixed limit.
struct Bounds {
    std::chrono::milliseconds idle = Timeouts::idle();
    std::chrono::milliseconds ceiling = Timeouts::ceiling();
    std::optional<std::chrono::milliseconds> work{};
};

class Progress {
  public:
    explicit Progress(Watched watched, Bounds bounds = {});
    explicit Progress(pid_t pid, Bounds bounds = {});

    // Whether the wait has run out. Cheap to ask often: it looks at the processes only once
    // each `idle`.
    bool stalled();
    // Which bound the wait ran out at, what the processes are doing, and the CPU time they
    // used since the wait began.
    std::string describe() const;

  private:
    std::vector<pid_t> pids() const;
    long long ticks() const;

    Watched watched_;
    Bounds bounds_;
    std::chrono::steady_clock::time_point start_;
    std::vector<std::pair<pid_t, long long>> first_; // each process's ticks when first seen
    long long began_;                                // their ticks together then
    long long used_;
    std::chrono::steady_clock::time_point since_;
    std::string ranOut_; // the bound it ran out at
};

// Waits for `done` to return true, asking it each `every`, for as long as `progress` lasts:
// true once it did, false when the wait ran out.
bool waitFor(Progress& progress, const std::function<bool()>& done,
             std::chrono::milliseconds every = 5ms);

// Looks at a picture (a display's screenshot) until `shows` says it is the one expected, up to
// Timeouts::screenshots() times, `pause` apart: a display draws in its own time. True once it did.
bool looksUntil(const std::function<bool()>& shows, std::chrono::milliseconds pause);

// The one wait for a child of this process (any child, for -1: one it adopted, say): until it
// ends, or with `orStop` until it stops instead, for as long as `progress` lasts. A wait that runs
// out says on standard error what the processes were doing, and reports that it gave up; the child
// is left as it is.
Outcome waitForChild(pid_t pid, Progress& progress, bool orStop = false);

// Waits up to `limit` for a program the caller started (a script, gio, a probe) to end by
// itself. If it does not, says on standard error what the program was doing, ends it as end()
// does, and reports that the wait gave up.
Outcome waitForExitWithin(pid_t pid, std::chrono::milliseconds limit = Timeouts::shortRun());

// A program run to its end: how it ended, and what it wrote.
struct Ran {
    Outcome outcome;
    std::string out;
    std::string err;
};

// Starts the program as `how` says and waits for it as waitForExitWithin does; unless `how`
// names files of its own, what it writes on standard output and error is kept in `out` and
// `err`.
Ran runProgram(Start how, std::chrono::milliseconds limit = Timeouts::shortRun());

// The process's resident memory once it has stayed the same for Timeouts::memorySteady(), as it
// does once the process has taken in what was sent to it; after Timeouts::memoryCeiling(),
// whatever it is then. -1 once the process is gone.
long settledResidentKiB(pid_t pid);

// Milliseconds from `start` until now.
long long msSince(std::chrono::steady_clock::time_point start);

} // namespace harness
