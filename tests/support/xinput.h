#pragma once

// Input for a window on an X display, as a user's mouse and keyboard send it.

#include <string>

namespace harness {

// Moves the pointer across the window `motions` times, pressing and releasing a key every
// hundredth move, through the XTEST extension. Throws when the display cannot be opened or has
// no XTEST.
void flood(const std::string& display, unsigned long window, int motions);

} // namespace harness
