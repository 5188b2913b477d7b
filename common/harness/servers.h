#pragma once

// The display servers the tests run the demo on, as SDL's video drivers fill the same verbs:
// each kind starts a private server, tells what a client needs to reach it, shows what the
// demo's window shows, and ends (its object going), so that a client sees it go. A test written
// once over displays() runs on every server this platform has; adding a display server is a row
// in servers.cpp and a file that fills these verbs.

#include "picture.h"
#include "process.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace harness {

class DisplayServer {
  public:
    DisplayServer() = default;
    virtual ~DisplayServer() = default; // ends the server
    DisplayServer(const DisplayServer&) = delete;
    DisplayServer& operator=(const DisplayServer&) = delete;

    // What a client of this server is started with, so that SDL takes this server and no other.
    virtual Environment clientEnvironment() const = 0;

    // What the demo's window shows: its pixels on X11, the top-left of the output, which the
    // window fills, on Wayland. Throws, saying why, when there is nothing to copy.
    virtual Image screenshot() const = 0;

    // Paints black what the server may draw of its own over the window (a pointer, say), in a
    // screenshot and in the picture it is compared with.
    virtual void coverOwnDrawing(Image& image) const;

    // Why the server shows no client's window on this machine, so that its screenshots cannot be
    // checked; empty where it shows them.
    virtual std::string cannotShowWindows() const;

    // The names by which the demo's window tells a desktop which desktop entry it belongs to:
    // on X11 its class, instance and KWin's entry property, on Wayland its app id. Reading them
    // may need the demo started with entryTracing() in its environment; its standard error is
    // `clientErr`.
    virtual Environment entryTracing() const;
    virtual std::vector<std::string> entryNames(const std::string& clientErr) const = 0;
};

// A kind of display server.
struct DisplayKind {
    std::string name; // as tests are named after it: X11, Wayland
    // Why it cannot run here (its server is not installed); empty where it can.
    std::string missing;
    std::function<std::unique_ptr<DisplayServer>()> start;
};

// Every kind, whether it can run here or not, so that the tests over them are listed the same
// on every platform and a missing server skips with its reason.
const std::vector<DisplayKind>& displays();

// The server of that kind that this process shares between its tests, started on first use and
// ended when the process ends.
const DisplayServer& shared(const DisplayKind& kind);

// The servers that fill the verbs: Xvfb for X11; for Wayland, weston 13 or newer, headless,
// with its kiosk shell, or else (Debian 12, whose weston has no seat in its headless backend)
// GNOME's mutter, nested in an Xvfb of its own, on a session bus of its own.
std::unique_ptr<DisplayServer> startX11();
std::unique_ptr<DisplayServer> startWeston();
std::unique_ptr<DisplayServer> startMutter();

// Empty when the server shows frame n of the demo, compared with what it should show;
// otherwise what differs, with both pictures saved under `name` among the artifacts. A server
// draws its output in its own time, so the frame just presented may take a few of its repaints
// to reach it: it is looked at again, Timeouts::screenshots() times at the most.
std::string showsFrame(const DisplayServer& server, std::int64_t n, const std::string& name);

} // namespace harness
