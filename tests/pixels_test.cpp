// What the window shows: the program stops itself right after presenting chosen frames, and the
// window's contents are compared with the picture made from the three image files.
#include "harness.h"
#include "screen.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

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

// The headless demo's preview: the recorder copies the window once every 100 ms.
TEST(Pixels, RecorderCopiesWhatTheWindowShows) {
    harness::TempDir dir;
    dir.addImages();
    harness::Child child(
        {dir.path(),
         {},
         {{"DISPLAY", harness::xDisplay()}, {"TRACE_STOP_AT", "27"}, {"TRACE_NO_DELAY", "1"}},
         true});
    ASSERT_TRUE(child.waitStopped());
    const harness::TempDir frames;
    const std::string command = "DISPLAY=" + harness::xDisplay() + " " + PELMORA_RECORD + " " +
                                frames.path().string() + " 1 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (int n = 0; n < 10; ++n) {
        const std::string name = "frame-00" + std::to_string(n) + ".ppm";
        ASSERT_TRUE(std::filesystem::exists(frames.path() / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(frames.path() / "frame-010.ppm"));
    EXPECT_EQ(screen::compare(screen::load(frames.path() / "frame-009.ppm"), expectedFrame(27), 2,
                              "recorded-frame27"),
              "");
}

} // namespace
