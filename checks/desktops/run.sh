#!/usr/bin/env bash
# By hand, as root, never in CI: the demo under the desktops people run, each started headless
# here. It installs this tree into a prefix of its own and runs the demo on each desktop three
# ways: as a native Wayland client, as an X11 client (Xwayland), and as the session starts it,
# with both displays in its environment and no SDL_VIDEODRIVER, so that the entry and SDL choose.
# For each, started once from the menu and once from a terminal, it:
#   - launches the installed desktop entry with gio, as the desktop's menu does, or the program
#     itself in its pictures' folder, and checks that the screen shows frame 27 of the sweep,
#     unscaled, where the desktop put the window;
#   - finds which display the demo took, by looking for its window on the X server;
#   - reads from the desktop's own introspection which entry it matched the window to;
#   - moves the pointer over the window 10,000 times, one move a millisecond, and measures what
#     the demo's memory grew by meanwhile;
#   - measures the title bar the window got;
#   - after the menu start, closes the window as a user does and records what follows, then
#     what the desktop's "not responding" dialog does.
# `checks/desktops/run.sh kwin-x11 labwc-session ...` runs only the rows named. Prints a table,
# and fails unless every row shows the frame and names the entry for both starts, and the entry
# took X11 where there is one; a row that fails says why in the table. Screenshots and logs go
# to build/desktops/results/. It all runs in a process namespace of its own: whatever it starts
# (desktops, buses, the demo) ends with it, and nothing else on the machine is signalled.
#
# Each desktop is a file here, DESKTOP.sh, sourced before its rows, that fills in these verbs:
#   desktop_packages        the Debian packages it needs, on one line (none where not packaged)
#   desktop_available       whether it is installed
#   desktop_prepare         what it needs made once, before the rows
#   desktop_version         its name and version, for the table's heading
#   desktop_start ROW_DIR SESSION
#                           starts it, its log in ROW_DIR/desktop.log, and fills in the
#                           associative array named SESSION: `socket`, which names the Wayland
#                           display to make where the desktop lets it be chosen, becomes the
#                           one it serves; `display` and `authority`, its X display and that
#                           display's authority file (none where it needs none); on failure
#                           `why`. It names its own process with started_desktop
#   desktop_screenshot FILE the whole screen as a PNG file
#   desktop_window_info     for the demo's window: the entry the desktop matched it to, the
#                           height of its title bar (empty where the desktop does not say) and
#                           its caption, separated by '|'
#   desktop_close_window    closes the demo's window as a user does
#   desktop_pointer_moves X Y WIDTH HEIGHT N
#                           moves the pointer to (X, Y) on the WIDTH × HEIGHT screen, then N
#                           times a pixel aside and back, about one move a millisecond, then out
#                           of the way of the next screenshot
#   desktop_answer_dialog   answers the desktop's dialog for a window that does not close, and
#                           prints what it did and what followed
# The runner gives them `wait_working`, `wait_xwayland SESSION`, `bus_has`, `ending`,
# `row_started PID` (a process the row started, ended with it), `started_desktop PID` (the
# desktop's own, which the row's waits follow too), `harness` (the harness's command), `work`,
# `helper` and `row_dir`.
# What a desktop keeps between its own verbs is named after it (kwin_screen, say).
# The verbs and conditions are functions called by the name they are handed (each desktop's
# verbs, the waits' conditions), which shellcheck sees as never called: SC2317, and SC2329
# from its version 0.11 on.
# shellcheck disable=SC2317,SC2329
set -u
cd "$(dirname "$0")/../.." || exit 1
. common/packages.sh
here=checks/desktops

# The desktops, in the order their rows run.
desktops=(gnome kwin labwc)

if [ "$(id -u)" -ne 0 ]; then
    echo "desktops: needs root, for a process namespace of its own" >&2
    exit 1
fi

