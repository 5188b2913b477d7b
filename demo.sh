#!/usr/bin/env bash
# Builds the demo and starts it in assets/, the folder that holds its three pictures: on the
# desktop's display, or on the text console it is typed on, where SDL draws on the screen itself.
# Where there is neither (neither DISPLAY nor WAYLAND_DISPLAY is set, and no virtual console, as
# over ssh or in CI), it runs the demo under a private X server (Xvfb) instead, records the first
# seven seconds, which cover the whole sweep, into build/preview.gif, and ends the demo.
set -eu
cd "$(dirname "$0")"
. common/packages.sh

on_console() { case "$(tty 2>/dev/null)" in /dev/tty[0-9]*) true ;; *) false ;; esac; }

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || on_console; then
    need_packages "${demo_packages[@]}"
    cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/demo --target pelmora -j"$(nproc)" >/dev/null
    cd assets
    exec ../build/demo/pelmora
fi

need_packages "${demo_packages[@]}" "${preview_packages[@]}"
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/demo --target pelmora record pelmora-harness -j"$(nproc)" >/dev/null
echo "No display here: running the demo under Xvfb to record a preview."
exec preview/preview.sh build/demo/pelmora build/demo/record build/demo/pelmora-harness \
    build/preview.gif
