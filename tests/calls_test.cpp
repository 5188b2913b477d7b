// The program's own calls into SDL and SDL_image, as the interposer records them: set-up with
// its exact arguments, a failure at each step with its release list, the frames and the
// wrap-around.
#include "demo.h"
#include "facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using harness::setUpSteps;

// Set-up step k (1 to 8) as recorded when it succeeds, at k - 1.
Lines setUp() {
    Lines lines;
    for (const harness::SetUpStep& step : setUpSteps()) {
        lines.push_back(step.call + " -> " + step.made);
    }
    return lines;
}

std::string rect(int x, int y, int w, int h) {
    return "{" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
           std::to_string(h) + "}";
}

// The calls of frame n: the background over the whole window, the sprites where frame n puts
// them, then present, clear and the frame delay.
Lines frame(std::int64_t n) {
    using namespace harness;
    const std::string background = rect(0, 0, windowWidth, windowHeight);
    Lines calls{"SDL_RenderCopy renderer1 texture1 " + background + " " + background};
    for (int k = 0; k < spriteCount; ++k) {
        calls.push_back("SDL_RenderCopy renderer1 " +
                        std::string(k < spriteCount - 1 ? "texture2" : "texture3") + " " +
                        rect(0, 0, spriteSize, spriteSize) + " " +
                        rect(spriteX(n, k), rowTop, spriteSize, spriteSize));
    }
    calls.insert(calls.end(), {"SDL_RenderPresent renderer1", "SDL_RenderClear renderer1",
                               "SDL_Delay " + std::to_string(frameDelay.count())});
    return calls;
}

// The program's frame delay is the one the facts state: said on its own, before the whole record
// is compared, where a changed delay is one line among hundreds.
void expectTheFactsDelay(const Lines& record) {
    const std::string delay = "SDL_Delay " + std::to_string(harness::frameDelay.count());
    const auto other = std::find_if(record.begin(), record.end(), [&](const std::string& line) {
        return line.rfind("SDL_Delay ", 0) == 0 && line != delay;
    });
    if (other != record.end()) {
        ADD_FAILURE() << "the program's frame delay (" << *other
                      << ") is not the one the facts state (" << delay << ")";
    }
}

Lines setUpAndFrames(std::int64_t first, std::int64_t last) {
    Lines calls = setUp();
    for (std::int64_t n = first; n <= last; ++n) {
        const Lines f = frame(n);
        calls.insert(calls.end(), f.begin(), f.end());
    }
    return calls;
}

TEST(Calls, SetUpThenSixtyFramesOfSevenCopiesPresentClearAndDelay) {
    const harness::Result run =
        harness::runWithInterposer({{"INTERPOSER_NO_DELAY", "1"}, {"INTERPOSER_EXIT_AFTER", "60"}});
    ASSERT_EQ(run.unended, "");
    ASSERT_TRUE(run.outcome.exited);
    EXPECT_EQ(run.outcome.status, 0) << "ended by the interposer after 60 frames";
    EXPECT_EQ(run.err, "");
    expectTheFactsDelay(run.record);
    EXPECT_EQ(run.record, setUpAndFrames(0, 59));
}

// x of the first sprite passes 2^31 - 1 in frame 65535; the loop goes on past it.
TEST(Calls, CoordinatesWrapAroundIn32BitsInFrame65535) {
    const harness::Result run = harness::runWithInterposer({{"INTERPOSER_NO_DELAY", "1"},
                                                            {"INTERPOSER_NO_DRAW", "1"},
                                                            {"INTERPOSER_FRAMES", "65533-65537"},
                                                            {"INTERPOSER_EXIT_AFTER", "65538"}});
    ASSERT_EQ(run.unended, "");
    ASSERT_TRUE(run.outcome.exited);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.record, setUpAndFrames(65533, 65537));
}

class FailedStep : public ::testing::TestWithParam<int> {};

// The message comes first, then every resource made so far is released once, newest first.
TEST_P(FailedStep, PrintsItsLineThenReleasesNewestFirst) {
    const int failing = GetParam();
    const harness::SetUpStep& step = setUpSteps().at(failing - 1);
    const harness::Result run =
        harness::runWithInterposer({{"INTERPOSER_FAIL_AT", std::to_string(failing)}});
    ASSERT_EQ(run.unended, "");
    ASSERT_TRUE(run.outcome.exited);
    EXPECT_EQ(run.outcome.status, step.status);
    const std::string line =
        step.message + "injected failure at step " + std::to_string(failing) + "\n";
    EXPECT_EQ(run.err, line);
    EXPECT_EQ(run.out, "");

    Lines expected = setUp();
    expected.resize(static_cast<std::size_t>(failing));
    expected.back() = step.call + " -> null";
    expected.push_back("SDL_GetError");
    if (failing > 1) {
        expected.push_back("stderr " + std::to_string(line.size()));
        for (int made = failing - 1; made >= 1; --made) {
            expected.push_back(setUpSteps().at(made - 1).release);
        }
    }
    EXPECT_EQ(run.record, expected);
}

INSTANTIATE_TEST_SUITE_P(SetUp, FailedStep, ::testing::Range(1, 9),
                         [](const auto& s) { return "step" + std::to_string(s.param); });

} // namespace