if [ -z "${PELMORA_DESKTOPS_INSIDE:-}" ]; then
    extra=()
    for desk in "${desktops[@]}"; do
        # shellcheck source=/dev/null # one of the desktop files, each checked on its own
        . "$here/$desk.sh"
        read -r -a more < <(desktop_packages) && extra+=("${more[@]}")
    done
    need_packages "${test_packages[@]}" "${extra[@]}" "${desktops_packages[@]}"
    cmake -S . -B build/desktops >/dev/null &&
        cmake --build build/desktops -j"$(nproc)" --target pelmora interposer pelmora-harness \
            gzipped-docs >/dev/null || exit 1
    exec unshare --pid --mount --fork --kill-child --mount-proc \
        env PELMORA_DESKTOPS_INSIDE=1 "$0" "$@"
fi

# This shell is the namespace's first process, which ignores the signals it does not handle;
# ending it ends everything in the namespace. The row's processes are asked to end first, so
# that the X servers remove their lock files.
trap 'stop_row; exit 130' INT
trap 'stop_row; exit 143' TERM

out=$PWD/build/desktops/results
rm -rf "$out" && mkdir -p "$out"
# The X sockets' folder, as every system makes it at boot: world-writable and sticky. Where
# nothing has made it yet (a fresh root), mutter would make it without the write bits that its
# umask takes away, and then refuse it.
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
work=$(mktemp -d /tmp/pelmora-desktops.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
entry=$prefix/share/applications/pelmora.desktop
program=$prefix/bin/pelmora
helper=$PWD/$here/helper.py
harness=$PWD/build/desktops/pelmora-harness
interposer=$PWD/build/desktops/libinterposer.so
# What the demo is, as the tests state it: its window's caption and height.
caption=$("$harness" fact caption)
height=$("$harness" fact height)
# For the waits' conditions, which run in a shell of their own (see wait_working).
export harness program desktop="" caption height
cmake --install build/desktops --prefix "$prefix" >/dev/null || exit 1

available=()
for desk in "${desktops[@]}"; do
    # shellcheck source=/dev/null # one of the desktop files, each checked on its own
    . "$here/$desk.sh"
    if desktop_available; then
        desktop_prepare || exit 1
        available+=("$desk")
    fi
done

rows=()
failed=0
started=() # process ids of what the current row started, ended when it is done

# A process the row started, ended with the row.
row_started() { started+=("$@"); }
# The row's desktop: its waits give up once it has ended (`desktop`, exported for them).
started_desktop() {
    desktop=$1
    row_started "$1"
}

# Waits for the command to succeed for as long as the row's desktop, what the row started (a
# bus, the launcher) or the demo work: it gives up once they have used no CPU time for the
# harness's idle time, at its ceiling, or at once if the desktop has ended, and then leaves what
# they were doing in the row's wait.log. A busy machine makes them slow, not stuck. The command
# runs in a shell of its own: a function of these files it names must be exported. The wait
# runs in the background, so that Ctrl-C or SIGTERM stops the run at once, not once it is over.
wait_working() { # command...
    local pid watched=()
    for pid in "${started[@]}"; do
        watched+=(--pid "$pid")
    done
    [ -z "${desktop:-}" ] || watched+=(--needs "$desktop")
    "$harness" wait-working "${watched[@]}" --program "$program" -- \
        bash -c '"$@"' - "$@" 2>"$row_dir/wait.log" &
    wait "$!"
}

# The demo's processes (the installed program), in state $1 (R, S, T ...) if given.
demo_pids() { "$harness" processes --program "$program" ${1:+--state "$1"}; }
demo_pid() { demo_pids "$@" | head -n 1 | grep .; }
export -f demo_pids demo_pid

# The X display the desktop serves through Xwayland, and its authority file. mutter names the
# display on Xwayland's command line; KWin lets Xwayland choose it (5.27) or starts Xwayland only
# once a client connects (6), and the display's lock file holds one of their process ids.
xwayland_of() {
    local xwayland arguments=() lock owner display=
    xwayland=$(pgrep -P "$desktop" -x Xwayland) &&
        mapfile -t arguments < <(tr '\0' '\n' <"/proc/$xwayland/cmdline")
    if [[ ${arguments[1]:-} == :* ]]; then
        display=${arguments[1]}
    else
        for lock in /tmp/.X*-lock; do
            # Neither the pattern itself, while no display is locked, nor a lock whose server has
            # not written its id yet: an empty owner would match a desktop with no Xwayland.
            owner=$(tr -d ' \n' 2>/dev/null <"$lock") || continue
            [ -n "$owner" ] || continue
            if [ "$owner" = "$desktop" ] || [ "$owner" = "$xwayland" ]; then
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

export -f xwayland_of

# Waits for the desktop's Wayland socket and its Xwayland, and fills in SESSION's `display`
# and `authority` (see desktop_start), or its `why`.
wait_xwayland() { # session
    local -n xwayland_session=$1
    local found=()
    wait_working test -S "$XDG_RUNTIME_DIR/${xwayland_session[socket]}" ||
        { xwayland_session["why"]="no Wayland socket"; return 1; }
    wait_working xwayland_of || { xwayland_session["why"]="no Xwayland"; return 1; }
    mapfile -t found < <(xwayland_of)
    xwayland_session["display"]=${found[0]} xwayland_session["authority"]=${found[1]:-}
}

bus_has() { # name
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q true
}
export -f bus_has

# Starts the row's desktop with a session bus and runtime folder of its own, and fills in
# SESSION (see desktop_start) with what its session gives the programs started in it.
# shellcheck disable=SC2034 # SESSION is a named return value, which the caller reads
start_desktop() { # row folder, session
    local -n started_session=$2
    local runtime=$1/runtime
    mkdir -m 700 "$runtime"
    export XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$runtime/config GSETTINGS_BACKEND=keyfile
    export XDG_DATA_DIRS=$prefix/share:/usr/share
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
    dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$1/bus.log" 2>&1 &
    row_started $!
    desktop=""
    started_session=(["socket"]=pelmora-desktops ["display"]="" ["authority"]="" ["why"]="")
    wait_working test -S "$runtime/bus" || { started_session["why"]="no session bus"; return 1; }
    desktop_start "$1" "$2"
}

# The title bar's height where the desktop does not say: the rows above the frame, in the
# screenshot, that are neither the frame nor the empty desktop around it.
bar_in_shot() { # screenshot, frame's left, frame's top
    local column=$(($2 + 400)) background height=0 colour
    background=$(convert "$1" -format '%[pixel:p{0,0}]' info:)
    while [ $((height + 1)) -le "$3" ]; do
        colour=$(convert "$1" -format "%[pixel:p{$column,$(($3 - height - 1))}]" info:)
        [ "$colour" != "$background" ] || break
        height=$((height + 1))
    done
    echo "$height"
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

# Takes screenshots into $1 until one shows frame 27, as the harness looks at its own servers:
# the demo stopped there, and the desktop shows it at its next repaint. Prints where the frame
# is. The desktop file's desktop_screenshot, and what it reads, are exported for the harness's
# shell.
shot_of_frame() { # file
    "$harness" wait-frame "$1" 27 -- bash -c '"$@"' - desktop_screenshot "$1"
}

# Starts the demo from the menu or from a terminal, with the client's environment, stopped
# right after it presents frame 27, and fills in the associative array named RESULT with what
# the row reports of that start: `took` (the display), `sweep`, `matched`, `bar` and `motion`.
# Leaves the demo running, its process id in RESULT's `pid` (empty once it has ended).
start_demo() { # desktop, client, menu|terminal, result, X display, its authority, environment...
    local desk=$1 client=$2 how=$3 display=$5 authority=$6 line shot before after
    local log=$row_dir/launch.log
    local -n demo=$4
    shift 6
    local client_env=("$@")
    demo=(["took"]="" ["sweep"]="" ["matched"]="" ["bar"]="" ["motion"]="" ["pid"]="")
    if [ "$how" = menu ]; then
        # As desktops launch an entry; the helper prints how the demo ended.
        env "${client_env[@]}" LD_PRELOAD="$interposer" INTERPOSER_PROGRAM="$program" \
            INTERPOSER_STOP_AT=27 \
            "$helper" launch "$entry" >"$row_dir/ending" 2>"$log" &
    else
        # The program started in its pictures' folder, by no entry.
        log=$row_dir/terminal.log
        (cd "$prefix/share/pelmora-texture" &&
            exec env "${client_env[@]}" LD_PRELOAD="$interposer" INTERPOSER_PROGRAM="$program" \
                INTERPOSER_STOP_AT=27 "$program") >/dev/null 2>"$log" &
    fi
    row_started $!
    if ! wait_working demo_pid T; then
        cp "$row_dir/wait.log" "$out/$desk-$client-$how-wait.log"
        demo["sweep"]="no: the demo did not reach frame 27: $(grep -m 1 "^Process .*($program" \
            "$row_dir/wait.log" || echo "no demo process"); see $out/$desk-$client-$how-wait.log;"
        demo["sweep"]+=" it said: \"$(tail -n 3 "$log" | tr '\n' ' ')\""
        return 1
    fi
    demo["pid"]=$(demo_pid T)
    shot=$out/$desk-$client-$how.png
    if line=$(shot_of_frame "$shot"); then
        demo["sweep"]="yes, at ${line/ /,}"
    else
        line=""
        demo["sweep"]="no: $("$harness" timeout screenshots) screenshots did not show frame 27;"
        demo["sweep"]+=" see $shot"
    fi
    IFS='|' read -r 'demo[matched]' 'demo[bar]' _ < <(desktop_window_info)
    [ -n "${demo[bar]}" ] || [ -z "$line" ] ||
        demo["bar"]=$(bar_in_shot "$shot" "${line% *}" "${line#* }")
    # The window is on the X server, or else on the Wayland display. The search is given a
    # deadline: an X server that takes the connection and never answers (labwc's Xwayland,
    # started lazily and gone) would hold it for ever.
    local searched=0
    "$harness" within window-search -- env DISPLAY="$display" XAUTHORITY="$authority" \
        xdotool search --name "^$caption\$" >/dev/null 2>"$row_dir/search.log" ||
        searched=$?
    case $searched in
    0) demo["took"]=X11 ;;
    124) demo["took"]="not measured: the window search did not end (see $row_dir/search.log)" ;;
    *) demo["took"]=Wayland ;;
    esac
    kill -CONT "${demo[pid]}"
    if [ -n "$line" ]; then
        local width height
        read -r width height < <(identify -format '%w %h\n' "$shot")
        before=$("$harness" settled-memory "${demo[pid]}")
        desktop_pointer_moves $((${line% *} + 400)) $((${line#* } + 300)) "$width" "$height" 10000
        after=$("$harness" settled-memory "${demo[pid]}")
        # A page or two either way is noise; what is kept for each move is not.
        if [ -z "$after" ]; then
            demo["motion"]="the demo ended: \"$(tail -n 1 "$log")\""
            demo["pid"]=""
        elif [ $((after - before)) -lt 64 ]; then
            demo["motion"]=flat
        else
            demo["motion"]="+$((after - before)) KiB"
        fi
    fi
}

run_row() { # desktop, wayland|x11|session
    local desk=$1 client=$2 closing info answer
    # What the desktop's session gives its programs, and what each start of the demo found.
    local -A session=() menu=() terminal=()
    # shellcheck source=/dev/null # one of the desktop files, each checked on its own
    . "$here/$desk.sh"
    row_dir=$work/$desk-$client
    mkdir -p "$row_dir"
    started=()
    if ! start_desktop "$row_dir" session; then
        local reason="the desktop did not start: ${session[why]}; see $out/$desk-$client.log"
        rows+=("| $desk | $client | $reason | | | | | |")
        failed=1
        cp "$row_dir/desktop.log" "$out/$desk-$client.log"
        stop_row
        return
    fi
    local -a client_env
    local wayland=${session[socket]} x=${session[display]} x_authority=${session[authority]}
    case $client in
    wayland)
        client_env=(-u DISPLAY -u XAUTHORITY WAYLAND_DISPLAY="$wayland" SDL_VIDEODRIVER=wayland)
        ;;
    x11)
        client_env=(-u WAYLAND_DISPLAY DISPLAY="$x" XAUTHORITY="$x_authority"
            SDL_VIDEODRIVER=x11)
        ;;
    session)
        # What a program started in the session has: both displays, and no choice made.
        client_env=(-u SDL_VIDEODRIVER WAYLAND_DISPLAY="$wayland" DISPLAY="$x"
            XAUTHORITY="$x_authority")
        ;;
    esac

    # From the menu, then closed as a user closes it.
    start_demo "$desk" "$client" menu menu "$x" "$x_authority" "${client_env[@]}"
    closing=""
    if [ -n "${menu[pid]}" ]; then
        info=$(desktop_window_info | cut -d'|' -f3)
        desktop_close_window
        closing="close: "
        if line=$(ending 12); then
            closing+=$line
        else
            desktop_screenshot "$out/$desk-$client-closed.png"
            closing+="still running 12 s later"
            # The desktop's answer to a window that does not close.
            answer=$(desktop_answer_dialog)
            closing+="; $answer"
        fi
        [ "$info" = "$caption" ] || closing="title \"$info\" after frame 27; $closing"
    fi
    # shellcheck disable=SC2046 # the ids, one a line
    "$harness" end --grace 0 $(demo_pids)

    # From a terminal in the same session.
    start_demo "$desk" "$client" terminal terminal "$x" "$x_authority" "${client_env[@]}"
    # shellcheck disable=SC2046 # the ids, one a line
    "$harness" end --grace 0 $(demo_pids)
    wait "${started[-1]}" 2>/dev/null

    local row="| $desk | $client | ${menu[took]} / ${terminal[took]}"
    row+=" | ${menu[sweep]} / ${terminal[sweep]}"
    row+=" | ${menu[matched]:-none} / ${terminal[matched]:-none}"
    row+=" | ${menu[motion]} / ${terminal[motion]}"
    rows+=("$row | ${menu[bar]:-?} px | $closing |")
    # The entry's id, as GNOME (the file's name), KWin and labwc (without ".desktop") report it.
    [[ ${menu[sweep]} == yes* && ${terminal[sweep]} == yes* &&
        (${menu[matched]} == pelmora || ${menu[matched]} == pelmora.desktop) &&
        ${terminal[matched]} == "${menu[matched]}" ]] || failed=1
    # The entry asks for X11 first; a client told which display to take takes it.
    case $client in
    session) [ "${menu[took]}" = X11 ] || failed=1 ;;
    x11) [ "${menu[took]}" = X11 ] && [ "${terminal[took]}" = X11 ] || failed=1 ;;
    wayland) [ "${menu[took]}" = Wayland ] && [ "${terminal[took]}" = Wayland ] || failed=1 ;;
    esac
    cp "$row_dir/desktop.log" "$out/$desk-$client.log"
    cp "$row_dir/launch.log" "$out/$desk-$client-demo.log"
    stop_row
}

# Ends what the row started, newest first, then whatever the desktop started itself (Xwayland,
# portals): everything in this namespace but this script. Each is given ten seconds to go.
stop_row() {
    local i
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill "${started[i]}" 2>/dev/null
    done
    # shellcheck disable=SC2046 # the ids, one a line
    "$harness" end $("$harness" processes --except 1 --except $$ --except "$BASHPID")
}

default_rows=()
for desk in "${available[@]}"; do
    default_rows+=("$desk-wayland" "$desk-x11" "$desk-session")
done
for row in "${@:-${default_rows[@]}}"; do
    run_row "${row%-*}" "${row#*-}"
done

echo
"$harness" libraries
versions=""
for desk in "${available[@]}"; do
    # shellcheck source=/dev/null # one of the desktop files, each checked on its own
    . "$here/$desk.sh"
    versions+="$(desktop_version), "
done
echo "$versions$(date +%F)"
echo
echo "| desktop | client | took (menu / terminal) | shows frame 27 (menu / terminal)" \
    "| matched to the entry (menu / terminal) | 10,000 pointer moves (menu / terminal)" \
    "| title bar | closing the window |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
exit "$failed"
