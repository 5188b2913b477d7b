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

need_packages "${demo_packages[@]}" "${preview_packages[@]}"
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/demo --target pelmora record -j"$(nproc)" >/dev/null
echo "No display here: running the demo under Xvfb to record a preview."
exec tools/preview.sh build/demo/pelmora build/demo/record build/preview.gif
