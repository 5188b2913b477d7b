// The recorder of the headless preview: it copies the demo's window once every 100 ms, and
// looks again when the window it found is replaced under it.
#include "demo.h"
#include "screen.h"
#include "xvfb.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (Bool, None) that clash with its names.
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The headless demo's preview: the recorder copies the window once every 100 ms.
TEST(Pixels, RecorderCopiesWhatTheWindowShows) {
    harness::TempDir dir;
    dir.addImages();
    harness::Demo child({dir.path(),
                         {},
                         {{"DISPLAY", harness::xDisplay()},
                          {"INTERPOSER_STOP_AT", "27"},
                          {"INTERPOSER_NO_DELAY", "1"}},
                         true});
    ASSERT_TRUE(child.waitUntilStopped());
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

// SDL replaces the demo's first window once the renderer starts, and on a busy machine that
// can fall between the recorder finding a window and copying it. Here it falls there every
// time: the window found is swapped for a new one right before the recorder reads it, once while
// it waits for the first frame and once while it records. It looks again, and records every
// frame.
TEST(Pixels, RecorderLooksAgainWhenTheWindowItFoundIsReplaced) {
    struct DisplayCloser {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    const std::unique_ptr<Display, DisplayCloser> display(
        XOpenDisplay(harness::xDisplay().c_str()));
    ASSERT_NE(display, nullptr);
    XSetWindowAttributes look{};
    look.background_pixel = 0x3366cc;
    const ::Window window =
        XCreateWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 800, 600, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &look);
    XStoreName(display.get(), window, "Pelmora Texture");
    XMapWindow(display.get(), window);
    XSync(display.get(), False);

    const harness::TempDir frames;
    const harness::TempDir work;
    const std::string command = "DISPLAY=" + harness::xDisplay() +
                                " LD_PRELOAD=" PELMORA_WINDOW_SWAP " SWAP_AT_READS='2 10'" +
                                " SWAP_LOG=" + (work.path() / "swaps").string() + " " +
                                PELMORA_RECORD + " " + frames.path().string() + " 1 >/dev/null 2>" +
                                (work.path() / "err").string();
    const int status = std::system(command.c_str());
    std::ostringstream err;
    err << std::ifstream(work.path() / "err").rdbuf();
    ASSERT_EQ(status, 0) << err.str();
    std::ifstream swaps(work.path() / "swaps");
    int swapped = 0;
    for (std::string line; std::getline(swaps, line);) {
        ++swapped;
    }
    EXPECT_EQ(swapped, 2) << "the window was not swapped under the recorder as often as asked";
    for (int n = 0; n < 10; ++n) {
        const std::string name = "frame-00" + std::to_string(n) + ".ppm";
        ASSERT_TRUE(std::filesystem::exists(frames.path() / name)) << name;
        const screen::Image shown = screen::load(frames.path() / name);
        ASSERT_EQ(shown.width, 800);
        const std::uint8_t* centre = shown.at(400, 300);
        EXPECT_EQ((centre[0] << 16) | (centre[1] << 8) | centre[2], 0x3366cc) << name;
    }
}

} // namespace
