// The demo's window on its display: input sent to it while it runs, which the demo reacts to
// and keeps none of, and the display server going away under it.
#include "demo.h"
#include "screen.h"
#include "xinput.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// 100,000 moves and 1,000 key presses; each event the demo kept would cost it several hundred
// bytes.
TEST(Input, AFloodOfPointerMotionAndKeysLeavesResidentMemoryFlat) {
    harness::TempDir dir;
    dir.addImages();
    harness::Demo child(
        {dir.path(), {}, {{"DISPLAY", harness::xDisplay()}, {"INTERPOSER_STOP_AT", "1"}}, true});
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    // Looked up once the renderer exists: the GL renderer makes a window of its own.
    const auto window = screen::findWindow(harness::xDisplay(), "Pelmora Texture");
    ASSERT_TRUE(window.has_value());
    child.signal(SIGCONT);
    const long before = harness::settledResidentKiB(child.pid());
    xinput::flood(harness::xDisplay(), window->id, 100'000);
    const long after = harness::settledResidentKiB(child.pid());
    EXPECT_LT(after - before, 2048) << "KiB gained: " << before << " -> " << after;
    child.signal(SIGTERM);
    // Its end may wait on a starved thread of the GL driver's on a busy machine: waited for as
    // long as the demo works.
    EXPECT_EQ(child.waitForEndOrStop().signal, SIGTERM) << "the demo did not end by SIGTERM";
    EXPECT_EQ(child.err(), "");
}

// The X server ends while the demo runs (here, stopped right after presenting frame 1): the
// demo ends at once with its own one line and status 1, not Xlib's message, and within a second
// of its own time: before its tenth frame after the loss. The time from the server's end (its
// process reaped) to the demo's is printed.
TEST(DisplayLoss, TheXServerEndingEndsTheDemoWithOneLine) {
    auto server = std::make_unique<harness::Xvfb>();
    harness::TempDir dir;
    dir.addImages();
    harness::Demo child(
        {dir.path(), {}, {{"DISPLAY", server->display()}, {"INTERPOSER_STOP_AT", "1,11"}}, true});
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    server.reset();
    const auto gone = std::chrono::steady_clock::now();
    child.signal(SIGCONT);
    const harness::Outcome outcome = child.waitForEndOrStop();
    std::cout << "The demo ended " << harness::msSince(gone) << " ms after its X server.\n";
    ASSERT_FALSE(outcome.stoppedAtFrame) << "drew ten more frames without its display";
    ASSERT_FALSE(outcome.gaveUp) << "still running without its display";
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(child.err(), "Lost the connection to the display\n");
}

} // namespace
