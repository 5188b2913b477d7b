#!/usr/bin/env bash
# By hand, as root, never in CI: the demo under the desktops people run, GNOME Shell and KWin,
# each started headless here, with the demo as a native Wayland client and as an X11 client
# (Xwayland). It installs this tree into a prefix of its own and, on each of the four:
#   - launches the installed desktop entry with gio, as the desktop's menu does, and checks that
#     the screen shows frame 27 of the sweep, unscaled, where the desktop put the window;
#   - reads from the desktop's own introspection whether it matched the window to the entry
#     (GNOME Shell's window list, a KWin script), for that start and for one from a terminal;
#   - measures the title bar the window got;
#   - closes the window as a user does (Alt+F4 on GNOME, KWin's close) and records what follows,
#     then what the desktop's "not responding" dialog does.
# `tools/desktops.sh kwin-x11 ...` runs only the rows named. Prints a table, and fails unless
# every row shows the frame and names the entry for both starts; screenshots and logs go to
# build/desktops/results/. It all runs in a process namespace
# of its own: whatever it starts (desktops, buses, the demo) ends with it, and nothing else on
# the machine is signalled.
set -u
cd "$(dirname "$0")/.."
. tools/packages.sh

[ "$(id -u)" -eq 0 ] || { echo "desktops: needs root, for a process namespace of its own" >&2; exit 1; }

if [ -z "${PELMORA_DESKTOPS_INSIDE:-}" ]; then
    # kwin-common brings the dialog KWin offers for a window that does not close, and
    # qt6-wayland lets KWin 6 show it on Wayland, as on a KDE desktop.
    need_packages "${test_packages[@]}" gnome-shell kwin-wayland kwin-common qt6-wayland breeze \
        xwayland xvfb dbus-daemon python3-gi imagemagick xdotool x11-utils \
        libdecor-0-plugin-1-cairo
    cmake -S . -B build/desktops -DBUILD_TESTING=ON >/dev/null &&
        cmake --build build/desktops -j"$(nproc)" --target pelmora trace find-frame gzipped-docs \
            library-versions >/dev/null || exit 1
    exec unshare --pid --mount --fork --kill-child --mount-proc \
        env PELMORA_DESKTOPS_INSIDE=1 "$0" "$@"
fi

out=$PWD/build/desktops/results
rm -rf "$out" && mkdir -p "$out"
work=$(mktemp -d /tmp/pelmora-desktops.XXXXXX)
prefix=$work/prefix
entry=$prefix/share/applications/pelmora.desktop
program=$prefix/bin/pelmora
helper=$PWD/tools/desktop-helper.py
find_frame=$PWD/build/desktops/tests/find-frame
trace=$PWD/build/desktops/tests/libtrace.so
cmake --install build/desktops --prefix "$prefix" >/dev/null || exit 1
# Debian's kwin_wayland carries a file capability (for real-time scheduling) that some containers
# refuse to exec; a copy without it runs everywhere.
cp /usr/bin/kwin_wayland "$work/kwin_wayland"

rows=()
failed=0
started=()  # process ids of what the current row started, ended when it is done

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit=$(($1 * 10))
    shift
    while ! "$@" >/dev/null 2>&1; do
        limit=$((limit - 1))
        [ "$limit" -gt 0 ] || return 1
        sleep 0.1
    done
}

# The demo's process (the installed program), in state $1 (R, S, T ...) if given.
demo_pid() {
    local dir
    for dir in /proc/[0-9]*; do
        if [ "$(readlink "$dir/exe" 2>/dev/null)" = "$program" ]; then
            [ -z "${1:-}" ] || [ "$(sed 's/.*) \(.\).*/\1/' "$dir/stat")" = "$1" ] || continue
            echo "${dir#/proc/}"
            return 0
        fi
    done
    return 1
}

free_display() {
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    echo ":$n"
}

