#pragma once

// The demo as the tests run it: the real program, launched as a child process in a folder of
// the test's own, with the interposer loaded when asked; stopped at a frame, or run to its end.

#include "files.h"
#include "process.h"
#include "timeouts.h"
#include "wait.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace harness {

// The program under test: the plain build, or the sanitizer build when PELMORA_SANITIZED=1.
std::filesystem::path program();
bool programIsSanitized();
// The interposer, for a launch that does not go through Demo.
std::filesystem::path interposerLibrary();

struct Launch {
    std::filesystem::path cwd;
    std::vector<std::string> args;
    Environment env; // on top of what environmentOf() gives
    // Loads the interposer; its record goes to `record` in the working directory.
    bool interposer = false;
    std::vector<int> ignored = {}; // signals the demo starts with ignored
};

// The environment the demo gets on top of the test's own: the X11 video driver, a private
// XDG_RUNTIME_DIR when the test has none, the sanitizer and interposer settings, then the
// launch's own. Like every process the harness starts, it gets no session bus (see Start).
Environment environmentOf(const Launch& launch);

// One run of the demo, with its standard output and error in files; ended if still running when
// the object goes. Its waits last while it works (see Progress). With INTERPOSER_STOP_AT, the
// demo stops itself (SIGSTOP) right after presenting each frame listed: a wait that sees it
// stopped reports Outcome::stopped, and SIGCONT lets it go on.
class Demo {
  public:
    explicit Demo(const Launch& launch);
    ~Demo();
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    // Waits for the demo to end by itself, for as long as it works: it gives up once the demo
    // has used no CPU time for `idle`. A run of thousands of frames takes what the machine needs
    // (several times longer under an emulator), and a demo that hangs still fails.
    Outcome waitForExit(std::chrono::milliseconds idle = Timeouts::idle());
    // Waits until the demo has stopped itself at the next frame INTERPOSER_STOP_AT lists, for as
    // long as it works, or up to `ceiling` if it never stops. Says on standard error how it ended
    // if it ended instead.
    bool waitUntilStopped(std::chrono::milliseconds idle = Timeouts::idle(),
                          std::chrono::milliseconds ceiling = Timeouts::ceiling());
    // Waits for the demo, resumed after stopping at a frame, to end before it stops itself again
    // at the next frame listed: an end "at once" is one before that frame, however slow the
    // machine. Reaching that frame instead is reported as stopped.
    Outcome waitForEndOrStop(std::chrono::milliseconds idle = Timeouts::idle(),
                             std::chrono::milliseconds ceiling = Timeouts::ceiling());

    void signal(int number) const;
    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    std::vector<std::string> record() const;

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

struct Result {
    Outcome outcome;
    std::string out;
    std::string err;
    std::vector<std::string> record;
};

// Runs the demo to its end, under the process's private X server unless the launch names a
// display, for as long as it works (see Demo::waitForExit).
Result runToExit(Launch launch, std::chrono::milliseconds idle = Timeouts::idle());

// Runs the demo to its end in a fresh folder with its three pictures, with the interposer and
// these settings for it.
Result runWithInterposer(const Environment& settings);

} // namespace harness
