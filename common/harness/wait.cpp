/*
 * Follows processes by their CPU ticks and turns that into waits that end on success, on a stall
 * or at a ceiling. The waits for a child go through one polling loop, which asks its condition
 * first and then the Progress it was given whether to go on. That Progress holds the state of the
 * wait, from its clock to the reason it ran out, so one passed to a second wait carries on from
 * the first. Looking at pictures and at resident memory is bounded apart from it.
 */
#include "wait.h"

#include "describe.h"
#include "files.h"
#include "proc.h"
#include "process.h"
#include "timeouts.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace harness {

namespace {

double secondsOf(std::chrono::milliseconds duration) {
    return static_cast<double>(duration.count()) / 1000;
}

} // namespace

Progress::Progress(Watched watched, Bounds bounds)
    : watched_(std::move(watched)), bounds_(bounds), start_(std::chrono::steady_clock::now()),
      began_(0), used_(0), since_(start_) {
    for (const pid_t pid : pids()) {
        first_.emplace_back(pid, statOf(pid).value_or(ProcessStat{}).ticks);
    }
    // Both start from the same sum, so a first check that finds this sum unchanged counts as a
    // stall.
    began_ = used_ = ticks();
}

Progress::Progress(pid_t pid, Bounds bounds) : Progress(Watched{{pid}, {}}, bounds) {}

// A pid that is both named and found by its program is listed once, or its ticks would count twice
// in the sum.
std::vector<pid_t> Progress::pids() const {
    std::vector<pid_t> found = watched_.pids;
    if (!watched_.programs.empty()) {
        for (const pid_t pid : allProcesses()) {
            const auto program = programOf(pid);
            if (std::find(watched_.programs.begin(), watched_.programs.end(), program) !=
                    watched_.programs.end() &&
                std::find(found.begin(), found.end(), pid) == found.end()) {
                found.push_back(pid);
            }
        }
    }
    return found;
}

// Their CPU time together. A process that ends, or a new one, changes the sum: that is
// progress too.
long long Progress::ticks() const {
    long long total = 0;
    for (const pid_t pid : pids()) {
        total += statOf(pid).value_or(ProcessStat{}).ticks;
    }
    return total;
}

// Compares tick sums taken at least `idle` apart. With an idle time of 10 s, sums of 0, 300 and
// 300 at 0, 10 and 20 s run out at 20 s, so a hang may take nearly two idle times to show. Once a
// reason is set, the answer stays true.
bool Progress::stalled() {
    if (!ranOut_.empty()) {
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    std::ostringstream said;
    if (now - start_ > bounds_.ceiling) {
        said << "at its ceiling of " << secondsOf(bounds_.ceiling) << " s";
        ranOut_ = said.str();
        return true;
    }
    if (now - since_ < bounds_.idle) {
        return false;
    }
    const long long ticks = this->ticks();
    // With 100 ticks a second, 200 at the start and 800 now make 6 s of work, past a bound of 5 s.
    const double worked = static_cast<double>(ticks - began_) / ticksPerSecond();
    if (ticks == used_) {
        said << "once no CPU time had been used for " << secondsOf(bounds_.idle) << " s";
    } else if (bounds_.work && worked > secondsOf(*bounds_.work)) {
        said << "once " << worked << " s of CPU time had been used, past the "
             << secondsOf(*bounds_.work) << " s the job needs";
    }
    // Empty when neither bound was met; the next span is then measured from this sum and this
    // moment.
    ranOut_ = said.str();
    used_ = ticks;
    since_ = now;
    return !ranOut_.empty();
}

std::string Progress::describe() const {
    const auto waited = std::chrono::milliseconds(msSince(start_));
    std::ostringstream said;
    said << "The wait ran out after " << secondsOf(waited) << " s";
    if (!ranOut_.empty()) {
        said << ", " << ranOut_;
    }
    // Named pids stay listed after they end, so this is empty only when no pid was named and no
    // watched program runs.
    const std::vector<pid_t> now = pids();
    if (now.empty()) {
        said << ", with no process left to follow.\n";
        return said.str();
    }
    said << ".\n";
    for (const pid_t pid : now) {
        // Stays -1 for a process that was not there when the wait began.
        long long before = -1;
        for (const auto& [seen, ticks] : first_) {
            before = seen == pid ? ticks : before;
        }
        said << harness::describe(pid, before);
    }
    return said.str();
}

bool waitFor(Progress& progress, const std::function<bool()>& done,
             std::chrono::milliseconds every) {
    // Asked before the bounds, so a condition that came true during the last sleep still counts as
    // success.
    while (!done()) {
        if (progress.stalled()) {
            return false;
        }
        std::this_thread::sleep_for(every);
    }
    return true;
}

bool looksUntil(const std::function<bool()>& shows, std::chrono::milliseconds pause) {
    // With a limit of 3 there are three looks and two pauses, none after the last look.
    for (int shots = 1; !shows(); ++shots) {
        if (shots >= Timeouts::screenshots()) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

Outcome waitForChild(pid_t pid, Progress& progress, bool orStop) {
    int status = 0;
    pid_t found = 0;
    const int options = WNOHANG | (orStop ? WUNTRACED : 0);
    // With WNOHANG, waitpid returns 0 while the child runs on, which keeps the loop polling.
    if (waitFor(progress, [&] { return (found = waitpid(pid, &status, options)) > 0; })) {
        return outcomeOf(found, status);
    }
    std::cerr << progress.describe();
    Outcome outcome;
    outcome.gaveUp = true;
    return outcome;
}

Outcome waitForExitWithin(pid_t pid, std::chrono::milliseconds limit) {
    // Equal bounds make a fixed limit: the ceiling ends the wait even if the program is still
    // working.
    Progress progress(pid, {.idle = limit, .ceiling = limit});
    const Outcome outcome = waitForChild(pid, progress);
    if (outcome.gaveUp) {
        end(pid);
    }
    return outcome;
}

Ran runProgram(Start how, std::chrono::milliseconds limit) {
    // Must outlive both reads below, since the captured output lies in it.
    const TempDir dir;
    if (how.out == "/dev/null") {
        how.out = dir.path() / "out";
    }
    if (how.err.empty()) {
        how.err = dir.path() / "err";
    }
    Ran ran;
    ran.outcome = waitForExitWithin(start(how), limit);
    ran.out = readFile(how.out);
    ran.err = readFile(how.err);
    return ran;
}

// Two equal readings in a row settle it: 5000, 5200, 5200 returns 5200 after two pauses.
long settledResidentKiB(pid_t pid) {
    const auto began = std::chrono::steady_clock::now();
    long last = residentKiB(pid);
    while (std::chrono::steady_clock::now() - began < Timeouts::memoryCeiling()) {
        std::this_thread::sleep_for(Timeouts::memorySteady());
        const long now = residentKiB(pid);
        if (now == last) {
            return now;
        }
        last = now;
    }
    return last;
}

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace harness
