#include "xvfb.h"

#include "process.h"
#include "wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace harness {

Xvfb::Xvfb(const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const char* xvfb = std::getenv("PELMORA_XVFB"); // a stand-in, for the harness's own tests
    // -noreset: SDL's first probe connects and leaves again, and a server that resets once its
    // last client is gone refuses the next connection for a moment.
    pid_ = start(
        {.argv = {xvfb != nullptr ? xvfb : "/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                  "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
         .keep = fds[1]});
    close(fds[1]);
    // It writes its display number once it listens, however long that takes on a busy machine;
    // one that uses no CPU time for a while before that has hung.
    Progress progress(pid_);
    std::string number;
    bool told = false;
    const bool started = waitFor(
        progress,
        [&] {
            pollfd ready{fds[0], POLLIN, 0};
            char c = 0;
            while (!told && ::poll(&ready, 1, 0) > 0) {
                if (read(fds[0], &c, 1) != 1 || c == '\n') {
                    told = true;
                } else {
                    number += c;
                }
            }
            return told;
        },
        std::chrono::milliseconds(20));
    close(fds[0]);
    if (!started || number.empty()) {
        const std::string said = started ? "It closed its pipe." : progress.describe();
        end(pid_);
        pid_ = -1;
        throw std::runtime_error("Xvfb did not start. " + said);
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() { end(pid_); }

const std::string& xDisplay() {
    static const Xvfb server;
    return server.display();
}

} // namespace harness
