// The headless ./demo.sh as a newcomer first runs it: the demo under a private X server, its
// sweep recorded into a preview. On a busy machine SDL's window replacement at start-up falls
// more often between the recorder finding the window and copying it, so here every core is kept
// busy by other processes meanwhile.
#include "demo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// One busy loop a core, each its own process, ended by its process id.
class BusyCores {
  public:
    explicit BusyCores(const harness::TempDir& dir) {
        for (unsigned k = 0; k < std::max(2U, std::thread::hardware_concurrency()); ++k) {
            pids_.push_back(harness::spawn({"/bin/sh", "-c", "while :; do :; done"}, {}, dir.path(),
                                           "/dev/null"));
        }
    }
    ~BusyCores() {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

  private:
    std::vector<pid_t> pids_;
};

TEST(Headless, PreviewIsRecordedWhileEveryCoreIsBusy) {
    const harness::TempDir dir;
    const BusyCores busy(dir);
    for (int run = 1; run <= 2; ++run) {
        const auto preview = dir.path() / ("preview-" + std::to_string(run) + ".gif");
        const auto log = dir.path() / ("preview-" + std::to_string(run) + ".log");
        const pid_t pid = harness::spawn({PELMORA_PREVIEW, harness::program().string(),
                                          PELMORA_RECORD, PELMORA_HARNESS, preview.string()},
                                         {}, dir.path(), log);
        // Seven seconds of recording, however slowly they come.
        const harness::Outcome outcome = harness::waitForExitWithin(pid, std::chrono::minutes(10));
        const std::string said = harness::readFile(log);
        ASSERT_TRUE(outcome.exited && outcome.status == 0) << "run " << run << ":\n" << said;
        EXPECT_NE(said.find("Preview written to " + preview.string()), std::string::npos) << said;
        // Seven seconds, one copy every 100 ms.
        const auto count = dir.path() / "frames";
        ASSERT_EQ(std::system(("identify -format '%n\\n' '" + preview.string() + "' | head -n 1 >" +
                               count.string())
                                  .c_str()),
                  0);
        EXPECT_EQ(harness::readFile(count), "70\n") << "run " << run;
    }
}

// A demo that ends before showing its window is reported as such at once, rather than waited
// for until the recorder's limit.
TEST(Headless, ADemoThatEndsFirstIsReported) {
    const harness::TempDir dir;
    const auto log = dir.path() / "preview.log";
    const pid_t pid = harness::spawn({PELMORA_PREVIEW, "/bin/false", PELMORA_RECORD,
                                      PELMORA_HARNESS, (dir.path() / "preview.gif").string()},
                                     {}, dir.path(), log);
    const harness::Outcome outcome = harness::waitForExitWithin(pid, std::chrono::minutes(5));
    const std::string said = harness::readFile(log);
    EXPECT_TRUE(outcome.exited && outcome.status != 0) << said;
    EXPECT_NE(said.find("the demo ended before its window showed anything"), std::string::npos)
        << said;
}

} // namespace
