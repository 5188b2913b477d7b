// The headless ./demo.sh as a newcomer first runs it: the demo under a private X server, its
// sweep recorded into a preview. On a busy machine SDL's window replacement at start-up falls
// more often between the recorder finding the window and copying it, so here every core is kept
// busy by other processes meanwhile.
#include "config.h"
#include "demo.h"
#include "facts.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One busy loop a core, each its own process, ended with it.
std::vector<std::unique_ptr<harness::Helper>> busyCores() {
    std::vector<std::unique_ptr<harness::Helper>> loops;
    for (unsigned k = 0; k < std::max(2U, std::thread::hardware_concurrency()); ++k) {
        loops.push_back(std::make_unique<harness::Helper>(
            harness::Start{.argv = {"/bin/sh", "-c", "while :; do :; done"}}));
    }
    return loops;
}

TEST(Headless, PreviewIsRecordedWhileEveryCoreIsBusy) {
    const harness::TempDir dir;
    const auto busy = busyCores();
    for (int run = 1; run <= 2; ++run) {
        const auto preview = dir.path() / ("preview-" + std::to_string(run) + ".gif");
        // Seven seconds of recording, however slowly they come.
        const harness::Ran ran = harness::runProgram(
            {.argv = {harness::config::preview, harness::program().string(),
                      harness::config::recorder, harness::config::harnessCommand, preview.string()},
             .cwd = dir.path()},
            harness::Timeouts::ceiling());
        const std::string said = ran.out + ran.err;
        ASSERT_TRUE(ran.outcome.exited && ran.outcome.status == 0) << "run " << run << ":\n"
                                                                   << said;
        EXPECT_NE(said.find("Preview written to " + preview.string()), std::string::npos) << said;
        // Seven seconds, one copy every frame delay: the first line counts the GIF's frames.
        const harness::Ran count =
            harness::runProgram({.argv = {"/usr/bin/identify", "-format", "%n\\n", preview}});
        ASSERT_TRUE(count.outcome.exited && count.outcome.status == 0) << count.err;
        EXPECT_EQ(count.out.substr(0, count.out.find('\n')),
                  std::to_string(std::chrono::seconds(7) / harness::frameDelay))
            << "run " << run;
    }
}

// A demo that ends before showing its window is reported as such at once, rather than waited
// for until the recorder's limit.
TEST(Headless, ADemoThatEndsFirstIsReported) {
    const harness::TempDir dir;
    const harness::Ran ran = harness::runProgram(
        {.argv = {harness::config::preview, "/bin/false", harness::config::recorder,
                  harness::config::harnessCommand, (dir.path() / "preview.gif").string()},
         .cwd = dir.path()});
    const std::string said = ran.out + ran.err;
    EXPECT_TRUE(ran.outcome.exited && ran.outcome.status != 0) << said;
    EXPECT_NE(said.find("the demo ended before its window showed anything"), std::string::npos)
        << said;
}

} // namespace
