# Erase-Program-Verify of the sample through hidapi, hidraw, uhid and udev, the device at its real
# timing: exit 0; the device's flash equals what the simulated seam's device holds after the same
# run; the report names the hidraw node, the device's serial words, its product and serial-number
# strings, and no port.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
reference_flash "$SAMPLE" reference.bin
start_sim sim --flash flash.bin --serial KRN-EPV
wait_device $APP KRN-EPV
app_node=$node
run_flash --json report.json "$SAMPLE"
expect_exit 0
expect_output "Verification successfull"
same_flash flash.bin reference.bin
echo "report: device $(json report.json 'r["device"]'), status $(json report.json 'r["result"]["status"]')"
[ "$(json report.json 'r["device"]["port"]')" = null ] || fail "the report names a port"
[ "$(json report.json 'r["device"]["serial"]')" = "[2748, 1]" ] || fail "the report's serial"
# The strings the kernel was given for the device, as hidapi lists them.
[ "$(json report.json 'r["device"]["serial_string"]')" = '"KRN-EPV"' ] ||
    fail "the report's serial string"
[ "$(json report.json 'r["device"]["product_string"]')" = '"Brenvo USB Audio (simulated)"' ] ||
    fail "the report's product string"
[[ $(json report.json 'r["device"]["path"]') == '"/dev/hidraw'* ]] || fail "the report's path"
[ "$(json report.json 'r["result"]["status"]')" = '"verified"' ] || fail "the report's status"
# The device stays in its bootloader, under its serial number.
wait_device $BOOT KRN-EPV
echo "application node was $app_node"
