// What the window shows: the program stops itself right after presenting chosen frames, and the
// window's contents are compared with the picture made from the three image files.
#include "harness.h"
#include "screen.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

namespace {

// The background's top-left 800 x 600, with each sprite that frame n shows blended in at
// (x, 250). Every sprite has moved 1 + 2 + ... + (n + 1) pixels right of its start.
screen::Image expectedFrame(long n) {
    const screen::Image background = screen::load(harness::assets() / "j.png");
    const screen::Image sprite = screen::load(harness::assets() / "noska.png");
    const screen::Image balo = screen::load(harness::assets() / "balo.png");
    screen::Image frame{800, 600, {}};
    frame.rgba.resize(800 * 600 * 4);
    for (int y = 0; y < 600; ++y) {
        std::copy_n(background.at(0, y), 800 * 4, frame.at(0, y));
    }
    const long moved = (n + 1) * (n + 2) / 2;
    for (int k = 0; k < 6; ++k) {
        screen::blend(frame, k < 5 ? sprite : balo, moved - 100L * k, 250);
    }
    return frame;
}

TEST(Pixels, FramesShowTheBackgroundWithTheSpritesInView) {
    const std::vector<long> frames{0, 1, 27, 49, 50};
    std::string stopAt;
    for (const long n : frames) {
        stopAt += std::to_string(n) + ",";
    }
    harness::TempDir dir;
    dir.addImages();
    harness::Child child(
        {dir.path(),
         {},
         {{"DISPLAY", harness::xDisplay()}, {"TRACE_STOP_AT", stopAt}, {"TRACE_NO_DELAY", "1"}},
         true});
    for (const long n : frames) {
        ASSERT_TRUE(child.waitStopped()) << "frame " << n;
        // Looked up once the renderer exists: the GL renderer makes a window of its own.
        const auto window = screen::findWindow(harness::xDisplay(), "Pelmora Texture");
        ASSERT_TRUE(window.has_value());
        const screen::Image shown = screen::capture(harness::xDisplay(), window->id);
        // Sprite edges are opaque or clear, so only rounding in the renderer may differ.
        EXPECT_EQ(screen::compare(shown, expectedFrame(n), 2, "frame" + std::to_string(n)), "")
            << "frame " << n;
        child.signal(SIGCONT);
    }
}

} // namespace
