// weston, 13 or newer, headless with its kiosk shell, its output 1024 x 768 with the demo's
// window at its top-left: the Wayland server of Debian 13 on.
#include "compositor.h"
#include "config.h"
#include "facts.h"
#include "files.h"
#include "picture.h"
#include "process.h"
#include "servers.h"
#include "wait.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace harness {

namespace {

namespace fs = std::filesystem;

class Weston : public Compositor {
  public:
    Weston()
        : server_({.argv = {config::weston, "--backend=headless", "--renderer=pixman",
                            "--shell=kiosk", "--debug", "--idle-time=0", "--width=1024",
                            "--height=768", "--socket=" + socket()},
                   .env = {{"XDG_RUNTIME_DIR", runtime().string()}},
                   .cwd = runtime(),
                   .out = runtime() / "weston.log"}) {
        waitForListener(server_, runtime() / socket(), runtime() / "weston.log");
    }

    // As weston's screenshooter saves it. Its kiosk shell draws nothing over the window, and
    // the headless backend has no pointer: nothing to cover.
    Image screenshot() const override {
        const TempDir dir;
        const pid_t shooter = start({.argv = {config::westonScreenshooter},
                                     .env = clientEnvironment(),
                                     .cwd = dir.path(),
                                     .out = dir.path() / "log"});
        waitForExitWithin(shooter);
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().extension() == ".png") {
                return topLeft(loadPng(entry.path()), windowWidth, windowHeight);
            }
        }
        throw std::runtime_error("no screenshot: " + readFile(dir.path() / "log"));
    }

  private:
    Helper server_;
};

} // namespace

std::unique_ptr<DisplayServer> startWeston() { return std::make_unique<Weston>(); }

} // namespace harness
