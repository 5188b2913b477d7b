#include "describe.h"

#include "proc.h"

#include <stdio.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

namespace harness {

std::string describe(pid_t pid, long long ticksBefore) {
    std::ostringstream said;
    said << "Process " << pid;
    const auto stat = statOf(pid);
    if (!stat) {
        said << " is gone.\n";
        return said.str();
    }
    const double seconds =
        static_cast<double>(stat->ticks - std::max(ticksBefore, 0LL)) / ticksPerSecond();
    said << " (" << commandLineOf(pid) << ") is in state " << stat->state << " and used " << seconds
         << " s of CPU time" << (ticksBefore >= 0 ? " meanwhile" : " in all") << ". Its threads:\n";
    for (const ThreadState& thread : threadsOf(pid)) {
        said << "  " << thread.id << " " << thread.name << ": state " << thread.state
             << ", waiting in " << thread.waitingIn << "\n";
    }
    // gdb stops the process for as long as it reads the stacks, then lets it go on.
    if (std::filesystem::exists("/usr/bin/gdb")) {
        const std::string command = "timeout 60 /usr/bin/gdb -p " + std::to_string(pid) +
                                    " -batch -nx -ex 'thread apply all bt' 2>&1";
        const std::unique_ptr<FILE, int (*)(FILE*)> gdb(popen(command.c_str(), "r"), pclose);
        if (gdb) {
            said << "Its stacks (gdb):\n";
            char line[512];
            while (std::fgets(line, sizeof line, gdb.get()) != nullptr) {
                said << "  " << line;
            }
        }
    } else {
        said << "(No stacks: gdb is not installed.)\n";
    }
    return said.str();
}

} // namespace harness