# The X display the desktop ($1) serves through Xwayland, and its authority file. mutter names
# the display on Xwayland's command line; KWin lets Xwayland choose it (5.27) or starts Xwayland
# only once a client connects (6), and the display's lock file holds one of their process ids.
xwayland_of() {
    local xwayland arguments=() lock owner display=
    xwayland=$(pgrep -P "$1" -x Xwayland) &&
        mapfile -t arguments < <(tr '\0' '\n' <"/proc/$xwayland/cmdline")
    if [[ ${arguments[1]:-} == :* ]]; then
        display=${arguments[1]}
    else
        for lock in /tmp/.X*-lock; do
            owner=$(tr -d ' \n' <"$lock")
            if [ "$owner" = "$1" ] || [ "$owner" = "$xwayland" ]; then
                lock=${lock#/tmp/.X}
                display=:${lock%-lock}
                break
            fi
        done
    fi
    [ -n "$display" ] || return 1
    echo "$display"
    if [ ${#arguments[@]} -gt 0 ]; then
        printf '%s\n' "${arguments[@]}" | sed -n '/^-auth$/{n;p}'
    else
        find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'xauth_*' | head -n 1
    fi
}

bus_has() { # name
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q true
}

overview_off() {
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' &&
        sleep 0.2 &&
        gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
            --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive |
        grep -q false
}

start_desktop() { # gnome|kwin, row folder
    local runtime=$2/runtime
    mkdir -m 700 "$runtime"
    export XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$runtime/config GSETTINGS_BACKEND=keyfile
    export XDG_DATA_DIRS=$prefix/share:/usr/share
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
    dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$2/bus.log" 2>&1 &
    started+=($!)
    socket=pelmora-desktops
    if [ "$1" = gnome ]; then
        # The shell asks logind on the system bus; a bus of its own stands in.
        export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$runtime/system-bus
        dbus-daemon --session --nofork --address="$DBUS_SYSTEM_BUS_ADDRESS" >/dev/null 2>&1 &
        started+=($!)
        wait_for 10 test -S "$runtime/bus" && wait_for 10 test -S "$runtime/system-bus" || return 1
        gnome-shell --headless --virtual-monitor 1280x1024 --wayland --wayland-display "$socket" \
            >"$2/desktop.log" 2>&1 &
        desktop=$!
        started+=($!)
        # It starts in the overview, where windows are shown scaled down, and may enter it once
        # more when its start-up is done.
        wait_for 30 overview_off && sleep 2 && wait_for 10 overview_off || return 1
    else
        screen=$(free_display)
        Xvfb "$screen" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        started+=($!)
        wait_for 10 test -S "$runtime/bus" && wait_for 10 test -e "/tmp/.X11-unix/X${screen#:}" ||
            return 1
        # Nested in the X server, which is how it can be seen without a GPU; QT_LOGGING_RULES
        # lets scripts print to its log.
        DISPLAY=$screen QT_LOGGING_RULES="kwin_scripting.debug=true" "$work/kwin_wayland" \
            --x11-display "$screen" --xwayland --width 1280 --height 1024 --socket "$socket" \
            >"$2/desktop.log" 2>&1 &
        desktop=$!
        started+=($!)
        wait_for 30 bus_has org.kde.KWin || return 1
    fi
    wait_for 30 test -S "$runtime/$socket" && wait_for 30 xwayland_of "$desktop"
}

screenshot() { # desktop, file
    if [ "$1" = gnome ]; then
        "$helper" gnome-screenshot "$2"
    else
        import -display "$screen" -window root "$2"
    fi
}

# Runs a KWin script and prints what it printed; the script prints with `say(text)`.
kwin_script() { # javascript (KWin 6 lists windows with windowList(), 5 with clientList())
    local name file
    name=pelmora-$RANDOM$RANDOM
    file=$work/$name.js
    printf 'function say(text) { print("%s: " + text); }\n%s\n' "$name" "$1" >"$file"
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
        org.kde.kwin.Scripting.loadScript "string:$file" "string:$name" >/dev/null &&
        dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
            org.kde.kwin.Scripting.start >/dev/null
    sleep 0.5
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
        org.kde.kwin.Scripting.unloadScript "string:$name" >/dev/null
    sed -n "s/^js: $name: //p" "$row_dir/desktop.log"
}

# What the desktop knows of the demo's window: the entry it matched it to (GNOME: app id, KWin:
# desktop file name), the height of its title bar (what its frame has above the 600 rows the
# demo draws), and its caption, separated by '|'.
window_info() { # desktop
    if [ "$1" = gnome ]; then
        "$helper" gnome-windows |
            awk -F'\t' '$1 == "Pelmora Texture" { print $3 "|" $6 - 600 "|" $1 }'
    else
        kwin_script "var cs = workspace.windowList ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < cs.length; i++) {
    var c = cs[i];
    if (c.caption.indexOf('Pelmora Texture') === 0)
        say(c.desktopFileName + '|' + (c.frameGeometry.height - 600) + '|' + c.caption);
}"
    fi
}

has_window() { [ -n "$(window_info "$1")" ]; }

close_window() { # desktop
    if [ "$1" = gnome ]; then
        "$helper" gnome-keys alt+F4
    else
        kwin_script "var cs = workspace.windowList ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < cs.length; i++)
    if (cs[i].caption.indexOf('Pelmora Texture') === 0) cs[i].closeWindow();" >/dev/null
    fi
}

# Waits up to $1 seconds for the launched demo to end; prints how it ended, after how long.
ending() {
    local tenths=0
    while [ "$tenths" -lt $(($1 * 10)) ]; do
        if [ -s "$row_dir/ending" ]; then
            echo "$(cat "$row_dir/ending") after $((tenths / 10)).$((tenths % 10)) s"
            return 0
        fi
        sleep 0.1
        tenths=$((tenths + 1))
    done
    return 1
}

run_row() { # gnome|kwin, wayland|x11
    local desk=$1 client=$2 sweep matched terminal bar closing info pid x11 line shot
    row_dir=$work/$desk-$client
    mkdir -p "$row_dir"
    started=()
    if ! start_desktop "$desk" "$row_dir"; then
        rows+=("| $desk | $client | the desktop did not start: see $out/$desk-$client.log | | | |")
        failed=1
        cp "$row_dir/desktop.log" "$out/$desk-$client.log"
        stop_row
        return
    fi
    mapfile -t x11 < <(xwayland_of "$desktop")
    local -a client_env
    if [ "$client" = wayland ]; then
        client_env=(-u DISPLAY WAYLAND_DISPLAY="$socket" SDL_VIDEODRIVER=wayland)
    else
        client_env=(-u WAYLAND_DISPLAY DISPLAY="${x11[0]}" XAUTHORITY="${x11[1]:-}"
            SDL_VIDEODRIVER=x11)
    fi

    # From the menu: the entry, launched as desktops launch it; the demo stops itself right
    # after presenting frame 27.
    env "${client_env[@]}" LD_PRELOAD="$trace" TRACE_PROGRAM="$program" TRACE_STOP_AT=27 \
        "$helper" launch "$entry" >"$row_dir/ending" 2>"$row_dir/launch.log" &
    started+=($!)
    if wait_for 30 demo_pid T; then
        pid=$(demo_pid T)
        sleep 1 # for the desktop to show what was presented last
        shot=$out/$desk-$client.png
        screenshot "$desk" "$shot"
        if line=$("$find_frame" "$shot" 27); then
            sweep="yes, at ${line/ /,}"
        else
            sweep="no: see $shot"
        fi
        IFS='|' read -r matched bar _ < <(window_info "$desk")
        kill -CONT "$pid"
        sleep 2
        info=$(window_info "$desk" | cut -d'|' -f3)
        close_window "$desk"
        closing="close: "
        if line=$(ending 12); then
            closing+=$line
        else
            screenshot "$desk" "$out/$desk-$client-closed.png"
            closing+="still running 12 s later"
            # The desktop's answer to a window that does not close.
            if [ "$desk" = gnome ]; then
                "$helper" gnome-keys Return # the dialog's default button, Force Quit
                closing+="; dialog's Force Quit: $(ending 10 || echo "still running")"
            else
                local killer
                killer=$(pgrep -f kwin_killer_helper) &&
                    closing+="; kill dialog for \"$(tr '\0' '\n' <"/proc/$killer/cmdline" |
                        sed -n '/^--applicationname$/{n;p}')\""
                DISPLAY=$screen xdotool key --delay 100 alt+t # its Terminate button
                closing+="; Terminate: $(ending 10 || echo "still running")"
            fi
        fi
        [ "$info" = "Pelmora Texture" ] || closing="title \"$info\" 2 s after frame 27; $closing"
    else
        sweep="no: the demo did not reach frame 27: $(cat "$row_dir/launch.log")"
    fi
    demo_pid >/dev/null && kill -KILL "$(demo_pid)"

    # From a terminal: the program started in its pictures' folder, by no entry.
    (cd "$prefix/share/pelmora-texture" && exec env "${client_env[@]}" "$program") \
        >/dev/null 2>&1 &
    started+=($!)
    wait_for 20 has_window "$desk" && IFS='|' read -r terminal _ < <(window_info "$desk")

    rows+=("| $desk | $client | $sweep | ${matched:-none} / ${terminal:-none} | ${bar:-?} px | $closing |")
    # The entry's id, as GNOME (the file's name) and KWin (without ".desktop") report it.
    [[ $sweep == yes* && ($matched == pelmora || $matched == pelmora.desktop) &&
        $terminal == "$matched" ]] || failed=1
    cp "$row_dir/desktop.log" "$out/$desk-$client.log"
    cp "$row_dir/launch.log" "$out/$desk-$client-demo.log"
    stop_row
}

# Ends what the row started, newest first, then whatever the desktop started itself (Xwayland,
# portals): everything in this namespace but this script.
stop_row() {
    local pid
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill "${started[i]}" 2>/dev/null
    done
    sleep 2
    for pid in $(ps -e -o pid=); do
        [ "$pid" -ne 1 ] && [ "$pid" -ne "$BASHPID" ] && kill -KILL "$pid" 2>/dev/null
    done
    sleep 1
}

for row in "${@:-gnome-wayland gnome-x11 kwin-wayland kwin-x11}"; do
    for row in $row; do
        run_row "${row%-*}" "${row#*-}"
    done
done

echo
echo "$(build/desktops/tests/library-versions)"
echo "GNOME Shell $(gnome-shell --version | sed 's/.* //'), KWin $("$work/kwin_wayland" --version | sed 's/.* //'), $(date +%F)"
echo
echo "| desktop | client | shows frame 27 | matched to the entry (menu / terminal) | title bar | closing the window |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
rm -rf "$work"
exit "$failed"
