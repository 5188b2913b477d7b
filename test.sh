#!/usr/bin/env bash
# Builds the demo, its sanitizer build and the tests, and runs every test. The tests start their
# own X servers (Xvfb) and need no display. Arguments go to ctest: `./test.sh -R Frames` runs the
# tests whose names match. ctest writes what it found into build/test/report.xml (JUnit), and
# the tests with their labels into build/test/tests.json, which checks/results.py reads.
set -eu
cd "$(dirname "$0")"
. common/packages.sh
need_packages "${test_packages[@]}"

cmake -S . -B build/test -DBUILD_TESTING=ON -DPELMORA_WERROR=ON >/dev/null
cmake --build build/test -j"$(nproc)"
build/test/pelmora-harness libraries
cd build/test
rm -f report.xml
ctest --show-only=json-v1 >tests.json
exec ctest --output-on-failure --output-junit "$PWD/report.xml" -j"$(nproc)" "$@"
