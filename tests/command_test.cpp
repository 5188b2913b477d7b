// The harness's command, pelmora-harness, as the shell and Python checks call it: its X server,
// its ends and waits, what it says of processes, and where it finds a frame.
#include "config.h"
#include "facts.h"
#include "files.h"
#include "frame.h"
#include "proc.h"
#include "process.h"
#include "timeouts.h"
#include "wait.h"

#include <SDL.h>
#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (Bool, None) that clash with its names.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using harness::Ran;

// Runs the command with these arguments, as a program that should end by itself soon. Its
// outcome's status is -1 when it did not exit: killed, or given up on.
Ran run(std::vector<std::string> args) {
    args.insert(args.begin(), harness::config::harnessCommand);
    return harness::runProgram({.argv = args});
}

// A shell script of the test's own, in a session of its own, ended at the end with whatever it
// started (a `sleep` it waits for would outlive it).
class Process : public harness::Helper {
  public:
    explicit Process(const std::string& script, std::vector<int> ignored = {})
        : Helper(
              {.argv = {"/bin/sh", "-c", script}, .ignored = std::move(ignored), .session = true}) {
    }
    std::string id() const { return std::to_string(pid()); }
};

bool has(const std::vector<std::string>& all, const std::string& one) {
    return std::find(all.begin(), all.end(), one) != all.end();
}

TEST(Command, XvfbPrintsADisplayThatTakesClientsAndEndEndsIt) {
    const Ran started = run({"xvfb", "--screen", "640x480x24"});
    ASSERT_EQ(started.outcome.status, 0) << started.err;
    std::istringstream said(started.out);
    std::string display;
    pid_t server = 0;
    said >> display >> server;
    ASSERT_EQ(display.rfind(':', 0), 0U) << started.out;
    ASSERT_TRUE(harness::isRunning(server));
    Display* client = XOpenDisplay(display.c_str());
    ASSERT_NE(client, nullptr) << display;
    EXPECT_EQ(DisplayWidth(client, DefaultScreen(client)), 640);
    XCloseDisplay(client);
    EXPECT_EQ(run({"end", std::to_string(server)}).outcome.status, 0);
    EXPECT_FALSE(harness::isRunning(server));
}

TEST(Command, XvfbThatDoesNotStartIsReported) {
    const harness::ScopedEnvironment standIn(harness::Environment{{"PELMORA_XVFB", "/bin/false"}});
    const Ran started = run({"xvfb"});
    EXPECT_EQ(started.outcome.status, 1);
    EXPECT_EQ(started.out, "");
    EXPECT_NE(started.err.find("Xvfb did not start"), std::string::npos) << started.err;
}

// A process that ignores SIGTERM is killed once its grace has passed. It ignores it from its
// start: a trap set by the script could come after the signal.
TEST(Command, EndKillsWhatIgnoresSigterm) {
    Process stubborn("while :; do sleep 0.1; done", {SIGTERM});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"end", "--grace", "1", stubborn.id()}).outcome.status, 0);
    EXPECT_GE(harness::msSince(start), 1000);
    harness::Progress progress(stubborn.pid());
    const harness::Outcome outcome = harness::waitForChild(stubborn.pid(), progress);
    stubborn.reaped();
    EXPECT_EQ(outcome.signal, SIGKILL);
}

// The wait lasts past its idle time for as long as the process works, until what it waits for
// is there. The shell counts between its looks at the clock, so that the work is its own and not
// only that of the `date` it starts (under an emulator most of it).
TEST(Command, WaitWorkingLastsWhileTheProcessWorks) {
    const harness::TempDir dir;
    const std::string done = (dir.path() / "done").string();
    const Process busy("end=$(($(date +%s) + 3)); while [ $(date +%s) -lt $end ]; do"
                       " i=0; while [ $i -lt 2000 ]; do i=$((i + 1)); done; done; : >" +
                       done + "; sleep 1000");
    const auto start = std::chrono::steady_clock::now();
    const Ran waited =
        run({"wait-working", "--idle", "1", "--pid", busy.id(), "--", "test", "-e", done});
    EXPECT_EQ(waited.outcome.status, 0) << waited.err;
    EXPECT_GE(harness::msSince(start), 2000);
    EXPECT_EQ(waited.err, "");
}

struct GivingUp {
    const char* name;
    const char* script;
    const char* ceiling;
    char state; // what the description says of the process
};

void PrintTo(const GivingUp& g, std::ostream* os) { *os << g.name; }

