# shellcheck shell=bash disable=SC2034,SC2154,SC2317,SC2329 # the runner's variables and verbs
# labwc (the Raspberry Pi's desktop, packaged from Debian 13 on) on wlroots' headless backend,
# drawn by the CPU, for checks/desktops/run.sh, which sources it and calls its verbs (see run.sh).
# Its screen is read with grim, keys and pointer moves are sent with wtype and wlrctl, and its
# toplevels are listed by toplevels.cpp, a small client of this folder's.

desktop_packages() {
    apt-cache show labwc >/dev/null 2>&1 &&
        echo labwc grim wtype wlrctl libwayland-dev wayland-protocols
}
desktop_available() { command -v labwc >/dev/null; }
desktop_version() { echo "labwc $(labwc --version | sed -n 's/^labwc \([^ ]*\).*/\1/p')"; }

# Built by CMake where wayland-protocols has the protocol it speaks (checks/desktops/).
toplevels=$PWD/build/desktops/toplevels
desktop_prepare() { cmake --build build/desktops --target toplevels >/dev/null; }

# The command labwc starts once it is up writes down the environment it gives the programs it
# starts: the Wayland display, and the X display of the Xwayland it starts when the first X
# client connects.
# The Wayland display labwc chose, which its other verbs speak to.
export labwc_socket="" # for desktop_screenshot in the harness's shell

desktop_start() { # row folder, session
    local -n labwc_session=$2
    WLR_BACKENDS=headless WLR_RENDERER=pixman labwc \
        -s "sh -c 'env >$1/session.env.part && mv $1/session.env.part $1/session.env'" \
        >"$1/desktop.log" 2>&1 &
    started_desktop $!
    wait_working test -s "$1/session.env" ||
        { labwc_session[why]="labwc ran no start-up command"; return 1; }
    labwc_socket=$(sed -n 's/^WAYLAND_DISPLAY=//p' "$1/session.env")
    labwc_session[socket]=$labwc_socket
    labwc_session[display]=$(sed -n 's/^DISPLAY=//p' "$1/session.env")
    [ -n "${labwc_session[display]}" ] ||
        { labwc_session[why]="labwc offers no X display"; return 1; }
}

desktop_screenshot() { WAYLAND_DISPLAY=$labwc_socket grim "$1"; }
export -f desktop_screenshot

# The app id it hands to panels, which find the entry by it; labwc does not say how high the
# title bar is.
desktop_window_info() {
    WAYLAND_DISPLAY=$labwc_socket "$toplevels" |
        awk -F'\t' -v caption="$caption" 'index($2, caption) == 1 { print $1 "||" $2 }'
}

desktop_close_window() { WAYLAND_DISPLAY=$labwc_socket wtype -M alt -k F4 -m alt; }

# A virtual pointer's moves are relative: from the bottom-right corner.
desktop_pointer_moves() { # x y width height moves
    local i
    WAYLAND_DISPLAY=$labwc_socket wlrctl pointer move 10000 10000 &&
        WAYLAND_DISPLAY=$labwc_socket wlrctl pointer move $(($1 - $3 + 1)) $(($2 - $4 + 1)) ||
        return 1
    for ((i = 0; i < $5 / 2; i++)); do
        WAYLAND_DISPLAY=$labwc_socket wlrctl pointer move 1 0
        WAYLAND_DISPLAY=$labwc_socket wlrctl pointer move -1 0
    done
    WAYLAND_DISPLAY=$labwc_socket wlrctl pointer move 10000 10000
}

# labwc has no dialog for a window that does not close.
desktop_answer_dialog() { echo "no dialog"; }
