#!/usr/bin/env bash
# Run as root inside a clean Debian root by checks/matrix.sh:
#   deb-check.sh PACKAGE.deb RECORD HARNESS PACKAGE...
# Installs the package as a user would, starts the demo from its desktop entry the way desktops
# do (gio launch, under a private X server), checks that its window shows the sweep and carries
# the class the entry names, then purges the package and checks that none of its files is left.
# RECORD and HARNESS are the preview's recorder and the harness's command, built for this
# system; the PACKAGEs, what the check needs besides, installed only once the package is in
# (deb_check_packages in common/packages.sh, which this root does not have). Prints one
# "check: NAME: ok" or "check: NAME: FAILED ..." line a check.
# Each check is a function handed to `check`, which shellcheck sees as never called: SC2317,
# and SC2329 from its version 0.11 on.
# shellcheck disable=SC2317,SC2329
set -u
deb=$1
record=$2
harness=$3
shift 3
needed=("$@")
export DEBIAN_FRONTEND=noninteractive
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
apt-get install -y -qq --no-install-recommends "${needed[@]}" >/dev/null 2>&1 || exit 1
# What the demo is, as the tests state it, from the harness's command, which runs now that the
# package has brought SDL.
caption=$("$harness" fact caption) || exit 1
entry=/usr/share/applications/$("$harness" fact entry-id).desktop
# The frames of a one-second recording: a frame each frame delay.
frames=$((1000 / $("$harness" fact frame-delay)))
read -r DISPLAY server < <("$harness" xvfb) || exit 1
# No session bus: gio and the demo start none with dbus-launch.
export DISPLAY XDG_RUNTIME_DIR=/tmp/runtime DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The window appears and animates: the recorder waits for its first frame, then copies a
# second's worth, which differ as the row moves. gio does not wait for what it launches: the
# window is waited for while the demo works (under an emulator it takes many times as long to
# make it), and so is its first frame (the window names its process).
shows_sweep() {
    local demo
    gio launch "$entry" || return 1
    "$harness" wait-working --program /usr/bin/pelmora -- \
        xprop -name "$caption" WM_NAME || return 1
    rm -rf /tmp/frames && mkdir /tmp/frames
    demo=$(xprop -name "$caption" _NET_WM_PID | sed -n 's/.* = \([0-9]*\)$/\1/p')
    "$record" /tmp/frames 1 "$demo" >/dev/null || return 1
    [ "$(find /tmp/frames -name '*.ppm' | wc -l)" -ge "$frames" ] &&
        [ "$(md5sum /tmp/frames/*.ppm | cut -d' ' -f1 | sort -u | wc -l)" -gt 1 ]
}
check "the desktop entry starts the demo, showing the sweep" shows_sweep

# Desktops match the window to the entry: GNOME by its class (WM_CLASS), which the entry's id
# and StartupWMClass name, KWin by the entry the window names (_KDE_NET_WM_DESKTOP_FILE).
class_matches() {
    local wanted id class named
    wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
    id=$(basename "$entry" .desktop)
    class=$(xprop -name "$caption" WM_CLASS | sed -n 's/.*= ".*", "\(.*\)"$/\1/p')
    named=$(xprop -name "$caption" _KDE_NET_WM_DESKTOP_FILE | sed -n 's/.* = "\(.*\)"$/\1/p')
    echo "  entry $id, StartupWMClass=$wanted, WM_CLASS class $class, desktop file $named"
    [ "$class" = "$id" ] && [ "$wanted" = "$id" ] && [ "$named" = "$id" ]
}
check "its window's class and the entry it names are the entry's id" class_matches
# The demo is found by the process id its window names.
demo=$(xprop -name "$caption" _NET_WM_PID | sed -n 's/.* = \([0-9]*\)$/\1/p')
# shellcheck disable=SC2086 # none, where the window named none
"$harness" end $demo "$server"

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
