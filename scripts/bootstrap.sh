#!/usr/bin/env bash
# Sets up a Debian 12 machine for Brenvo Loader, builds it, and runs the main job or the tests.
#
#   scripts/bootstrap.sh run     install what is missing, build, run the main job: the loader
#                                window on the simulated device when there is a display,
#                                brenvo-flash --simulate (the same flow, headless) when there is none
#   scripts/bootstrap.sh test    install what is missing, build three ways (plain with warnings as
#                                errors; AddressSanitizer + UndefinedBehaviorSanitizer;
#                                ThreadSanitizer) and run every test in each (the plain build's
#                                also through a real kernel, the kernel stage below), then build the
#                                libFuzzer targets with clang and run each for FUZZ_SECONDS, and
#                                last the Windows stage below
#   scripts/bootstrap.sh build   install what is missing and build the plain configuration
#   scripts/bootstrap.sh windows install what is missing, cross-build for Windows with MinGW-w64
#                                (build-windows) and run its tests under wine, make the MSI and
#                                install, run and uninstall it under wine, then make the zip
#   scripts/bootstrap.sh fuzz    install what is missing and run only the fuzz stage of the test
#                                mode (FUZZ_SECONDS=600 scripts/bootstrap.sh fuzz for a longer one)
#   scripts/bootstrap.sh kernel  install what is missing, build the plain configuration and the
#                                Windows brenvo-flash.exe, and run them (the latter under Wine)
#                                in a Linux kernel under QEMU (build-kernel/), the
#                                device presented through /dev/uhid: hidapi, hidraw, udev and the
#                                udev rule carry the bytes (scripts/kernel/run.sh)
#   scripts/bootstrap.sh package build the Debian package (build-deb), check it with lintian,
#                                install it, run the installed programs, and remove it again
#   scripts/bootstrap.sh release make dist/: the .deb, the Windows zip and MSI, the source
#                                tarball and SHA256SUMS, from a tree without uncommitted changes
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(build-essential cmake ninja-build pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          libhidapi-dev libudev-dev
          qt6-base-dev libqt6svg6 libxcb1-dev fonts-dejavu-core
          xvfb xauth desktop-file-utils xdotool imagemagick tmux
          libcli11-dev nlohmann-json3-dev libssl-dev
          clang libclang-rt-14-dev
          g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 googletest
          scdoc bash-completion appstream lintian man-db wixl msitools
          python3 qemu-system-x86 busybox-static udev)

# How long each fuzz target runs in the test mode, in seconds. Longer runs are made by hand (see
# docs/development.md's Fuzzing section).
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
# How long one input may take before libFuzzer calls it a hang, in seconds.
FUZZ_INPUT_TIMEOUT=10
FUZZ_TARGETS=(FuzzReplyDecoder FuzzProgramChunks FuzzIntelHex FuzzDeviceFlash
              FuzzImageFile FuzzExchange)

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

# The project's one version, from project(... VERSION) in CMakeLists.txt.
project_version() {
    sed -nE 's/^project\(BrenvoLoader VERSION ([0-9.]+).*/\1/p' CMakeLists.txt
}

# build DIR [cmake options...]
build() {
    local dir=$1 started=$SECONDS
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_WERROR=ON "$@" >/dev/null
    cmake --build "$dir"
    echo "== $dir built in $((SECONDS - started)) s"
}

# check DIR [ctest options...]: every test but the soak (scripts/soak.sh runs that). Most tests
# spend their time waiting on the simulated device's timing, not on a core, so four run per core.
check() {
    local dir=$1 started=$SECONDS
    shift
    echo "== tests in $dir"
    ctest --test-dir "$dir" --output-on-failure -j "$(($(nproc) * 4))" -LE soak "$@"
    echo "== tests in $dir took $((SECONDS - started)) s"
}

# The Windows cross build's configuration (build-windows).
configure_windows() {
    cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_WERROR=ON >/dev/null
}

