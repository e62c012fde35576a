# Helpers for the checks in scripts/kernel/checks, sourced by each (they run in the guest as root,
# in a scratch folder of their own, with BRENVO_TREE, BRENVO_BUILD and BRENVO_OUT set by guest.sh).
set -uo pipefail
FLASH=$BRENVO_BUILD/tools/brenvo-flash
IMAGE_TOOL=$BRENVO_BUILD/tools/brenvo-image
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
