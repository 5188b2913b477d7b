// Finds frame N of the demo in a screenshot of a whole desktop, for checks/desktops/run.sh, which
// cannot ask every desktop where it put the window. Prints the frame's top-left corner as
// "X Y", or says that the screenshot does not show it (status 1).
#include "screen.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Every `step`th pixel of the frame, in both directions, is within 2 of the screenshot's with
// the frame's top-left corner at (left, top): the tests' tolerance.
bool shownAt(const screen::Image& shot, const screen::Image& frame, int left, int top, int step) {
    for (int y = 0; y < frame.height; y += step) {
        for (int x = 0; x < frame.width; x += step) {
            const std::uint8_t* want = frame.at(x, y);
            const std::uint8_t* got = shot.at(left + x, top + y);
            for (int c = 0; c < 3; ++c) {
                if (std::abs(want[c] - got[c]) > 2) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: find-frame SCREENSHOT.png N\n";
        return 2;
    }
    const screen::Image shot = screen::load(argv[1]);
    const screen::Image frame = screen::expectedFrame(std::atol(argv[2]));
    for (int top = 0; top + frame.height <= shot.height; ++top) {
        for (int left = 0; left + frame.width <= shot.width; ++left) {
            // A coarse look first, so that most places are passed over after a pixel or two.
            if (shownAt(shot, frame, left, top, 47) && shownAt(shot, frame, left, top, 1)) {
                std::cout << left << ' ' << top << '\n';
                return 0;
            }
        }
    }
    std::cout << "frame " << argv[2] << " is not in " << argv[1] << '\n';
    return 1;
}
