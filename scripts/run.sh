#!/usr/bin/env bash
# Installs what is missing, builds, writes the sample catalog and starts the browser on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Only what the program needs (its help file is copied when the build is configured, the
# sample catalog comes with the program's target); the tests are built by scripts/test.sh.
bash scripts/build.sh --target orvbrow --target orvcat
BUILD_DIR=${BUILD_DIR:-build}
catalog="$PWD/$BUILD_DIR/catalog"
if [ ! -f "$catalog/FILES.DB" ]; then
  "$BUILD_DIR/tools/orvcat" sample --files 2000 "$catalog"
fi
touch "$catalog/FILES.DB"   # the catalog is dated by FILES.DB: a fresh sample is dated now
export ORVBROW_ALIAS_ORVALIS=${ORVBROW_ALIAS_ORVALIS:-$catalog}
exec "$BUILD_DIR/src/app/orvbrow" "$@"
