# A second brenvo-flash on the device, as another user who may open it too, is refused while the
# first runs (the lock is on the hidraw node itself), and gets the device once the first is done.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
# The erase's reply comes 4 s late (its request waits 5 s a try): the first run holds the device
# that long at least, which the second run's start and its one-second look fit well within.
start_sim sim --bootloader --serial KRN-LOCK --sim-fault late-reply:erase@1+4000
wait_device $BOOT KRN-LOCK
chmod 0666 "$node"
chmod 1777 .
setpriv --reuid=65534 --regid=65534 --clear-groups "$FLASH" --no-log-file --events events.jsonl \
    "$SAMPLE" >first.out 2>&1 &
first=$!
wait_for "the first run's erase" 60 grep -qs '"operation-started".*"erase"' events.jsonl
run_flash_as 1 --wait 1 --info
expect_exit 5
expect_output "another loader is using it (process $first, brenvo-flash)"
ended_early=$(grep -s '"event":"result"' events.jsonl)
wait "$first"
echo "the first run (uid 65534) ended with $?:"
sed 's/^/  /' first.out
[ -z "$ended_early" ] || fail "the first run had ended before the second did: this proves nothing"
run_flash_as 1 --wait 10 --info
expect_exit 0
