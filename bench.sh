#!/usr/bin/env bash
# Measures the demo (see tests/bench.cpp) and prints a table. Not part of the test run.
set -eu
cd "$(dirname "$0")"
. common/packages.sh
need_packages "${test_packages[@]}"
cmake -S . -B build/test -DBUILD_TESTING=ON >/dev/null
cmake --build build/test --target bench -j"$(nproc)" >/dev/null
exec build/test/tests/bench
