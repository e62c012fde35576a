# The device goes away mid-program, two ways: its process is killed (the kernel removes the uhid
# device), and its own unplug fault. brenvo-flash fails (never 0), naming the removal; the next
# run on the device plugged in again succeeds.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
reference_flash "$SAMPLE" reference.bin

echo "-- the device's process killed while programming"
# Every chunk's reply comes 300 ms late (a chunk's try waits 500 ms): the programming takes half a
# minute or more, so the kill surely lands in it.
start_sim killed --flash flash.bin --serial KRN-GONE --sim-fault late-reply:program@0+300
wait_device $APP KRN-GONE
"$FLASH" --no-log-file --events events.jsonl "$SAMPLE" >run.out 2>&1 &
flash_pid=$!
wait_for "programming" 60 grep -qs '"operation-started".*"program"' events.jsonl
kill -KILL "$sim_pid"
wait "$flash_pid"
flash_exit=$?
flash_out=$(cat run.out)
sed 's/^/  /' run.out
echo "  (exit $flash_exit)"
expect_exit 6
grep '"result"' events.jsonl | sed 's/^/  /'
grep -q '"result":"device-gone"' events.jsonl || fail "no operation ended device-gone"
wait_gone $BOOT KRN-GONE
start_sim replugged --fast --flash flash.bin --serial KRN-GONE
wait_device $APP KRN-GONE
run_flash "$SAMPLE"
expect_exit 0
same_flash flash.bin reference.bin
kill -TERM "$sim_pid"

# Plugged in again (SIGUSR2), it comes back in application mode, as a device plugged in does.
echo "-- the device's unplug fault while programming, then plugged in again"
start_sim fault --fast --flash flash2.bin --serial KRN-UNPLUG --sim-fault unplug:program@3
wait_device $APP KRN-UNPLUG
run_flash "$SAMPLE"
[ "$flash_exit" -ne 0 ] || fail "brenvo-flash succeeded on a device that went away"
expect_exit 6
wait_gone $BOOT KRN-UNPLUG
kill -USR2 "$sim_pid"
wait_device $APP KRN-UNPLUG
run_flash "$SAMPLE"
expect_exit 0
same_flash flash2.bin reference.bin
