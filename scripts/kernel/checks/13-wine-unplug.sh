# The device goes away mid-program under the Windows build in Wine: its process is killed, the
# kernel removes the uhid device, winebus the HID device. brenvo-flash.exe fails (never 0), saying
# that the device went away or, when Wine's notice comes late, that it stopped answering.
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
tr -d '\r' <events.jsonl | grep '"result"' | sed 's/^/  /'
# Wine fails a pending read of a removed device with access denied (real Windows: not connected)
# and tells of the removal only when winebus has seen it: the programming's tries may run out
# first. Either ending is a failure that says what happened; success never is.
case $flash_exit in
6)
    expect_output "the device went away during"
    grep -q '"result":"device-gone"' events.jsonl || fail "no operation ended device-gone"
    ;;
1)
    expect_output "program: no response from the device"
    grep -q '"result":"no-response"' events.jsonl || fail "no operation ended no-response"
    echo "  (the removal notice came after the tries ran out)"
    ;;
*)
    fail "brenvo-flash.exe ended with $flash_exit, expected 6 (device gone) or 1 (no response)"
    ;;
esac
