// The demo as a native Wayland client, under a headless weston of this test's own (kiosk shell,
// so the window sits at the top-left corner of the output): what the window shows, how signals
// and the compositor's end end it, and that it prints nothing beyond the libraries' own lines.
// Built where weston 13 or newer is installed.
#include "harness.h"
#include "library.h"
#include "screen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Weston {
  public:
    Weston() {
        fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
        pid_ = harness::spawn({PELMORA_WESTON, "--backend=headless", "--renderer=pixman",
                               "--shell=kiosk", "--debug", "--idle-time=0", "--width=1024",
                               "--height=768", "--socket=" + socket_},
                              {{"XDG_RUNTIME_DIR", runtime_.path().string()}}, runtime_.path(),
                              runtime_.path() / "weston.log");
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(runtime_.path() / socket_)) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("weston did not start: " +
                                         harness::readFile(runtime_.path() / "weston.log"));
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ~Weston() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // What a Wayland client of this compositor is started with; no X display to fall back on.
    std::map<std::string, std::string> clientEnvironment() const {
        return {{"WAYLAND_DISPLAY", socket_},
                {"XDG_RUNTIME_DIR", runtime_.path().string()},
                {"DISPLAY", ""},
                {"SDL_VIDEODRIVER", "wayland"}};
    }

    // The whole output, as weston's screenshooter saves it.
    screen::Image screenshot() const {
        const harness::TempDir dir;
        const pid_t shooter = harness::spawn({PELMORA_WESTON_SCREENSHOOTER}, clientEnvironment(),
                                             dir.path(), dir.path() / "log");
        int status = 0;
        waitpid(shooter, &status, 0);
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().extension() == ".png") {
                return screen::load(entry.path());
            }
        }
        throw std::runtime_error("no screenshot: " + harness::readFile(dir.path() / "log"));
    }

  private:
    harness::TempDir runtime_;
    std::string socket_ = "pelmora-test-" + std::to_string(getpid());
    pid_t pid_ = -1;
};

const Weston& weston() {
    static const Weston server;
    return server;
}

// The lines the libraries print of their own when a window and renderer are made on this
// compositor (libdecor's, where no decoration plugin is installed).
std::string librariesOwnLines() {
    const harness::TempDir dir;
    dir.addImages();
    const harness::LibraryAnswer answer =
        harness::askLibraries({dir.path(), {}, weston().clientEnvironment(), false});
    EXPECT_EQ(answer.step, 0) << answer.text;
    return answer.printed;
}

harness::Launch demoLaunch(const harness::TempDir& dir, const std::string& stopAt) {
    auto env = weston().clientEnvironment();
    env["TRACE_STOP_AT"] = stopAt;
    env["TRACE_NO_DELAY"] = "1";
    return {dir.path(), {}, env, true};
}

TEST(Wayland, FramesShowTheBackgroundWithTheSpritesInView) {
    const std::string ownLines = librariesOwnLines();
    harness::TempDir dir;
    dir.addImages();
    harness::Child child(demoLaunch(dir, "0,27,50"));
    for (const long n : {0L, 27L, 50L}) {
        ASSERT_TRUE(child.waitStopped()) << "frame " << n << ": " << child.err();
        const screen::Image shown = screen::topLeft(weston().screenshot(), 800, 600);
        EXPECT_EQ(screen::compare(shown, screen::expectedFrame(n), 2,
                                  "wayland-frame" + std::to_string(n)),
                  "")
            << "frame " << n;
        child.signal(SIGCONT);
    }
    child.signal(SIGTERM);
    const harness::Ending ending = child.wait(3s);
    EXPECT_EQ(ending.signal, SIGTERM);
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), ownLines);
}

// Docks match a Wayland window to its desktop entry, and so to its icon, by the app id it sets;
// the libraries' protocol log shows what it is.
TEST(Wayland, AppIdIsTheDesktopEntrysStartupWMClass) {
    std::ifstream entry(harness::assets().parent_path() / "data/org.pelmora.Texture.desktop.in");
    std::string wanted;
    for (std::string line; std::getline(entry, line);) {
        if (line.rfind("StartupWMClass=", 0) == 0) {
            wanted = line.substr(line.find('=') + 1);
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
// on for nobody.
TEST(Wayland, TheCompositorEndingEndsTheDemoWithOneLine) {
    const std::string ownLines = librariesOwnLines();
    auto compositor = std::make_unique<Weston>();
    harness::TempDir dir;
    dir.addImages();
    auto env = compositor->clientEnvironment();
    env["TRACE_STOP_AT"] = "1";
    harness::Child child({dir.path(), {}, env, true});
    ASSERT_TRUE(child.waitStopped()) << child.err();
    compositor.reset();
    child.signal(SIGCONT);
    const harness::Ending ending = child.wait(5s);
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
    harness::Child child(demoLaunch(dir, "2"));
    ASSERT_TRUE(child.waitStopped()) << child.err();
    child.signal(GetParam());
    child.signal(SIGCONT);
    const harness::Ending ending = child.wait(3s);
    ASSERT_FALSE(ending.timedOut) << "still running after the signal";
    EXPECT_FALSE(ending.exited);
    EXPECT_EQ(ending.signal, GetParam());
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), ownLines);
}

INSTANTIATE_TEST_SUITE_P(Loop, WaylandSignals, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& sig) { return std::string(sigabbrev_np(sig.param)); });

} // namespace
