#!/usr/bin/env bash
# Builds CelloBlip with its tests (installing what is missing) and runs every
# test through CTest. Exits non-zero on any failure.
#   --sanitize address|thread   build and test with sanitizers (own build folder)
#   --soak                      run only the long soak tests
#   --windows                   cross-build the libraries without Qt for
#                               Windows and run their tests under wine
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=build-test
CMAKE_ARGS=()
CTEST_ARGS=(-LE soak)
while [ $# -gt 0 ]; do
    case "$1" in
        --sanitize) CMAKE_ARGS+=("-DCELLOBLIP_SANITIZE=$2"); BUILD_DIR="build-$2"; shift 2 ;;
        --soak) CTEST_ARGS=(-L soak); shift ;;
        --windows)
            source tools/setup.sh
            install_missing_packages "${CELLOBLIP_WINDOWS_PACKAGES[@]}"
            exec tools/windows/run_tests.sh ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
[ "${CI:-}" = "true" ] && CMAKE_ARGS+=(-DCELLOBLIP_WERROR=ON)
source tools/setup.sh
# lintian and hardening-check (devscripts) check the Debian package; faketime
# steps the program's clock; php-cli calls the endpoint as a PHP shop does.
install_missing_packages "${CELLOBLIP_PACKAGES[@]}" chrony lintian devscripts faketime php-cli
# promtool checks the metrics, headless Chromium takes the status page's
# picture; a test without them says so and skips.
install_missing_packages prometheus chromium \
    || echo "test.sh: prometheus or chromium could not be installed; their checks skip" >&2
configure_and_build
cd "$BUILD_DIR"
SANITIZER_LOGS=""
if [ "$BUILD_DIR" != build-test ]; then
    # Reports also go to files: one from a child process (the program or a
    # simulator started by a test, then killed) would otherwise be lost.
    SANITIZER_LOGS="$PWD/sanitizer-logs"
    rm -rf "$SANITIZER_LOGS" && mkdir -p "$SANITIZER_LOGS"
    export ASAN_OPTIONS="detect_leaks=1 log_path=$SANITIZER_LOGS/asan ${ASAN_OPTIONS:-}"
    # Undefined behaviour stops the process at once (the build does not
    # recover from it either), with the stack that led there; that report
    # stays on the process's error output, where the failing test shows it.
    export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$PWD/../tools/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
    # Suppressions carry their reasons in the file; chronyd is started from
    # tests through fork and exec, which ThreadSanitizer would otherwise refuse.
    export TSAN_OPTIONS="suppressions=$PWD/../tools/tsan.supp die_after_fork=0 log_path=$SANITIZER_LOGS/tsan ${TSAN_OPTIONS:-}"
fi
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j "$(nproc)" "${CTEST_ARGS[@]}" \
    || status=$?
if [ -n "$SANITIZER_LOGS" ] && [ -n "$(ls -A "$SANITIZER_LOGS")" ]; then
    for report in "$SANITIZER_LOGS"/*; do
        echo "=== sanitizer report: $report"
        cat "$report"
    done
    echo "Sanitizer reports found (see above)." >&2
    status=1
fi
exit "$status"
