#!/usr/bin/env bash
# Sets up a Debian 12 machine for Brenvo Loader, builds it, and runs the main job or the tests.
#
#   scripts/bootstrap.sh run     install what is missing, build, run the main job: the loader
#                                window on the simulated device when there is a display,
#                                brenvo-flash --simulate (the same flow, headless) when there is none
#   scripts/bootstrap.sh test    install what is missing, build three ways (plain with warnings as
#                                errors; AddressSanitizer + UndefinedBehaviorSanitizer;
#                                ThreadSanitizer) and run every test in each
#   scripts/bootstrap.sh build   install what is missing and build the plain configuration
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(build-essential cmake ninja-build pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          libhidapi-dev libudev-dev
          qt6-base-dev libqt6svg6 fonts-dejavu-core
          xvfb xauth desktop-file-utils
          libcli11-dev nlohmann-json3-dev libssl-dev)

install_packages() {
    local missing=()
    for package in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# build DIR [cmake options...]
build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_WERROR=ON "$@" >/dev/null
    cmake --build "$dir"
}

# check DIR [ctest options...]: every test but the soak (scripts/soak.sh runs that)
check() {
    local dir=$1
    shift
    echo "== tests in $dir"
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -LE soak "$@"
}

mode=${1:-build}
install_packages
case "$mode" in
build)
    build build
    ;;
run)
    build build
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        build/src/ui/qt/brenvo-loader --simulate
    else
        build/tools/brenvo-flash --simulate build/sample/sample-firmware.bin
    fi
    ;;
test)
    build build
    check build
    build build-asan -DBRENVO_SANITIZE="address;undefined"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 check build-asan
    build build-tsan -DBRENVO_SANITIZE=thread
    TSAN_OPTIONS=halt_on_error=1 check build-tsan
    ;;
*)
    echo "usage: $0 run|test|build" >&2
    exit 2
    ;;
esac
