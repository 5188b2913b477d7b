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

// What a run of the demo is given, by name: `{.cwd = dir, .env = {...}, .interposer = true}`.
struct Launch {
    std::filesystem::path cwd{};
    std::vector<std::string> args{};
    Environment env{}; // on top of what environmentOf() gives
    // Loads the interposer; its record goes to `record` in the working directory.
    bool interposer = false;
    std::vector<int> ignored = {}; // signals the demo starts with ignored
};

// The environment the demo gets on top of the test's own: the X11 video driver, a private
// XDG_RUNTIME_DIR when the test has none, the sanitizer and interposer settings, then the
// launch's own. Like every process the harness starts, it gets no session bus (see Start).
Environment environmentOf(const Launch& launch);

// One run of the demo, with its standard output and error in files; ended if still running when
// the object goes. Its waits last while it works (see Progress), each within its bounds. With
// INTERPOSER_STOP_AT, the demo stops itself (SIGSTOP) right after presenting each frame listed:
// a wait that sees it stopped reports Outcome::stopped, and SIGCONT lets it go on. So a frame
// that should never come is listed too, and reaching it ends a wait at once.
class Demo {
  public:
    explicit Demo(const Launch& launch);
    ~Demo();
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    // Waits for the demo to end by itself, for as long as it works, within `bounds`: a run of
    // thousands of frames takes what the machine needs (several times longer under an
    // emulator), and a demo that hangs still fails. Should it stop itself at the next frame
    // INTERPOSER_STOP_AT lists instead, it drew a frame it should not have: the wait ends
    // there, says so on standard error with what the demo printed, and reports it stopped.
    Outcome waitForExit(Bounds bounds = {});
    // Waits until the demo has stopped itself at the next frame INTERPOSER_STOP_AT lists, for as
    // long as it works, within `bounds`. Says on standard error how it ended if it ended instead.
    bool waitUntilStopped(Bounds bounds = {});
    // Waits for the demo, resumed after stopping at a frame, to end before it stops itself again
    // at the next frame listed: an end "at once" is one before that frame, however slow the
    // machine. Reaching that frame instead is reported as stopped.
    Outcome waitForEndOrStop(Bounds bounds = {});

    void signal(int number) const;
    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    std::vector<std::string> record() const;

    // The frame the demo stopped at last, as INTERPOSER_STOP_AT lists them; -1 before any.
    long stoppedAt() const { return stoppedAt_; }

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::vector<long> stops_; // the frames INTERPOSER_STOP_AT lists, in order
    long stoppedAt_ = -1;
};

// A run of the demo to its end: a program run to its end, with the interposer's record.
struct Result : Ran {
    std::vector<std::string> record;
    // Empty when the demo ended by itself; otherwise why it did not, and what it printed.
    std::string unended;
};

// Runs the demo to its end, under the process's private X server unless the launch names a
// display, for as long as it works (see Demo::waitForExit). It should end at set-up, or once
// the frames INTERPOSER_EXIT_AFTER lets it draw are done. The interposer, which this loads
// whatever the launch says, stops it at the frame after those, so a demo that draws instead
// fails at once, not at a ceiling; and a set-up is held to the CPU time one needs
// (Timeouts::setUpWork), so a demo that spins there fails in seconds.
Result runToExit(Launch launch);

// Runs the demo to its end in a fresh folder with its three pictures, with the interposer and
// these settings for it.
Result runWithInterposer(const Environment& settings);

} // namespace harness
