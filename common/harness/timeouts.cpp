/*
 * Holds the harness's waits in one place and lists them as a table. Most durations go through
 * scaled(), which multiplies them by the factor that scale() reads from the environment; a few
 * pauses and the number of looks are fixed. all() pairs the values in force with names and
 * meanings, and table() prints those rows. Nothing is cached, so a change to the variable counts
 * from the next call on.
 */
#include "timeouts.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace harness {

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The product is cut to whole milliseconds: 500 ms at a scale of 1.5 gives 750 ms, and at 0.001 it
// gives 0, which is no wait at all.
std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
    return std::chrono::milliseconds(
        static_cast<long long>(static_cast<double>(base.count()) * Timeouts::scale()));
}

} // namespace

// The whole text must be a number, because `end` has to reach the closing null: "2.5" gives 2.5,
// while "2x", "abc", "0" and "-1" all give 1. A value below 1 is accepted and shortens the waits.
double Timeouts::scale() {
    const char* set = std::getenv("PELMORA_TIMEOUT_SCALE");
    if (set == nullptr || *set == '\0') {
        return 1;
    }
    char* end = nullptr;
    const double scale = std::strtod(set, &end);
    // A value that is no positive number leaves the waits as they are.
    return *end == '\0' && scale > 0 ? scale : 1;
}

// The seconds, minutes and hours below turn into milliseconds on their way into scaled(), without
// loss: 20 s is 20000 ms, or 40000 ms at a scale of 2.
std::chrono::milliseconds Timeouts::idle() { return scaled(seconds(20)); }
std::chrono::milliseconds Timeouts::ceiling() { return scaled(minutes(10)); }
std::chrono::milliseconds Timeouts::setUpWork() { return scaled(seconds(30)); }
std::chrono::milliseconds Timeouts::test() { return scaled(minutes(5)); }
std::chrono::milliseconds Timeouts::longTest() { return scaled(minutes(20)); }
// The default `grace` of end() calls this anew at each call, so it follows the scale of that
// moment. For a process that is not a child, end() may spend it twice: once after SIGTERM and once
// more after SIGKILL.
std::chrono::milliseconds Timeouts::grace() { return scaled(seconds(10)); }
std::chrono::milliseconds Timeouts::shortRun() { return scaled(minutes(5)); }
std::chrono::milliseconds Timeouts::oneTry() { return scaled(seconds(60)); }
std::chrono::milliseconds Timeouts::unwatchedWindow() { return scaled(seconds(10)); }
std::chrono::milliseconds Timeouts::lookAgain() { return scaled(seconds(1)); }
std::chrono::milliseconds Timeouts::clientIdle() { return scaled(seconds(60)); }
std::chrono::milliseconds Timeouts::longCeiling() { return scaled(hours(1)); }
std::chrono::milliseconds Timeouts::memorySteady() { return scaled(milliseconds(500)); }
std::chrono::milliseconds Timeouts::memoryCeiling() { return scaled(seconds(60)); }
std::chrono::milliseconds Timeouts::machineBoot() { return scaled(seconds(900)); }
std::chrono::milliseconds Timeouts::machineStep() { return scaled(seconds(600)); }
std::chrono::milliseconds Timeouts::machineInstall() { return scaled(seconds(1800)); }
std::chrono::milliseconds Timeouts::machineCommand() { return scaled(seconds(120)); }
std::chrono::milliseconds Timeouts::machineSoon() { return scaled(seconds(60)); }
std::chrono::milliseconds Timeouts::machineKeys() { return scaled(seconds(30)); }
// Returned without scaled(), so it stays at 30 s whatever the variable says.
std::chrono::milliseconds Timeouts::consoleSwitch() { return seconds(30); }
std::chrono::milliseconds Timeouts::rootRun() { return scaled(minutes(75)); }
std::chrono::milliseconds Timeouts::windowSearch() { return scaled(seconds(60)); }
// Fixed, like the count below: a slower machine gets no longer pause from the scale. Thirty pauses
// of 50 ms come to 1.5 s, to which the time taken by the screenshots themselves is added.
std::chrono::milliseconds Timeouts::screenshotPause() { return milliseconds(50); }
int Timeouts::screenshots() { return 30; }
std::chrono::milliseconds Timeouts::sessionShotPause() { return seconds(1); }
std::chrono::milliseconds Timeouts::overviewSettle() { return seconds(2); }
std::chrono::milliseconds Timeouts::shellProperty() { return milliseconds(200); }

