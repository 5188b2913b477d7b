#include "compositor.h"

#include "demo.h"
#include "proc.h"
#include "wait.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

namespace {

// True once something listens on the Unix socket: its file appears a moment before that, and a
// client that connects in between is refused.
bool listening(const fs::path& socketPath) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.native().copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// A helper of the compositor's, started as the tests start everything (no session bus unless
// named), its output in `log`.
std::unique_ptr<Helper> helper(const std::vector<std::string>& argv, Environment env,
                               const fs::path& dir, const fs::path& log) {
    env.insert(noSessionBus);
    return std::make_unique<Helper>(Start{.argv = argv, .env = env, .cwd = dir, .out = log});
}

// Waits until `helper` listens on its socket, for as long as it works: on a busy machine a
// compositor starts as slowly as it must, but one that uses no CPU time for 20 s (hung, or
// ended) fails the test with what it was doing and its log.
void waitForListener(const Helper& helper, const fs::path& socketPath, const fs::path& log) {
    Progress progress(helper.pid(), 20s, 5min);
    const auto listens = [&] { return listening(socketPath); };
    if (!waitFor(progress, listens, 20ms)) {
        throw std::runtime_error("the compositor did not start: " + progress.describe() +
                                 readFile(log));
    }
}

} // namespace

Environment Compositor::clientEnvironment() const {
    return {{"WAYLAND_DISPLAY", socket_},
            {"XDG_RUNTIME_DIR", runtime_.path().string()},
            {"DISPLAY", ""},
            {"SDL_VIDEODRIVER", "wayland"},
            {"LIBDECOR_PLUGIN_DIR", noPlugins_.path().string()}};
}

#ifdef PELMORA_WESTON
Compositor::Compositor() {
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
    server_ =
        helper({PELMORA_WESTON, "--backend=headless", "--renderer=pixman", "--shell=kiosk",
                "--debug", "--idle-time=0", "--width=1024", "--height=768", "--socket=" + socket_},
               {{"XDG_RUNTIME_DIR", runtime_.path().string()}}, runtime_.path(),
               runtime_.path() / "weston.log");
    waitForListener(*server_, runtime_.path() / socket_, runtime_.path() / "weston.log");
}

// As weston's screenshooter saves it.
screen::Image Compositor::screenshot() const {
    const TempDir dir;
    const pid_t shooter =
        spawn({PELMORA_WESTON_SCREENSHOOTER}, clientEnvironment(), dir.path(), dir.path() / "log");
    waitForExitWithin(shooter, 5min);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".png") {
            return screen::topLeft(screen::load(entry.path()), 800, 600);
        }
    }
    throw std::runtime_error("no screenshot: " + readFile(dir.path() / "log"));
}

// Its kiosk shell draws nothing over the window, and the headless backend has no pointer.
void Compositor::coverOwnDrawing(screen::Image&) const {}

std::string Compositor::cannotShowWindows() const { return ""; }
#else
Compositor::Compositor() {
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
    xvfb_ = std::make_unique<Xvfb>();
    const std::string bus = "unix:path=" + (runtime_.path() / "bus").string();
    bus_ = helper({PELMORA_DBUS_DAEMON, "--session", "--nofork", "--address=" + bus}, {},
                  runtime_.path(), runtime_.path() / "bus.log");
    waitForListener(*bus_, runtime_.path() / "bus", runtime_.path() / "bus.log");
    // Its default output, nested in the X server, is 800 x 600: the demo's window fills it.
    server_ =
        helper({PELMORA_MUTTER, "--nested", "--wayland", "--no-x11", "--wayland-display", socket_},
               {{"DISPLAY", xvfb_->display()},
                {"XDG_RUNTIME_DIR", runtime_.path().string()},
                {"GSETTINGS_BACKEND", "keyfile"},
                {"DBUS_SESSION_BUS_ADDRESS", bus}},
               runtime_.path(), runtime_.path() / "mutter.log");
    waitForListener(*server_, runtime_.path() / socket_, runtime_.path() / "mutter.log");
}

// Copied from mutter's window on the X server it is nested in.
screen::Image Compositor::screenshot() const {
    const auto output = screen::findWindow(xvfb_->display(), "mutter");
    if (!output) {
        throw std::runtime_error("no mutter window on " + xvfb_->display());
    }
    return screen::topLeft(screen::capture(xvfb_->display(), output->id), 800, 600);
}

// Its pointer rests at the output's top-left corner, where nothing moves it, and it draws it
// there over the demo's window once the pointer has entered that (now and then, depending on
// when SDL reads the enter event): that corner, as large as a pointer is drawn, is mutter's.
void Compositor::coverOwnDrawing(screen::Image& image) const {
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::fill_n(image.at(x, y), 3, 0);
        }
    }
}

// Debian 12's mutter for armhf, run by qemu-user on a 64-bit machine, draws its background but
// never a client's window; the same armhf demo, as a client of this machine's own mutter, shows
// every frame. The emulator shows itself in mutter's /proc entry, not in this process's own.
std::string Compositor::cannotShowWindows() const {
    if (sizeof(void*) == 4 && proc::emulated(server_->pid())) {
        return "mutter, built for 32 bits and run by qemu-user, shows no client's window";
    }
    return "";
}
#endif

const Compositor& compositor() {
    static const Compositor server;
    return server;
}

} // namespace harness
