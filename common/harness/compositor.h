#pragma once

// What every Wayland compositor of the tests' own shares: a private runtime folder holding its
// socket, what a client is started with, how the demo's app id is read, and the wait until the
// compositor (or a helper of its) listens. weston.cpp and mutter.cpp start the compositors.

#include "files.h"
#include "process.h"
#include "servers.h"

#include <filesystem>
#include <string>
#include <vector>

namespace harness {

class Compositor : public DisplayServer {
  public:
    // No X display to fall back on, and no title bar whatever decoration plugins the machine
    // has (libdecor finds none in an empty folder), so that the output shows the window's own
    // pixels only.
    Environment clientEnvironment() const override;
    // The libraries' protocol log, which names the app id the window sets.
    Environment entryTracing() const override;
    std::vector<std::string> entryNames(const std::string& clientErr) const override;

  protected:
    Compositor();
    const std::filesystem::path& runtime() const { return runtime_.path(); }
    const std::string& socket() const { return socket_; }
    // Waits until `helper` listens on its Unix socket, for as long as it works: on a busy
    // machine a compositor starts as slowly as it must, but one that uses no CPU time for
    // Timeouts::idle() (hung, or ended) throws, with what it was doing and its log.
    static void waitForListener(const Helper& helper, const std::filesystem::path& socketPath,
                                const std::filesystem::path& log);

  private:
    TempDir runtime_; // XDG_RUNTIME_DIR, with the socket and the logs
    std::string socket_ = "pelmora-test";
    TempDir noPlugins_;
};

} // namespace harness
