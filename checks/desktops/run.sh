#!/usr/bin/env bash
# By hand, as root, never in CI: the demo under the desktops people run, GNOME Shell, KWin and
# labwc (the Raspberry Pi's), each started headless here. It installs this tree into a prefix of
# its own and runs the demo on each desktop three ways: as a native Wayland client, as an X11
# client (Xwayland), and as the session starts it, with both displays in its environment and no
# SDL_VIDEODRIVER, so that the entry and SDL choose. For each, started once from the menu and
# once from a terminal, it:
#   - launches the installed desktop entry with gio, as the desktop's menu does, or the program
#     itself in its pictures' folder, and checks that the screen shows frame 27 of the sweep,
#     unscaled, where the desktop put the window;
#   - finds which display the demo took, by looking for its window on the X server;
#   - reads from the desktop's own introspection which entry it matched the window to (GNOME
#     Shell's window list, a KWin script, labwc's list of toplevels);
#   - moves the pointer over the window 10,000 times, one move a millisecond, and measures what
#     the demo's memory grew by meanwhile;
#   - measures the title bar the window got;
#   - after the menu start, closes the window as a user does (Alt+F4 on GNOME and labwc, KWin's
#     close) and records what follows, then what the desktop's "not responding" dialog does.
# `checks/desktops/run.sh kwin-x11 labwc-session ...` runs only the rows named. Prints a table, and
# fails unless every row shows the frame and names the entry for both starts, and the entry took
# X11 where there is one; screenshots and logs go to build/desktops/results/. It all runs in a
# process namespace of its own: whatever it starts (desktops, buses, the demo) ends with it, and
# nothing else on the machine is signalled.
set -u
cd "$(dirname "$0")/../.."
. checks/packages.sh

[ "$(id -u)" -eq 0 ] || { echo "desktops: needs root, for a process namespace of its own" >&2; exit 1; }

if [ -z "${PELMORA_DESKTOPS_INSIDE:-}" ]; then
    # kwin-common brings the dialog KWin offers for a window that does not close, and
    # qt6-wayland lets KWin 6 show it on Wayland, as on a KDE desktop.
    need_packages "${test_packages[@]}" gnome-shell kwin-wayland kwin-common qt6-wayland breeze \
        xwayland xvfb dbus-daemon python3-gi imagemagick xdotool x11-utils \
        libdecor-0-plugin-1-cairo
    # labwc came with Debian 13; its screen is read with grim, keys and pointer moves are sent
    # with wtype and wlrctl, and its toplevels are listed by a small client of our own.
    if apt-cache show labwc >/dev/null 2>&1; then
        need_packages labwc grim wtype wlrctl libwayland-dev wayland-protocols
    fi
    cmake -S . -B build/desktops -DBUILD_TESTING=ON >/dev/null &&
        cmake --build build/desktops -j"$(nproc)" --target pelmora trace find-frame gzipped-docs \
            library-versions >/dev/null || exit 1
    if command -v labwc >/dev/null; then
        protocol=/usr/share/wayland-protocols/staging/ext-foreign-toplevel-list
        protocol=$protocol/ext-foreign-toplevel-list-v1.xml
        wayland-scanner client-header "$protocol" \
            build/desktops/ext-foreign-toplevel-list-v1-client-protocol.h &&
            wayland-scanner private-code "$protocol" build/desktops/toplevel-list.c &&
            gcc -c build/desktops/toplevel-list.c -o build/desktops/toplevel-list.o &&
            g++ -std=c++20 -Wall -Wextra -Ibuild/desktops checks/desktops/toplevels.cpp \
                build/desktops/toplevel-list.o -lwayland-client -o build/desktops/toplevels ||
            exit 1
    fi
    exec unshare --pid --mount --fork --kill-child --mount-proc \
        env PELMORA_DESKTOPS_INSIDE=1 "$0" "$@"
fi

out=$PWD/build/desktops/results
rm -rf "$out" && mkdir -p "$out"
work=$(mktemp -d /tmp/pelmora-desktops.XXXXXX)
prefix=$work/prefix
entry=$prefix/share/applications/pelmora.desktop
program=$prefix/bin/pelmora
helper=$PWD/checks/desktops/helper.py
find_frame=$PWD/build/desktops/tests/find-frame
trace=$PWD/build/desktops/tests/libtrace.so
toplevels=$PWD/build/desktops/toplevels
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

