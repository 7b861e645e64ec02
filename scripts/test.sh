#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through CTest: once in the normal
# build, once more built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# Xvfb, openbox and xdotool: the placement of the windows checked on a real display.
bash scripts/deps.sh xvfb openbox xdotool
export QT_QPA_PLATFORM=offscreen

bash scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure --parallel "$(nproc)")

if [ "${ORV_SKIP_SANITIZERS:-0}" != 1 ]; then
  BUILD_DIR=build-asan bash scripts/build.sh -DORV_SANITIZE=ON -DORV_BUILD_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-asan && ctest --output-on-failure --parallel "$(nproc)" --timeout 900)
fi
