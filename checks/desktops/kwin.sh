# shellcheck shell=bash disable=SC2034,SC2154,SC2317,SC2329 # the runner's variables and verbs
# KWin, nested in an Xvfb of its own (with no GPU that is how its screen can be read), for
# checks/desktops/run.sh, which sources it and calls its verbs (see run.sh). What KWin knows of
# windows is read and done through its scripts.

# kwin-common brings the dialog KWin offers for a window that does not close, and qt6-wayland
# lets KWin 6 show it on Wayland, as on a KDE desktop.
desktop_packages() { echo kwin-wayland kwin-common qt6-wayland breeze xvfb; }
desktop_available() { command -v kwin_wayland >/dev/null; }
# Debian's kwin_wayland carries a file capability (for real-time scheduling) that some containers
# refuse to exec; a copy without it runs everywhere.
desktop_prepare() { cp /usr/bin/kwin_wayland "$work/kwin_wayland"; }
desktop_version() { echo "KWin $("$work/kwin_wayland" --version | sed 's/.* //')"; }

# The X server KWin is nested in, which its screen is read from and its pointer moved on.
export kwin_screen="" # for desktop_screenshot in the harness's shell

desktop_start() { # row folder, session
    local -n kwin_session=$2
    local xvfb
    read -r kwin_screen xvfb < <("$harness" xvfb --screen 1280x1024x24 2>"$1/xvfb.log") ||
        { kwin_session[why]="Xvfb did not start: $(head -n 1 "$1/xvfb.log")"; return 1; }
    row_started "$xvfb"
    # QT_LOGGING_RULES lets scripts print to its log.
    DISPLAY=$kwin_screen QT_LOGGING_RULES="kwin_scripting.debug=true" "$work/kwin_wayland" \
        --x11-display "$kwin_screen" --xwayland --width 1280 --height 1024 \
        --socket "${kwin_session[socket]}" >"$1/desktop.log" 2>&1 &
    started_desktop $!
    wait_working bus_has org.kde.KWin ||
        { kwin_session[why]="KWin took no name on the bus"; return 1; }
    wait_xwayland "$2"
}

desktop_screenshot() { import -display "$kwin_screen" -window root "$1"; }
export -f desktop_screenshot

# Runs a KWin script and prints what it printed; the script prints with `say(text)`. The script
# ends by saying "done", which is what is waited for.
kwin_script() { # javascript (KWin 6 lists windows with windowList(), 5 with clientList())
    local name file
    name=pelmora-$RANDOM$RANDOM
    file=$work/$name.js
    printf 'function say(text) { print("%s: " + text); }\n%s\nsay("done");\n' "$name" "$1" >"$file"
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
        org.kde.kwin.Scripting.loadScript "string:$file" "string:$name" >/dev/null &&
        dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
            org.kde.kwin.Scripting.start >/dev/null
    wait_working grep -q "^js: $name: done$" "$row_dir/desktop.log"
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
        org.kde.kwin.Scripting.unloadScript "string:$name" >/dev/null
    sed -n "s/^js: $name: //p" "$row_dir/desktop.log" | grep -vx 'done'
}

desktop_window_info() {
    kwin_script "var cs = workspace.windowList ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < cs.length; i++) {
    var c = cs[i];
    if (c.caption.indexOf('$caption') === 0)
        say(c.desktopFileName + '|' + (c.frameGeometry.height - $height) + '|' + c.caption);
}"
}

desktop_close_window() {
    kwin_script "var cs = workspace.windowList ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < cs.length; i++)
    if (cs[i].caption.indexOf('$caption') === 0) cs[i].closeWindow();" >/dev/null
}

# KWin, nested in the X server, takes the server's pointer as its own; XTEST's moves are
# absolute, then relative.
desktop_pointer_moves() { # x y width height moves
    local steps=(mousemove "$1" "$2") i
    for ((i = 0; i < $5 / 2; i++)); do
        steps+=(mousemove_relative -- 1 0 sleep 0.001 mousemove_relative -- -1 0 sleep 0.001)
    done
    DISPLAY=$kwin_screen xdotool "${steps[@]}" mousemove $(($3 - 1)) $(($4 - 1))
}

# The dialog KWin's helper shows for an application that does not close.
desktop_answer_dialog() {
    local killer said=""
    killer=$(pgrep -f kwin_killer_helper) &&
        said="kill dialog for \"$(tr '\0' '\n' <"/proc/$killer/cmdline" |
            sed -n '/^--applicationname$/{n;p}')\"; "
    DISPLAY=$kwin_screen xdotool key --delay 100 alt+t # its Terminate button
    echo "${said}Terminate: $(ending 10 || echo "still running")"
}
