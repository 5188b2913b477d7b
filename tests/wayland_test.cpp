// The demo as a native Wayland client, under a compositor of this test's own: what the window
// shows, how signals and the compositor's end end it, and that it prints nothing beyond the
// libraries' own lines. The compositor is weston 13 or newer, headless with its kiosk shell,
// where installed; otherwise (Debian 12, whose weston has no seat in its headless backend)
// GNOME's mutter, nested in an Xvfb of its own, on a session bus of its own. Either way the
// window fills the top-left 800 x 600 of the output.
#include "harness.h"
#include "library.h"
#include "screen.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A helper process of the compositor's, ended by its process id.
class Helper {
  public:
    Helper(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           const fs::path& dir, const fs::path& log)
        : pid_(harness::spawn(argv, env, dir, log)) {}
    ~Helper() { harness::endHelper(pid_); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// True once something listens on the Unix socket: its file appears a moment before that, and a
// client that connects in between is refused.
bool listening(const fs::path& socketPath) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.native().copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// Waits until `helper` listens on its socket, for as long as it works: on a busy machine a
// compositor starts as slowly as it must, but one that uses no CPU time for 20 s (hung, or ended)
// fails the test with what it was doing and its log.
void waitForListener(const Helper& helper, const fs::path& socketPath, const fs::path& log) {
    harness::Progress progress(helper.pid(), 20s, 5min);
    while (!listening(socketPath)) {
        if (progress.stalled()) {
            throw std::runtime_error("the compositor did not start: " + progress.describe() +
                                     harness::readFile(log));
        }
        std::this_thread::sleep_for(20ms);
    }
}

class Compositor {
  public:
    Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // What a Wayland client of this compositor is started with; no X display to fall back on,
    // and no title bar whatever decoration plugins the machine has (libdecor finds none in an
    // empty folder), so that the output shows the window's own pixels only.
    std::map<std::string, std::string> clientEnvironment() const {
        return {{"WAYLAND_DISPLAY", socket_},
                {"XDG_RUNTIME_DIR", runtime_.path().string()},
                {"DISPLAY", ""},
                {"SDL_VIDEODRIVER", "wayland"},
                {"LIBDECOR_PLUGIN_DIR", noPlugins_.path().string()}};
    }

    // The top-left 800 x 600 of the output.
    screen::Image screenshot() const;

    // Paints black what the compositor may draw of its own over the demo's window.
    void coverOwnDrawing(screen::Image& image) const;

  private:
    harness::TempDir runtime_; // the compositor's XDG_RUNTIME_DIR, with its socket and log
    std::string socket_ = "pelmora-test";
    harness::TempDir noPlugins_;
#ifdef PELMORA_WESTON
    std::unique_ptr<Helper> weston_;
#else
    harness::Xvfb xvfb_;
    std::unique_ptr<Helper> bus_;
    std::unique_ptr<Helper> mutter_;
#endif
};

#ifdef PELMORA_WESTON
Compositor::Compositor() {
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
    weston_ = std::make_unique<Helper>(
        std::vector<std::string>{PELMORA_WESTON, "--backend=headless", "--renderer=pixman",
                                 "--shell=kiosk", "--debug", "--idle-time=0", "--width=1024",
                                 "--height=768", "--socket=" + socket_},
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime_.path().string()}},
        runtime_.path(), runtime_.path() / "weston.log");
    waitForListener(*weston_, runtime_.path() / socket_, runtime_.path() / "weston.log");
}

// As weston's screenshooter saves it.
screen::Image Compositor::screenshot() const {
    const harness::TempDir dir;
    const pid_t shooter = harness::spawn({PELMORA_WESTON_SCREENSHOOTER}, clientEnvironment(),
                                         dir.path(), dir.path() / "log");
    harness::waitForEnd(shooter, 5min);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".png") {
            return screen::topLeft(screen::load(entry.path()), 800, 600);
        }
    }
    throw std::runtime_error("no screenshot: " + harness::readFile(dir.path() / "log"));
}

// Its kiosk shell draws nothing over the window, and the headless backend has no pointer.
void Compositor::coverOwnDrawing(screen::Image&) const {}
#else
Compositor::Compositor() {
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
    const std::string bus = "unix:path=" + (runtime_.path() / "bus").string();
    bus_ = std::make_unique<Helper>(
        std::vector<std::string>{PELMORA_DBUS_DAEMON, "--session", "--nofork", "--address=" + bus},
        std::map<std::string, std::string>{}, runtime_.path(), runtime_.path() / "bus.log");
    waitForListener(*bus_, runtime_.path() / "bus", runtime_.path() / "bus.log");
    // Its default output, nested in the X server, is 800 x 600: the demo's window fills it.
    mutter_ = std::make_unique<Helper>(
        std::vector<std::string>{PELMORA_MUTTER, "--nested", "--wayland", "--no-x11",
                                 "--wayland-display", socket_},
        std::map<std::string, std::string>{{"DISPLAY", xvfb_.display()},
                                           {"XDG_RUNTIME_DIR", runtime_.path().string()},
                                           {"GSETTINGS_BACKEND", "keyfile"},
                                           {"DBUS_SESSION_BUS_ADDRESS", bus}},
        runtime_.path(), runtime_.path() / "mutter.log");
    waitForListener(*mutter_, runtime_.path() / socket_, runtime_.path() / "mutter.log");
}

