// The demo installed like a desktop program: `cmake --install` of this build into prefixes of
// the test's own, what each install puts in place, the desktop entry and the metadata as the
// desktop's own validators see them, and the demo started from its entry by `gio launch`, as a
// desktop starts it: in its pictures' folder, showing the sweep, or reporting a broken install.
#include "config.h"
#include "demo.h"
#include "facts.h"
#include "frame.h"
#include "library.h"
#include "proc.h"
#include "wait.h"
#include "xcapture.h"
#include "xvfb.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <chrono>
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

const std::string appId = harness::appId;
const std::string entryId = harness::entryId;

// Installs this build for `prefix`, staged below `destdir` when one is given, as packagers do.
// Returns where the prefix's files are on this machine.
fs::path install(const fs::path& prefix, const fs::path& destdir = {}) {
    const harness::Ran installed =
        harness::runProgram({.argv = {harness::config::cmake, "--install",
                                      harness::config::buildFolder, "--prefix", prefix},
                             .env = {{"DESTDIR", destdir}}});
    EXPECT_EQ(installed.outcome.status, 0) << installed.out << installed.err;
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
    const harness::Image icon =
        harness::loadPng(where / "share/icons/hicolor/128x128/apps/org.pelmora.Texture.png");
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
    EXPECT_EQ(entry["Name"], harness::caption);
    EXPECT_EQ(entry["Terminal"], "false");
    EXPECT_EQ(entry["Icon"], appId);
    EXPECT_EQ(entry["Categories"].rfind("Graphics;", 0), 0U) << entry["Categories"];
    EXPECT_NE(entry["Comment"], "");

    const harness::Ran entryChecked =
        harness::runProgram({.argv = {harness::config::desktopFileValidate, entryPath}});
    EXPECT_EQ(entryChecked.outcome.status, 0) << entryChecked.out << entryChecked.err;
    EXPECT_EQ(entryChecked.out + entryChecked.err, "");
    // The metadata checked with the tree it is installed in, so that the entry it names as its
    // launchable must be there. The project has no home page to name yet; newer validators warn
    // of that, and of nothing else.
    const harness::Ran validated = harness::runProgram(
        {.argv = {harness::config::appstreamcli, "validate-tree", "--no-net", where}});
    const std::string said = validated.out + validated.err;
    for (std::string line : harness::split(said)) {
        line.erase(0, line.find_first_not_of(' '));
        if (line.rfind("W:", 0) == 0 || line.rfind("E:", 0) == 0) {
            EXPECT_NE(line.find(": url-homepage-missing"), std::string::npos) << said;
        }
    }
    if (validated.outcome.status != 0) {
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
    ~Launched() { harness::end(demo); }
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;

    // Runs gio to its end; what it and the demo print goes to `log`.
    void launch() {
        const pid_t gio = harness::start(
            {.argv = {harness::config::gio, "launch",
                      (prefix / "share/applications" / (entryId + ".desktop")).string()},
             .env = environment,
             .cwd = dir.path(),
             .out = log});
        const harness::Outcome outcome = harness::waitForExitWithin(gio);
        ASSERT_TRUE(outcome.exited && outcome.status == 0) << harness::readFile(log);
    }

    // The demo's process, once it is running and stopped, or has ended, as `state` says. It is
    // given `idle` to appear and then, while it uses CPU time on its way there, `idle` again
    // each time (under an emulator it takes many times as long), up to ten minutes in all.
    bool findDemo(std::chrono::milliseconds idle, char state) {
        harness::Progress progress(harness::Watched{{}, {program()}}, {.idle = idle});
        return harness::waitFor(
            progress,
            [&] {
                for (const pid_t pid : harness::allProcesses()) {
                    const auto stat = harness::statOf(pid);
                    if (stat && stat->state == state && harness::programOf(pid) == program()) {
                        demo = pid;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::milliseconds(20));
    }

    // The installed demo's process id while it runs; -1 when none runs.
    pid_t running() const {
        for (const pid_t pid : harness::allProcesses()) {
            if (harness::programOf(pid) == program()) {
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
    ASSERT_TRUE(launched.findDemo(harness::Timeouts::idle(), 'T'))
        << "no demo stopped at frame 27; it printed:\n"
        << harness::readFile(launched.log);
    EXPECT_EQ(harness::workingDirectoryOf(launched.demo), launched.pictures);

    const auto window = harness::findWindow(harness::xDisplay(), harness::caption);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(harness::compare(harness::captureWindow(harness::xDisplay(), window->id),
                               harness::expectedFrame(27), harness::frameTolerance,
                               "launched-frame27"),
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
    // With the interposer, a demo that draws instead of ending stops itself at its first frame.
    Launched launched(
        {{"LD_PRELOAD", harness::interposerLibrary().string()}, {"INTERPOSER_STOP_AT", "0"}});
    launched.environment["INTERPOSER_PROGRAM"] = launched.program().string();
    if (!launched.adopts) {
        GTEST_SKIP() << "this system cannot adopt the demo gio starts, to see its exit status";
    }
    // The second sprite's picture, loaded at step 5.
    const harness::SetUpStep& loading = harness::setUpSteps().at(4);
    fs::remove(launched.pictures / harness::pictures.at(2));
    const harness::LibraryAnswer library = harness::askLibraries(
        {.cwd = launched.pictures, .env = {{"DISPLAY", harness::xDisplay()}}});
    ASSERT_EQ(library.step, 5);
    launched.launch();

    // The demo is this process's child now that gio has ended (its only one): wait for its
    // status, for as long as it works (given up on once it uses no CPU time for a while, or
    // past the CPU time a set-up needs), or until it stops at its first frame instead. The
    // fixture ends it should it not end.
    launched.demo = launched.running();
    harness::Progress progress(harness::Watched{{}, {launched.program()}},
                               {.work = harness::Timeouts::setUpWork()});
    const harness::Outcome outcome = harness::waitForChild(-1, progress, true);
    if (outcome.pid == launched.demo && !outcome.stopped) {
        launched.demo = -1;
    }
    ASSERT_FALSE(outcome.stopped) << "the demo drew frame 0 instead of ending; it printed:\n"
                                  << harness::readFile(launched.log);
    ASSERT_FALSE(outcome.gaveUp) << "the demo did not end";
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, loading.status);
    EXPECT_EQ(harness::readFile(launched.log),
              library.printed + loading.message + library.text + "\n");
}

} // namespace
