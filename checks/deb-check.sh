#!/usr/bin/env bash
# Run as root inside a clean Debian root by checks/matrix.sh: `deb-check.sh PACKAGE.deb RECORD`.
# Installs the package as a user would, starts the demo from its desktop entry the way desktops
# do (gio launch, under a private X server), checks that its window shows the sweep and carries
# the class the entry names, then purges the package and checks that none of its files is left.
# Prints one "check: NAME: ok" or "check: NAME: FAILED ..." line a check.
set -u
deb=$1
record=$2
export DEBIAN_FRONTEND=noninteractive
entry=/usr/share/applications/pelmora.desktop
failed=0

check() { # name, then the command whose success is the check
    local name=$1
    shift
    if "$@"; then
        echo "check: $name: ok"
    else
        echo "check: $name: FAILED"
        failed=1
    fi
}

apt-get update -qq || exit 1

# The dependencies come in by themselves: nothing but the package is named.
installs() {
    apt-get install -y -qq "$deb" >/tmp/install.log 2>&1 || { cat /tmp/install.log; return 1; }
    ! ldd /usr/bin/pelmora | grep 'not found'
}
check "apt-get install ./$(basename "$deb") brings its dependencies" installs
# A Wayland window gets a title bar where the desktop draws none: SDL's libdecor has a plugin.
check "a libdecor plugin comes with it" compgen -G '/usr/lib/*/libdecor/plugins-1/*.so'

# What the test needs besides, installed only now.
apt-get install -y -qq --no-install-recommends xvfb libglib2.0-bin x11-utils >/dev/null 2>&1 ||
    exit 1
# A free display, named by the server once it accepts connections: a fixed one could be taken,
# and a fixed wait too short on a busy machine.
rm -f /tmp/display
Xvfb -displayfd 3 -noreset -nolisten tcp 3>/tmp/display >/dev/null 2>&1 &
server=$!
until [ -s /tmp/display ]; do
    kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done
# No session bus: gio and the demo start none with dbus-launch.
export DISPLAY=":$(head -n 1 /tmp/display)" XDG_RUNTIME_DIR=/tmp/runtime DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

# The window appears and animates: the recorder waits for its first frame, then copies ten,
# which differ as the row moves. Under an emulator the demo takes many times as long to make its
# window, so the window is waited for first, for up to two minutes.
shows_sweep() {
    local tenths=1200 demo
    gio launch "$entry" || return 1
    until xprop -name "Pelmora Texture" WM_NAME >/dev/null 2>&1; do
        tenths=$((tenths - 1))
        [ "$tenths" -gt 0 ] || return 1
        sleep 0.1
    done
    rm -rf /tmp/frames && mkdir /tmp/frames
    # Its first frame is waited for as long as the demo runs (the window names its process).
    demo=$(xprop -name "Pelmora Texture" _NET_WM_PID | sed -n 's/.* = \([0-9]*\)$/\1/p')
    "$record" /tmp/frames 1 $demo >/dev/null || return 1
    [ "$(find /tmp/frames -name '*.ppm' | wc -l)" -ge 10 ] &&
        [ "$(md5sum /tmp/frames/*.ppm | cut -d' ' -f1 | sort -u | wc -l)" -gt 1 ]
}
check "the desktop entry starts the demo, showing the sweep" shows_sweep

# Desktops match the window to the entry: GNOME by its class (WM_CLASS), which the entry's id
# and StartupWMClass name, KWin by the entry the window names (_KDE_NET_WM_DESKTOP_FILE).
class_matches() {
    local wanted id class named
    wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
    id=$(basename "$entry" .desktop)
    class=$(xprop -name "Pelmora Texture" WM_CLASS | sed -n 's/.*= ".*", "\(.*\)"$/\1/p')
    named=$(xprop -name "Pelmora Texture" _KDE_NET_WM_DESKTOP_FILE | sed -n 's/.* = "\(.*\)"$/\1/p')
    echo "  entry $id, StartupWMClass=$wanted, WM_CLASS class $class, desktop file $named"
    [ "$class" = "$id" ] && [ "$wanted" = "$id" ] && [ "$named" = "$id" ]
}
check "its window's class and the entry it names are the entry's id" class_matches
# gio does not wait for what it launches: the demo is found by the process id its window names.
demo=$(xprop -name "Pelmora Texture" _NET_WM_PID | sed -n 's/.* = \([0-9]*\)$/\1/p')
[ -n "$demo" ] && kill "$demo"
kill "$server"

purges() {
    dpkg-query -L pelmora-texture >/tmp/files
    apt-get purge -y -qq pelmora-texture >/dev/null 2>&1 || return 1
    local left=0 path
    while IFS= read -r path; do
        # Folders shared with other packages (/usr/share/applications, ...) stay, as they should.
        if [ -e "$path" ] && ! [ -d "$path" ]; then
            echo "  left behind: $path"
            left=1
        fi
    done </tmp/files
    for path in /usr/share/pelmora-texture /usr/share/doc/pelmora-texture; do
        [ -e "$path" ] && { echo "  left behind: $path"; left=1; }
    done
    [ "$left" -eq 0 ] && ! dpkg-query -W pelmora-texture >/dev/null 2>&1
}
check "apt-get purge leaves none of its files" purges
exit "$failed"
