#pragma once

// What the kernel says of a process through /proc. The rest of the harness, and through its
// command the scripts, ask here, so that the fields are read in one way everywhere.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// A process's state letter (R running, S sleeping, D in a device's wait, T stopped, Z ended
// and not yet reaped) and the CPU time it has used, user and system together, in clock ticks.
struct ProcessStat {
    char state = '?';
    long long ticks = 0;
};

// Nothing once the process is gone.
std::optional<ProcessStat> statOf(pid_t pid);

// Whether the process still runs: it is there, and has not ended waiting to be reaped.
bool isRunning(pid_t pid);

struct ThreadState {
    pid_t id = 0;
    std::string name;
    char state = '?';
    std::string waitingIn; // the kernel function it sleeps in; "0" while it runs
};

std::vector<ThreadState> threadsOf(pid_t pid);

// Resident memory, and the most it has been, in KiB; -1 once the process is gone.
long residentKiB(pid_t pid);
long peakResidentKiB(pid_t pid);

// Every process this one can see, in the order of their ids.
std::vector<pid_t> allProcesses();

// Whether the process is a program of another machine's run by an emulator (qemu-user). An
// emulated process cannot tell this of itself: the emulator answers its own /proc entries.
bool isEmulated(pid_t pid);

// The program file a process runs. Under an emulator (qemu-user, which runs another machine's
// programs here) the kernel names the emulator; the program is then the file it was given first.
std::filesystem::path programOf(pid_t pid);

std::filesystem::path workingDirectoryOf(pid_t pid);

// The folder the process sees as its root (a chroot's).
std::filesystem::path rootOf(pid_t pid);

// Its arguments, separated by blanks.
std::string commandLineOf(pid_t pid);

// Clock ticks a second, the unit of ProcessStat::ticks.
double ticksPerSecond();

} // namespace harness
