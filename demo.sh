#!/usr/bin/env bash
# Builds the demo and starts it in assets/, the folder that holds its three pictures.
set -eu
cd "$(dirname "$0")"
. tools/packages.sh
need_packages "${demo_packages[@]}"

cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/demo --target pelmora -j"$(nproc)" >/dev/null
cd assets
exec ../build/demo/pelmora
