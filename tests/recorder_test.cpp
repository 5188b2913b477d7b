// The recorder of the headless preview: it copies the demo's window once every frame delay, and
// looks again when the window it found is replaced under it.
#include "config.h"
#include "demo.h"
#include "facts.h"
#include "frame.h"
#include "wait.h"
#include "xcapture.h"
#include "xvfb.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (Bool, None) that clash with its names.
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using harness::framesInASecond; // the copies of a second's recording, one each frame delay

// The name the recorder gives its copy number n.
std::string frameFile(long n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03ld.ppm", n);
    return name;
}

// The headless demo's preview: the recorder copies the window once every frame delay, which it
// takes from the program's source; a second's recording has the frames the facts' delay gives.
TEST(Pixels, RecorderCopiesWhatTheWindowShows) {
    const harness::Ran delay =
        harness::runProgram({.argv = {harness::config::recorder, "--frame-delay"}});
    ASSERT_EQ(delay.out, std::to_string(harness::frameDelay.count()) + "\n")
        << "the program's frame delay, which the recorder takes, is not the one the facts state";
    harness::TempDir dir;
    dir.addImages();
    harness::Demo child({.cwd = dir.path(),
                         .env = {{"DISPLAY", harness::xDisplay()},
                                 {"INTERPOSER_STOP_AT", "27"},
                                 {"INTERPOSER_NO_DELAY", "1"}},
                         .interposer = true});
    ASSERT_TRUE(child.waitUntilStopped());
    const harness::TempDir frames;
    const harness::Ran recorded =
        harness::runProgram({.argv = {harness::config::recorder, frames.path(), "1"},
                             .env = {{"DISPLAY", harness::xDisplay()}}});
    ASSERT_TRUE(recorded.outcome.exited && recorded.outcome.status == 0) << recorded.err;
    for (long n = 0; n < framesInASecond; ++n) {
        const std::string name = frameFile(n);
        ASSERT_TRUE(std::filesystem::exists(frames.path() / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(frames.path() / frameFile(framesInASecond)));
    EXPECT_EQ(harness::compare(harness::loadPng(frames.path() / frameFile(framesInASecond - 1)),
                               harness::expectedFrame(27), harness::frameTolerance,
                               "recorded-frame27"),
              "");
}

// SDL replaces the demo's first window once the renderer starts, and on a busy machine that
// can fall between the recorder finding a window and copying it. Here it falls there every
// time: the window found is swapped for a new one right before the recorder reads it, once while
// it waits for the first frame and once while it records. It looks again, and records every
// frame.
TEST(Pixels, RecorderLooksAgainWhenTheWindowItFoundIsReplaced) {
    const harness::DisplayConnection display = harness::openDisplay(harness::xDisplay());
    ASSERT_NE(display, nullptr);
    XSetWindowAttributes look{};
    look.background_pixel = 0x3366cc;
    const ::Window window = XCreateWindow(
        display.get(), DefaultRootWindow(display.get()), 0, 0, harness::windowWidth,
        harness::windowHeight, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &look);
    XStoreName(display.get(), window, harness::caption);
    XMapWindow(display.get(), window);
    XSync(display.get(), False);

    const harness::TempDir frames;
    const harness::TempDir work;
    const harness::Ran recorded =
        harness::runProgram({.argv = {harness::config::recorder, frames.path(), "1"},
                             .env = {{"DISPLAY", harness::xDisplay()},
                                     {"LD_PRELOAD", harness::config::windowSwap},
                                     {"SWAP_AT_READS", "2 10"},
                                     {"SWAP_LOG", work.path() / "swaps"}}});
    ASSERT_TRUE(recorded.outcome.exited && recorded.outcome.status == 0) << recorded.err;
    const auto swapped = harness::split(harness::readFile(work.path() / "swaps")).size();
    EXPECT_EQ(swapped, 2U) << "the window was not swapped under the recorder as often as asked";
    for (long n = 0; n < framesInASecond; ++n) {
        const std::string name = frameFile(n);
        ASSERT_TRUE(std::filesystem::exists(frames.path() / name)) << name;
        const harness::Image shown = harness::loadPng(frames.path() / name);
        ASSERT_EQ(shown.width, harness::windowWidth);
        const std::uint8_t* centre = shown.at(400, 300);
        EXPECT_EQ((centre[0] << 16) | (centre[1] << 8) | centre[2], 0x3366cc) << name;
    }
}

} // namespace
