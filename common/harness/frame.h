#pragma once

// The picture the demo's window should show in a frame, made from its three pictures in assets/
// as the facts place them, with the tolerance the tests compare it with.

#include "picture.h"

#include <cstdint>

namespace harness {

// How far any channel of a shown pixel may be from the expected one: sprite edges are opaque or
// clear, so only a renderer's rounding may differ.
inline constexpr int frameTolerance = 2;

// What the window shows in frame n: the background's top-left, with every sprite in view
// blended in where frame n puts it.
Image expectedFrame(std::int64_t n);

} // namespace harness
