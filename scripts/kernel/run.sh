#!/usr/bin/env bash
# Boots one kernel guest under QEMU (TCG) and runs checks in it against what the plain build
# (build/) made: each named check (scripts/kernel/checks/NAME.sh, or a script's path), every check
# in scripts/kernel/checks when none is named. Prints the guest's console; fails when a check fails
# or the guest does not come up and finish within the bound.
#
#   scripts/kernel/run.sh [CHECK...]
#
# BRENVO_SIM_UHID=PROGRAM takes brenvo-sim-uhid from elsewhere than build/ (a copy is run).
set -euo pipefail
tree=$(cd "$(dirname "$0")/../.." && pwd)
dir=$tree/build-kernel
share=$dir/guest

# The whole guest, from QEMU's start to its power-off: a hung guest is killed then (its checks
# take about 400 s on a shared 2-core machine, the Wine ones 130 s of it).
GUEST_TIMEOUT_S=${GUEST_TIMEOUT_S:-900}

"$tree/scripts/kernel/build-guest.sh" "$dir"
rm -rf "$share"
mkdir -p "$share"
"$tree/scripts/kernel/wine-prefix.sh" "$dir" "$share"
if [ $# -eq 0 ]; then
    for script in "$tree"/scripts/kernel/checks/*.sh; do
        basename "$script" .sh
    done >"$share/checks"
else
    printf '%s\n' "$@" >"$share/checks"
fi

: >"$share/env"
if [ -n "${BRENVO_SIM_UHID:-}" ]; then
    cp "$BRENVO_SIM_UHID" "$share/brenvo-sim-uhid"
    echo "export BRENVO_SIM_UHID=/tmp/out/brenvo-sim-uhid" >"$share/env"
fi

started=$SECONDS
status=0
timeout -k 10 "$GUEST_TIMEOUT_S" qemu-system-x86_64 -accel tcg -m 1024 -smp 1 -nodefaults \
    -display none -serial stdio -no-reboot \
    -kernel "$dir/vmlinuz" -initrd "$dir/initramfs.cpio" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 brenvo.tree=$tree" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$share,mount_tag=work,security_model=none,multidevs=remap" \
    </dev/null 2>&1 | tr -d '\r' | tee "$dir/console.log" || status=$?
echo "== guest ran $((SECONDS - started)) s"
if ! grep -qx "guest: done" "$share/results" 2>/dev/null; then
    echo "kernel: the guest did not finish its checks (QEMU status $status; console in $dir/console.log)"
    exit 1
fi
# Pictures the checks took, for a person to look at.
for shot in "$share"/*.png; do
    [ -e "$shot" ] && mv "$shot" "$dir/" && echo "picture: $dir/$(basename "$shot")"
done
grep -v "^guest: " "$share/results"
! grep -q "^FAIL" "$share/results"