# Starts a desktop, and sets what its session gives the programs started in it: `socket` (the
# Wayland display) and `x11` (the X display and its authority file, or none).
start_desktop() { # gnome|kwin|labwc, row folder
    local runtime=$2/runtime
    mkdir -m 700 "$runtime"
    export XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$runtime/config GSETTINGS_BACKEND=keyfile
    export XDG_DATA_DIRS=$prefix/share:/usr/share
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
    dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$2/bus.log" 2>&1 &
    started+=($!)
    socket=pelmora-desktops
    x11=()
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
    elif [ "$1" = kwin ]; then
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
    else
        # wlroots' headless backend, drawn by the CPU. The command labwc starts once it is up
        # writes down the environment it gives the programs it starts: the Wayland display,
        # and the X display of the Xwayland it starts when the first X client connects.
        wait_for 10 test -S "$runtime/bus" || return 1
        WLR_BACKENDS=headless WLR_RENDERER=pixman labwc \
            -s "sh -c 'env >$2/session.env.part && mv $2/session.env.part $2/session.env'" \
            >"$2/desktop.log" 2>&1 &
        desktop=$!
        started+=($!)
        wait_for 30 test -s "$2/session.env" || return 1
        socket=$(sed -n 's/^WAYLAND_DISPLAY=//p' "$2/session.env")
        x11=("$(sed -n 's/^DISPLAY=//p' "$2/session.env")")
        [ -n "${x11[0]}" ] || return 1
        return 0
    fi
    wait_for 30 test -S "$runtime/$socket" && wait_for 30 xwayland_of "$desktop" &&
        mapfile -t x11 < <(xwayland_of "$desktop")
}

screenshot() { # desktop, file
    case $1 in
    gnome) "$helper" gnome-screenshot "$2" ;;
    kwin) import -display "$screen" -window root "$2" ;;
    labwc) WAYLAND_DISPLAY=$socket grim "$2" ;;
    esac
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
# desktop file name, labwc: the app id it hands to panels, which find the entry by it), the
# height of its title bar (what its frame has above the 600 rows the demo draws; labwc does not
# say) and its caption, separated by '|'.
window_info() { # desktop
    case $1 in
    gnome)
        "$helper" gnome-windows |
            awk -F'\t' '$1 == "Pelmora Texture" { print $3 "|" $6 - 600 "|" $1 }'
        ;;
    kwin)
        kwin_script "var cs = workspace.windowList ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < cs.length; i++) {
    var c = cs[i];
    if (c.caption.indexOf('Pelmora Texture') === 0)
        say(c.desktopFileName + '|' + (c.frameGeometry.height - 600) + '|' + c.caption);
}"
        ;;
    labwc)
        WAYLAND_DISPLAY=$socket "$toplevels" |
            awk -F'\t' 'index($2, "Pelmora Texture") == 1 { print $1 "||" $2 }'
        ;;
    esac
}

has_window() { [ -n "$(window_info "$1")" ]; }

# The title bar's height where the desktop does not say: the rows above the frame, in the
# screenshot, that are neither the frame nor the empty desktop around it.
bar_in_shot() { # screenshot, frame's left, frame's top
    local column=$(($2 + 400)) background rows=0 colour
    background=$(convert "$1" -format '%[pixel:p{0,0}]' info:)
    while [ $((rows + 1)) -le "$3" ]; do
        colour=$(convert "$1" -format "%[pixel:p{$column,$(($3 - rows - 1))}]" info:)
        [ "$colour" != "$background" ] || break
        rows=$((rows + 1))
    done
    echo "$rows"
}

close_window() { # desktop
    case $1 in
    gnome) "$helper" gnome-keys alt+F4 ;;
    kwin)
        kwin_script "var cs = workspace.windowList ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < cs.length; i++)
    if (cs[i].caption.indexOf('Pelmora Texture') === 0) cs[i].closeWindow();" >/dev/null
        ;;
    labwc) WAYLAND_DISPLAY=$socket wtype -M alt -k F4 -m alt ;;
    esac
}

