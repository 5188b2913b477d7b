// The demo started in a desktop session, which offers an X server (Xwayland) and a Wayland
// compositor at once: it takes the display that SDL, or what its SDL_VIDEODRIVER names,
// chooses, and shows its frames there.
#include "demo.h"
#include "facts.h"
#include "files.h"
#include "frame.h"
#include "servers.h"
#include "xcapture.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>

namespace {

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

// Its name in the test's name, not its bytes, which change from build to build.
void PrintTo(const SessionStart& start, std::ostream* os) { *os << start.name; }

// SDL_VIDEODRIVER's value in the desktop entry's command line.
std::string entrysDrivers() {
    const std::string entry = harness::readFile(harness::dataFolder() / "pelmora.desktop.in");
    std::smatch drivers;
    if (!std::regex_search(entry, drivers, std::regex(R"(\nExec=env SDL_VIDEODRIVER=(\S+) )"))) {
        throw std::runtime_error("the desktop entry sets no SDL_VIDEODRIVER");
    }
    return drivers[1];
}

class Session : public ::testing::TestWithParam<SessionStart> {};

TEST_P(Session, TheDemoShowsFrame27OnTheDisplayItTook) {
    const SessionStart& start = GetParam();
    const auto& kinds = harness::displays();
    const auto found = std::find_if(kinds.begin(), kinds.end(),
                                    [](const auto& kind) { return kind.name == "Wayland"; });
    ASSERT_NE(found, kinds.end()) << "no Wayland row in the table of display servers";
    const harness::DisplayKind& wayland = *found;
    if (!wayland.missing.empty()) {
        GTEST_SKIP() << wayland.missing;
    }
    const harness::DisplayServer& compositor = harness::shared(wayland);
    const harness::TempDir dir;
    dir.addImages();
    harness::Launch launch{
        .cwd = dir.path(), .env = compositor.clientEnvironment(), .interposer = true};
    launch.env["INTERPOSER_STOP_AT"] = "27";
    launch.env["INTERPOSER_NO_DELAY"] = "1";
    launch.env["DISPLAY"] = start.xServer ? harness::xDisplay() : "";
    launch.env["SDL_VIDEODRIVER"] = start.entrysDrivers ? entrysDrivers() : "";
    harness::Demo child(launch);
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    const auto window =
        start.xServer ? harness::findWindow(harness::xDisplay(), harness::caption) : std::nullopt;
    const std::string took = window ? "X11" : "Wayland";
    std::cout << "[ session  ] " << start.name << ": the demo took " << took << "\n";
    RecordProperty("display", took);
    if (*start.wanted != '\0') {
        EXPECT_EQ(took, start.wanted);
    }
    if (const std::string why = compositor.cannotShowWindows(); !window && !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string name = std::string("session-") + start.name;
    EXPECT_EQ(window ? harness::compare(harness::captureWindow(harness::xDisplay(), window->id),
                                        harness::expectedFrame(27), harness::frameTolerance, name)
                     : harness::showsFrame(compositor, 27, name),
              "");
}

INSTANTIATE_TEST_SUITE_P(Start, Session,
                         ::testing::Values(SessionStart{"FromATerminal", false, true, ""},
                                           SessionStart{"FromTheEntry", true, true, "X11"},
                                           SessionStart{"FromTheEntryWithNoXServer", true, false,
                                                        "Wayland"}),
                         [](const auto& start) { return std::string(start.param.name); });

} // namespace
