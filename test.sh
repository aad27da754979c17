#!/usr/bin/env bash
# Builds if needed and runs the whole test suite, then the sanitizer job.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -f build/build.ninja ]; then
  ./setup.sh
else
  cmake --build build -j "$(nproc)"
fi
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600

# The sanitizer job: the server program and the server and zone tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan, run
# with leak checking on. The end-to-end tests among them drive the
# sanitized server over its pipes, so a memory error, undefined behaviour
# or a leak in any request they send fails them. -O1 keeps the build and
# the runs short.
if [ ! -f build-asan/build.ninja ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" \
    -DKAVREL_SANITIZE=ON -DKAVREL_BUILD_BENCHMARKS=OFF
fi
cmake --build build-asan -j "$(nproc)" --target server server_tests dbm_tests
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-asan/tests/server --output-on-failure -j "$(nproc)" --timeout 600
ctest --test-dir build-asan/tests/dbm --output-on-failure -j "$(nproc)" --timeout 600