# Moves the pointer to (x, y) on the desktop's screen, then 10,000 times a pixel aside and
# back, about one move a millisecond; then, but on GNOME, whose screenshots leave the pointer
# out, into the bottom-right corner, out of the way of the next screenshot. Where moves are
# relative, the pointer goes into that corner first, (width - 1, height - 1): GNOME's top-left
# one opens the overview. GNOME 51 was found in the overview after the moves all the same, so it
# is turned off again.
pointer_moves() { # desktop, x, y, width, height
    local moves=10000 i
    case $1 in
    gnome)
        "$helper" gnome-pointer $(($2 - $4 + 1)) $(($3 - $5 + 1)) "$moves"
        wait_for 10 overview_off
        ;;
    kwin)
        # KWin, nested in the X server, takes the server's pointer as its own.
        local steps=(mousemove "$2" "$3")
        for ((i = 0; i < moves / 2; i++)); do
            steps+=(mousemove_relative -- 1 0 sleep 0.001 mousemove_relative -- -1 0 sleep 0.001)
        done
        DISPLAY=$screen xdotool "${steps[@]}" mousemove $(($4 - 1)) $(($5 - 1))
        ;;
    labwc)
        # A virtual pointer's moves are relative.
        WAYLAND_DISPLAY=$socket wlrctl pointer move 10000 10000 &&
            WAYLAND_DISPLAY=$socket wlrctl pointer move $(($2 - $4 + 1)) $(($3 - $5 + 1)) ||
            return 1
        for ((i = 0; i < moves / 2; i++)); do
            WAYLAND_DISPLAY=$socket wlrctl pointer move 1 0
            WAYLAND_DISPLAY=$socket wlrctl pointer move -1 0
        done
        WAYLAND_DISPLAY=$socket wlrctl pointer move 10000 10000
        ;;
    esac
}

resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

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