class WaitWorking : public ::testing::TestWithParam<GivingUp> {};

// A process that works no more, or works on past the ceiling, ends the wait with status 1 and
// a description of what it was doing.
TEST_P(WaitWorking, GivesUpAndSaysWhatTheProcessWasDoing) {
    const Process process(GetParam().script);
    const Ran waited = run({"wait-working", "--idle", "1", "--ceiling", GetParam().ceiling, "--pid",
                            process.id(), "--", "false"});
    EXPECT_EQ(waited.outcome.status, 1);
    EXPECT_NE(waited.err.find("gave up waiting for `false...`"), std::string::npos) << waited.err;
    EXPECT_NE(waited.err.find("Process " + process.id() + " (/bin/sh -c "), std::string::npos)
        << waited.err;
    EXPECT_NE(waited.err.find(std::string("is in state ") + GetParam().state), std::string::npos)
        << waited.err;
}

INSTANTIATE_TEST_SUITE_P(Command, WaitWorking,
                         ::testing::Values(GivingUp{"Idle", "sleep 1000; :", "600", 'S'},
                                           GivingUp{"PastTheCeiling", "while :; do :; done", "2",
                                                    'R'}),
                         [](const auto& g) { return std::string(g.param.name); });

// A process the condition needs ends the wait as soon as it has gone, although another process
// watched works on.
TEST(Command, WaitWorkingGivesUpAtOnceWhenANeededProcessEnds) {
    const Process busy("while :; do :; done");
    const Process needed("exec sleep 1");
    const auto start = std::chrono::steady_clock::now();
    const Ran waited = run({"wait-working", "--idle", "20", "--pid", busy.id(), "--needs",
                            needed.id(), "--", "false"});
    EXPECT_EQ(waited.outcome.status, 1);
    EXPECT_LT(harness::msSince(start), 20000);
    EXPECT_NE(waited.err.find("process " + needed.id() + ", which it needs, has ended"),
              std::string::npos)
        << waited.err;
}

TEST(Command, DescribeNamesEachThreadsStateAndKernelWait) {
    const Process sleeping("exec sleep 1000");
    harness::Progress progress(sleeping.pid());
    ASSERT_TRUE(harness::waitFor(progress, [&] {
        const auto stat = harness::statOf(sleeping.pid());
        return stat && stat->state == 'S' && harness::commandLineOf(sleeping.pid()) == "sleep 1000";
    }));
    const Ran said = run({"describe", sleeping.id()});
    EXPECT_EQ(said.outcome.status, 0) << said.err;
    EXPECT_NE(said.out.find("Process " + sleeping.id() + " (sleep 1000) is in state S"),
              std::string::npos)
        << said.out;
    EXPECT_NE(said.out.find("  " + sleeping.id() + " sleep: state S, waiting in "),
              std::string::npos)
        << said.out;
}

TEST(Command, ProcessesListsAProgramsProcessesInAState) {
    const Process running("exec sleep 1000");
    Process stopped("exec sleep 1001");
    harness::Progress progress(stopped.pid());
    ASSERT_TRUE(harness::waitFor(progress, [&] {
        return harness::programOf(running.pid()).filename() == "sleep" &&
               harness::programOf(stopped.pid()).filename() == "sleep";
    }));
    kill(stopped.pid(), SIGSTOP);
    ASSERT_TRUE(harness::waitForChild(stopped.pid(), progress, true).stopped);
    const std::string sleep = harness::programOf(running.pid()).string();

    const auto all = harness::split(run({"processes", "--program", sleep}).out);
    EXPECT_TRUE(has(all, running.id()) && has(all, stopped.id())) << sleep;
    const auto inT = harness::split(run({"processes", "--program", sleep, "--state", "T"}).out);
    EXPECT_TRUE(has(inT, stopped.id()));
    EXPECT_FALSE(has(inT, running.id()));
    const auto but =
        harness::split(run({"processes", "--program", sleep, "--except", stopped.id()}).out);
    EXPECT_TRUE(has(but, running.id()));
    EXPECT_FALSE(has(but, stopped.id()));
    const Ran none = run({"processes", "--program", "/no/such/program"});
    EXPECT_EQ(none.outcome.status, 1);
    EXPECT_EQ(none.out, "");
}

