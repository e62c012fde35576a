# Two devices without ports (the kernel gives uhid devices no USB parent).
# --all cannot pin a run of its own to a device without a port: it refuses before it sends
# anything, and neither device is touched. A run without --port follows the device it sent into
# its bootloader by its USB serial number: another device's bootloader that appears meanwhile is
# left alone, even when the device sent never comes back.
source "$BRENVO_TREE/scripts/kernel/lib.sh"

echo "-- --all with two devices on no port"
start_sim two --fast --devices 2 --flash two.bin --serial KRN-TWO
wait_device $APP KRN-TWO-1
wait_device $APP KRN-TWO-2
run_flash --all --expect 2 --json report.json "$SAMPLE"
expect_exit 2
expect_output "is on no known USB port"
[ ! -e two.bin-1 ] && [ ! -e two.bin-2 ] || fail "a device was erased or programmed"
hidraw_node $APP KRN-TWO-1 >/dev/null && hidraw_node $APP KRN-TWO-2 >/dev/null ||
    fail "a device was sent into its bootloader"
echo "neither device was sent into its bootloader, erased or programmed"
kill -TERM "$sim_pid"
wait_gone $APP KRN-TWO-1

echo "-- another bootloader appears while the device sent is away"
# KRN-SENT leaves on CMD_ENTER_BOOT and never comes back; KRN-OTHER appears in its bootloader then.
start_sim sent --fast --flash sent.bin --serial KRN-SENT --sim-fault stay-away:enter-boot
wait_device $APP KRN-SENT
"$FLASH" --no-log-file --wait 20 --events events.jsonl "$SAMPLE" >run.out 2>&1 &
flash_pid=$!
wait_for "the hand-over" 60 grep -qs '"hand-over"' events.jsonl
start_sim other --fast --bootloader --flash other.bin --serial KRN-OTHER
wait_device $BOOT KRN-OTHER
other_node=$node
wait "$flash_pid"
flash_exit=$?
flash_out=$(cat run.out)
echo "\$ brenvo-flash --wait 20 $SAMPLE   (started before KRN-OTHER appeared)"
sed 's/^/  /' run.out
echo "  (exit $flash_exit)"
expect_exit 4
expect_output "$other_node: left alone; waiting for the one sent into its bootloader (serial number KRN-SENT)"
grep -q '"connected"' events.jsonl && fail "the run connected to a bootloader"
[ ! -e other.bin ] && [ ! -e sent.bin ] || fail "a device was erased or programmed"
echo "KRN-OTHER was left alone"
