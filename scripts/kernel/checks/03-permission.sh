# A user who may not open the node: brenvo-flash names the device and the remedy and ends with
# exit code 5 (a device is present but cannot be opened); --list says it is not openable.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
start_sim sim --fast --serial KRN-PERM
wait_device $APP KRN-PERM
chown root:root "$node"
chmod 0600 "$node"
setfacl -b "$node" 2>/dev/null
ls -l "$node"
run_flash_as 65534 --list
line=$(grep -F "$node" <<<"$flash_out") || fail "--list does not show $node"
grep -q "not openable: .*ermission denied" <<<"$line" || fail "--list does not say why: $line"
run_flash_as 65534 --wait 3 "$SAMPLE"
expect_exit 5
expect_output "$node"
expect_output "Permission denied"
expect_output "udev rule"
