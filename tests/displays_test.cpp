// The demo on each display server the platform has (X11 through Xvfb, Wayland through a
// compositor of the test's own; see servers.h), each behaviour written once: what its window
// shows frame by frame, how signals end it, how the loss of its display ends it, and the desktop
// entry its window names. Every line the demo prints is compared with what the libraries print
// of their own on that server (libdecor's, say, where no decoration plugin is installed).
#include "demo.h"
#include "facts.h"
#include "files.h"
#include "library.h"
#include "servers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>

namespace harness {

// How GoogleTest names a test's display, which it finds beside the type.
void PrintTo(const DisplayKind& kind, std::ostream* os) { *os << kind.name; }

} // namespace harness

namespace {

using harness::DisplayKind;
using harness::DisplayServer;

// What the libraries print of their own when a window and renderer are made on the server.
std::string librariesOwnLines(const DisplayServer& server) {
    const harness::TempDir dir;
    dir.addImages();
    const harness::LibraryAnswer answer =
        harness::askLibraries({.cwd = dir.path(), .env = server.clientEnvironment()});
    EXPECT_EQ(answer.step, 0) << answer.text;
    return answer.printed;
}

// The demo on the server, in a folder with its pictures, with the interposer stopping it right
// after presenting the frames listed.
harness::Launch launchOn(const DisplayServer& server, const harness::TempDir& dir,
                         const std::string& stopAt, harness::Environment more = {}) {
    harness::Environment env = server.clientEnvironment();
    env["INTERPOSER_STOP_AT"] = stopAt;
    env.merge(more);
    return {.cwd = dir.path(), .env = env, .interposer = true};
}

std::string nameOf(const DisplayKind& kind) { return kind.name; }

// A test over every kind of display server, its parameter the kind or a tuple that starts with
// it: skipped, saying why, where the server is not installed.
template <typename Param> class OverDisplays : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override {
        if (!kind().missing.empty()) {
            GTEST_SKIP() << kind().missing;
        }
    }
    const DisplayKind& kind() const {
        if constexpr (std::is_same_v<Param, DisplayKind>) {
            return this->GetParam();
        } else {
            return std::get<0>(this->GetParam());
        }
    }
};

class Frames : public OverDisplays<DisplayKind> {};

// The frames at either end of each sprite's time in view and the first with none: the server
// shows each as the pictures make it. SIGTERM then ends the demo before another frame.
TEST_P(Frames, ShowTheBackgroundWithTheSpritesInView) {
    const DisplayServer& server = harness::shared(kind());
    if (const std::string why = server.cannotShowWindows(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string ownLines = librariesOwnLines(server);
    const harness::TempDir dir;
    dir.addImages();
    harness::Demo child(launchOn(server, dir, "0,1,27,49,50,51", {{"INTERPOSER_NO_DELAY", "1"}}));
    for (const std::int64_t n : {0, 1, 27, 49, 50}) {
        ASSERT_TRUE(child.waitUntilStopped()) << "frame " << n << ": " << child.err();
        EXPECT_EQ(harness::showsFrame(server, n, kind().name + "-frame" + std::to_string(n)), "")
            << "frame " << n;
        if (n == 50) {
            child.signal(SIGTERM);
        }
        child.signal(SIGCONT);
    }
    const harness::Outcome outcome = child.waitForEndOrStop();
    EXPECT_FALSE(outcome.stopped) << "presented another frame after SIGTERM";
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), ownLines);
}

INSTANTIATE_TEST_SUITE_P(Displays, Frames, ::testing::ValuesIn(harness::displays()),
                         [](const auto& kind) { return nameOf(kind.param); });

class Signals : public OverDisplays<std::tuple<DisplayKind, int>> {};

// The loop never reads events, so only a signal left at its default can end the demo. It ends
// at once: before presenting another frame, and with nothing of its own printed.
TEST_P(Signals, EndTheLoopAtOnceWithNoOutputOfItsOwn) {
    const int signal = std::get<1>(GetParam());
    const DisplayServer& server = harness::shared(kind());
    const std::string ownLines = librariesOwnLines(server);
    const harness::TempDir dir;
    dir.addImages();
    harness::Demo child(launchOn(server, dir, "2,3"));
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    child.signal(signal);
    child.signal(SIGCONT);
    const harness::Outcome outcome = child.waitForEndOrStop();
    ASSERT_FALSE(outcome.stopped) << "presented another frame after the signal";
    ASSERT_FALSE(outcome.gaveUp) << "still running after the signal";
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, signal);
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), ownLines);
}

INSTANTIATE_TEST_SUITE_P(Displays, Signals,
                         ::testing::Combine(::testing::ValuesIn(harness::displays()),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto& param) {
                             return nameOf(std::get<0>(param.param)) + "_" +
                                    sigabbrev_np(std::get<1>(param.param));
                         });

class DisplayLoss : public OverDisplays<DisplayKind> {};

// The server ends while the demo runs (here, stopped right after presenting frame 1): the demo
// ends at once with one line and status 1, rather than crash in its next present, draw on for
// nobody or let the library print its own message, and within a second of its own time: before
// the last frame of the second after the loss. The time from the server's end (its process
// reaped) to the demo's is printed.
TEST_P(DisplayLoss, EndsTheDemoWithOneLine) {
    std::unique_ptr<DisplayServer> server = kind().start();
    const std::string ownLines = librariesOwnLines(*server);
    const harness::TempDir dir;
    dir.addImages();
    harness::Demo child(
        launchOn(*server, dir, "1," + std::to_string(1 + harness::framesInASecond)));
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    server.reset();
    const auto gone = std::chrono::steady_clock::now();
    child.signal(SIGCONT);
    const harness::Outcome outcome = child.waitForEndOrStop();
    std::cout << "The demo ended " << harness::msSince(gone) << " ms after its " << kind().name
              << " server.\n";
    ASSERT_FALSE(outcome.stopped) << "drew a second's frames without its display";
    ASSERT_FALSE(outcome.gaveUp) << "still running without its display";
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(child.err(), ownLines + "Lost the connection to the display\n");
}

INSTANTIATE_TEST_SUITE_P(Displays, DisplayLoss, ::testing::ValuesIn(harness::displays()),
                         [](const auto& kind) { return nameOf(kind.param); });

// The desktop entry's id: its file name in data/ without ".desktop.in".
std::string entryId() {
    std::string found;
    for (const auto& file : std::filesystem::directory_iterator(harness::dataFolder())) {
        const std::string name = file.path().filename().string();
        if (name.ends_with(".desktop.in")) {
            EXPECT_EQ(found, "") << "more than one desktop entry";
            found = name.substr(0, name.size() - std::string(".desktop.in").size());
        }
    }
    return found;
}

class EntryName : public OverDisplays<DisplayKind> {};

// Desktops match a window to its desktop entry, and so to its name and icon, by what the window
// names (its class on X11, its app id on Wayland), which must be the entry's id however the demo
// was started.
TEST_P(EntryName, IsTheDesktopEntrysId) {
    const std::string wanted = entryId();
    ASSERT_NE(wanted, "");
    const DisplayServer& server = harness::shared(kind());
    const harness::TempDir dir;
    dir.addImages();
    harness::Demo child(launchOn(server, dir, "0", server.entryTracing()));
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    const std::vector<std::string> names = server.entryNames(child.err());
    ASSERT_FALSE(names.empty()) << "the window names no entry";
    for (const std::string& name : names) {
        EXPECT_EQ(name, wanted);
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, EntryName, ::testing::ValuesIn(harness::displays()),
                         [](const auto& kind) { return nameOf(kind.param); });

} // namespace
