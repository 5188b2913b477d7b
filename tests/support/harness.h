#pragma once

// Runs the real program as a child process in a temporary working directory, with the test
// interposer loaded when asked, and a private X server for the tests that need a display.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

using namespace std::chrono_literals;

// The program under test: the plain build, or the sanitizer build when PELMORA_SANITIZED=1.
std::filesystem::path program();
bool programIsSanitized();
std::filesystem::path assets();
std::filesystem::path artifacts();

// A fresh folder that is removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Copies the three pictures from assets/ into the folder.
    void addImages() const;
    void write(const std::string& name, const std::string& content) const;

  private:
    std::filesystem::path path_;
};

// An X server (Xvfb) on a free display number, stopped when it goes out of scope.
class Xvfb {
  public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// The display of an Xvfb started for this test process, on first use, and stopped when the
// process ends.
const std::string& xDisplay();

struct Launch {
    std::filesystem::path cwd;
    std::vector<std::string> args;
    // Set on top of the test's own environment; an empty value removes the variable.
    std::map<std::string, std::string> env;
    // Loads the interposer; its record goes to `record` in the working directory.
    bool trace = false;
    // Signals the child starts with ignored, as a parent's SIG_IGN is inherited.
    std::vector<int> ignored = {};
};

// The environment a child gets on top of the test's own (an empty value removes a variable):
// the X11 video driver, no session bus, a private XDG_RUNTIME_DIR when the test has none, the
// sanitizer and interposer settings, then the launch's own.
std::map<std::string, std::string> environmentOf(const Launch& launch);

// Applies such changes to this process's environment until the end of its scope.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& changes);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Starts a helper program (not the demo) in `cwd` with these changes to the test's environment,
// its standard output and error both going to `log`. Returns its process id.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& cwd, const std::filesystem::path& log);

// Ends a helper process the test started (an X server, a compositor, a bus): SIGTERM, a wait of
// up to `grace`, then SIGKILL, and the process is reaped either way. A helper that ignores
// SIGTERM, or a signal lost under an emulator, cannot keep the test from ending.
void endHelper(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10));

// The test interposer, for a launch that cannot go through Child.
std::filesystem::path traceLibrary();

struct Ending {
    bool exited = false;
    int status = -1; // the exit status, when exited
    int signal = 0;  // the signal that ended it, when killed
    bool timedOut = false;
    bool stoppedAgain = false; // stopped itself (at a frame TRACE_STOP_AT lists) instead
};

// Waits up to `limit` for a program the test launched (a script, gio, a probe) to end by
// itself. If it runs out, says what the program was doing (describe), ends it as endHelper does
// and reports a time-out.
Ending waitForEnd(pid_t pid, std::chrono::milliseconds limit);

// Milliseconds from `start` until now.
long long msSince(std::chrono::steady_clock::time_point start);

// The CPU time a process has used, in clock ticks; -1 once it is gone. Waits on an emulated
// or busy machine follow it: a process that uses CPU time is on its way, one that uses none
// for long has hung.
long cpuTicks(pid_t pid);

// A wait that lasts while a process works: it runs out once the process has used no CPU time
// for `idle`, or at `ceiling` if it works on and on.
class Progress {
  public:
    Progress(pid_t pid, std::chrono::milliseconds idle,
             std::chrono::milliseconds ceiling = std::chrono::minutes(10));
    // Whether the wait has run out. Cheap to ask often: it looks at the process only once each
    // `idle`.
    bool stalled();
    // What the process is doing, and the CPU time it used since the wait began (describe).
    std::string describe() const;

  private:
    pid_t pid_;
    std::chrono::milliseconds idle_;
    std::chrono::milliseconds ceiling_;
    std::chrono::steady_clock::time_point start_;
    long first_;
    long used_;
    std::chrono::steady_clock::time_point since_;
};

// One run of the program. The child starts with default signal dispositions and an empty signal
// mask, with its standard output and error in files, and is killed if still running at the end.
class Child {
  public:
    explicit Child(const Launch& launch);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    Ending wait(std::chrono::milliseconds limit = 20s);
    // Waits for as long as the child works: it times out only once the child has used no CPU
    // time for `idle`. A run of thousands of frames takes what the machine needs (several
    // times longer under an emulator), and a child that hangs still fails.
    Ending waitWhileWorking(std::chrono::milliseconds idle);
    // Waits until the child has stopped itself with SIGSTOP, for as long as it works: it gives
    // up once the child has used no CPU time for `idle`, or at `ceiling` if it never stops, and
    // says on standard error how it ended if it ended instead.
    bool waitStopped(std::chrono::milliseconds idle = 20s,
                     std::chrono::milliseconds ceiling = 10min);
    // Waits for the child, resumed after stopping itself at a frame, to end before it stops
    // itself again at the next frame the launch listed in TRACE_STOP_AT: an end "at once" is
    // one before that frame, however slow the machine. It gives up once the child has used no
    // CPU time for `idle`, or at `ceiling`.
    Ending waitEnd(std::chrono::milliseconds idle = 20s, std::chrono::milliseconds ceiling = 10min);
    void signal(int number) const;
    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    std::vector<std::string> record() const;

  private:
    Ending poll(std::chrono::milliseconds limit);
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// What a process is doing, for a wait on it that ran out: each thread's state and the kernel
// function it waits in, the CPU time it used since `ticksBefore` (cpuTicks) and in the last
// `waited`, and its threads' stacks through gdb where gdb is installed.
std::string describe(pid_t pid, long ticksBefore, std::chrono::milliseconds waited);

struct Result {
    Ending ending;
    std::string out;
    std::string err;
    std::vector<std::string> record;
};

// Runs the program to its end, under the private X server unless the launch says otherwise,
// for as long as it works (see waitWhileWorking).
Result runToEnd(Launch launch, std::chrono::milliseconds idle = 20s);

std::string readFile(const std::filesystem::path& path);

} // namespace harness
