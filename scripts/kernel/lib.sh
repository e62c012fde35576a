# Helpers for the checks in scripts/kernel/checks, sourced by each (they run in the guest as root,
# in a scratch folder of their own, with BRENVO_TREE, BRENVO_BUILD and BRENVO_OUT set by guest.sh).
set -uo pipefail
FLASH=$BRENVO_BUILD/bin/brenvo-flash
IMAGE_TOOL=$BRENVO_BUILD/bin/brenvo-image
SAMPLE=$BRENVO_BUILD/sample/sample-firmware.bin
SAMPLE_HEX=$BRENVO_BUILD/sample/sample-firmware.hex

fail() {
    echo "FAILED: $*"
    exit 1
}

# run_flash ARGS...: runs brenvo-flash (no log file), prints its output and exit code, keeps them in
# $flash_out and $flash_exit.
run_flash() {
    echo "\$ brenvo-flash $*"
    flash_out=$("$FLASH" --no-log-file "$@" 2>&1)
    flash_exit=$?
    printf '%s\n' "$flash_out" | sed 's/^/  /'
    echo "  (exit $flash_exit)"
}

# run_flash_as UID ARGS...: the same as that user, with no groups.
run_flash_as() {
    local uid=$1
    shift
    echo "\$ (uid $uid) brenvo-flash $*"
    flash_out=$(setpriv --reuid="$uid" --regid="$uid" --clear-groups "$FLASH" --no-log-file "$@" 2>&1)
    flash_exit=$?
    printf '%s\n' "$flash_out" | sed 's/^/  /'
    echo "  (exit $flash_exit)"
}

expect_exit() {
    [ "$flash_exit" -eq "$1" ] || fail "brenvo-flash ended with $flash_exit, expected $1"
}

expect_output() {
    grep -qF -- "$1" <<<"$flash_out" || fail "brenvo-flash did not print \"$1\""
}

# wait_for WHAT SECONDS COMMAND...: until COMMAND succeeds, checked every 0.2 s.
wait_for() {
    local what=$1 seconds=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "$what did not happen within $seconds s"
        sleep 0.2
    done
}

# json FILE EXPRESSION: prints EXPRESSION (Python, on the report as `r`) of the JSON file FILE.
json() {
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(json.dumps(eval(sys.argv[2])))' "$1" "$2"
}

# --- the simulated device on /dev/uhid --------------------------------------------------------
SIM_UHID=${BRENVO_SIM_UHID:-$BRENVO_BUILD/bin/brenvo-sim-uhid}
APP=f343
BOOT=003c
sim_pids=()

# start_sim NAME ARGS...: starts brenvo-sim-uhid in the background (its log in NAME.log, printed
# when the check ends), its process id in $sim_pid.
start_sim() {
    local name=$1
    shift
    [ -x "$SIM_UHID" ] || fail "no brenvo-sim-uhid at $SIM_UHID"
    echo "\$ brenvo-sim-uhid $*   (as $name)"
    "$SIM_UHID" "$@" >"$name.log" 2>&1 &
    sim_pid=$!
    sim_pids+=("$sim_pid")
}

stop_sims() {
    local pid
    for pid in "${sim_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    for log in ./*.log; do
        [ -s "$log" ] || continue
        echo "--- $log"
        sed 's/^/  /' "$log"
    done
}
trap stop_sims EXIT

# hidraw_node PID SERIAL: prints /dev/hidrawN of the device 04d8:PID with that USB serial number,
# found through sysfs (not through the program under test); fails when there is none.
hidraw_node() {
    local sys hid
    for sys in /sys/class/hidraw/hidraw*; do
        [ -e "$sys" ] || continue
        hid=$(basename "$(readlink -f "$sys/device")")
        [[ $hid == 0003:04D8:${1^^}.* ]] || continue
        grep -qx "HID_UNIQ=$2" "$sys/device/uevent" 2>/dev/null || continue
        echo "/dev/$(basename "$sys")"
        return 0
    done
    return 1
}

# wait_device PID SERIAL: until that device has a node and udev is done with it; the node in $node.
wait_device() {
    wait_for "04d8:$1 with serial $2" 60 hidraw_node "$1" "$2" >/dev/null
    udevadm settle --timeout=30
    node=$(hidraw_node "$1" "$2") || fail "04d8:$1 with serial $2 went away again"
    echo "04d8:$1 serial $2 is at $node"
}

# wait_gone PID SERIAL
wait_gone() {
    wait_for "the removal of 04d8:$1 with serial $2" 60 not hidraw_node "$1" "$2"
    udevadm settle --timeout=30
}

not() {
    ! "$@" >/dev/null
}

# reference_flash IMAGE FILE: the flash the simulated device of brenvo-flash's own tests holds after
# an Erase-Program-Verify of IMAGE (--sim-save-flash), to compare the real stack's device with.
reference_flash() {
    local dir
    dir=$(mktemp -d)
    "$FLASH" --no-log-file -q --simulate=fast --sim-save-flash "$dir" "$1" >/dev/null ||
        fail "the reference run on the simulated seam failed"
    mv "$dir/sim-1.bin" "$2"
    rm -rf "$dir"
}

# same_flash FILE REFERENCE: the device's flash file equals the reference, byte for byte.
same_flash() {
    if cmp "$1" "$2"; then
        echo "flash file $1 equals the reference ($(stat -c %s "$1") bytes)"
    else
        fail "flash file $1 differs from the reference"
    fi
}
