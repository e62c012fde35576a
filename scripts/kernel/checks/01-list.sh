# --list through hidapi's hidraw backend finds the device in application mode, with its serial
# number, openable; the kernel gives it no USB parent, so no port.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
start_sim sim --fast --serial KRN-LIST
wait_device $APP KRN-LIST
run_flash --list
expect_exit 0
line=$(grep -F "$node" <<<"$flash_out") || fail "--list does not show $node"
# (A product name, when the device gives one, stands before the serial number.)
[[ $line == "application  -  $node  04d8:f343  "*"serial \"KRN-LIST\"  openable" ]] ||
    fail "unexpected line: $line"
echo "seen: $line"
