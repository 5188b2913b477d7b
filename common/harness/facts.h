#pragma once

// What the demo must do, as the tests state it: its caption and size, its pictures, its set-up
// steps with what each prints and ends with, where its sprites are in each frame, and its frame
// delay. Each fact is written here once for every test and check, and kept apart from src/, so
// that a wrong value in the program fails a test instead of moving the expectation with it.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace harness {

inline constexpr const char* caption = "Pelmora Texture";
inline constexpr int windowWidth = 800;
inline constexpr int windowHeight = 600;
// The fixed sleep at the end of every frame, and so the frames of a second of the demo's own
// time (drawing aside).
inline constexpr std::chrono::milliseconds frameDelay{100};
inline constexpr long framesInASecond = std::chrono::seconds(1) / frameDelay;

// The pictures it loads from its working folder, in that order: the background, the sprite
// drawn five times, the second sprite drawn once, last in the row.
inline constexpr std::array<const char*, 3> pictures{"j.png", "noska.png", "balo.png"};
inline constexpr int spriteCount = 6;
inline constexpr int spriteSize = 100;
inline constexpr int rowTop = 250;

// The desktop entry's id, which the window names as its class and app id, and AppStream's id,
// which also names the icon.
inline constexpr const char* entryId = "pelmora";
inline constexpr const char* appId = "org.pelmora.Texture";

// The facts that scripts ask for by name (`pelmora-harness fact NAME`), with what each is.
struct Fact {
    std::string name;
    std::string value;
    std::string meaning;
};
std::vector<Fact> facts();

// One of the eight set-up steps, in the words of the interposer's record.
struct SetUpStep {
    std::string call;    // the creation call with its arguments
    std::string made;    // the handle it makes, as the record names it ("window1")
    std::string release; // the call that releases that handle
    std::string message; // what a failure prints before SDL's error text
    int status = 0;      // and the exit status it ends with
};

// Steps 1 to 8, at 0 to 7.
const std::vector<SetUpStep>& setUpSteps();

// How far every sprite has moved right of where it started once frame n (from 0) has moved it:
// 1 + 2 + ... + (n + 1) pixels, modulo 2^32 like the program's 32-bit coordinates.
std::int32_t moved(std::int64_t n);
// The x of sprite k (0 to 5, left to right as the row starts) in frame n.
std::int32_t spriteX(std::int64_t n, int k);

} // namespace harness