# The kernel stage: one guest under QEMU runs every check of scripts/kernel/checks against the plain
# build (the kernel .deb is fetched once into build-kernel/), and the Wine checks against the
# Windows build's brenvo-flash.exe, built here (only that program) since this stage comes before
# the Windows stage. Prints how long it took.
kernel() {
    local started=$SECONDS
    configure_windows
    cmake --build build-windows --target brenvo-flash
    echo "== build-windows/bin/brenvo-flash.exe built in $((SECONDS - started)) s"
    started=$SECONDS
    scripts/kernel/run.sh
    echo "kernel stage: $((SECONDS - started)) s"
}

# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer. For each
# target, replays the inputs kept in fuzz/regressions/<target>/, then fuzzes for FUZZ_SECONDS from a
# copy of fuzz/corpus/<target>/ (the repository is left as it was). A crash, leak or hang fails the
# stage; libFuzzer writes its input to fuzz/regressions/<target>/, and the log shows it in base64
# too, for a run whose files are gone.
fuzz() {
    local started=$SECONDS
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_WERROR=ON \
        -DCMAKE_CXX_COMPILER=clang++ -DBRENVO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-fuzz --target "${FUZZ_TARGETS[@]}"
    local work passed=0 failed=0
    work=$(mktemp -d)
    for target in "${FUZZ_TARGETS[@]}"; do
        local binary=build-fuzz/fuzz/$target regressions=fuzz/regressions/$target
        local log=$work/$target.log corpus=$work/$target
        echo "== fuzz $target"
        mkdir -p "$regressions" "$corpus"
        cp fuzz/corpus/"$target"/* "$corpus"/
        local kept=("$regressions"/*)
        [ -e "${kept[0]}" ] || kept=()
        if [ ${#kept[@]} -gt 0 ] &&
            ! "$binary" -timeout="$FUZZ_INPUT_TIMEOUT" "${kept[@]}" >"$log" 2>&1; then
            echo "a kept regression input fails again:"
            tail -n 40 "$log"
            failed=$((failed + 1))
            continue
        fi
        echo "${#kept[@]} regression inputs replayed"
        if "$binary" "$corpus" -max_total_time="$FUZZ_SECONDS" -timeout="$FUZZ_INPUT_TIMEOUT" \
            -artifact_prefix="$regressions/" -print_final_stats=1 >"$log" 2>&1; then
            grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' "$log"
            passed=$((passed + 1))
        else
            echo "finding:"
            tail -n 60 "$log"
            for found in "$regressions"/crash-* "$regressions"/leak-* "$regressions"/timeout-* \
                "$regressions"/oom-*; do
                [ -e "$found" ] || continue
                echo "kept as $found; base64:"
                base64 -w 0 "$found"
                echo
            done
            failed=$((failed + 1))
        fi
    done
    rm -rf "$work"
    echo "fuzz: $passed passed, $failed failed, $((SECONDS - started)) s"
    [ "$failed" -eq 0 ]
}

# The Windows stage: cross build, its tests under wine (in the build folder's own wine prefix), the
# installer installed, run and removed in that prefix, and the zip a Windows user unzips and runs.
# Prints how long it took.
windows() {
    local started=$SECONDS
    configure_windows
    cmake --build build-windows
    # One wine server and its services for the whole stage, started with no test's pipes: the
    # services a test's first program would start hold that test's output open until they end,
    # so every test (and every program a test runs) would wait for them.
    local wineserver=/usr/lib/wine/wineserver64
    [ -x "$wineserver" ] || wineserver=wineserver
    WINEPREFIX=$PWD/build-windows/wineprefix "$wineserver" -p </dev/null >/dev/null 2>&1 || true  # one may run already
    build-windows/wine-run.sh wineboot </dev/null >/dev/null 2>&1
    # Under wine a test program that fails is run once more, and fails the stage only when it
    # fails again: wine once failed to start one among eight starting together (it ended at once,
    # with no output, and passed when started again). The output keeps every first failure.
    check build-windows --repeat until-pass:2
    cmake --build build-windows --target brenvo-loader-msi
    WINEPREFIX=$PWD/build-windows/wineprefix tests/packaging/msi_check.sh \
        "build-windows/brenvo-loader-$(project_version)-x64.msi"
    WINEPREFIX=$PWD/build-windows/wineprefix "$wineserver" -k || true
    (cd build-windows && cpack -G ZIP >/dev/null && ls -l ./*.zip)
    echo "windows stage: $((SECONDS - started)) s"
}

# The Debian package from a build of its own for /usr, checked by lintian (errors fail; the
# warnings left are explained in docs/development.md), installed as a user would, its programs
# run, and removed again: nothing of it may be left. Prints how long it took.
package() {
    local started=$SECONDS sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_WERROR=ON \
        -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DBRENVO_BENCH=OFF >/dev/null
    cmake --build build-deb
    rm -f build-deb/brenvo-loader_*.deb
    (cd build-deb && cpack -G DEB >/dev/null)
    local deb
    deb=$(echo build-deb/brenvo-loader_*.deb)
    lintian --fail-on error "$deb"
    [ "${1:-}" = "--no-install" ] && return
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$deb" >/dev/null
    brenvo-flash --simulate=fast --no-log-file -q /usr/share/brenvo-loader/sample-firmware.bin
    brenvo-loader --version
    man -w brenvo-flash
    test -f /usr/lib/udev/rules.d/70-brenvo-loader.rules
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove --purge -y -qq brenvo-loader >/dev/null
    # Every file the package held is gone, and every folder of its own.
    local left=0 path
    while read -r path; do
        [ -e "$path" ] || [ -L "$path" ] || continue
        if [ ! -d "$path" ] || [[ $path == *brenvo* ]]; then
            echo "left after the purge: $path"
            left=1
        fi
    done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')
    [ "$left" -eq 0 ]
    echo "package stage: $((SECONDS - started)) s"
}

# A release into dist/, the version in every name: the .deb, the Windows zip and installer (MSI),
# the source tarball (git archive of HEAD) and SHA256SUMS. Only from a tree with every change
# committed (untracked files count), so that the tarball is the source the packages were built
# from. The tests are the test mode's work.
release() {
    if [ -n "$(git status --porcelain)" ]; then
        echo "release: the tree has uncommitted changes; commit them first:" >&2
        git status --short >&2
        exit 1
    fi
    local version
    version=$(project_version)
    package --no-install
    cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_WERROR=ON >/dev/null
    cmake --build build-windows
    rm -f build-windows/brenvo-loader-*.zip build-windows/brenvo-loader-*.msi
    cmake --build build-windows --target brenvo-loader-msi
    (cd build-windows && cpack -G ZIP >/dev/null)
    rm -rf dist
    mkdir dist
    cp build-deb/brenvo-loader_"$version"_*.deb build-windows/brenvo-loader-"$version"-*.zip \
        build-windows/brenvo-loader-"$version"-x64.msi dist/
    git archive --format=tar.gz --prefix="brenvo-loader-$version/" \
        -o "dist/brenvo-loader-$version.tar.gz" HEAD
    (cd dist && sha256sum -- * >SHA256SUMS && ls -l)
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
        build/bin/brenvo-loader --simulate
    else
        build/bin/brenvo-flash --simulate build/sample/sample-firmware.bin
    fi
    ;;
test)
    build build
    check build
    kernel
    # The sanitizer builds leave out what they would add nothing to (see CMakeLists.txt).
    build build-asan -DBRENVO_SANITIZE="address;undefined" -DBRENVO_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 check build-asan
    build build-tsan -DBRENVO_SANITIZE=thread -DBRENVO_BENCH=OFF -DBRENVO_QT=OFF
    TSAN_OPTIONS=halt_on_error=1 check build-tsan
    package
    UBSAN_OPTIONS=print_stacktrace=1 fuzz
    windows
    echo "all stages: $SECONDS s"
    ;;
windows)
    windows
    ;;
kernel)
    build build
    kernel
    ;;
fuzz)
    UBSAN_OPTIONS=print_stacktrace=1 fuzz
    ;;
package)
    package
    ;;
release)
    release
    ;;
*)
    echo "usage: $0 run|test|build|windows|kernel|fuzz|package|release" >&2
    exit 2
    ;;
esac