std::vector<Timeouts::Named> Timeouts::all() {
    // Hides the chrono type of the same name inside this function. Dividing by 1000 as a double
    // keeps the fraction, so 500 ms becomes 0.5.
    const auto seconds = [](std::chrono::milliseconds d) {
        return static_cast<double>(d.count()) / 1000;
    };
    // The rows are printed in this order. The values are those after scaling; `screenshots` and
    // `scale` are plain numbers and so skip the conversion to seconds. A new duration needs a row
    // here to appear in the table.
    return {
        {"idle", seconds(idle()), "no CPU time for this long ends a wait"},
        {"ceiling", seconds(ceiling()), "the longest wait on working processes"},
        {"set-up-work", seconds(setUpWork()), "CPU time a demo's set-up may use"},
        {"test", seconds(test()), "the most a test may take (its ctest TIMEOUT)"},
        {"long-test", seconds(longTest()), "the same, for the tests that are long by design"},
        {"grace", seconds(grace()), "from SIGTERM to SIGKILL"},
        {"short-run", seconds(shortRun()), "a helper that should end by itself"},
        {"one-try", seconds(oneTry()), "one try of wait-working's command"},
        {"client-idle", seconds(clientIdle()), "no CPU time of a client of an X server"},
        {"long-ceiling", seconds(longCeiling()), "thousands of rounds of such a client"},
        {"unwatched-window", seconds(unwatchedWindow()), "a window whose process is not known"},
        {"look-again", seconds(lookAgain()), "a window gone while it is recorded"},
        {"memory-steady", seconds(memorySteady()), "resident memory unchanged, to be settled"},
        {"memory-ceiling", seconds(memoryCeiling()), "the longest wait for that"},
        {"screenshot-pause", seconds(screenshotPause()), "between two looks at a display"},
        {"machine-boot", seconds(machineBoot()), "the console check's machine: its boot"},
        {"machine-step", seconds(machineStep()), "one step there: a command, the first frame"},
        {"machine-install", seconds(machineInstall()), "installing the package and Mesa there"},
        {"machine-command", seconds(machineCommand()), "a command typed on its console"},
        {"machine-soon", seconds(machineSoon()), "what should come within a minute there"},
        {"machine-keys", seconds(machineKeys()), "its console's echo of typed keys"},
        {"console-switch", seconds(consoleSwitch()), "chvt's switch away from the demo (reported)"},
        {"root-run", seconds(rootRun()), "one run in a root of the matrix"},
        {"window-search", seconds(windowSearch()), "the desktops check's look for the window"},
        {"screenshots", static_cast<double>(screenshots()), "looks until a display shows a frame"},
        {"session-shot-pause", seconds(sessionShotPause()), "between two shots of a session"},
        {"overview-settle", seconds(overviewSettle()), "GNOME's animation after its overview"},
        {"shell-property", seconds(shellProperty()), "from setting to reading a Shell property"},
        {"scale", scale(), "PELMORA_TIMEOUT_SCALE, which multiplies the durations"},
    };
}

std::string Timeouts::table() {
    std::ostringstream said;
    for (const Named& named : all()) {
        // A name may have at most 18 characters: the subtraction is unsigned, so a longer one
        // would wrap round to a huge count and std::string would throw. "idle" gets 14 blanks.
        said << "  " << named.name << std::string(18 - named.name.size(), ' ') << named.value
             << "  " << named.meaning << "\n";
    }
    return said.str();
}

} // namespace harness
