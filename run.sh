#!/usr/bin/env bash
# Builds CelloBlip (installing what is missing) and starts it.
#   --demo   start it with three simulated GSM devices and local web scripts
#            instead, on a settings profile of its own; Ctrl-C ends it all
# Other arguments go to the program started.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=build
CMAKE_ARGS=(-DCELLOBLIP_BUILD_TESTS=OFF -DCELLOBLIP_BUILD_BENCH=OFF)
PROGRAM="$BUILD_DIR/src/app/celloblip"
if [ "${1:-}" = "--demo" ]; then
    shift
    PROGRAM="$BUILD_DIR/tools/demo/celloblip-demo"
fi
source tools/setup.sh
install_missing_packages "${CELLOBLIP_PACKAGES[@]}"
configure_and_build
exec "$PROGRAM" "$@"
