// The demo installed like a desktop program: `cmake --install` of this build into prefixes of
// the test's own, what each install puts in place, the desktop entry and the metadata as the
// desktop's own validators see them, and the demo started from its entry by `gio launch`, as a
// desktop starts it: in its pictures' folder, showing the sweep, or reporting a broken install.
#include "demo.h"
#include "library.h"
#include "proc.h"
#include "screen.h"
#include "xvfb.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// AppStream's id, which also names the icon; the desktop entry is named after the program.
const std::string appId = "org.pelmora.Texture";
const std::string entryId = "pelmora";

std::string quoted(const fs::path& path) {
    std::string text = "'";
    for (const char c : path.string()) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

// Runs a shell command; its exit status, with its output in `output` when asked.
int shell(const std::string& command, std::string* output = nullptr) {
    const harness::TempDir dir;
    const int status = std::system((command + " >" + quoted(dir.path() / "out") + " 2>&1").c_str());
    if (output != nullptr) {
        *output = harness::readFile(dir.path() / "out");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Installs this build for `prefix`, staged below `destdir` when one is given, as packagers do.
// Returns where the prefix's files are on this machine.
fs::path install(const fs::path& prefix, const fs::path& destdir = {}) {
    std::string output;
    const std::string command = (destdir.empty() ? "" : "DESTDIR=" + quoted(destdir) + " ") +
                                quoted(PELMORA_CMAKE) + " --install " + quoted(PELMORA_BUILD) +
                                " --prefix " + quoted(prefix);
    EXPECT_EQ(shell(command, &output), 0) << output;
    return destdir.empty() ? prefix : destdir / prefix.relative_path();
}

std::map<std::string, std::string> readEntry(const fs::path& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> keys;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && line[0] != '#') {
            keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return keys;
}

struct Prefix {
    std::string name;
    fs::path prefix; // empty: a folder with a blank in its name, made for the test
};

void PrintTo(const Prefix& p, std::ostream* os) { *os << p.name; }

class Install : public ::testing::TestWithParam<Prefix> {};

TEST_P(Install, PutsEachFileInPlaceWithAnEntryAndMetadataThatValidate) {
    const harness::TempDir dir;
    const bool staged = !GetParam().prefix.empty();
    const fs::path prefix = staged ? GetParam().prefix : dir.path() / "pelmora prefix";
    const fs::path where = staged ? install(prefix, dir.path() / "stage") : install(prefix);

    for (const char* file :
         {"bin/pelmora", "share/pelmora-texture/j.png", "share/pelmora-texture/noska.png",
          "share/pelmora-texture/balo.png", "share/applications/pelmora.desktop",
          "share/icons/hicolor/128x128/apps/org.pelmora.Texture.png",
          "share/metainfo/org.pelmora.Texture.metainfo.xml", "share/man/man6/pelmora.6.gz",
          "share/doc/pelmora-texture/copyright", "share/doc/pelmora-texture/changelog.gz"}) {
        EXPECT_TRUE(fs::is_regular_file(where / file)) << file;
    }
    EXPECT_NE(fs::status(where / "bin/pelmora").permissions() & fs::perms::others_exec,
              fs::perms::none);
    const screen::Image icon =
        screen::load(where / "share/icons/hicolor/128x128/apps/org.pelmora.Texture.png");
    EXPECT_EQ(icon.width, 128);
    EXPECT_EQ(icon.height, 128);

    // The entry names the program and the pictures' folder where the prefix puts them, even
    // when the files are staged somewhere else on their way there.
    const fs::path entryPath = where / "share/applications" / (entryId + ".desktop");
    auto entry = readEntry(entryPath);
    const std::string program = (prefix / "bin/pelmora").string();
    EXPECT_EQ(entry["Exec"],
              "env SDL_VIDEODRIVER=x11,wayland " + (staged ? program : "\"" + program + "\""));
    EXPECT_EQ(entry["Path"], (prefix / "share/pelmora-texture").string());
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Name"], "Pelmora Texture");
    EXPECT_EQ(entry["Terminal"], "false");
    EXPECT_EQ(entry["Icon"], appId);
    EXPECT_EQ(entry["Categories"].rfind("Graphics;", 0), 0U) << entry["Categories"];
    EXPECT_NE(entry["Comment"], "");

    std::string said;
    EXPECT_EQ(shell(std::string(PELMORA_DESKTOP_FILE_VALIDATE) + " " + quoted(entryPath), &said), 0)
        << said;
    EXPECT_EQ(said, "");
    // The metadata checked with the tree it is installed in, so that the entry it names as its
    // launchable must be there. The project has no home page to name yet; newer validators warn
    // of that, and of nothing else.
    const int validated = shell(
        std::string(PELMORA_APPSTREAMCLI) + " validate-tree --no-net " + quoted(where), &said);
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (line.rfind("W:", 0) == 0 || line.rfind("E:", 0) == 0) {
            EXPECT_NE(line.find(": url-homepage-missing"), std::string::npos) << said;
        }
    }
    if (validated != 0) {
        EXPECT_NE(said.find("url-homepage-missing"), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Prefixes, Install,
                         ::testing::Values(Prefix{"usr", "/usr"}, Prefix{"usr_local", "/usr/local"},
                                           Prefix{"WithABlank", ""}),
                         [](const auto& p) { return p.param.name; });

// The demo started from its installed entry with `gio launch`, as a desktop starts it. This
// process adopts the demo once gio has ended, so that it can see how the demo ends, where the
// system lets it (qemu-user, which runs arm64 builds on another machine, does not).
class Launched {
  public:
    explicit Launched(const std::map<std::string, std::string>& extraEnv = {}) {
        adopts = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
        install(prefix);
        auto env = harness::environmentOf({prefix, {}, {{"DISPLAY", harness::xDisplay()}}});
        env.insert(extraEnv.begin(), extraEnv.end());
        environment = env;
    }
    ~Launched() {
        if (demo > 0) {
            kill(demo, SIGKILL);
            waitpid(demo, nullptr, 0);
        }
    }
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;

    // Runs gio to its end; what it and the demo print goes to `log`.
    void launch() {
        const pid_t gio =
            harness::spawn({PELMORA_GIO, "launch",
                            (prefix / "share/applications" / (entryId + ".desktop")).string()},
                           environment, dir.path(), log);
        const harness::Outcome outcome = harness::waitForExitWithin(gio, 5min);
        ASSERT_TRUE(outcome.exited && outcome.status == 0) << harness::readFile(log);
    }

    // The demo's process, once it is running and stopped, or has ended, as `state` says. It is
    // given `idle` to appear and then, while it uses CPU time on its way there, `idle` again
    // each time (under an emulator it takes many times as long), up to ten minutes in all.
    bool findDemo(std::chrono::milliseconds idle, char state) {
        harness::Progress progress(harness::Watched{{}, {program()}}, idle);
        return harness::waitFor(
            progress,
            [&] {
                for (const pid_t pid : harness::proc::all()) {
                    const auto stat = harness::proc::stat(pid);
                    if (stat && stat->state == state && harness::proc::program(pid) == program()) {
                        demo = pid;
                        return true;
                    }
                }
                return false;
            },
            20ms);
    }

    // The installed demo's process id while it runs; -1 when none runs.
    pid_t running() const {
        for (const pid_t pid : harness::proc::all()) {
            if (harness::proc::program(pid) == program()) {
                return pid;
            }
        }
        return -1;
    }

    fs::path program() const { return prefix / "bin/pelmora"; }

    harness::TempDir dir;
    fs::path prefix = dir.path() / "pelmora prefix";
    fs::path pictures = prefix / "share/pelmora-texture";
    fs::path log = dir.path() / "log";
    std::map<std::string, std::string> environment;
    pid_t demo = -1;
    bool adopts = false;
};

TEST(Launch, FromItsEntryInItsPicturesFolderShowingTheSweep) {
    Launched launched({{"LD_PRELOAD", harness::interposerLibrary().string()},
                       {"INTERPOSER_STOP_AT", "27"},
                       {"INTERPOSER_NO_DELAY", "1"}});
    launched.environment["INTERPOSER_PROGRAM"] = launched.program().string();
    launched.launch();
    ASSERT_TRUE(launched.findDemo(20s, 'T')) << "no demo stopped at frame 27; it printed:\n"
                                             << harness::readFile(launched.log);
    EXPECT_EQ(harness::proc::workingDirectory(launched.demo), launched.pictures);

    const auto window = screen::findWindow(harness::xDisplay(), "Pelmora Texture");
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(screen::compare(screen::capture(harness::xDisplay(), window->id),
                              screen::expectedFrame(27), 2, "launched-frame27"),
              "");
    // Desktops match the window to its entry, and so to its name and icon: GNOME by its class,
    // which the entry's id and StartupWMClass name; KWin by the entry the window names.
    auto entry = readEntry(launched.prefix / "share/applications" / (entryId + ".desktop"));
    EXPECT_EQ(window->resClass, entryId);
    EXPECT_EQ(window->resClass, entry["StartupWMClass"]);
    EXPECT_EQ(window->desktopFile, entryId);
    EXPECT_EQ(harness::readFile(launched.log), "");
}

TEST(Launch, AMissingInstalledPictureIsReportedWithStatus3) {
    Launched launched;
    if (!launched.adopts) {
        GTEST_SKIP() << "this system cannot adopt the demo gio starts, to see its exit status";
    }
    fs::remove(launched.pictures / "balo.png");
    const harness::LibraryAnswer library =
        harness::askLibraries({launched.pictures, {}, {{"DISPLAY", harness::xDisplay()}}});
    ASSERT_EQ(library.step, 5);
    launched.launch();

    // The demo is this process's child now that gio has ended: wait for its status, for as long
    // as it works (given up on once it uses no CPU time for 20 s, or after ten minutes of
    // sweeping instead of ending).
    harness::Progress progress(harness::Watched{{}, {launched.program()}}, 20s);
    int status = 0;
    pid_t ended = 0;
    const bool seen = harness::waitFor(
        progress,
        [&] {
            if (launched.demo <= 0) {
                launched.demo = launched.running(); // the fixture kills it should it not end
            }
            ended = waitpid(-1, &status, WNOHANG);
            return ended > 0;
        },
        20ms);
    if (ended > 0 && ended == launched.demo) {
        launched.demo = -1;
    }
    ASSERT_TRUE(seen) << "the demo did not end. " << progress.describe();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(harness::readFile(launched.log),
              library.printed + "Failed to load PNG: " + library.text + "\n");
}

} // namespace
