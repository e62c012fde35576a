# The device goes away mid-program under the Windows build in Wine: its process is killed, the
# kernel removes the uhid device, winebus the HID device. brenvo-flash.exe fails (never 0) and
# names the removal; the programming's operation ends device-gone.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
source "$BRENVO_TREE/scripts/kernel/wine-lib.sh"
start_wine
cp "$SAMPLE" sample.bin
# Every chunk's reply comes 300 ms late: the programming takes half a minute or more, so the kill
# surely lands in it.
start_sim killed --flash flash.bin --serial WINE-GONE --sim-fault late-reply:program@0+300
wait_device $APP WINE-GONE
wine_wait_listed $APP WINE-GONE
echo "\$ wine brenvo-flash.exe --events events.jsonl sample.bin   (the device killed while programming)"
"$WINE" "$FLASH_EXE" --no-log-file --wait "$WINE_WAIT_S" --events events.jsonl sample.bin </dev/null >run.out 2>&1 &
flash_pid=$!
wait_for "programming" 90 grep -qs '"operation-started".*"program"' events.jsonl
kill -KILL "$sim_pid"
wait "$flash_pid"
flash_exit=$?
flash_out=$(tr -d '\r' <run.out)
sed 's/^/  /' <<<"$flash_out"
echo "  (exit $flash_exit)"
[ "$flash_exit" -ne 0 ] || fail "brenvo-flash.exe succeeded on a device that went away"
expect_exit 6
expect_output "the device went away during"
tr -d '\r' <events.jsonl | grep '"result"' | sed 's/^/  /'
grep -q '"result":"device-gone"' events.jsonl || fail "no operation ended device-gone"
