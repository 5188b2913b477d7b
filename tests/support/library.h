#pragma once

// What the installed libraries answer to the program's set-up calls when they are made here, in
// the test process. Error texts and the lines libraries print of their own differ between SDL
// versions and platforms, so tests take them from the libraries they run with.

#include "demo.h"

#include <string>

namespace harness {

struct LibraryAnswer {
    int step = 0;        // the set-up step whose call failed, 0 when none did
    std::string text;    // SDL's error text right after that call
    std::string printed; // whatever the libraries wrote to standard error meanwhile
};

// Makes the program's eight set-up calls (see facts.h) with its arguments, in the launch's
// working folder and with the environment its child would get, then releases what they made and
// shuts SDL down.
LibraryAnswer askLibraries(const Launch& launch);

} // namespace harness
