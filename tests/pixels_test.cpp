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
        EXPECT_EQ(screen::compare(shown, screen::expectedFrame(n), 2, "frame" + std::to_string(n)),
                  "")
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
    EXPECT_EQ(screen::compare(screen::load(frames.path() / "frame-009.ppm"),
                              screen::expectedFrame(27), 2, "recorded-frame27"),
              "");
}

} // namespace
