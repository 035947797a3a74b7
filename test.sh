#!/usr/bin/env bash
# Builds CelloBlip with its tests (installing what is missing) and runs every
# test through CTest. Exits non-zero on any failure.
#   --sanitize address|thread   build and test with sanitizers (own build folder)
#   --soak                      run only the long soak tests
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=build-test
CMAKE_ARGS=()
CTEST_ARGS=(-LE soak)
while [ $# -gt 0 ]; do
    case "$1" in
        --sanitize) CMAKE_ARGS+=("-DCELLOBLIP_SANITIZE=$2"); BUILD_DIR="build-$2"; shift 2 ;;
        --soak) CTEST_ARGS=(-L soak); shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
[ "${CI:-}" = "true" ] && CMAKE_ARGS+=(-DCELLOBLIP_WERROR=ON)
source tools/setup.sh
install_missing_packages "${CELLOBLIP_PACKAGES[@]}" chrony
configure_and_build
cd "$BUILD_DIR"
# Suppressions carry their reasons in the file; chronyd is started from tests
# through fork and exec, which ThreadSanitizer would otherwise refuse.
export TSAN_OPTIONS="suppressions=$PWD/../tools/tsan.supp die_after_fork=0 ${TSAN_OPTIONS:-}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j "$(nproc)" "${CTEST_ARGS[@]}"
