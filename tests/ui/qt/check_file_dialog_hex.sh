#!/bin/bash
# The loader window in a real X server, as an operator uses it with an Intel HEX file: Enter on
# Load File opens the file dialog, the HEX file's path is typed into it (real keys, xdotool), the
# window builds the image in memory and loads it, and Erase-Program-Verify, started with Enter
# from the log, ends verified. Run inside an X server (xvfb-run).
# Usage: check_file_dialog_hex.sh LOADER HEX_FILE
set -u
loader=$1 hex=$2
out=$(mktemp)
trap 'rm -f "$out"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null' EXIT
fail() { echo "FAIL: $*"; echo "--- loader said:"; cat "$out"; exit 1; }
waitfor() {  # waitfor PATTERN SECONDS
    for _ in $(seq $(($2 * 10))); do grep -q -- "$1" "$out" && return 0; sleep 0.1; done
    fail "no '$1' within $2 s"
}

"$loader" --simulate --report-events >"$out" 2>&1 &
pid=$!
waitfor '^connected$' 30
window=$(xdotool search --sync --name 'Brenvo Loader Version') || fail "no window"
xdotool windowfocus --sync "$window"
sleep 0.3
xdotool key Return  # Load File has the focus once connected
sleep 1.5           # the file dialog opens with its file name field focused
xdotool type --delay 15 "$hex"
xdotool key Return
waitfor '^loaded$' 15

xdotool windowfocus --sync "$window"
sleep 0.3
xdotool key Tab Tab  # Load File, Run Application, the log
sleep 0.2
xdotool key Return   # Enter from the log starts the default button, Erase-Program-Verify
waitfor '^ended 4$' 60
grep -q '^verified$' "$out" || fail "the HEX image did not verify"

xdotool key Escape
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Escape did not close the window"
wait "$pid" || fail "the loader ended with $?"
pid=
echo "the HEX file typed into the file dialog loaded and verified"
