// What the window shows: the program stops itself right after presenting chosen frames, and the
// window's contents are compared with the picture made from the three image files.
#include "demo.h"
#include "screen.h"
#include "xvfb.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (Bool, None) that clash with its names.
#include <X11/Xlib.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

TEST(Pixels, FramesShowTheBackgroundWithTheSpritesInView) {
    const std::vector<long> frames{0, 1, 27, 49, 50};
    std::string stopAt;
    for (const long n : frames) {
        stopAt += std::to_string(n) + ",";
    }
    harness::TempDir dir;
    dir.addImages();
    harness::Demo child({dir.path(),
                         {},
                         {{"DISPLAY", harness::xDisplay()},
                          {"INTERPOSER_STOP_AT", stopAt},
                          {"INTERPOSER_NO_DELAY", "1"}},
                         true});
    for (const long n : frames) {
        ASSERT_TRUE(child.waitUntilStopped()) << "frame " << n;
        // Looked up once the renderer exists: the GL renderer makes a window of its own.
        const auto window = screen::findWindow(harness::xDisplay(), "Pelmora Texture");
        ASSERT_TRUE(window.has_value());
        const screen::Image shown = screen::capture(harness::xDisplay(), window->id);
        // Sprite edges are opaque or clear, so only rounding in the renderer may differ.
        EXPECT_EQ(screen::compare(shown, screen::expectedFrame(n), 2, "frame" + std::to_string(n)),
                  "")
            << "frame " << n;
        child.signal(SIGCONT);
    }
}

} // namespace
