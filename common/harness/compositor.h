#pragma once

// A Wayland compositor of the tests' own, for the demo as a native Wayland client: weston 13 or
// newer, headless with its kiosk shell, where installed; otherwise (Debian 12, whose weston has
// no seat in its headless backend) GNOME's mutter, nested in an Xvfb of its own, on a session
// bus of its own. Either way the demo's window fills the top-left 800 x 600 of the output.

#include "files.h"
#include "process.h"
#include "screen.h"
#include "xvfb.h"

#include <memory>
#include <string>

namespace harness {

class Compositor {
  public:
    // Throws, saying what it was doing, when the compositor does not start.
    Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // What a Wayland client of this compositor is started with; no X display to fall back on,
    // and no title bar whatever decoration plugins the machine has (libdecor finds none in an
    // empty folder), so that the output shows the window's own pixels only.
    Environment clientEnvironment() const;

    // The top-left 800 x 600 of the output.
    screen::Image screenshot() const;

    // Paints black what the compositor may draw of its own over the demo's window.
    void coverOwnDrawing(screen::Image& image) const;

    // Why the compositor shows no client's window on this machine, so that its screenshots
    // cannot be checked; empty where it does show them.
    std::string cannotShowWindows() const;

  private:
    // The same members whichever compositor this build uses: the build's choice is made in
    // compositor.cpp alone, and a test that includes this header must see the same object.
    TempDir runtime_; // the compositor's XDG_RUNTIME_DIR, with its socket and log
    std::string socket_ = "pelmora-test";
    TempDir noPlugins_;
    std::unique_ptr<Xvfb> xvfb_;     // mutter's, which it is nested in
    std::unique_ptr<Helper> bus_;    // mutter's session bus
    std::unique_ptr<Helper> server_; // weston or mutter, ended first
};

// One compositor for the test process, started on first use.
const Compositor& compositor();

} // namespace harness
