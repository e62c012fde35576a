#!/bin/bash
# The loader window in a real X server, driven by real keys (xdotool): after connecting the focus
# is on Load File, Enter there loads the image, Tab walks the template's order (the log included),
# and Enter from the log starts Erase-Program-Verify, the default button. Escape then closes.
# Run inside an X server (xvfb-run). Usage: check_keyboard.sh LOADER IMAGE
set -u
loader=$1 image=$2
out=$(mktemp)
trap 'rm -f "$out"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null' EXIT
fail() { echo "FAIL: $*"; echo "--- loader said:"; cat "$out"; exit 1; }
waitfor() {  # waitfor PATTERN SECONDS
    for _ in $(seq $(($2 * 10))); do grep -q -- "$1" "$out" && return 0; sleep 0.1; done
    fail "no '$1' within $2 s"
}

"$loader" --simulate --choose "$image" --report-events >"$out" 2>&1 &
pid=$!
waitfor '^connected$' 30
window=$(xdotool search --sync --name 'Brenvo Loader Version') || fail "no window"
xdotool windowfocus --sync "$window"
sleep 0.3
grep -q '^focus loadFileButton$' "$out" || fail "the focus is not on Load File after connecting"

xdotool key Return
waitfor '^loaded$' 10

: >"$out.tabs"
before=$(grep -c '^focus ' "$out")
for _ in 1 2 3 4 5 6 7; do
    xdotool key Tab
    sleep 0.2
done
order=$(grep '^focus ' "$out" | tail -n +$((before + 1)) | cut -d' ' -f2 | tr '\n' ' ')
expected="runAppButton logPane eraseProgramVerifyButton eraseButton programButton verifyButton loadFileButton "
[ "$order" = "$expected" ] || fail "Tab order: '$order', expected '$expected'"

xdotool key Tab Tab  # to the log
sleep 0.2
[ "$(grep '^focus ' "$out" | tail -1)" = "focus logPane" ] || fail "the log did not take the focus"
xdotool key Return
waitfor '^ended 4$' 60  # the chain's verify
rm -f "$out.tabs"

xdotool key Escape
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Escape did not close the window"
wait "$pid" || fail "the loader ended with $?"
pid=
echo "keyboard order and Enter as the template has them"