// A desktop's screenshot: frame 27 at (37, 55) on a larger screen, as a desktop places a window.
void saveScreenWithFrame27(const std::filesystem::path& png) {
    harness::Image shot{1024, 768, std::vector<std::uint8_t>(1024 * 768 * 4, 90)};
    const harness::Image frame = harness::expectedFrame(27);
    for (int y = 0; y < frame.height; ++y) {
        std::copy_n(frame.at(0, y), frame.width * 4, shot.at(37, 55 + y));
    }
    harness::savePng(shot, png);
}

TEST(Command, FindFrameSaysWhereTheScreenshotShowsTheFrame) {
    const harness::TempDir dir;
    const auto png = dir.path() / "shot.png";
    saveScreenWithFrame27(png);

    const Ran found = run({"find-frame", png.string(), "27"});
    EXPECT_EQ(found.outcome.status, 0) << found.err;
    EXPECT_EQ(found.out, "37 55\n");
    const Ran other = run({"find-frame", png.string(), "28"});
    EXPECT_EQ(other.outcome.status, 1);
    EXPECT_EQ(other.out, "frame 28 is not in " + png.string() + "\n");
}

// A desktop's screenshots, taken until one shows the frame: here the first command's try finds
// no picture, and the second copies the screenshot into place.
TEST(Command, WaitFrameTakesScreenshotsUntilOneShowsTheFrame) {
    const harness::TempDir dir;
    saveScreenWithFrame27(dir.path() / "screen.png");
    const std::string shot = (dir.path() / "shot.png").string();
    const std::string tried = (dir.path() / "tried").string();
    const Ran found = run({"wait-frame", shot, "27", "--", "/bin/sh", "-c",
                           "[ -e " + tried + " ] && cp " + (dir.path() / "screen.png").string() +
                               " " + shot + " || : >" + tried});
    EXPECT_EQ(found.outcome.status, 0) << found.err;
    EXPECT_EQ(found.out, "37 55\n");
}

TEST(Command, SettledMemoryIsTheResidentMemoryOnceSettled) {
    const Process sleeping("exec sleep 1000");
    const Ran said = run({"settled-memory", sleeping.id()});
    EXPECT_EQ(said.outcome.status, 0) << said.err;
    EXPECT_EQ(said.out, std::to_string(harness::residentKiB(sleeping.pid())) + "\n");
}

TEST(Command, LibrariesNamesTheSdlItRunsWith) {
    SDL_version sdl{};
    SDL_GetVersion(&sdl);
    const Ran said = run({"libraries"});
    EXPECT_EQ(said.outcome.status, 0) << said.err;
    const std::string version = std::to_string(sdl.major) + "." + std::to_string(sdl.minor) + "." +
                                std::to_string(sdl.patch);
    EXPECT_EQ(said.out.rfind("Libraries: SDL " + version + " (", 0), 0U) << said.out;
}

// The durations the checks wait with are the harness's own, scaled as the tests' are on a slow
// platform; a value that is no positive number leaves them as they are.
TEST(Command, TimeoutSaysANamedDurationScaled) {
    const Ran idle = run({"timeout", "idle"});
    EXPECT_EQ(idle.outcome.status, 0) << idle.err;
    EXPECT_EQ(idle.out, "20\n");
    for (const auto& [scale, said] : std::vector<std::pair<std::string, std::string>>{
             {"3", "60\n"}, {"0.5", "10\n"}, {"fast", "20\n"}, {"-2", "20\n"}}) {
        const harness::ScopedEnvironment scaled({{"PELMORA_TIMEOUT_SCALE", scale}});
        EXPECT_EQ(run({"timeout", "idle"}).out, said) << "scale " << scale;
    }
    const Ran unknown = run({"timeout", "forever"});
    EXPECT_EQ(unknown.outcome.status, 2);
    EXPECT_NE(unknown.err.find("no timeout named forever"), std::string::npos) << unknown.err;
}

// The demo's facts for the scripts are those the tests state.
TEST(Command, FactSaysWhatTheTestsState) {
    EXPECT_EQ(run({"fact", "caption"}).out, std::string(harness::caption) + "\n");
    EXPECT_EQ(run({"fact", "width"}).out, std::to_string(harness::windowWidth) + "\n");
    EXPECT_EQ(run({"fact", "height"}).out, std::to_string(harness::windowHeight) + "\n");
    EXPECT_EQ(run({"fact", "frame-delay"}).out, std::to_string(harness::frameDelay.count()) + "\n");
    EXPECT_EQ(run({"fact", "entry-id"}).out, std::string(harness::entryId) + "\n");
    EXPECT_EQ(run({"fact", "pictures"}).out, "j.png noska.png balo.png\n");
    const Ran unknown = run({"fact", "colour"});
    EXPECT_EQ(unknown.outcome.status, 2);
    EXPECT_NE(unknown.err.find("no fact named colour"), std::string::npos) << unknown.err;
}

