// The real program in a temporary working directory: what each failed set-up step prints and
// the status it ends with, the window it opens, and how signals end it.
#include "harness.h"
#include "library.h"
#include "screen.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using harness::Launch;
using harness::TempDir;

void noFiles(const TempDir&) {}

void allImages(const TempDir& dir) { dir.addImages(); }

std::function<void(const TempDir&)> without(const std::string& name) {
    return [name](const TempDir& dir) {
        dir.addImages();
        std::filesystem::remove(dir.path() / name);
    };
}

std::function<void(const TempDir&)> replaced(const std::string& name,
                                             const std::function<void(const TempDir&)>& make) {
    return [name, make](const TempDir& dir) {
        dir.addImages();
        std::filesystem::remove(dir.path() / name);
        make(dir);
    };
}

// A picture wider than any renderer here accepts as a texture.
void tooWideBalo(const TempDir& dir) {
    SDL_Surface* wide = SDL_CreateRGBSurfaceWithFormat(0, 20000, 1, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(IMG_SavePNG(wide, (dir.path() / "balo.png").c_str()), 0);
    SDL_FreeSurface(wide);
}

// A real PNG cut short inside its picture data.
void truncatedBackground(const TempDir& dir) {
    const std::string png = harness::readFile(harness::assets() / "j.png");
    dir.write("j.png", png.substr(0, 200));
}

// The line and status of each set-up step that can fail, as the program prints them; "%s" is
// SDL's error text.
struct StepLine {
    std::string prefix;
    int status;
};
const std::map<int, StepLine> stepLines{
    {1, {"Failed to create window: ", 1}},  {2, {"Faled to create renderer:", 1}},
    {3, {"Failed to load PNG: ", 3}},       {4, {"Failed to load PNG: ", 3}},
    {5, {"Failed to load PNG: ", 3}},       {6, {"Failed to create texture: ", 4}},
    {7, {"Failed to create texture: ", 4}}, {8, {"Failed to create texture: ", 4}},
};

struct Failure {
    std::string name;
    int step; // the set-up step that fails
    std::function<void(const TempDir&)> files = allImages;
    std::map<std::string, std::string> env = {};
    std::vector<std::string> args = {};
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

void emptyBackground(const TempDir& dir) { dir.write("j.png", ""); }
void textSprite(const TempDir& dir) { dir.write("noska.png", "not a picture\n"); }
void folderBackground(const TempDir& dir) {
    std::filesystem::create_directory(dir.path() / "j.png");
}

const std::map<std::string, std::string> noDisplay{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
// The dummy video driver has no OpenGL; asked for an OpenGL renderer, every SDL version fails.
const std::map<std::string, std::string> noAcceleration{{"SDL_VIDEODRIVER", "dummy"},
                                                        {"SDL_RENDER_DRIVER", "opengl"}};

class Failures : public ::testing::TestWithParam<Failure> {};

// The program's line is the step's own, with the text the library gives for the same failure,
// after whatever the library printed of its own.
TEST_P(Failures, PrintOneLineAndEndWithTheStepsStatus) {
    const Failure& f = GetParam();
    const TempDir dir;
    f.files(dir);
    Launch launch{dir.path(), f.args, f.env, false};
    if (launch.env.count("DISPLAY") == 0) {
        launch.env["DISPLAY"] = harness::xDisplay();
    }
    const harness::LibraryAnswer library = harness::askLibraries(launch);
    ASSERT_EQ(library.step, f.step) << "the libraries fail this case at another step";
    ASSERT_NE(library.text, "");
    const harness::Result run = harness::runToEnd(launch);

    ASSERT_FALSE(run.ending.timedOut);
    EXPECT_TRUE(run.ending.exited) << "killed by signal " << run.ending.signal;
    EXPECT_EQ(run.ending.status, stepLines.at(f.step).status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, library.printed + stepLines.at(f.step).prefix + library.text + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    SetUp, Failures,
    ::testing::Values(
        Failure{"NoDisplay", 1, allImages, noDisplay},
        Failure{"NoAcceleratedRenderer", 2, allImages, noAcceleration},
        Failure{"NoImages", 3, noFiles}, Failure{"NoBackground", 3, without("j.png")},
        Failure{"NoSprite", 4, without("noska.png")},
        Failure{"NoSecondSprite", 5, without("balo.png")},
        Failure{"EmptyBackground", 3, replaced("j.png", emptyBackground)},
        Failure{"TextAsSprite", 4, replaced("noska.png", textSprite)},
        Failure{"FolderAsBackground", 3, replaced("j.png", folderBackground)},
        Failure{"TruncatedBackground", 3, replaced("j.png", truncatedBackground)},
        Failure{"SecondSpriteTooWide", 8, replaced("balo.png", tooWideBalo)},
        Failure{
            "ArgumentsIgnored", 3, without("j.png"), {}, {"--help", "-w", "1024", "noska.png"}}),
    [](const auto& failure) { return failure.param.name; });

// The demo in a folder with its pictures, stopped by itself right after presenting frame 2.
// Stops itself after presenting frame 2, and again after frame 3 if it is resumed.
struct StoppedDemo {
    TempDir dir;
    std::unique_ptr<harness::Child> child;

    explicit StoppedDemo(std::vector<std::string> args = {}) {
        dir.addImages();
        child = std::make_unique<harness::Child>(
            Launch{dir.path(),
                   std::move(args),
                   {{"DISPLAY", harness::xDisplay()}, {"TRACE_STOP_AT", "2,3"}},
                   true});
    }
};

TEST(Window, OpensWithItsCaptionAtAFixed800By600) {
    StoppedDemo demo;
    ASSERT_TRUE(demo.child->waitStopped());
    const auto window = screen::findWindow(harness::xDisplay(), "Pelmora Texture");
    ASSERT_TRUE(window.has_value());
    EXPECT_TRUE(window->viewable);
    EXPECT_EQ(window->width, 800);
    EXPECT_EQ(window->height, 600);
    // Not resizable: the window asks for no other size than its own.
    EXPECT_EQ(window->minWidth, 800);
    EXPECT_EQ(window->maxWidth, 800);
    EXPECT_EQ(window->minHeight, 600);
    EXPECT_EQ(window->maxHeight, 600);
}

TEST(Window, ArgumentsChangeNothing) {
    StoppedDemo plain;
    StoppedDemo withArgs({"--fullscreen", "-w", "320", "x.png"});
    ASSERT_TRUE(plain.child->waitStopped());
    ASSERT_TRUE(withArgs.child->waitStopped());
    EXPECT_EQ(withArgs.child->record(), plain.child->record());
    EXPECT_GT(plain.child->record().size(), 8U);
}

class Signals : public ::testing::TestWithParam<int> {};

// The loop never reads events, so only a signal left at its default can end the demo. It ends
// at once: before presenting another frame.
TEST_P(Signals, EndTheLoopAtOnceWithNoOutput) {
    StoppedDemo demo;
    ASSERT_TRUE(demo.child->waitStopped());
    demo.child->signal(GetParam());
    demo.child->signal(SIGCONT);
    const harness::Ending ending = demo.child->waitEnd();
    ASSERT_FALSE(ending.stoppedAgain) << "presented another frame after the signal";
    ASSERT_FALSE(ending.timedOut) << "still running after the signal";
    EXPECT_FALSE(ending.exited);
    EXPECT_EQ(ending.signal, GetParam());
    EXPECT_EQ(demo.child->out(), "");
    EXPECT_EQ(demo.child->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Loop, Signals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& sig) { return std::string(sigabbrev_np(sig.param)); });

// SDL starts catching SIGINT and SIGTERM while it makes the window. One that arrives just then,
// raised here right after the window is made, still ends the demo, killed by that signal. Were
// it swallowed, the demo would stop itself at its first frame, and the wait would end there.
class SignalsDuringSetUp : public ::testing::TestWithParam<int> {};

TEST_P(SignalsDuringSetUp, SentWhileTheWindowIsMadeEndTheDemo) {
    const TempDir dir;
    dir.addImages();
    harness::Child child({dir.path(),
                          {},
                          {{"DISPLAY", harness::xDisplay()},
                           {"TRACE_RAISE_AFTER_WINDOW", std::to_string(GetParam())},
                           {"TRACE_STOP_AT", "1"}},
                          true});
    const harness::Ending ending = child.waitWhileWorking(std::chrono::seconds(20));
    ASSERT_FALSE(ending.timedOut) << "the signal was swallowed and the demo went on";
    EXPECT_FALSE(ending.exited);
    EXPECT_EQ(ending.signal, GetParam());
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), "");
}

INSTANTIATE_TEST_SUITE_P(WindowCreation, SignalsDuringSetUp, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& sig) { return std::string(sigabbrev_np(sig.param)); });

// A signal the parent chose to ignore stays ignored: the demo runs on through its frames.
TEST(IgnoredSignal, StaysIgnoredThroughWindowCreation) {
    const TempDir dir;
    dir.addImages();
    Launch launch{dir.path(),
                  {},
                  {{"DISPLAY", harness::xDisplay()},
                   {"TRACE_RAISE_AFTER_WINDOW", std::to_string(SIGINT)},
                   {"TRACE_NO_DELAY", "1"},
                   {"TRACE_EXIT_AFTER", "3"}},
                  true};
    launch.ignored = {SIGINT};
    harness::Child child(launch);
    const harness::Ending ending = child.waitWhileWorking(std::chrono::seconds(20));
    ASSERT_FALSE(ending.timedOut);
    EXPECT_TRUE(ending.exited) << "killed by signal " << ending.signal;
    EXPECT_EQ(ending.status, 0) << "ended by the interposer after 3 frames";
}

} // namespace
