#pragma once

// How long the tests, the harness's command and the checks wait: every duration in one place.
// Most waits are on progress (see wait.h): `idle` is how long the processes a wait follows may
// use no CPU time before it gives up, and `ceiling` the most it lasts while they work on and
// on, so a busy or emulated machine makes a wait slow, not failed. Every wait has a ceiling,
// and every test a limit of its own (`test`), the last guard, so that a hang fails with its
// name rather than running on until CI's. Each value is multiplied by
// PELMORA_TIMEOUT_SCALE (a number, 1 when unset), which the emulated platforms set: change a
// wait here, or scale them all there.

#include <chrono>
#include <string>
#include <vector>

namespace harness {

struct Timeouts {
    // How long the processes a wait follows may use no CPU time before it gives up.
    static std::chrono::milliseconds idle();
    // The most that a wait on working processes lasts: ten minutes.
    static std::chrono::milliseconds ceiling();
    // The CPU time a demo's set-up may use: a demo that should end at set-up and works past it
    // is drawing or spinning instead, where the interposer cannot stop it at its first frame.
    static std::chrono::milliseconds setUpWork();
    // The most a test may take, set as each ctest test's TIMEOUT; a few take longer by design
    // (a whole analyser's run, thousands of frames) and get `long-test`.
    static std::chrono::milliseconds test();
    static std::chrono::milliseconds longTest();
    // From SIGTERM to SIGKILL when a process is ended.
    static std::chrono::milliseconds grace();
    // For a program that should end by itself soon (a screenshooter, a script's one try): five
    // minutes of its own work at the most.
    static std::chrono::milliseconds shortRun();
    // For one try of a condition the command's wait-working runs.
    static std::chrono::milliseconds oneTry();
    // How long the recorder waits for the demo's window when it cannot follow the demo's
    // process, and looks again for a window that was gone while it records.
    static std::chrono::milliseconds unwatchedWindow();
    static std::chrono::milliseconds lookAgain();
    // The idle time of a client whose work is mostly its X server's, and the ceiling of a wait
    // on thousands of rounds of it.
    static std::chrono::milliseconds clientIdle();
    static std::chrono::milliseconds longCeiling();
    // How long a process's resident memory must stay the same to count as settled, and the
    // most a wait for that lasts.
    static std::chrono::milliseconds memorySteady();
    static std::chrono::milliseconds memoryCeiling();
    // The console check's virtual machine: deadlines that only a stuck machine reaches, since
    // every wait there is on an answer of the machine. Its boot; one step (a command, the demo's
    // first frame); installing the package and Mesa, which took up to 10 minutes on a busy
    // 2-core host; a command typed on its console; what should come within a minute (a console
    // switch, the demo's end after a signal); the console's echo of typed keys; and how long
    // chvt may take to switch away from the demo, which is reported, not checked.
    static std::chrono::milliseconds machineBoot();
    static std::chrono::milliseconds machineStep();
    static std::chrono::milliseconds machineInstall();
    static std::chrono::milliseconds machineCommand();
    static std::chrono::milliseconds machineSoon();
    static std::chrono::milliseconds machineKeys();
    static std::chrono::milliseconds consoleSwitch();
    // The checks' own steps: one run in a root of the matrix (building, ./test.sh, the
    // package), and one look for the demo's window by the desktops check, which an X server
    // that never answers (labwc's Xwayland, started lazily and gone) would hold for ever.
    static std::chrono::milliseconds rootRun();
    static std::chrono::milliseconds windowSearch();
    // How often a screenshot is taken again while the picture on a display is not yet the one
    // expected, and for how many shots; a compositor draws its output in its own time.
    static std::chrono::milliseconds screenshotPause();
    static int screenshots();
    // The desktops check's pauses: between two screenshots of a whole session, which are slow to
    // take; after GNOME's overview has gone, for the animation that follows it to end; and
    // between setting a property of GNOME Shell's and reading it back.
    static std::chrono::milliseconds sessionShotPause();
    static std::chrono::milliseconds overviewSettle();
    static std::chrono::milliseconds shellProperty();

    // The multiplier, from PELMORA_TIMEOUT_SCALE.
    static double scale();

    // Each value by the name scripts ask for it (`pelmora-harness timeout NAME`), in seconds, or
    // a count, with what it is for.
    struct Named {
        std::string name;
        double value = 0;
        std::string meaning;
    };
    static std::vector<Named> all();
    // All of them, one a line, as the command's usage prints them.
    static std::string table();
};

} // namespace harness