# Starts the demo from the menu or from a terminal, stopped right after it presents frame 27,
# and sets what the row reports of that start: `took` (the display), `sweep`, `matched`, `bar`
# and `motion`. Leaves the demo running, in `pid`.
start_demo() { # desktop, menu|terminal
    local desk=$1 line shot before after
    took="" sweep="" matched="" bar="" motion="" pid=""
    if [ "$2" = menu ]; then
        # As desktops launch an entry; the helper prints how the demo ended.
        env "${client_env[@]}" LD_PRELOAD="$trace" TRACE_PROGRAM="$program" TRACE_STOP_AT=27 \
            "$helper" launch "$entry" >"$row_dir/ending" 2>"$row_dir/launch.log" &
    else
        # The program started in its pictures' folder, by no entry.
        (cd "$prefix/share/pelmora-texture" && exec env "${client_env[@]}" LD_PRELOAD="$trace" \
            TRACE_PROGRAM="$program" TRACE_STOP_AT=27 "$program") >/dev/null \
            2>"$row_dir/terminal.log" &
    fi
    started+=($!)
    if ! wait_for 30 demo_pid T; then
        sweep="no: the demo did not reach frame 27: $(cat "$row_dir/launch.log" "$row_dir/terminal.log" 2>/dev/null)"
        return 1
    fi
    pid=$(demo_pid T)
    sleep 1 # for the desktop to show what was presented last
    shot=$out/$desk-$client-$2.png
    screenshot "$desk" "$shot"
    if line=$("$find_frame" "$shot" 27); then
        sweep="yes, at ${line/ /,}"
    else
        line=""
        sweep="no: see $shot"
    fi
    IFS='|' read -r matched bar _ < <(window_info "$desk")
    [ -n "$bar" ] || [ -z "$line" ] || bar=$(bar_in_shot "$shot" $line)
    # The window is on the X server, or else on the Wayland display.
    if DISPLAY=${x11[0]} XAUTHORITY=${x11[1]:-} xdotool search --name '^Pelmora Texture$' \
        >/dev/null 2>&1; then
        took=X11
    else
        took=Wayland
    fi
    kill -CONT "$pid"
    sleep 2
    if [ -n "$line" ]; then
        before=$(resident_kib "$pid")
        pointer_moves "$desk" $((${line% *} + 400)) $((${line#* } + 300)) \
            $(identify -format '%w %h' "$shot")
        sleep 1
        after=$(resident_kib "$pid")
        # A page or two either way is noise; what is kept for each move is not.
        if [ -z "$after" ]; then
            local log=$row_dir/launch.log
            [ "$2" = menu ] || log=$row_dir/terminal.log
            motion="the demo ended: \"$(tail -n 1 "$log")\""
            pid=""
        elif [ $((after - before)) -lt 64 ]; then
            motion=flat
        else
            motion="+$((after - before)) KiB"
        fi
    fi
}

run_row() { # gnome|kwin|labwc, wayland|x11|session
    local desk=$1 client=$2 closing info
    local took_menu sweep_menu matched_menu motion_menu bar_menu
    row_dir=$work/$desk-$client
    mkdir -p "$row_dir"
    started=()
    if ! start_desktop "$desk" "$row_dir"; then
        rows+=("| $desk | $client | the desktop did not start: see $out/$desk-$client.log | | | | | |")
        failed=1
        cp "$row_dir/desktop.log" "$out/$desk-$client.log"
        stop_row
        return
    fi
    local -a client_env
    case $client in
    wayland) client_env=(-u DISPLAY -u XAUTHORITY WAYLAND_DISPLAY="$socket" SDL_VIDEODRIVER=wayland) ;;
    x11)
        client_env=(-u WAYLAND_DISPLAY DISPLAY="${x11[0]}" XAUTHORITY="${x11[1]:-}"
            SDL_VIDEODRIVER=x11)
        ;;
    session)
        # What a program started in the session has: both displays, and no choice made.
        client_env=(-u SDL_VIDEODRIVER WAYLAND_DISPLAY="$socket" DISPLAY="${x11[0]}"
            XAUTHORITY="${x11[1]:-}")
        ;;
    esac

    # From the menu, then closed as a user closes it.
    start_demo "$desk" menu
    took_menu=$took sweep_menu=$sweep matched_menu=$matched motion_menu=$motion bar_menu=$bar
    closing=""
    if [ -n "$pid" ]; then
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
            elif [ "$desk" = kwin ]; then
                local killer
                killer=$(pgrep -f kwin_killer_helper) &&
                    closing+="; kill dialog for \"$(tr '\0' '\n' <"/proc/$killer/cmdline" |
                        sed -n '/^--applicationname$/{n;p}')\""
                DISPLAY=$screen xdotool key --delay 100 alt+t # its Terminate button
                closing+="; Terminate: $(ending 10 || echo "still running")"
            fi
        fi
        [ "$info" = "Pelmora Texture" ] || closing="title \"$info\" 2 s after frame 27; $closing"
    fi
    demo_pid >/dev/null && kill -KILL "$(demo_pid)"
    wait_for 5 eval '! demo_pid'

    # From a terminal in the same session.
    start_demo "$desk" terminal
    demo_pid >/dev/null && kill -KILL "$(demo_pid)" && wait "${started[-1]}" 2>/dev/null

    rows+=("| $desk | $client | $took_menu / $took | $sweep_menu / $sweep | ${matched_menu:-none} / ${matched:-none} | $motion_menu / $motion | ${bar_menu:-?} px | $closing |")
    # The entry's id, as GNOME (the file's name), KWin and labwc (without ".desktop") report it.
    [[ $sweep_menu == yes* && $sweep == yes* &&
        ($matched_menu == pelmora || $matched_menu == pelmora.desktop) &&
        $matched == "$matched_menu" ]] || failed=1
    # The entry asks for X11 first; a client told which display to take takes it.
    case $client in
    session) [ "$took_menu" = X11 ] || failed=1 ;;
    x11) [ "$took_menu" = X11 ] && [ "$took" = X11 ] || failed=1 ;;
    wayland) [ "$took_menu" = Wayland ] && [ "$took" = Wayland ] || failed=1 ;;
    esac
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

default_rows="gnome-wayland gnome-x11 gnome-session kwin-wayland kwin-x11 kwin-session"
command -v labwc >/dev/null && default_rows+=" labwc-wayland labwc-x11 labwc-session"
for row in "${@:-$default_rows}"; do
    for row in $row; do
        run_row "${row%-*}" "${row#*-}"
    done
done

echo
echo "$(build/desktops/tests/library-versions)"
versions="GNOME Shell $(gnome-shell --version | sed 's/.* //'), KWin $("$work/kwin_wayland" --version | sed 's/.* //')"
command -v labwc >/dev/null && versions+=", labwc $(labwc --version | sed -n 's/^labwc \([^ ]*\).*/\1/p')"
echo "$versions, $(date +%F)"
echo
echo "| desktop | client | took (menu / terminal) | shows frame 27 (menu / terminal) | matched to the entry (menu / terminal) | 10,000 pointer moves (menu / terminal) | title bar | closing the window |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
rm -rf "$work"
exit "$failed"
