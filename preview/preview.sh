#!/usr/bin/env bash
# `preview.sh PROGRAM RECORD HARNESS OUT.gif`: runs the demo (PROGRAM, in assets/) under a
# private X server started by the harness's command (HARNESS), records its first seven seconds
# with RECORD, which cover the whole sweep, into OUT.gif, and ends the demo and the server. The
# headless ./demo.sh runs it, and so does a test, on a machine kept busy.
set -eu
program=$(realpath "$1")
record=$(realpath "$2")
harness=$(realpath "$3")
preview=$(realpath "$4")
assets=$(dirname "$(realpath "$0")")/../assets

work=$(mktemp -d)
server=""
demo=""
# Each is asked to end, given ten seconds, then killed; the shell reaps its own.
finish() {
    # shellcheck disable=SC2086 # the ids, those there are
    [ -z "$demo$server" ] || "$harness" end $demo $server
    [ -z "$demo" ] || wait "$demo" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

read -r DISPLAY server < <("$harness" xvfb)
export DISPLAY

# No session bus either: where none runs, D-Bus would start one for the demo that outlives it.
(cd "$assets" && SDL_VIDEODRIVER=x11 DBUS_SESSION_BUS_ADDRESS=disabled: exec "$program") &
demo=$!
mkdir "$work/frames"
"$record" "$work/frames" 7 "$demo"
# A GIF's delay is in hundredths of a second: the demo's own frame delay.
frame_delay=$("$record" --frame-delay)
delay=$((frame_delay / 10))
convert -delay "$delay" -loop 0 "$work"/frames/frame-*.ppm +dither -layers Optimize "$preview"
echo "Preview written to $preview"