// Copied from mutter's window on the X server it is nested in.
screen::Image Compositor::screenshot() const {
    const auto output = screen::findWindow(xvfb_.display(), "mutter");
    if (!output) {
        throw std::runtime_error("no mutter window on " + xvfb_.display());
    }
    return screen::topLeft(screen::capture(xvfb_.display(), output->id), 800, 600);
}

// Its pointer rests at the output's top-left corner, where nothing moves it, and it draws it
// there over the demo's window once the pointer has entered that (now and then, depending on when
// SDL reads the enter event): that corner, as large as a pointer is drawn, is mutter's.
void Compositor::coverOwnDrawing(screen::Image& image) const {
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::fill_n(image.at(x, y), 3, 0);
        }
    }
}
#endif

const Compositor& compositor() {
    static const Compositor server;
    return server;
}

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
    env["TRACE_STOP_AT"] = stopAt;
    env["TRACE_NO_DELAY"] = "1";
    return {dir.path(), {}, env, true};
}

TEST(Wayland, FramesShowTheBackgroundWithTheSpritesInView) {
    const std::string ownLines = librariesOwnLines();
    harness::TempDir dir;
    dir.addImages();
    harness::Child child(demoLaunch(dir, "0,27,50,51"));
    for (const long n : {0L, 27L, 50L}) {
        ASSERT_TRUE(child.waitStopped()) << "frame " << n << ": " << child.err();
        EXPECT_EQ(compositorShows(n, "wayland-frame" + std::to_string(n)), "") << "frame " << n;
        if (n == 50) {
            child.signal(SIGTERM);
        }
        child.signal(SIGCONT);
    }
    const harness::Ending ending = child.waitEnd();
    EXPECT_FALSE(ending.stoppedAgain) << "presented another frame after SIGTERM";
    EXPECT_EQ(ending.signal, SIGTERM);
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
    harness::Child child(launch);
    ASSERT_TRUE(child.waitStopped());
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
    auto ownCompositor = std::make_unique<Compositor>();
    harness::TempDir dir;
    dir.addImages();
    auto env = ownCompositor->clientEnvironment();
    env["TRACE_STOP_AT"] = "1,11";
    harness::Child child({dir.path(), {}, env, true});
    ASSERT_TRUE(child.waitStopped()) << child.err();
    ownCompositor.reset();
    const auto gone = std::chrono::steady_clock::now();
    child.signal(SIGCONT);
    const harness::Ending ending = child.waitEnd();
    std::cout << "The demo ended " << harness::msSince(gone) << " ms after its compositor.\n";
    ASSERT_FALSE(ending.stoppedAgain) << "drew ten more frames without its compositor";
    ASSERT_FALSE(ending.timedOut) << "still running without its compositor";
    EXPECT_TRUE(ending.exited) << "killed by signal " << ending.signal;
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(child.err(), ownLines + "Lost the connection to the display\n");
}

class WaylandSignals : public ::testing::TestWithParam<int> {};

TEST_P(WaylandSignals, EndTheLoopAtOnceWithNoOutputOfItsOwn) {
    const std::string ownLines = librariesOwnLines();
    harness::TempDir dir;
    dir.addImages();
    harness::Child child(demoLaunch(dir, "2,3"));
    ASSERT_TRUE(child.waitStopped()) << child.err();
    child.signal(GetParam());
    child.signal(SIGCONT);
    const harness::Ending ending = child.waitEnd();
    ASSERT_FALSE(ending.stoppedAgain) << "presented another frame after the signal";
    ASSERT_FALSE(ending.timedOut) << "still running after the signal";
    EXPECT_FALSE(ending.exited);
    EXPECT_EQ(ending.signal, GetParam());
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
    harness::Child child(launch);
    ASSERT_TRUE(child.waitStopped()) << child.err();
    const auto window =
        start.xServer ? screen::findWindow(harness::xDisplay(), "Pelmora Texture") : std::nullopt;
    const std::string took = window ? "X11" : "Wayland";
    std::cout << "[ session  ] " << start.name << ": the demo took " << took << "\n";
    RecordProperty("display", took);
    if (*start.wanted != '\0') {
        EXPECT_EQ(took, start.wanted);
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
