#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build). "--target NAME" (repeatable) builds
# only those targets and what they need; other arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/ccache}
# Paths relative to the checkout, so that other checkouts of the tree share cached objects.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# Debug information names the build folder; leave it out of the hash so other checkouts hit.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
configure=()
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) targets+=(--target "$2"); shift 2 ;;
    --target=*) targets+=(--target "${1#--target=}"); shift ;;
    *) configure+=("$1"); shift ;;
  esac
done
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "${configure[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
