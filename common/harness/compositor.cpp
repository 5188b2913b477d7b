/*
 * Gives Wayland compositors a private runtime folder, and their clients an environment that leads
 * to the socket in it. A helper counts as started once its socket accepts a connection, which is
 * tried again and again while the helper still works. The app id is read from the protocol log
 * that entryTracing() switches on, so a client needs both environments.
 */
#include "compositor.h"

#include "files.h"
#include "process.h"
#include "timeouts.h"
#include "wait.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

namespace {

// True once something listens on the Unix socket: its file appears a moment before that, and a
// client that connects in between is refused.
bool listening(const fs::path& socketPath) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false; // no socket to ask with now; the wait asks again
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed address supplies the end of
    // the string.
    socketPath.native().copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

} // namespace

Compositor::Compositor() {
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
}

Environment Compositor::clientEnvironment() const {
    return {{"WAYLAND_DISPLAY", socket_},
            {"XDG_RUNTIME_DIR", runtime_.path().string()},
            {"DISPLAY", ""},
            {"SDL_VIDEODRIVER", "wayland"},
            {"LIBDECOR_PLUGIN_DIR", noPlugins_.path().string()}};
}

Environment Compositor::entryTracing() const { return {{"WAYLAND_DEBUG", "client"}}; }

std::vector<std::string> Compositor::entryNames(const std::string& clientErr) const {
    std::smatch appId;
    // Takes the first request logged: set_app_id("demo") yields "demo". A log without one gives an
    // empty list.
    if (!std::regex_search(clientErr, appId, std::regex(R"re(set_app_id\("([^"]*)"\))re"))) {
        return {};
    }
    return {appId[1]};
}

void Compositor::waitForListener(const Helper& helper, const fs::path& socketPath,
                                 const fs::path& log) {
    // Only the ceiling is set here; the idle limit keeps its default.
    Progress progress(helper.pid(), {.ceiling = Timeouts::shortRun()});
    const auto listens = [&] { return listening(socketPath); };
    if (!waitFor(progress, listens, std::chrono::milliseconds(20))) {
        throw std::runtime_error("the compositor did not start: " + progress.describe() +
                                 readFile(log));
    }
}

} // namespace harness
