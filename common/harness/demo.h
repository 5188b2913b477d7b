#pragma once

// The demo as the tests run it: the real program, launched as a child process in a folder of
// the test's own, with the interposer loaded when asked; stopped at a frame, or run to its end.

#include "files.h"
#include "process.h"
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

// Every process a test starts gets no session bus. Where none is running, D-Bus would start one
// for the demo (or for gio) with dbus-launch, which outlives the test; where the user's is
// running, the run would depend on what listens there.
inline const Environment::value_type noSessionBus{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};

struct Launch {
    std::filesystem::path cwd;
    std::vector<std::string> args;
    Environment env; // on top of what environmentOf() gives
    // Loads the interposer; its record goes to `record` in the working directory.
    bool interposer = false;
    std::vector<int> ignored = {}; // signals the demo starts with ignored
};

// The environment the demo gets on top of the test's own: the X11 video driver, no session
// bus, a private XDG_RUNTIME_DIR when the test has none, the sanitizer and interposer settings,
// then the launch's own.
Environment environmentOf(const Launch& launch);

// Starts a helper program (not the demo) in `cwd` as the tests start everything, with no
// session bus, its standard output and error both going to `log`. Returns its process id.
pid_t spawn(const std::vector<std::string>& argv, const Environment& env,
            const std::filesystem::path& cwd, const std::filesystem::path& log);

// One run of the demo, with its standard output and error in files; killed if still running
// when the object goes. Its waits last while it works (see Progress).
class Demo {
  public:
    explicit Demo(const Launch& launch);
    ~Demo();
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    // Waits for the demo to end by itself, for as long as it works: it gives up once the demo
    // has used no CPU time for `idle`. A run of thousands of frames takes what the machine needs
    // (several times longer under an emulator), and a demo that hangs still fails.
    Outcome waitForExit(std::chrono::milliseconds idle = 20s);
    // Waits until the demo has stopped itself at the next frame INTERPOSER_STOP_AT lists, for as
    // long as it works, or up to `ceiling` if it never stops. Says on standard error how it ended
    // if it ended instead.
    bool waitUntilStopped(std::chrono::milliseconds idle = 20s,
                          std::chrono::milliseconds ceiling = 10min);
    // Waits for the demo, resumed after stopping at a frame, to end before it stops itself again
    // at the next frame listed: an end "at once" is one before that frame, however slow the
    // machine. Reaching that frame instead is reported as stoppedAtFrame.
    Outcome waitForEndOrStop(std::chrono::milliseconds idle = 20s,
                             std::chrono::milliseconds ceiling = 10min);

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
Result runToExit(Launch launch, std::chrono::milliseconds idle = 20s);

// Runs the demo to its end in a fresh folder with its three pictures, with the interposer and
// these settings for it.
Result runWithInterposer(const Environment& settings);

} // namespace harness
