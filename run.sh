#!/usr/bin/env bash
# Builds CelloBlip (installing what is missing) and starts it.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=build
CMAKE_ARGS=(-DCELLOBLIP_BUILD_TESTS=OFF -DCELLOBLIP_BUILD_BENCH=OFF)
source tools/setup.sh
install_missing_packages "${CELLOBLIP_PACKAGES[@]}"
configure_and_build
exec "$BUILD_DIR/src/app/celloblip" "$@"
