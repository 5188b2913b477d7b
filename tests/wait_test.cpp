// The guards that keep every wait bounded: each bound of the harness's one wait ends it, within
// that bound, saying which it was and what the process was doing; and a demo that should end but
// draws instead is reported at its first frame, in seconds rather than at a ceiling.
#include "demo.h"
#include "files.h"
#include "process.h"
#include "timeouts.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;

struct Bound {
    const char* name;
    const char* script;   // what the process followed does
    harness::Bounds wait; // the wait's bounds, one of them far below the others
    const char* ranOut;   // what the wait says of the bound it ran out at
};

void PrintTo(const Bound& b, std::ostream* os) { *os << b.name; }

class Waits : public ::testing::TestWithParam<Bound> {};

TEST_P(Waits, RunOutAtTheirBoundSayingWhichAndWhatTheProcessDid) {
    const Bound& bound = GetParam();
    const harness::Helper process({.argv = {"/bin/sh", "-c", bound.script}, .session = true});
    const auto start = std::chrono::steady_clock::now();
    harness::Progress progress(process.pid(), bound.wait);
    EXPECT_FALSE(harness::waitFor(progress, [] { return false; }));
    // Within the lowest bound's reach: never at the others, which are a minute away.
    EXPECT_LT(harness::msSince(start), 50000);
    const std::string said = progress.describe();
    EXPECT_NE(said.find(bound.ranOut), std::string::npos) << said;
    EXPECT_NE(said.find("Process " + std::to_string(process.pid()) + " (/bin/sh -c "),
              std::string::npos)
        << said;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, Waits,
    ::testing::Values(Bound{"Idle",
                            "sleep 1000; :",
                            {.idle = 1s, .ceiling = 60s},
                            "once no CPU time had been used for 1 s"},
                      Bound{"Ceiling",
                            "while :; do :; done",
                            {.idle = 1s, .ceiling = 2s},
                            "at its ceiling of 2 s"},
                      Bound{"Work",
                            "while :; do :; done",
                            {.idle = 500ms, .ceiling = 60s, .work = 1s},
                            "s of CPU time had been used, past the 1 s the job needs"}),
    [](const auto& b) { return std::string(b.param.name); });

// With all its pictures, the demo draws: a run that expects it to end at set-up says that it drew
// frame 0 instead, and what it printed, well before the CPU time a set-up may use.
TEST(RunToExit, ADemoThatDrawsInsteadOfEndingFailsAtItsFirstFrame) {
    const harness::TempDir dir;
    dir.addImages();
    const auto start = std::chrono::steady_clock::now();
    const harness::Result run = harness::runToExit({.cwd = dir.path()});
    EXPECT_LT(harness::msSince(start), harness::Timeouts::setUpWork().count());
    EXPECT_TRUE(run.outcome.stopped);
    EXPECT_FALSE(run.outcome.exited);
    EXPECT_EQ(run.unended.rfind("the demo drew frame 0 instead of ending; it printed:\n", 0), 0U)
        << run.unended;
}

} // namespace
