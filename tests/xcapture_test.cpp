// Finding and copying a window on a display where other clients' windows come and go, as SDL's
// own helper windows do while the demo starts.
#include "demo.h"
#include "xcapture.h"
#include "xvfb.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (Bool, None) that clash with its names.
#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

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

// Another client that makes twenty named windows and destroys them again, 3000 times over.
pid_t startChurn(const std::string& displayName) {
    const pid_t pid = fork();
    if (pid == 0) {
        Display* display = XOpenDisplay(displayName.c_str());
        if (display == nullptr) {
            _exit(2);
        }
        for (int round = 0; round < 3000; ++round) {
            ::Window windows[20];
            for (::Window& window : windows) {
                window = makeWindow(display, "churn", round % 2 == 0);
            }
            for (const ::Window window : windows) {
                XDestroyWindow(display, window);
            }
            XSync(display, False);
        }
        _exit(0);
    }
    return pid;
}

TEST(WindowSearch, SkipsWindowsThatVanishWhileItWalksTheTree) {
    const std::string& displayName = harness::xDisplay();
    const DisplayPtr display(XOpenDisplay(displayName.c_str()));
    ASSERT_NE(display, nullptr);
    const ::Window target = makeWindow(display.get(), "Search Target", true);

    const pid_t churn = startChurn(displayName);
    ASSERT_GT(churn, 0);
    int searches = 0;
    int status = 0;
    pid_t done = 0;
    // The other client is given a minute, and another each time it has used CPU time in the
    // last: under an emulator on a busy machine its 3,000 rounds take many minutes.
    harness::Progress progress(churn, std::chrono::seconds(60), std::chrono::hours(1));
    while ((done = waitpid(churn, &status, WNOHANG)) == 0) {
        if (progress.stalled()) {
            break;
        }
        // A caption that no window has walks the whole tree.
        ASSERT_FALSE(xcapture::find(displayName, "No Such Window").has_value());
        const auto found = xcapture::find(displayName, "Search Target");
        ASSERT_TRUE(found.has_value()) << "search " << searches;
        EXPECT_EQ(found->id, target);
        ++searches;
    }
    if (done == 0) {
        kill(churn, SIGKILL);
        waitpid(churn, &status, 0);
        FAIL() << "the other client used no CPU time for a minute before it finished";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(searches, 20) << "too few searches overlapped the other client's windows";
}

// Any error other than a vanished window is reported, never skipped: the server will not copy
// a window that is not mapped.
TEST(WindowCapture, ReportsTheServersErrorForAWindowItCannotCopy) {
    const std::string& displayName = harness::xDisplay();
    const DisplayPtr display(XOpenDisplay(displayName.c_str()));
    ASSERT_NE(display, nullptr);
    const ::Window hidden = makeWindow(display.get(), "Hidden", false);
    try {
        xcapture::capture(displayName, hidden);
        FAIL() << "an unmapped window was copied";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("X error: BadMatch"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(xcapture::capture(displayName, hidden + 1000), std::runtime_error);
}

} // namespace
