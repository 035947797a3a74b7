#!/usr/bin/env bash
# The Windows half of ./test.sh --windows: cross-builds the libraries that
# need no Qt with their tests (cmake/mingw-w64.cmake, build-windows/), runs
# each test program under wine (with an echoing serial port on COM42) and
# ends with "N passed, N failed" over all of them. Fails on any failed test
# or a program that did not finish.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=build-windows
start=$SECONDS
tools/windows/sqlite_amalgamation.sh "$BUILD_DIR/sqlite"
werror=()
[ "${CI:-}" = "true" ] && werror=(-DCELLOBLIP_WERROR=ON)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
                                         -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCELLOBLIP_QT_FREE=ON \
      -DCELLOBLIP_SQLITE_AMALGAMATION="$PWD/$BUILD_DIR/sqlite" "${werror[@]}" "${launcher[@]}" \
      >/dev/null
cmake --build "$BUILD_DIR" -j "${CELLOBLIP_JOBS:-$(nproc)}"

# A wine prefix of the build's own, quiet, without the .NET and browser
# add-ons a console test never needs.
export WINEPREFIX="$PWD/$BUILD_DIR/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine wineboot --init >/dev/null 2>&1
# COM42 for the serial tests: a pseudo-terminal that echoes, ended at exit.
exec 3< <(exec python3 tools/windows/echo_port.py "$WINEPREFIX/dosdevices/com42")
echo_pid=$!
trap 'kill "$echo_pid" 2>/dev/null || true' EXIT
read -r -t 10 ready <&3 && [ "$ready" = ready ] && export CELLOBLIP_ECHO_PORT=COM42
passed=0 failed=0 skipped=0 broken=()
for program in "$BUILD_DIR"/tests/*/test_*.exe; do
    log="${program%.exe}.log"
    status=0
    timeout 300 wine "$program" --gtest_color=no > "$log" 2>&1 || status=$?
    count() { sed -n "s/^\[  $1  *\] \([0-9]*\) tests\?[.,].*/\1/p" "$log" | head -1; }
    p=$(count PASSED) f=$(count FAILED) s=$(count SKIPPED)
    echo "$(basename "$program"): ${p:-0} passed, ${f:-0} failed, ${s:-0} skipped"
    passed=$((passed + ${p:-0})) failed=$((failed + ${f:-0})) skipped=$((skipped + ${s:-0}))
    # A crash or a hang has no summary of its own.
    if [ "$status" -ne 0 ] && [ -z "$f" ] || ! grep -q '^\[==========\] .* ran\.' "$log"; then
        broken+=("$(basename "$program") (exit $status)")
    fi
    [ "$status" -ne 0 ] && sed -n '/^\[  FAILED  \]/p' "$log"
done
wineserver -k 2>/dev/null || true
echo "Windows build and tests under wine: $((SECONDS - start)) s"
for program in "${broken[@]}"; do
    echo "did not finish: $program (see its .log in $BUILD_DIR/tests)" >&2
    failed=$((failed + 1))
done
echo "windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
