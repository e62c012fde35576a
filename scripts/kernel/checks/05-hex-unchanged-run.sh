# The Intel HEX form of the sample: Erase-Program-Verify, then --skip-unchanged on the device that
# holds it (status unchanged, nothing erased) together with Run Application: the device comes back
# in application mode and --list shows it.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
reference_flash "$SAMPLE_HEX" reference.bin
start_sim sim --fast --flash flash.bin --serial KRN-HEX
wait_device $APP KRN-HEX
run_flash "$SAMPLE_HEX"
expect_exit 0
same_flash flash.bin reference.bin
cp flash.bin after-first.bin
wait_device $BOOT KRN-HEX
run_flash --skip-unchanged --run --json report.json "$SAMPLE_HEX"
expect_exit 0
status=$(json report.json 'r["result"]["status"]')
operations=$(json report.json '[o["name"] for o in r["operations"]]')
echo "report: status $status, operations $operations"
[ "$status" = '"unchanged"' ] || fail "status $status, not unchanged"
grep -q erase <<<"$operations" && fail "--skip-unchanged erased"
cmp flash.bin after-first.bin || fail "the flash changed"
wait_device $APP KRN-HEX
run_flash --list
expect_exit 0
grep -q "^application  -  $node  04d8:f343.*KRN-HEX" <<<"$flash_out" || fail "--list does not show it back"
