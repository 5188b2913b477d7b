// The demo's window on its display: input sent to it while it runs, which the demo reacts to
// and keeps none of, and the display server going away under it.
#include "harness.h"
#include "screen.h"
#include "xinput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

long residentKiB(pid_t pid) {
    const std::string status = harness::readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// The resident size once it has stayed the same for half a second, as it does once the demo
// has taken in whatever was sent to it.
long settledKiB(pid_t pid) {
    long last = residentKiB(pid);
    for (int k = 0; k < 120; ++k) {
        std::this_thread::sleep_for(500ms);
        const long now = residentKiB(pid);
        if (now == last) {
            return now;
        }
        last = now;
    }
    return last;
}

// 100,000 moves and 1,000 key presses; each event the demo kept would cost it several hundred
// bytes.
TEST(Input, AFloodOfPointerMotionAndKeysLeavesResidentMemoryFlat) {
    harness::TempDir dir;
    dir.addImages();
    harness::Child child(
        {dir.path(), {}, {{"DISPLAY", harness::xDisplay()}, {"TRACE_STOP_AT", "1"}}, true});
    ASSERT_TRUE(child.waitStopped()) << child.err();
    // Looked up once the renderer exists: the GL renderer makes a window of its own.
    const auto window = screen::findWindow(harness::xDisplay(), "Pelmora Texture");
    ASSERT_TRUE(window.has_value());
    child.signal(SIGCONT);
    const long before = settledKiB(child.pid());
    xinput::flood(harness::xDisplay(), window->id, 100'000);
    const long after = settledKiB(child.pid());
    EXPECT_LT(after - before, 2048) << "KiB gained: " << before << " -> " << after;
    child.signal(SIGTERM);
    // Its end may wait on a starved thread of the GL driver's on a busy machine: waited for as
    // long as the demo works.
    EXPECT_EQ(child.waitEnd().signal, SIGTERM) << "the demo did not end by SIGTERM";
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
    harness::Child child(
        {dir.path(), {}, {{"DISPLAY", server->display()}, {"TRACE_STOP_AT", "1,11"}}, true});
    ASSERT_TRUE(child.waitStopped()) << child.err();
    server.reset();
    const auto gone = std::chrono::steady_clock::now();
    child.signal(SIGCONT);
    const harness::Ending ending = child.waitEnd();
    std::cout << "The demo ended " << harness::msSince(gone) << " ms after its X server.\n";
    ASSERT_FALSE(ending.stoppedAgain) << "drew ten more frames without its display";
    ASSERT_FALSE(ending.timedOut) << "still running without its display";
    EXPECT_TRUE(ending.exited) << "killed by signal " << ending.signal;
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(child.err(), "Lost the connection to the display\n");
}

} // namespace
