#pragma once

// What a process is doing, for a wait on it that gave up: the one description of a stuck
// process, in the tests and, through the harness's command, in the checks.

#include <sys/types.h>

#include <string>

namespace harness {

// Its program, state and CPU time (since `ticksBefore`, when that is not negative), each
// thread's state and the kernel function it waits in, and its threads' stacks through gdb where
// gdb is installed. A few lines, the first naming the process.
std::string describe(pid_t pid, long long ticksBefore = -1);

} // namespace harness