// A command run within a deadline has this program's output, and ends with its own status.
TEST(Command, WithinHandsOnTheCommandsOutputAndStatus) {
    const Ran ran =
        run({"within", "short-run", "--", "sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(ran.outcome.status, 3);
    EXPECT_EQ(ran.out, "out\n");
    EXPECT_EQ(ran.err, "err\n");
}

// One that outlives its deadline (the window search's, scaled down to a second) is said to, with
// what it was doing, and ended with whatever it started: status 124, as timeout(1) ends.
TEST(Command, WithinEndsACommandPastItsDeadlineWithWhatItStarted) {
    const harness::TempDir dir;
    const auto started = dir.path() / "started";
    const auto start = std::chrono::steady_clock::now();
    const harness::Ran ran = harness::runProgram(
        {.argv = {harness::config::harnessCommand, "within", "window-search", "--", "/bin/sh", "-c",
                  "sleep 1000 & echo $! >" + started.string() + "; wait"},
         .env = {{"PELMORA_TIMEOUT_SCALE", "0.02"}}});
    EXPECT_LT(harness::msSince(start), 20000);
    EXPECT_TRUE(ran.outcome.exited);
    EXPECT_EQ(ran.outcome.status, 124);
    EXPECT_NE(ran.err.find("`/bin/sh...` did not end within window-search (1.2 s)"),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("(/bin/sh -c sleep 1000"), std::string::npos) << ran.err;
    const auto sleeping = static_cast<pid_t>(std::stol(harness::readFile(started)));
    EXPECT_FALSE(harness::isRunning(sleeping));
}

// The command runs in a session of its own, away from the terminal: an end sent to the harness's
// command (a Ctrl-C of the check that runs it) is handed on to it and what it started.
TEST(Command, WithinHandsAnEndOnToTheCommandAndWhatItStarted) {
    const harness::TempDir dir;
    const auto started = dir.path() / "started";
    harness::Helper within(
        {.argv = {harness::config::harnessCommand, "within", "short-run", "--", "/bin/sh", "-c",
                  "sleep 1000 & echo $! >" + started.string() + "; wait"}});
    harness::Progress progress(within.pid());
    ASSERT_TRUE(harness::waitFor(progress, [&] { return !harness::readFile(started).empty(); }));
    kill(within.pid(), SIGTERM);
    // Ended, as any process is, within the grace it would have before SIGKILL.
    harness::Progress ending(within.pid(), {.ceiling = harness::Timeouts::grace()});
    const harness::Outcome outcome = harness::waitForChild(within.pid(), ending);
    ASSERT_FALSE(outcome.gaveUp) << "the command did not hand SIGTERM on, and went on waiting";
    within.reaped();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 128 + SIGTERM);
    const auto sleeping = static_cast<pid_t>(std::stol(harness::readFile(started)));
    harness::Progress gone(sleeping);
    EXPECT_TRUE(harness::waitFor(gone, [&] { return !harness::isRunning(sleeping); }));
}

class Usage : public ::testing::TestWithParam<std::vector<std::string>> {};

// A call the command cannot take ends with status 2 and the usage, and does nothing.
TEST_P(Usage, MistakenCallsEndWithStatus2) {
    const Ran said = run(GetParam());
    EXPECT_EQ(said.outcome.status, 2);
    EXPECT_EQ(said.out, "");
    EXPECT_NE(said.err.find("usage: pelmora-harness VERB"), std::string::npos) << said.err;
}

INSTANTIATE_TEST_SUITE_P(
    Command, Usage,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"nonsense"},
                      std::vector<std::string>{"end", "one"},
                      std::vector<std::string>{"wait-working", "--idle", "1"},
                      std::vector<std::string>{"wait-working", "--pid", "one", "--", "true"},
                      std::vector<std::string>{"find-frame", "shot.png"},
                      std::vector<std::string>{"xvfb", "--screen", "640x480x24", "extra"},
                      std::vector<std::string>{"timeout"}, std::vector<std::string>{"fact"},
                      std::vector<std::string>{"within", "short-run", "true"},
                      std::vector<std::string>{"within", "forever", "--", "true"},
                      std::vector<std::string>{"wait-working", "--ceiling", "0", "--", "true"}),
    [](const auto& call) { return "Call" + std::to_string(call.index); });

} // namespace
