# Erase-Program-Verify of the sample by the Windows build under Wine, through Wine's HID stack,
# hidraw and uhid, the device at its real timing, across the jump into the bootloader (which Wine
# must find anew): exit 0, and the device's flash equals what the simulated seam's device holds
# after the same run.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
source "$BRENVO_TREE/scripts/kernel/wine-lib.sh"
start_wine
reference_flash "$SAMPLE" reference.bin
cp "$SAMPLE" sample.bin
start_sim sim --flash flash.bin --serial WINE-EPV
wait_device $APP WINE-EPV
wine_wait_listed $APP WINE-EPV
run_wine_flash --wait "$WINE_WAIT_S" --json report.json sample.bin
expect_exit 0
expect_output "Verification successfull"
same_flash flash.bin reference.bin
echo "report: device $(json report.json 'r["device"]'), status $(json report.json 'r["result"]["status"]')"
[ "$(json report.json 'r["result"]["status"]')" = '"verified"' ] || fail "the report's status"
# The device worked on is the bootloader, found anew through Wine after the jump.
grep -qi 'vid_04d8&pid_003c' <<<"$(json report.json 'r["device"]["path"]')" ||
    fail "the report's path is not the bootloader's HID interface"
