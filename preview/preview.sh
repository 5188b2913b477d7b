#!/usr/bin/env bash
# `preview.sh PROGRAM RECORD OUT.gif`: runs the demo (PROGRAM, in assets/) under a private X
# server, records its first seven seconds with RECORD, which cover the whole sweep, into OUT.gif,
# and ends the demo and the server. The headless ./demo.sh runs it, and so does a test, on a
# machine kept busy.
set -eu
program=$(realpath "$1")
record=$(realpath "$2")
preview=$(realpath "$3")
assets=$(dirname "$(realpath "$0")")/../assets

work=$(mktemp -d)
server=""
demo=""
# Each is asked to end, given ten seconds, then killed; the shell reaps them as they end.
finish() {
    local pid tenths
    for pid in $demo $server; do
        kill "$pid" 2>/dev/null || continue
        for ((tenths = 0; tenths < 100; tenths++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap finish EXIT

# -noreset: SDL's first probe connects and leaves again; without it the server resets once its
# last client is gone and refuses the demo's real connection for a moment.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
server=$!
until [ -s "$work/display" ]; do
    kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done
export DISPLAY=":$(head -n 1 "$work/display")"

# No session bus either: where none runs, D-Bus would start one for the demo that outlives it.
(cd "$assets" && SDL_VIDEODRIVER=x11 DBUS_SESSION_BUS_ADDRESS=disabled: exec "$program") &
demo=$!
mkdir "$work/frames"
"$record" "$work/frames" 7 "$demo"
convert -delay 10 -loop 0 "$work"/frames/frame-*.ppm +dither -layers Optimize "$preview"
echo "Preview written to $preview"
