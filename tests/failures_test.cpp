// The real program in a temporary working directory, made to fail at each set-up step as a
// user's machine would: what it prints and the status it ends with, with the error text the
// libraries give for the same failure.
#include "demo.h"
#include "facts.h"
#include "library.h"
#include "xvfb.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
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
    Launch launch{.cwd = dir.path(), .args = f.args, .env = f.env};
    if (launch.env.count("DISPLAY") == 0) {
        launch.env["DISPLAY"] = harness::xDisplay();
    }
    const harness::LibraryAnswer library = harness::askLibraries(launch);
    ASSERT_EQ(library.step, f.step) << "the libraries fail this case at another step";
    ASSERT_NE(library.text, "");
    const harness::Result run = harness::runToExit(launch);
    const harness::SetUpStep& step = harness::setUpSteps().at(f.step - 1);

    ASSERT_EQ(run.unended, "");
    ASSERT_FALSE(run.outcome.gaveUp);
    EXPECT_TRUE(run.outcome.exited) << "killed by signal " << run.outcome.signal;
    EXPECT_EQ(run.outcome.status, step.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, library.printed + step.message + library.text + "\n");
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

} // namespace
