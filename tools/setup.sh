# Shared by run.sh and test.sh: install what is missing, then configure and
# build. Sourced, not run; expects BUILD_DIR and CMAKE_ARGS to be set.
set -euo pipefail

# qt6-httpserver-dev needs qt6-websockets-dev, which it does not pull in.
CELLOBLIP_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-serialport-dev
                    qt6-httpserver-dev qt6-websockets-dev libsystemd-dev libsqlite3-dev
                    libgtest-dev libgmock-dev libbenchmark-dev)
# The Windows cross-build (./test.sh --windows): mingw-w64, wine to run its
# tests, python3 for their echoing serial port, GoogleTest's sources, and
# what makes SQLite's amalgamation from Debian's source package.
CELLOBLIP_WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 python3
                            googletest dpkg-dev gcc make tcl xz-utils)

install_missing_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${CMAKE_ARGS[@]}" >/dev/null
    cmake --build "$BUILD_DIR" -j "$(nproc)"
}
