// Input sent to the demo's window on X11 while it runs, which the demo keeps none of.
#include "demo.h"
#include "facts.h"
#include "xcapture.h"
#include "xinput.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// 100,000 moves and 1,000 key presses; each event the demo kept would cost it several hundred
// bytes.
TEST(Input, AFloodOfPointerMotionAndKeysLeavesResidentMemoryFlat) {
    harness::TempDir dir;
    dir.addImages();
    harness::Demo child({.cwd = dir.path(),
                         .env = {{"DISPLAY", harness::xDisplay()}, {"INTERPOSER_STOP_AT", "1"}},
                         .interposer = true});
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    // Looked up once the renderer exists: the GL renderer makes a window of its own.
    const auto window = harness::findWindow(harness::xDisplay(), harness::caption);
    ASSERT_TRUE(window.has_value());
    child.signal(SIGCONT);
    const long before = harness::settledResidentKiB(child.pid());
    harness::flood(harness::xDisplay(), window->id, 100'000);
    const long after = harness::settledResidentKiB(child.pid());
    EXPECT_LT(after - before, 2048) << "KiB gained: " << before << " -> " << after;
    child.signal(SIGTERM);
    // Its end may wait on a starved thread of the GL driver's on a busy machine: waited for as
    // long as the demo works.
    EXPECT_EQ(child.waitForEndOrStop().signal, SIGTERM) << "the demo did not end by SIGTERM";
    EXPECT_EQ(child.err(), "");
}

} // namespace
