#!/usr/bin/python3
"""What checks/desktops/run.sh cannot do from the shell.

  helper.py launch ENTRY                    launches a desktop entry with gio, as desktops do,
                                            waits for what it started, and prints how that
                                            ended: "exited with N" or "killed by SIGNAME"
  helper.py gnome-windows                   the windows GNOME Shell has, one a line: title, WM
                                            class, app id, client type, frame width and height,
                                            tab-separated
  helper.py gnome-screenshot FILE           GNOME Shell's whole screen as a PNG file
  helper.py gnome-keys KEY...               presses each key, or combination like alt+F4, on
                                            GNOME's keyboard
  helper.py gnome-pointer X Y N             moves GNOME's pointer from the bottom-right corner
                                            by (X, Y), then N times one pixel aside and back, one
                                            move a millisecond

GNOME Shell answers window lists and screenshots only to its own portal and tools, whose bus name
this process takes first: the bus is the check's private one, where no portal runs.
"""
import contextlib
import ctypes
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

KEYSYMS = {"alt": 0xFFE9, "F4": 0xFFC1, "Return": 0xFF0D, "Escape": 0xFF1B}


def call(bus, name, path, interface, method, args=None, reply=None):
    return bus.call_sync(name, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def take_portal_names(bus):
    # GNOME 51 answers screenshots only to the GNOME portal's name, GNOME 43 to either.
    for portal in ("org.freedesktop.impl.portal.desktop.gnome",
                   "org.freedesktop.impl.portal.desktop.gtk"):
        call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "RequestName", GLib.Variant("(su)", (portal, 4)), "(u)")


def windows(bus):
    take_portal_names(bus)
    (found,) = call(bus, "org.gnome.Shell", "/org/gnome/Shell/Introspect",
                    "org.gnome.Shell.Introspect", "GetWindows", None, "(a{ta{sv}})")
    for window in found.values():
        client = "x11" if window.get("client-type") == 1 else "wayland"
        print("\t".join([window.get("title", ""), window.get("wm-class", ""),
                         window["app-id"], client, str(window["width"]),
                         str(window["height"])]))


def screenshot(bus, path):
    take_portal_names(bus)
    ok, _ = call(bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                 "org.gnome.Shell.Screenshot", "Screenshot",
                 GLib.Variant("(bbs)", (False, False, path)), "(bs)")
    if not ok:
        sys.exit("the shell took no screenshot")


REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"


@contextlib.contextmanager
def remote_desktop(bus):
    """A started session of mutter's remote desktop: a function that sends it one call, a method
    of its session with the arguments; the session is stopped at the end."""
    (session,) = call(bus, REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop", REMOTE_DESKTOP,
                      "CreateSession", None, "(o)")
    interface = REMOTE_DESKTOP + ".Session"
    call(bus, REMOTE_DESKTOP, session, interface, "Start")
    try:
        yield lambda method, args: call(bus, REMOTE_DESKTOP, session, interface, method, args)
    finally:
        call(bus, REMOTE_DESKTOP, session, interface, "Stop")


def keys(bus, combinations):
    with remote_desktop(bus) as send:
        for combination in combinations:
            pressed = [KEYSYMS[key] for key in combination.split("+")]
            for state, order in ((True, pressed), (False, reversed(pressed))):
                for keysym in order:
                    send("NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, state)))
                    time.sleep(0.05)


def pointer(bus, x, y, moves):
    with remote_desktop(bus) as send:
        def move(dx, dy):
            send("NotifyPointerMotionRelative", GLib.Variant("(dd)", (dx, dy)))

        # Moves without a screen cast are relative ones, so the pointer goes into a corner
        # first: the bottom-right one, as the top-left one opens the overview.
        move(10000, 10000)
        move(x, y)
        for i in range(moves):
            move(1 if i % 2 == 0 else -1, 0)
            time.sleep(0.001)


def launch(entry):
    # gio ends once it has started the program, which then becomes this process's child.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1)
    subprocess.run(["gio", "launch", entry], check=True, timeout=300)
    _, status = os.wait()
    if os.WIFSIGNALED(status):
        print("killed by " + signal.Signals(os.WTERMSIG(status)).name, flush=True)
    else:
        print(f"exited with {os.WEXITSTATUS(status)}", flush=True)


def main():
    command, arguments = sys.argv[1] if len(sys.argv) > 1 else "", sys.argv[2:]
    if command == "launch" and len(arguments) == 1:
        launch(arguments[0])
        return
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if command == "gnome-windows":
        windows(bus)
    elif command == "gnome-screenshot" and len(arguments) == 1:
        screenshot(bus, arguments[0])
    elif command == "gnome-keys":
        keys(bus, arguments)
    elif command == "gnome-pointer" and len(arguments) == 3:
        pointer(bus, *(int(argument) for argument in arguments))
    else:
        sys.exit(__doc__)


main()
