/*
 * Lists the kinds of display server, keeps one running server of each kind for the tests to share,
 * and checks what a server shows against the frame expected of the demo. A test takes a kind from
 * displays(), gets its server from shared() and passes that to showsFrame().
 */
#include "servers.h"

#include "config.h"
#include "frame.h"
#include "picture.h"
#include "process.h"
#include "timeouts.h"
#include "wait.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace harness {

void DisplayServer::coverOwnDrawing(Image&) const {}
std::string DisplayServer::cannotShowWindows() const { return ""; }
Environment DisplayServer::entryTracing() const { return {}; }

const std::vector<DisplayKind>& displays() {
    static const std::vector<DisplayKind> kinds{
        {"X11", "", startX11},
        {"Wayland",
         *config::weston != '\0' || *config::mutter != '\0'
             ? ""
             : "no Wayland compositor here: weston 13 or newer, or mutter and dbus-daemon",
         *config::weston != '\0' ? startWeston : startMutter},
    };
    return kinds;
}

// If start() throws, the slot stays null and the next call tries again. There is no lock, so calls
// must not overlap.
const DisplayServer& shared(const DisplayKind& kind) {
    static std::map<std::string, std::unique_ptr<DisplayServer>> started;
    std::unique_ptr<DisplayServer>& server = started[kind.name];
    if (!server) {
        server = kind.start();
    }
    return *server;
}

std::string showsFrame(const DisplayServer& server, std::int64_t n, const std::string& name) {
    Image expected = expectedFrame(n);
    server.coverOwnDrawing(expected);
    const auto screenshot = [&] {
        Image shown = server.screenshot();
        server.coverOwnDrawing(shown);
        return shown;
    };
    // Kept outside the look, so that compare() judges the last screenshot taken and saves pictures
    // once, not at each failed look.
    Image shown;
    looksUntil(
        [&] {
            shown = screenshot();
            return difference(shown, expected, frameTolerance).empty();
        },
        Timeouts::screenshotPause());
    return compare(shown, expected, frameTolerance, name);
}

} // namespace harness
