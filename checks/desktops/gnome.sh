# shellcheck shell=bash disable=SC2034,SC2154,SC2317,SC2329 # the runner's variables and verbs
# GNOME Shell, headless, for checks/desktops/run.sh, which sources it and calls its verbs (see
# run.sh). The shell answers window lists, screenshots, keys and pointer moves only to its own
# portal's bus names, so those go through helper.py.

desktop_packages() { echo gnome-shell libdecor-0-plugin-1-cairo; }
desktop_available() { command -v gnome-shell >/dev/null; }
desktop_prepare() { :; }
desktop_version() { echo "GNOME Shell $(gnome-shell --version | sed 's/.* //')"; }

overview_off() {
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' &&
        sleep "$("$harness" timeout shell-property)" &&
        gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
            --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive |
        grep -q false
}
export -f overview_off

desktop_start() { # row folder, session
    local -n gnome_session=$2
    # The shell asks logind on the system bus; a bus of its own stands in.
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system-bus
    dbus-daemon --session --nofork --address="$DBUS_SYSTEM_BUS_ADDRESS" >/dev/null 2>&1 &
    row_started $!
    wait_working test -S "$XDG_RUNTIME_DIR/system-bus" ||
        { gnome_session[why]="no system bus"; return 1; }
    gnome-shell --headless --virtual-monitor 1280x1024 --wayland \
        --wayland-display "${gnome_session[socket]}" >"$1/desktop.log" 2>&1 &
    started_desktop $!
    # It starts in the overview, where windows are shown scaled down, and may enter it once more
    # when its start-up is done.
    if ! { wait_working overview_off && sleep "$("$harness" timeout overview-settle)" &&
        wait_working overview_off; }; then
        gnome_session[why]="the overview did not close"
        return 1
    fi
    wait_xwayland "$2"
}

desktop_screenshot() { "$helper" gnome-screenshot "$1"; }
export -f desktop_screenshot
export helper

desktop_window_info() {
    "$helper" gnome-windows |
        awk -F'\t' -v caption="$caption" -v height="$height" \
            '$1 == caption { print $3 "|" $6 - height "|" $1 }'
}

desktop_close_window() { "$helper" gnome-keys alt+F4; }

# Relative moves: from the bottom-right corner (the top-left one opens the overview). GNOME 51
# was found in the overview after the moves all the same, so it is turned off again.
desktop_pointer_moves() { # x y width height moves
    "$helper" gnome-pointer $(($1 - $3 + 1)) $(($2 - $4 + 1)) "$5" && wait_working overview_off
}

# "“CAPTION” is not responding.": its default button is Force Quit.
desktop_answer_dialog() {
    "$helper" gnome-keys Return
    echo "the dialog's Force Quit: $(ending 10 || echo "still running")"
}
