# A second brenvo-flash on the device, as another user who may open it too, is refused while the
# first runs: the lock is on the hidraw node itself.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
start_sim sim --bootloader --serial KRN-LOCK --sim-fault late-reply:program@2+20000
wait_device $BOOT KRN-LOCK
chmod 0666 "$node"
chmod 1777 .
setpriv --reuid=65534 --regid=65534 --clear-groups "$FLASH" --no-log-file --events events.jsonl \
    "$SAMPLE" >first.out 2>&1 &
first=$!
wait_for "the first run's connection" 60 grep -q '"connected"' events.jsonl
run_flash_as 1 --wait 5 "$SAMPLE"
expect_exit 5
expect_output "another loader is using it (process $first, brenvo-flash)"
kill -TERM "$first"
wait "$first"
echo "the first run, stopped by SIGTERM, ended with $?"
