// Finding and copying a window on a display where other clients' windows come and go, as SDL's
// own helper windows do while the demo starts.
#include "config.h"
#include "proc.h"
#include "process.h"
#include "wait.h"
#include "xcapture.h"
#include "xvfb.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (Bool, None) that clash with its names.
#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

// A named top-level window of this test's own, mapped or not.
::Window makeWindow(Display* display, const char* name, bool mapped) {
    const ::Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 30, 0, 0, 0);
    XStoreName(display, window, name);
    if (mapped) {
        XMapWindow(display, window);
    }
    XSync(display, False);
    return window;
}

TEST(WindowSearch, SkipsWindowsThatVanishWhileItWalksTheTree) {
    const std::string& displayName = harness::xDisplay();
    const harness::DisplayConnection display = harness::openDisplay(displayName);
    ASSERT_NE(display, nullptr);
    const ::Window target = makeWindow(display.get(), "Search Target", true);

    // Another client makes and destroys windows meanwhile.
    harness::Helper churn(
        {.argv = {harness::config::windowChurn}, .env = {{"DISPLAY", displayName}}});
    int searches = 0;
    // Searched for as long as the other client works: under an emulator on a busy machine its
    // 3,000 rounds take many minutes, and most of its work is the X server's.
    harness::Progress progress(churn.pid(), {.idle = harness::Timeouts::clientIdle(),
                                             .ceiling = harness::Timeouts::longCeiling()});
    const bool churned = harness::waitFor(
        progress,
        [&] {
            if (!harness::isRunning(churn.pid())) {
                return true;
            }
            // A caption that no window has walks the whole tree.
            EXPECT_FALSE(harness::findWindow(displayName, "No Such Window").has_value());
            const auto found = harness::findWindow(displayName, "Search Target");
            EXPECT_TRUE(found.has_value()) << "search " << searches;
            EXPECT_EQ(found ? found->id : 0, target);
            ++searches;
            return HasFailure();
        },
        std::chrono::milliseconds(0));
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(churned) << "the other client stopped working before it finished";
    const harness::Outcome outcome = harness::waitForChild(churn.pid(), progress);
    churn.reaped();
    EXPECT_TRUE(outcome.exited && outcome.status == 0);
    EXPECT_GT(searches, 20) << "too few searches overlapped the other client's windows";
}

// Any error other than a vanished window is reported, never skipped: the server will not copy
// a window that is not mapped.
TEST(WindowCapture, ReportsTheServersErrorForAWindowItCannotCopy) {
    const std::string& displayName = harness::xDisplay();
    const harness::DisplayConnection display = harness::openDisplay(displayName);
    ASSERT_NE(display, nullptr);
    const ::Window hidden = makeWindow(display.get(), "Hidden", false);
    try {
        harness::captureWindow(displayName, hidden);
        FAIL() << "an unmapped window was copied";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("X error: BadMatch"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(harness::captureWindow(displayName, hidden + 1000), std::runtime_error);
}

} // namespace
