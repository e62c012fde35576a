# The loader window (not simulated) in Xvfb, on the device through hidapi: connected, Load File
# (by its key), Erase-Program-Verify to "Verification successfull"; the device's process then
# stops, the kernel removes the device, and the window closes itself. Pictures of the window once
# connected and once verified are left in the build folder (build-kernel/).
source "$BRENVO_TREE/scripts/kernel/lib.sh"
LOADER=$BRENVO_BUILD/bin/brenvo-loader
reference_flash "$SAMPLE" reference.bin
start_sim sim --flash flash.bin --serial KRN-WINDOW
wait_device $APP KRN-WINDOW
mkdir -p logs
cat >window.sh <<'INNER'
loader=$1 image=$2 out=$3
"$loader" --choose "$image" --report-events --screenshot "$out/brenvo-loader-kernel-connected.png" \
    --log-dir logs >window.out 2>&1 &
pid=$!
echo "$pid" >window.pid
waitfor() {  # waitfor LINE SECONDS
    for _ in $(seq $(($2 * 10))); do grep -qx -- "$1" window.out && return 0; sleep 0.1; done
    echo "FAILED: no \"$1\" from the window within $2 s"
    return 1
}
waitfor connected 60 || exit 1
window=$(xdotool search --sync --name 'Brenvo Loader Version') || { echo "FAILED: no window"; exit 1; }
xdotool windowfocus --sync "$window"
sleep 0.3
xdotool key Return        # Load File has the focus once connected
waitfor loaded 20 || exit 1
xdotool key Tab Tab       # past Run Application to the log, from which Enter starts the chain
sleep 0.3
xdotool key Return
waitfor verified 120 || exit 1
sleep 0.5
import -window "$window" "$out/brenvo-loader-kernel-verified.png"
touch verified
# The window closes by itself once the device is gone.
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid"
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash window.sh "$LOADER" "$SAMPLE" "$BRENVO_OUT" &
xvfb=$!
wait_for "the verification in the window" 150 test -e verified
kill -TERM "$sim_pid"
wait "$xvfb"
window_exit=$?
echo "the window's output:"
sed 's/^/  /' window.out
echo "  (xvfb-run ended with $window_exit)"
[ "$window_exit" -eq 0 ] || fail "the window did not end well"
grep -qx "verified" window.out || fail "the window did not report the verification"
log=$(ls logs/brenvo-loader-*.log) || fail "no log file"
for expected in "BOOTLOADER connected" "Verification successfull" "LOADER disconnected" \
    "the window closed (exit code 0)"; do
    grep -qF "$expected" "$log" || fail "the window's log lacks \"$expected\""
done
grep -F -e "Verification successfull" -e "LOADER disconnected" -e "window closed" "$log" | sed 's/^/  log: /'
same_flash flash.bin reference.bin
for shot in brenvo-loader-kernel-connected.png brenvo-loader-kernel-verified.png; do
    [ "$(head -c 8 "$BRENVO_OUT/$shot" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "no picture $shot"
    echo "picture: $shot ($(stat -c %s "$BRENVO_OUT/$shot") bytes)"
done
