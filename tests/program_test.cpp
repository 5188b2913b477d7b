// The real program in a temporary working directory: the window it opens, its arguments, and
// signals sent while it makes its window. How signals end its frame loop is in displays_test.
#include "demo.h"
#include "facts.h"
#include "xcapture.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

using harness::Launch;
using harness::TempDir;

// The demo in a folder with its pictures: it stops itself right after presenting frame 2, and
// again after frame 3 if it is resumed.
struct StoppedDemo {
    TempDir dir;
    std::unique_ptr<harness::Demo> child;

    explicit StoppedDemo(std::vector<std::string> args = {}) {
        dir.addImages();
        child = std::make_unique<harness::Demo>(
            Launch{.cwd = dir.path(),
                   .args = std::move(args),
                   .env = {{"DISPLAY", harness::xDisplay()}, {"INTERPOSER_STOP_AT", "2,3"}},
                   .interposer = true});
    }
};

TEST(Window, OpensWithItsCaptionAtAFixed800By600) {
    StoppedDemo demo;
    ASSERT_TRUE(demo.child->waitUntilStopped());
    const auto window = harness::findWindow(harness::xDisplay(), harness::caption);
    ASSERT_TRUE(window.has_value());
    EXPECT_TRUE(window->viewable);
    EXPECT_EQ(window->width, harness::windowWidth);
    EXPECT_EQ(window->height, harness::windowHeight);
    // Not resizable: the window asks for no other size than its own.
    EXPECT_EQ(window->minWidth, harness::windowWidth);
    EXPECT_EQ(window->maxWidth, harness::windowWidth);
    EXPECT_EQ(window->minHeight, harness::windowHeight);
    EXPECT_EQ(window->maxHeight, harness::windowHeight);
}

TEST(Window, ArgumentsChangeNothing) {
    StoppedDemo plain;
    StoppedDemo withArgs({"--fullscreen", "-w", "320", "x.png"});
    ASSERT_TRUE(plain.child->waitUntilStopped());
    ASSERT_TRUE(withArgs.child->waitUntilStopped());
    EXPECT_EQ(withArgs.child->record(), plain.child->record());
    EXPECT_GT(plain.child->record().size(), 8U);
}

// SDL starts catching SIGINT and SIGTERM while it makes the window. One that arrives just then,
// raised here right after the window is made, still ends the demo, killed by that signal. Were
// it swallowed, the demo would stop itself at its second frame, and the wait would end there.
class SignalsDuringSetUp : public ::testing::TestWithParam<int> {};

TEST_P(SignalsDuringSetUp, SentWhileTheWindowIsMadeEndTheDemo) {
    const TempDir dir;
    dir.addImages();
    harness::Demo child({.cwd = dir.path(),
                         .env = {{"DISPLAY", harness::xDisplay()},
                                 {"INTERPOSER_RAISE_AFTER_WINDOW", std::to_string(GetParam())},
                                 {"INTERPOSER_STOP_AT", "1"}},
                         .interposer = true});
    const harness::Outcome outcome = child.waitForExit();
    ASSERT_FALSE(outcome.gaveUp) << "the signal was swallowed and the demo went on";
    ASSERT_FALSE(outcome.stopped) << "the signal was swallowed and the demo drew on";
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, GetParam());
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), "");
}

INSTANTIATE_TEST_SUITE_P(WindowCreation, SignalsDuringSetUp, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& sig) { return std::string(sigabbrev_np(sig.param)); });

// A signal the parent chose to ignore stays ignored: the demo runs on through its frames.
TEST(IgnoredSignal, StaysIgnoredThroughWindowCreation) {
    const TempDir dir;
    dir.addImages();
    Launch launch{.cwd = dir.path(),
                  .env = {{"DISPLAY", harness::xDisplay()},
                          {"INTERPOSER_RAISE_AFTER_WINDOW", std::to_string(SIGINT)},
                          {"INTERPOSER_NO_DELAY", "1"},
                          {"INTERPOSER_EXIT_AFTER", "3"}},
                  .interposer = true,
                  .ignored = {SIGINT}};
    const harness::Result run = harness::runToExit(launch);
    const harness::Outcome& outcome = run.outcome;
    ASSERT_EQ(run.unended, "");
    ASSERT_FALSE(outcome.gaveUp);
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 0) << "ended by the interposer after 3 frames";
}

} // namespace
