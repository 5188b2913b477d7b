// The demo as a native Wayland client, under a compositor of this test's own (see
// compositor.h): what the window shows, how signals and the compositor's end end it, and that it
// prints nothing beyond the libraries' own lines.
#include "compositor.h"
#include "demo.h"
#include "library.h"
#include "screen.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using harness::compositor;

// The lines the libraries print of their own when a window and renderer are made on this
// compositor (libdecor's, where no decoration plugin is installed).
std::string librariesOwnLines() {
    const harness::TempDir dir;
    dir.addImages();
    const harness::LibraryAnswer answer =
        harness::askLibraries({dir.path(), {}, compositor().clientEnvironment(), false});
    EXPECT_EQ(answer.step, 0) << answer.text;
    return answer.printed;
}

// Empty when the compositor's output shows frame n; otherwise what differs. The compositor draws
// its output in its own time: the frame just presented may take a moment to reach it, as long as
// a few of its own repaints (each screenshot is one), however slow the machine.
std::string compositorShows(long n, const std::string& name) {
    screen::Image expected = screen::expectedFrame(n);
    compositor().coverOwnDrawing(expected);
    const auto screenshot = [] {
        screen::Image shown = compositor().screenshot();
        compositor().coverOwnDrawing(shown);
        return shown;
    };
    screen::Image shown = screenshot();
    for (int shots = 1; shots < 30 && !screen::difference(shown, expected, 2).empty(); ++shots) {
        std::this_thread::sleep_for(50ms);
        shown = screenshot();
    }
    return screen::compare(shown, expected, 2, name);
}

harness::Launch demoLaunch(const harness::TempDir& dir, const std::string& stopAt) {
    auto env = compositor().clientEnvironment();
    env["INTERPOSER_STOP_AT"] = stopAt;
    env["INTERPOSER_NO_DELAY"] = "1";
    return {dir.path(), {}, env, true};
}

TEST(Wayland, FramesShowTheBackgroundWithTheSpritesInView) {
    if (const std::string why = compositor().cannotShowWindows(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string ownLines = librariesOwnLines();
    harness::TempDir dir;
    dir.addImages();
    harness::Demo child(demoLaunch(dir, "0,27,50,51"));
    for (const long n : {0L, 27L, 50L}) {
        ASSERT_TRUE(child.waitUntilStopped()) << "frame " << n << ": " << child.err();
        EXPECT_EQ(compositorShows(n, "wayland-frame" + std::to_string(n)), "") << "frame " << n;
        if (n == 50) {
            child.signal(SIGTERM);
        }
        child.signal(SIGCONT);
    }
    const harness::Outcome outcome = child.waitForEndOrStop();
    EXPECT_FALSE(outcome.stoppedAtFrame) << "presented another frame after SIGTERM";
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), ownLines);
}

// Desktops match a Wayland window to its desktop entry, and so to its name and icon, by the app
// id it sets, which must be the entry's id: its file name without ".desktop". The libraries'
// protocol log shows what it is.
TEST(Wayland, AppIdIsTheDesktopEntrysId) {
    std::string wanted;
    for (const auto& file :
         std::filesystem::directory_iterator(harness::assets().parent_path() / "data")) {
        const std::string name = file.path().filename().string();
        if (name.ends_with(".desktop.in")) {
            ASSERT_EQ(wanted, "") << "more than one desktop entry";
            wanted = name.substr(0, name.size() - std::string(".desktop.in").size());
        }
    }
    ASSERT_NE(wanted, "");
    harness::TempDir dir;
    dir.addImages();
    harness::Launch launch = demoLaunch(dir, "0");
    launch.env["WAYLAND_DEBUG"] = "client";
    harness::Demo child(launch);
    ASSERT_TRUE(child.waitUntilStopped());
    const std::string log = child.err();
    std::smatch appId;
    ASSERT_TRUE(std::regex_search(log, appId, std::regex(R"re(set_app_id\("([^"]*)"\))re")));
    EXPECT_EQ(appId[1], wanted);
}

// The compositor ends while the demo runs (here, stopped right after presenting frame 1): the
// demo ends at once with one line and status 1, rather than crash in its next present or draw
// on for nobody, and within a second of its own time: before its tenth frame after the loss.
// The time from the compositor's end (its process reaped) to the demo's is printed.
TEST(Wayland, TheCompositorEndingEndsTheDemoWithOneLine) {
    const std::string ownLines = librariesOwnLines();
    auto ownCompositor = std::make_unique<harness::Compositor>();
    harness::TempDir dir;
    dir.addImages();
    auto env = ownCompositor->clientEnvironment();
    env["INTERPOSER_STOP_AT"] = "1,11";
    harness::Demo child({dir.path(), {}, env, true});
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    ownCompositor.reset();
    const auto gone = std::chrono::steady_clock::now();
    child.signal(SIGCONT);
    const harness::Outcome outcome = child.waitForEndOrStop();
    std::cout << "The demo ended " << harness::msSince(gone) << " ms after its compositor.\n";
    ASSERT_FALSE(outcome.stoppedAtFrame) << "drew ten more frames without its compositor";
    ASSERT_FALSE(outcome.gaveUp) << "still running without its compositor";
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(child.err(), ownLines + "Lost the connection to the display\n");
}

class WaylandSignals : public ::testing::TestWithParam<int> {};

TEST_P(WaylandSignals, EndTheLoopAtOnceWithNoOutputOfItsOwn) {
    const std::string ownLines = librariesOwnLines();
    harness::TempDir dir;
    dir.addImages();
    harness::Demo child(demoLaunch(dir, "2,3"));
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    child.signal(GetParam());
    child.signal(SIGCONT);
    const harness::Outcome outcome = child.waitForEndOrStop();
    ASSERT_FALSE(outcome.stoppedAtFrame) << "presented another frame after the signal";
    ASSERT_FALSE(outcome.gaveUp) << "still running after the signal";
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, GetParam());
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), ownLines);
}

