// The sprite row's motion, frame by frame, without a window. Also built with the sanitizers and
// -fno-sanitize-recover=all, so a signed overflow fails the run.
#include "motion.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#ifdef PELMORA_ASAN_OPTIONS
// The sanitized build's defaults: whether LeakSanitizer can run here was found when the tests
// were configured.
extern "C" const char* __asan_default_options() { return PELMORA_ASAN_OPTIONS; }
#endif

namespace {

using Xs = std::array<std::int32_t, spriteCount>;

// The row after frame `frame` has been advanced, reached by stepping from the start.
SpriteRow rowAfter(std::int64_t frame) {
    SpriteRow row = initialRow();
    std::int32_t i = 0;
    for (std::int64_t n = 0; n <= frame; ++n, i = wrapAdd(i, 1)) {
        advanceRow(row.dst, i);
    }
    return row;
}

Xs xs(const SpriteRow& row) {
    Xs result{};
    for (std::size_t k = 0; k < spriteCount; ++k) {
        result[k] = row.dst[k].x;
    }
    return result;
}

// A sprite is seen when any of its pixels falls inside the 800-pixel-wide window.
bool seen(const SDL_Rect& r) { return r.x > -spriteSize && r.x < 800; }

TEST(Motion, RowStartsAsAGapFreeBandLeftOfTheWindow) {
    const SpriteRow row = initialRow();
    for (std::size_t k = 0; k < spriteCount; ++k) {
        EXPECT_EQ(row.src[k].x, 0);
        EXPECT_EQ(row.src[k].y, 0);
        EXPECT_EQ(row.src[k].w, 100);
        EXPECT_EQ(row.src[k].h, 100);
        EXPECT_EQ(row.dst[k].x, -100 * static_cast<int>(k));
        EXPECT_EQ(row.dst[k].y, 0);
        EXPECT_EQ(row.dst[k].w, 100);
        EXPECT_EQ(row.dst[k].h, 100);
    }
    for (const SDL_Rect& bg : {srcbg, dstbg}) {
        EXPECT_EQ(bg.x, 0);
        EXPECT_EQ(bg.y, 0);
        EXPECT_EQ(bg.w, 800);
        EXPECT_EQ(bg.h, 600);
    }
}

struct Frame {
    std::int64_t frame;
    Xs x;
};

void PrintTo(const Frame& f, std::ostream* os) { *os << "frame " << f.frame; }

class MotionTable : public ::testing::TestWithParam<Frame> {};

TEST_P(MotionTable, SpritesStandWhereTheTableSays) {
    const SpriteRow row = rowAfter(GetParam().frame);
    EXPECT_EQ(xs(row), GetParam().x);
    for (const SDL_Rect& r : row.dst) {
        EXPECT_EQ(r.y, 250);
        EXPECT_EQ(r.w, 100);
        EXPECT_EQ(r.h, 100);
    }
    for (const SDL_Rect& r : row.src) {
        EXPECT_EQ((std::array{r.x, r.y, r.w, r.h}), (std::array{0, 0, 100, 100}));
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, MotionTable,
                         ::testing::Values(Frame{0, {1, -99, -199, -299, -399, -499}},
                                           Frame{1, {3, -97, -197, -297, -397, -497}},
                                           Frame{27, {406, 306, 206, 106, 6, -94}},
                                           Frame{38, {780, 680, 580, 480, 380, 280}},
                                           Frame{39, {820, 720, 620, 520, 420, 320}},
                                           Frame{49, {1275, 1175, 1075, 975, 875, 775}},
                                           Frame{50, {1326, 1226, 1126, 1026, 926, 826}}),
                         [](const auto& frame) {
                             return "frame" + std::to_string(frame.param.frame);
                         });

TEST(Motion, FirstSpriteIsSeenInFrames0To38AndTheLastIn27To49) {
    SpriteRow row = initialRow();
    std::int64_t firstEmpty = -1;
    for (std::int32_t i = 0; i <= 60; ++i) {
        advanceRow(row.dst, i);
        EXPECT_EQ(seen(row.dst[0]), i <= 38) << "frame " << i;
        EXPECT_EQ(seen(row.dst[5]), i >= 27 && i <= 49) << "frame " << i;
        bool any = false;
        for (const SDL_Rect& r : row.dst) {
            any = any || seen(r);
        }
        if (!any && firstEmpty < 0) {
            firstEmpty = i;
        }
    }
    EXPECT_EQ(firstEmpty, 50);
}

// x of the first sprite passes 2^31 - 1 in frame 65535 and comes out just above -2^31.
TEST(Motion, XWrapsAroundInFrame65535) {
    const SpriteRow before = rowAfter(65534);
    EXPECT_EQ(before.dst[0].x, 2147450880); // 65535 * 65536 / 2, just below 2^31
    SpriteRow row = before;
    advanceRow(row.dst, 65535);
    EXPECT_EQ(row.dst[0].x, -2147450880); // 2^31 + 2^15 - 2^32
    EXPECT_EQ(row.dst[5].x, -2147451380);
    for (std::size_t k = 1; k < spriteCount; ++k) {
        EXPECT_EQ(wrapAdd(row.dst[k].x, 100), row.dst[k - 1].x) << "the spacing stays 100";
    }
}

TEST(Motion, WrapAddWrapsModulo2To32) {
    constexpr std::int32_t max = INT32_MAX;
    constexpr std::int32_t min = INT32_MIN;
    EXPECT_EQ(wrapAdd(max, 1), min);
    EXPECT_EQ(wrapAdd(min, -1), max);
    EXPECT_EQ(wrapAdd(max, max), -2);
    EXPECT_EQ(wrapAdd(-5, 3), -2);
}

// After the sweep a sprite comes back into view only by chance, long after the wrap, for one
// frame, and the first to do so is sprite 1.
TEST(Motion, RowReturnsOnlyByChanceMoreThan460000FramesLater) {
    SpriteRow row = initialRow();
    std::int32_t i = 0;
    for (; i <= 50; i = wrapAdd(i, 1)) {
        advanceRow(row.dst, i);
    }
    std::int64_t back = -1;
    std::size_t which = spriteCount;
    for (; i < 2'000'000 && back < 0; i = wrapAdd(i, 1)) {
        advanceRow(row.dst, i);
        for (std::size_t k = 0; k < spriteCount && back < 0; ++k) {
            if (seen(row.dst[k])) {
                back = i;
                which = k;
            }
        }
    }
    ASSERT_GT(back, 460'000);
    EXPECT_EQ(which, 0U);
    advanceRow(row.dst, i);
    EXPECT_FALSE(seen(row.dst[0])) << "seen again in the next frame too";
}

} // namespace
