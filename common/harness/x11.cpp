// X11: a private Xvfb, and the demo's window on it, found by its caption.
#include "facts.h"
#include "picture.h"
#include "process.h"
#include "servers.h"
#include "xcapture.h"
#include "xvfb.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

namespace {

class X11 : public DisplayServer {
  public:
    Environment clientEnvironment() const override {
        return {{"DISPLAY", xvfb_.display()}, {"SDL_VIDEODRIVER", "x11"}};
    }

    // Looked up anew each time: the GL renderer makes a window of its own once it exists.
    Image screenshot() const override { return captureWindow(xvfb_.display(), window().id); }

    // Its class and instance (WM_CLASS), which docks match to an entry, and the entry KWin
    // reads off the window.
    std::vector<std::string> entryNames(const std::string&) const override {
        const WindowInfo shown = window();
        return {shown.resName, shown.resClass, shown.desktopFile};
    }

  private:
    WindowInfo window() const {
        const auto found = findWindow(xvfb_.display(), caption);
        if (!found) {
            throw std::runtime_error("no window captioned \"" + std::string(caption) + "\" on " +
                                     xvfb_.display());
        }
        return *found;
    }

    Xvfb xvfb_;
};

} // namespace

std::unique_ptr<DisplayServer> startX11() { return std::make_unique<X11>(); }

} // namespace harness