INSTANTIATE_TEST_SUITE_P(Loop, WaylandSignals, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& sig) { return std::string(sigabbrev_np(sig.param)); });

// A desktop session offers an X server (Xwayland) and the Wayland compositor at once. Started
// there, the demo takes the display that SDL (or what its SDL_VIDEODRIVER names) chooses: its
// window is looked for on the X server, and where it is not there, on the compositor; either way
// it must show frame 27. What SDL itself chooses is its own affair, and is only named in the
// output; the desktop entry's driver list must take X11 where there is one, and Wayland where
// there is none.
struct SessionStart {
    const char* name;
    bool entrysDrivers; // SDL_VIDEODRIVER as the desktop entry sets it, or none at all
    bool xServer;       // DISPLAY names an X server
    const char* wanted; // "X11" or "Wayland"; empty where SDL chooses
};

// SDL_VIDEODRIVER's value in the desktop entry's command line.
std::string entrysDrivers() {
    const std::string entry =
        harness::readFile(harness::assets().parent_path() / "data/pelmora.desktop.in");
    std::smatch drivers;
    if (!std::regex_search(entry, drivers, std::regex(R"(\nExec=env SDL_VIDEODRIVER=(\S+) )"))) {
        throw std::runtime_error("the desktop entry sets no SDL_VIDEODRIVER");
    }
    return drivers[1];
}

class Session : public ::testing::TestWithParam<SessionStart> {};

TEST_P(Session, TheDemoShowsFrame27OnTheDisplayItTook) {
    const SessionStart& start = GetParam();
    harness::TempDir dir;
    dir.addImages();
    harness::Launch launch = demoLaunch(dir, "27");
    launch.env["DISPLAY"] = start.xServer ? harness::xDisplay() : "";
    launch.env["SDL_VIDEODRIVER"] = start.entrysDrivers ? entrysDrivers() : "";
    harness::Demo child(launch);
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    const auto window =
        start.xServer ? screen::findWindow(harness::xDisplay(), "Pelmora Texture") : std::nullopt;
    const std::string took = window ? "X11" : "Wayland";
    std::cout << "[ session  ] " << start.name << ": the demo took " << took << "\n";
    RecordProperty("display", took);
    if (*start.wanted != '\0') {
        EXPECT_EQ(took, start.wanted);
    }
    if (const std::string why = compositor().cannotShowWindows(); !window && !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string name = std::string("session-") + start.name;
    EXPECT_EQ(window ? screen::compare(screen::capture(harness::xDisplay(), window->id),
                                       screen::expectedFrame(27), 2, name)
                     : compositorShows(27, name),
              "");
}

INSTANTIATE_TEST_SUITE_P(Start, Session,
                         ::testing::Values(SessionStart{"FromATerminal", false, true, ""},
                                           SessionStart{"FromTheEntry", true, true, "X11"},
                                           SessionStart{"FromTheEntryWithNoXServer", true, false,
                                                        "Wayland"}),
                         [](const auto& start) { return std::string(start.param.name); });

} // namespace
