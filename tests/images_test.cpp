// The committed pictures: what the generator draws, in the formats the demo counts on.
#include "config.h"
#include "files.h"
#include "picture.h"
#include "wait.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Checks each committed picture listed at the end in two independent ways. One test loads it and
// holds its size, pixel format, transparency and file size to its row in the list; the other runs
// the generator in a temporary folder and compares the picture of the same name with the committed
// one. A changed picture may therefore need its row changed too.
struct Picture {
    const char* name;
    int width;
    int height;
    bool alpha;
};

void PrintTo(const Picture& p, std::ostream* os) { *os << p.name; }

class Pictures : public ::testing::TestWithParam<Picture> {};

// An opaque background is copied without blending; the sprites are clear around the figure.
TEST_P(Pictures, HaveTheirSizeAndFormatAndStaySmall) {
    const Picture& p = GetParam();
    const auto path = harness::assets() / p.name;
    SDL_Surface* surface = IMG_Load(path.c_str());
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    EXPECT_EQ(surface->w, p.width);
    EXPECT_EQ(surface->h, p.height);
    // A palette PNG would load with 8 bits a pixel and fail here, even if it looked the same.
    EXPECT_EQ(surface->format->BitsPerPixel, p.alpha ? 32 : 24);
    EXPECT_EQ(surface->format->Amask != 0, p.alpha);
    // The checks since the load are EXPECTs, which carry on after a failure, so the surface is
    // freed either way.
    SDL_FreeSurface(surface);
    if (p.alpha) {
        const harness::Image image = harness::loadPng(path);
        EXPECT_EQ(image.at(0, 0)[3], 0) << "top-left corner is clear";
        EXPECT_EQ(image.at(p.width / 2, p.height / 2)[3], 255) << "the middle is opaque";
    }
    // The limit is exclusive: a file of exactly 65,536 bytes fails.
    EXPECT_LT(std::filesystem::file_size(path), 64U * 1024U);
}

TEST_P(Pictures, AreWhatTheGeneratorDraws) {
    const harness::TempDir dir;
    const harness::Ran made =
        harness::runProgram({.argv = {harness::config::makeImages, dir.path()}});
    ASSERT_TRUE(made.outcome.exited && made.outcome.status == 0) << made.out << made.err;
    EXPECT_EQ(harness::compare(harness::loadPng(dir.path() / GetParam().name),
                               harness::loadPng(harness::assets() / GetParam().name), 0,
                               std::string("generated-") + GetParam().name),
              "");
}

INSTANTIATE_TEST_SUITE_P(Assets, Pictures,
                         ::testing::Values(Picture{"j.png", 800, 600, false},
                                           Picture{"noska.png", 100, 100, true},
                                           Picture{"balo.png", 100, 100, true},
                                           Picture{"icon.png", 128, 128, true}),
                         [](const auto& p) {
                             std::string name = p.param.name;
                             // GoogleTest allows no dot in a test's name, so "j.png" becomes "j";
                             // the stems must also differ.
                             return name.substr(0, name.find('.'));
                         });

} // namespace
