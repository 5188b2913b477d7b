// The program's own calls into SDL and SDL_image, as the interposer records them: set-up with
// its exact arguments, a failure at each step with its release list, the frames and the
// wrap-around.
#include "demo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Set-up step k (1 to 8) as recorded when it succeeds.
const Lines setUp{
    R"(SDL_CreateWindow "Pelmora Texture" 536805376 536805376 800 600 4 -> window1)",
    "SDL_CreateRenderer window1 -1 2 -> renderer1",
    R"(IMG_Load "j.png" -> surface1)",
    R"(IMG_Load "noska.png" -> surface2)",
    R"(IMG_Load "balo.png" -> surface3)",
    "SDL_CreateTextureFromSurface renderer1 surface1 -> texture1",
    "SDL_CreateTextureFromSurface renderer1 surface2 -> texture2",
    "SDL_CreateTextureFromSurface renderer1 surface3 -> texture3",
};

// What releases the resource of set-up step k.
const Lines release{
    "SDL_DestroyWindow window1",   "SDL_DestroyRenderer renderer1", "SDL_FreeSurface surface1",
    "SDL_FreeSurface surface2",    "SDL_FreeSurface surface3",      "SDL_DestroyTexture texture1",
    "SDL_DestroyTexture texture2", "SDL_DestroyTexture texture3",
};

// The calls of frame n: every sprite has moved right by 1 + 2 + ... + (n + 1) pixels, counted
// modulo 2^32 like the program's 32-bit coordinates.
Lines frame(std::int64_t n) {
    const auto moved = static_cast<std::uint32_t>((n + 1) * (n + 2) / 2);
    const auto x = [moved](int k) {
        return std::to_string(static_cast<std::int32_t>(moved - 100U * static_cast<unsigned>(k)));
    };
    Lines calls{"SDL_RenderCopy renderer1 texture1 {0,0,800,600} {0,0,800,600}"};
    for (int k = 0; k < 6; ++k) {
        calls.push_back("SDL_RenderCopy renderer1 " + std::string(k < 5 ? "texture2" : "texture3") +
                        " {0,0,100,100} {" + x(k) + ",250,100,100}");
    }
    calls.insert(calls.end(),
                 {"SDL_RenderPresent renderer1", "SDL_RenderClear renderer1", "SDL_Delay 100"});
    return calls;
}

Lines setUpAndFrames(std::int64_t first, std::int64_t last) {
    Lines calls = setUp;
    for (std::int64_t n = first; n <= last; ++n) {
        const Lines f = frame(n);
        calls.insert(calls.end(), f.begin(), f.end());
    }
    return calls;
}

TEST(Calls, SetUpThenSixtyFramesOfSevenCopiesPresentClearAndDelay) {
    const harness::Result run =
        harness::runWithInterposer({{"INTERPOSER_NO_DELAY", "1"}, {"INTERPOSER_EXIT_AFTER", "60"}});
    ASSERT_TRUE(run.outcome.exited);
    EXPECT_EQ(run.outcome.status, 0) << "ended by the interposer after 60 frames";
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.record, setUpAndFrames(0, 59));
}

// x of the first sprite passes 2^31 - 1 in frame 65535; the loop goes on past it.
TEST(Calls, CoordinatesWrapAroundIn32BitsInFrame65535) {
    const harness::Result run = harness::runWithInterposer({{"INTERPOSER_NO_DELAY", "1"},
                                                            {"INTERPOSER_NO_DRAW", "1"},
                                                            {"INTERPOSER_FRAMES", "65533-65537"},
                                                            {"INTERPOSER_EXIT_AFTER", "65538"}});
    ASSERT_TRUE(run.outcome.exited);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.record, setUpAndFrames(65533, 65537));
}

struct Step {
    int step;
    std::string format;
    int status;
};

void PrintTo(const Step& s, std::ostream* os) { *os << "step " << s.step; }

class FailedStep : public ::testing::TestWithParam<Step> {};

// The message comes first, then every resource made so far is released once, newest first.
TEST_P(FailedStep, PrintsItsLineThenReleasesNewestFirst) {
    const Step& s = GetParam();
    const harness::Result run =
        harness::runWithInterposer({{"INTERPOSER_FAIL_AT", std::to_string(s.step)}});
    ASSERT_TRUE(run.outcome.exited);
    EXPECT_EQ(run.outcome.status, s.status);
    const std::string text = "injected failure at step " + std::to_string(s.step);
    const std::string line = s.format.substr(0, s.format.find("%s")) + text + "\n";
    EXPECT_EQ(run.err, line);
    EXPECT_EQ(run.out, "");

    Lines expected(setUp.begin(), setUp.begin() + s.step);
    expected.back() = expected.back().substr(0, expected.back().rfind("-> ")) + "-> null";
    expected.push_back("SDL_GetError");
    if (s.step > 1) {
        expected.push_back("stderr " + std::to_string(line.size()));
        expected.insert(expected.end(), release.rend() - (s.step - 1), release.rend());
    }
    EXPECT_EQ(run.record, expected);
}

INSTANTIATE_TEST_SUITE_P(SetUp, FailedStep,
                         ::testing::Values(Step{1, "Failed to create window: %s", 1},
                                           Step{2, "Faled to create renderer:%s", 1},
                                           Step{3, "Failed to load PNG: %s", 3},
                                           Step{4, "Failed to load PNG: %s", 3},
                                           Step{5, "Failed to load PNG: %s", 3},
                                           Step{6, "Failed to create texture: %s", 4},
                                           Step{7, "Failed to create texture: %s", 4},
                                           Step{8, "Failed to create texture: %s", 4}),
                         [](const auto& s) { return "step" + std::to_string(s.param.step); });

} // namespace
