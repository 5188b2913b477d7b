// GNOME's mutter, nested in an Xvfb of its own, on a session bus of its own: the Wayland server
// of Debian 12, whose weston has no seat in its headless backend. Its default output, nested in
// the X server, is 800 x 600, which the demo's window fills.
#include "compositor.h"
#include "config.h"
#include "facts.h"
#include "picture.h"
#include "proc.h"
#include "process.h"
#include "servers.h"
#include "xcapture.h"
#include "xvfb.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace harness {

namespace {

class Mutter : public Compositor {
  public:
    Mutter()
        : bus_({.argv = {config::dbusDaemon, "--session", "--nofork", "--address=" + busAddress()},
                .cwd = runtime(),
                .out = runtime() / "bus.log"}) {
        waitForListener(bus_, runtime() / "bus", runtime() / "bus.log");
        server_ =
            std::make_unique<Helper>(Start{.argv = {config::mutter, "--nested", "--wayland",
                                                    "--no-x11", "--wayland-display", socket()},
                                           .env = {{"DISPLAY", xvfb_.display()},
                                                   {"XDG_RUNTIME_DIR", runtime().string()},
                                                   {"GSETTINGS_BACKEND", "keyfile"},
                                                   {"DBUS_SESSION_BUS_ADDRESS", busAddress()}},
                                           .cwd = runtime(),
                                           .out = runtime() / "mutter.log"});
        waitForListener(*server_, runtime() / socket(), runtime() / "mutter.log");
    }

    // Copied from mutter's window on the X server it is nested in.
    Image screenshot() const override {
        const auto output = findWindow(xvfb_.display(), "mutter");
        if (!output) {
            throw std::runtime_error("no mutter window on " + xvfb_.display());
        }
        return topLeft(captureWindow(xvfb_.display(), output->id), windowWidth, windowHeight);
    }

    // Its pointer rests at the output's top-left corner, where nothing moves it, and it draws
    // it there over the demo's window once the pointer has entered that (now and then,
    // depending on when SDL reads the enter event): that corner, as large as a pointer is
    // drawn, is mutter's.
    void coverOwnDrawing(Image& image) const override {
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                std::fill_n(image.at(x, y), 3, 0);
            }
        }
    }

    // Debian 12's mutter for armhf, run by qemu-user on a 64-bit machine, draws its background
    // but never a client's window; the same armhf demo, as a client of this machine's own
    // mutter, shows every frame. The emulator shows itself in mutter's /proc entry, not in this
    // process's own.
    std::string cannotShowWindows() const override {
        if (sizeof(void*) == 4 && isEmulated(server_->pid())) {
            return "mutter, built for 32 bits and run by qemu-user, shows no client's window";
        }
        return "";
    }

  private:
    std::string busAddress() const { return "unix:path=" + (runtime() / "bus").string(); }

    // Ended newest first: mutter, then its bus, then its X server.
    Xvfb xvfb_;
    Helper bus_;
    std::unique_ptr<Helper> server_;
};

} // namespace

std::unique_ptr<DisplayServer> startMutter() { return std::make_unique<Mutter>(); }

} // namespace harness
