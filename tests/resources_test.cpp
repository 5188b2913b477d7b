// What the program never calls or allocates, and the memory it keeps: its imports, and its
// heap and resident memory once the loop runs, as the interposer records them.
#include "demo.h"
#include "proc.h"
#include "wait.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>
#include <string>

namespace {

// The program can only call what it imports: exactly these SDL and SDL_image functions (no
// init, quit, event, hint or log call), of Xlib only what sets the events its window receives
// and the property that names its desktop entry (nothing that reads an event), and no clock.
TEST(Imports, OnlyTheNeededSdlFunctionsAndNoClock) {
    const harness::Ran nm = harness::runProgram(
        {.argv = {"/usr/bin/nm", "-D", "--undefined-only", harness::program().string()}});
    ASSERT_TRUE(nm.outcome.exited && nm.outcome.status == 0) << nm.err;
    std::set<std::string> sdl;
    std::set<std::string> x11;
    std::set<std::string> all;
    std::istringstream lines(nm.out);
    for (std::string name; std::getline(lines, name);) {
        name = name.substr(name.find_last_of(' ') + 1);
        name = name.substr(0, name.find('@'));
        all.insert(name);
        if (name.rfind("SDL_", 0) == 0 || name.rfind("IMG_", 0) == 0) {
            sdl.insert(name);
        }
        if (name.rfind('X', 0) == 0) {
            x11.insert(name);
        }
    }
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(sdl, (std::set<std::string>{"SDL_CreateWindow", "SDL_CreateRenderer", "IMG_Load",
                                          "SDL_CreateTextureFromSurface", "SDL_GetError",
                                          "SDL_RenderCopy", "SDL_RenderPresent", "SDL_RenderClear",
                                          "SDL_Delay", "SDL_DestroyTexture", "SDL_DestroyRenderer",
                                          "SDL_FreeSurface", "SDL_DestroyWindow",
                                          "SDL_GetWindowWMInfo"}));
    EXPECT_EQ(x11, (std::set<std::string>{"XSelectInput", "XQueryExtension", "XISelectEvents",
                                          "XInternAtom", "XChangeProperty", "XFlush"}));
    for (const char* clock :
         {"clock_gettime", "gettimeofday", "time", "clock", "timespec_get",
          "_ZNSt6chrono3_V212system_clock3nowEv", "_ZNSt6chrono3_V212steady_clock3nowEv"}) {
        EXPECT_EQ(all.count(clock), 0U) << clock;
    }
}

TEST(Resources, NoHeapAllocationOnceTheLoopRuns) {
    const harness::Result run =
        harness::runWithInterposer({{"INTERPOSER_NO_DELAY", "1"}, {"INTERPOSER_EXIT_AFTER", "20"}});
    ASSERT_EQ(run.unended, "");
    ASSERT_EQ(run.outcome.status, 0);
    bool looping = false;
    for (const std::string& line : run.record) {
        looping = looping || line.rfind("SDL_RenderCopy", 0) == 0;
        EXPECT_FALSE(looping && line.rfind("alloc", 0) == 0) << line;
    }
    EXPECT_TRUE(looping);
}

// Read from outside while the demo is stopped right after presenting each frame.
TEST(Resources, ResidentMemoryStaysFlatOver2500Frames) {
    const harness::TempDir dir;
    dir.addImages();
    harness::Demo child({.cwd = dir.path(),
                         .env = {{"DISPLAY", harness::xDisplay()},
                                 {"INTERPOSER_NO_DELAY", "1"},
                                 {"INTERPOSER_FRAMES", "0-0"},
                                 {"INTERPOSER_STOP_AT", "500,3000"}},
                         .interposer = true});
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    const long early = harness::residentKiB(child.pid());
    child.signal(SIGCONT);
    ASSERT_TRUE(child.waitUntilStopped()) << child.err();
    const long late = harness::residentKiB(child.pid());
    ASSERT_GT(early, 0);
    ASSERT_GT(late, 0);
    EXPECT_LE(late - early, 256) << "KiB gained between frames 500 and 3000";
}

} // namespace
