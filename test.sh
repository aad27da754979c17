#!/usr/bin/env bash
# Builds if needed and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -f build/build.ninja ]; then
  ./setup.sh
else
  cmake --build build -j "$(nproc)"
fi
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
