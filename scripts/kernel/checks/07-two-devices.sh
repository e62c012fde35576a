# Two devices without ports at once, --all: each is followed by its serial number across its jump
# into the bootloader. One of them fails its erase: the rows must say which, and only the other
# holds the image afterwards.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
reference_flash "$SAMPLE" reference.bin
start_sim two --devices 2 --flash flash.bin --serial KRN-TWO --sim-fault sim-2=no-reply:erase@0
wait_device $APP KRN-TWO-1
wait_device $APP KRN-TWO-2
run_flash --all --expect 2 --json report.json "$SAMPLE"
expect_exit 1
json report.json '[(d["device"]["serial"], d["result"]["exit_code"], d["result"]["status"]) for d in r["devices"]]'
same_flash flash.bin-1 reference.bin
cmp -s flash.bin-2 reference.bin && fail "the failing device holds the image"
echo "flash.bin-2 does not hold the image (its erase got no reply)"
verdict() {
    json report.json "[d['result']['exit_code'] for d in r['devices'] if d['device']['serial'] == [2748, $1]]"
}
[ "$(verdict 1)" = "[0]" ] || fail "device 1's row: $(verdict 1)"
[ "$(verdict 2)" = "[1]" ] || fail "device 2's row: $(verdict 2)"
