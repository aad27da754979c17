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

# The sanitizer job: the server program and the tests of the server and of
# the libraries a check runs through (zones, compiler, engine, storage,
# checkers) built with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan, run with leak checking on; then the end-to-end tests of the
# plain build (label process) drive the sanitized server over its pipes, so a
# memory error, undefined behaviour or a leak in any request they send fails
# them (waits stretched by KAVREL_TEST_TIME_SCALE). The library tests catch
# the states a search or a trace keeps when it ends in an error. -O1 keeps the
# build and the runs short, and the slowest oracle sweeps stay out (their
# plain runs above cover them): the test that runs the interpreter to its
# real instruction limit (label slow), the symmetry-reduction verdict sweep,
# the leads-to sweep through signature trees and the federation-subtraction
# sweep against point sets.
if [ ! -f build-asan/build.ninja ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" \
    -DKAVREL_SANITIZE=ON -DKAVREL_BUILD_BENCHMARKS=OFF
fi
sanitized=(server dbm compiler engine storage checkers)
cmake --build build-asan -j "$(nproc)" --target server "${sanitized[@]/%/_tests}"
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1
slow='SymmetryReduction\.StoresFewerStatesAndKeepsEveryVerdict|LeadsToOracle\.SearchesThroughSignatureTrees|FedSubtract\.PropertyAgainstPointOracle'
# One run over the built folders, so that their long tests overlap (the test
# programs left unbuilt show as *_NOT_BUILT).
ctest --test-dir build-asan/tests --output-on-failure -j "$(nproc)" --timeout 600 \
  -LE 'slow|process' -E "$slow|_NOT_BUILT"
KAVREL_SERVER_PROGRAM="$PWD/build-asan/server" KAVREL_TEST_TIME_SCALE=5 \
  ctest --test-dir build/tests/server --output-on-failure -j "$(nproc)" --timeout 600 -L process
