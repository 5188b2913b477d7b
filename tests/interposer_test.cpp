// The interposer itself: the record is the one process's it was loaded for.
#include "config.h"
#include "demo.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <string>

// A forked copy of the recorded process, or a program it starts (as D-Bus starts dbus-launch),
// neither records nor truncates the record.
TEST(Interposer, RecordsOnlyTheProcessItWasLoadedFor) {
    const harness::TempDir dir;
    const std::string probe = harness::config::interposerProbe;
    const harness::Ran ran =
        harness::runProgram({.argv = {probe},
                             .env = {{"LD_PRELOAD", harness::interposerLibrary().string()},
                                     {"INTERPOSER_RECORD", (dir.path() / "record").string()},
                                     {"INTERPOSER_PROGRAM", probe}},
                             .cwd = dir.path()});
    ASSERT_TRUE(ran.outcome.exited && ran.outcome.status == 0) << ran.out << ran.err;
    EXPECT_EQ(harness::readFile(dir.path() / "record"),
              "IMG_Load \"before\" -> null\nIMG_Load \"after\" -> null\n");
}
