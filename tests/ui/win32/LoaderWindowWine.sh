#!/usr/bin/env bash
# The loader window end to end under Wine, in the X server the test runs in ($DISPLAY): start
# brenvo-loader.exe on the simulated device, wait until it is connected and keep a picture of the
# window, then do what an operator does with real mouse clicks and keystrokes (xdotool): the About
# box from the system menu (its picture, brenvo-loader-about.png, beside the first), Load File, the file's path
# typed into the system's Open dialog, Erase-Program-Verify clicked with the mouse (the keyboard
# must still reach the window while and after it runs, though the button clicked is disabled:
# Escape asks before closing, No keeps the window, Tab moves the focus), and Run Application,
# after which the simulated bootloader leaves and the window must close by itself; its log file
# (in a folder of the test's own, given with --log-dir) then holds the whole run. A second, short
# run: after an Erase-Program-Verify clicked with the mouse, Escape closes the window, as it does
# before any operation.
#
#   LoaderWindowWine.sh WINE LOADER_EXE PROBE_EXE IMAGE SCREENSHOT
set -euo pipefail
wine=$1 loader=$2 probe=$3 image=$4 screenshot=$5
caption="Brenvo Loader Version 1.2"
export WINEDEBUG=${WINEDEBUG:--all}

fail() {
    echo "FAIL: $*" >&2
    # What the loader itself said on its standard error, for a failure nobody can watch again.
    [[ -s ${stderr_file:-} ]] && sed 's/^/brenvo-loader.exe: /' "$stderr_file" >&2
    exit 1
}

# Waits for TEXT in the log pane; on failure prints what the pane held and the probe's verdict
# (3: no loader window at all).
wait_log() {
    local text=$1 seconds=$2 out status=0
    out=$(probe wait "$text" "$seconds") || status=$?
    if [[ $status -ne 0 ]]; then
        echo "-- the log pane (probe exit $status):" >&2
        echo "$out" >&2
        return 1
    fi
    echo "$out"
}

# Without a window manager in the test's X server, Wine draws the windows' frames and captions
# itself when they are not managed: the picture then shows the caption and the system menu.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

# Runs the probe (a Windows program that reads the window as any program can).
probe() { "$wine" "$probe" "$@"; }

click_control() {
    local where
    where=$(probe center "$1") || fail "no control $1 in the loader window"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $where click 1
}

# Waits until the window's question is open (or, with "closed", until it is not).
wait_question() {
    local want=0 status
    [[ ${1:-} == closed ]] && want=1
    for _ in $(seq 1 100); do
        probe question && status=0 || status=$?
        [[ $status -eq $want ]] && return 0
        sleep 0.1
    done
    return 1
}

# The control with the keyboard focus, as "ID enabled" (ID 0: none of the window's).
focus() { probe focus | tr -d '\r'; }

logs="$(dirname "$screenshot")/brenvo-loader-wine-logs"
stderr_file="$(dirname "$screenshot")/brenvo-loader-wine-stderr.txt"
rm -rf "$logs"
"$wine" "$loader" --simulate --log-dir "$("$wine" winepath -w "$logs" 2>/dev/null)" 2>"$stderr_file" &
loader_pid=$!
trap 'kill $loader_pid 2>/dev/null || true' EXIT

echo "== waiting for the connection"
wait_log "BOOTLOADER connected" 120 >/dev/null || fail "the loader did not connect"
window=$(xdotool search --sync --name "^$caption\$" | head -1)
sleep 0.5  # the last line drawn
import -window "$window" "$screenshot" || fail "no picture of the window"
echo "picture of the connected window: $screenshot"

echo "== the About box from the system menu"
# Alt+Space opens the system menu on its first item; Up wraps round to its last, the About item.
xdotool key alt+space
sleep 0.5
xdotool key Up Return
about=$(xdotool search --sync --name '^About$' | head -1)
sleep 0.3
import -window "$about" "$(dirname "$screenshot")/brenvo-loader-about.png" || fail "no picture of the About box"
xdotool key Return  # OK is its default button
for _ in $(seq 1 300); do
    xdotool search --name '^About$' >/dev/null || break
    sleep 0.1
done
xdotool search --name '^About$' >/dev/null && fail "Enter did not close the About box"

echo "== Load File, the image's path typed into the Open dialog"
click_control 1000
# The new dialog has the keyboard, its file name box the focus.
xdotool search --sync --name '^Open$' >/dev/null
sleep 1
windows_path=$("$wine" winepath -w "$image" 2>/dev/null)
xdotool type --delay 20 "$windows_path"
xdotool key Return
wait_log "Firmware file loaded successfully" 60 >/dev/null || fail "the image did not load"

echo "== Erase-Program-Verify clicked with the mouse; Escape while it runs asks first"
click_control 1016
# The button clicked is disabled at once: the focus must have moved on to a control that can
# take keys, or Escape reaches nothing.
xdotool key Escape
wait_question || fail "Escape during Erase-Program-Verify showed no question (focus: $(focus))"
xdotool key Return  # No, the default
wait_question closed || fail "Enter did not answer the question"
log=$(wait_log "Verification successfull" 120) || fail "no successful verification"
echo "$log"

echo "== after it, Tab moves the focus among the window's controls"
before=$(focus)
[[ $before == *" enabled" && $before != "0 "* ]] || fail "the focus is on no enabled control: $before"
xdotool key Tab
sleep 0.3
after=$(focus)
[[ $after == *" enabled" && $after != "0 "* && $after != "$before" ]] ||
    fail "Tab did not move the focus: $before, then $after"
echo "focus: $before, after Tab: $after"

echo "== Run Application: the bootloader leaves, the window closes"
click_control 1004
for _ in $(seq 1 150); do
    kill -0 $loader_pid 2>/dev/null || break
    sleep 0.2
done
kill -0 $loader_pid 2>/dev/null && fail "the window did not close after the device went"
wait $loader_pid || fail "brenvo-loader.exe exited with $?"
trap - EXIT

echo "== a second run: after Erase-Program-Verify clicked with the mouse, Escape closes"
"$wine" "$loader" --simulate --no-log-file --choose "$("$wine" winepath -w "$image" 2>/dev/null)" \
    2>"$stderr_file" &
loader_pid=$!
trap 'kill $loader_pid 2>/dev/null || true' EXIT
wait_log "BOOTLOADER connected" 120 >/dev/null || fail "the second run did not connect"
click_control 1000
wait_log "Firmware file loaded successfully" 60 >/dev/null || fail "the second run loaded nothing"
click_control 1016
wait_log "Verification successfull" 120 >/dev/null || fail "the second run did not verify"
xdotool key Escape
for _ in $(seq 1 100); do
    kill -0 $loader_pid 2>/dev/null || break
    sleep 0.2
done
kill -0 $loader_pid 2>/dev/null && fail "Escape after the operation did not close the window (focus: $(focus))"
wait $loader_pid || fail "brenvo-loader.exe exited with $?"
trap - EXIT

echo "== the log file survived the window closing itself"
files=("$logs"/brenvo-loader-*.log)
[[ ${#files[@]} -eq 1 && -f ${files[0]} ]] || fail "expected one log file in $logs: ${files[*]}"
time='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z'
for expected in "brenvo-loader .* started .*--simulate" "BOOTLOADER connected" \
    "Verification successfull" "brenvo-loader: the window closed \(exit code 0\)"; do
    grep -Eq "^$time $expected" "${files[0]}" || fail "not in the log file: $expected"
done
echo "PASS"
