#!/bin/bash
# Runs as the guest's first process once it is in the host's root (read-only): gives it writable
# /tmp and /run, mounts the work share, starts udevd with the project's udev rule, runs each check
# the host asked for (the share's file "checks", one name a line: scripts/kernel/checks/NAME.sh, or
# a path of a script of its own), writes "PASS NAME" or "FAIL NAME" to the share's file "results",
# and powers the guest off.
tree=$(cd "$(dirname "$0")/../.." && pwd)
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/tmp/home LANG=C.UTF-8

# One check may take this long before it is stopped and counted failed.
CHECK_TIMEOUT_S=180
# A check that ends with this status skipped (what it needs is not there), and says why.
SKIP_STATUS=77

power_off() {
    sync
    echo o >/proc/sysrq-trigger
    sleep 10
}

mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /dev/shm 2>/dev/null || { mkdir -p /dev/shm && mount -t tmpfs tmpfs /dev/shm; }
mkdir -p /dev/pts /tmp/out "$HOME" && mount -t devpts devpts /dev/pts
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 work /tmp/out; then
    echo "guest: the work share did not mount"
    power_off
fi
out=/tmp/out
echo "guest: $(uname -r), $(nproc) CPU, tree $tree"

mkdir -p /run/udev/rules.d
cp "$tree/packaging/70-brenvo-loader.rules" /run/udev/rules.d/
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=30

export BRENVO_TREE=$tree BRENVO_BUILD=$tree/build BRENVO_OUT=$out
source "$out/env"
: >"$out/results"
while read -r check; do
    [ -n "$check" ] || continue
    script=$check
    [[ $script == */* ]] || script=$tree/scripts/kernel/checks/$check.sh
    name=$(basename "$script" .sh)
    echo "=== check $name"
    work=/tmp/check-$name
    mkdir -p "$work"
    started=$SECONDS
    (cd "$work" && timeout -k 5 "$CHECK_TIMEOUT_S" bash "$script")
    status=$?
    if [ $status -eq 0 ]; then
        echo "=== PASS $name ($((SECONDS - started)) s)"
        echo "PASS $name" >>"$out/results"
    elif [ $status -eq $SKIP_STATUS ]; then
        echo "=== SKIP $name"
        echo "SKIP $name" >>"$out/results"
    else
        echo "=== FAIL $name ($((SECONDS - started)) s)"
        echo "FAIL $name" >>"$out/results"
    fi
done <"$out/checks"
echo "guest: done" >>"$out/results"
power_off
