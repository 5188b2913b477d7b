// The interposer itself: the record is the one process's it was loaded for.
#include "demo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// A forked copy of the recorded process, or a program it starts (as D-Bus starts dbus-launch),
// neither records nor truncates the record.
TEST(Interposer, RecordsOnlyTheProcessItWasLoadedFor) {
    const harness::TempDir dir;
    const std::string probe = PELMORA_INTERPOSER_PROBE;
    const pid_t pid = harness::spawn({probe},
                                     {{"LD_PRELOAD", harness::interposerLibrary().string()},
                                      {"INTERPOSER_RECORD", (dir.path() / "record").string()},
                                      {"INTERPOSER_PROGRAM", probe}},
                                     dir.path(), dir.path() / "log");
    const harness::Outcome outcome = harness::waitForExitWithin(pid, std::chrono::minutes(5));
    ASSERT_TRUE(outcome.exited && outcome.status == 0) << harness::readFile(dir.path() / "log");
    EXPECT_EQ(harness::readFile(dir.path() / "record"),
              "IMG_Load \"before\" -> null\nIMG_Load \"after\" -> null\n");
}
