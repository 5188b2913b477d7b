#!/usr/bin/env bash
# Builds the demo and starts it in assets/, the folder that holds its three pictures.
# Where there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), it runs the demo under
# a private X server (Xvfb) instead, records the first seven seconds, which cover the whole sweep,
# into build/preview.gif, and ends the demo.
set -eu
cd "$(dirname "$0")"
. tools/packages.sh

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    need_packages "${demo_packages[@]}"
    cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/demo --target pelmora -j"$(nproc)" >/dev/null
    cd assets
    exec ../build/demo/pelmora
fi

need_packages "${demo_packages[@]}" libx11-dev xvfb imagemagick
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/demo --target pelmora record -j"$(nproc)" >/dev/null

preview="$PWD/build/preview.gif"
work=$(mktemp -d)
server=""
demo=""
finish() {
    local pid
    for pid in $demo $server; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap finish EXIT

echo "No display here: running the demo under Xvfb to record a preview."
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
(cd assets && SDL_VIDEODRIVER=x11 DBUS_SESSION_BUS_ADDRESS=disabled: exec ../build/demo/pelmora) &
demo=$!
mkdir "$work/frames"
build/demo/record "$work/frames" 7
convert -delay 10 -loop 0 "$work"/frames/frame-*.ppm +dither -layers Optimize "$preview"
echo "Preview written to $preview"
