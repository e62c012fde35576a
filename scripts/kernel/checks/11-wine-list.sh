# The Windows build's --list under Wine finds the device in application mode through Wine's HID
# stack (winebus reading the hidraw node): its serial number, openable, on no port.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
source "$BRENVO_TREE/scripts/kernel/wine-lib.sh"
# The device is there before Wine starts: winebus finds it in its first sweep of the hidraw nodes.
start_sim sim --fast --serial WINE-LIST
wait_device $APP WINE-LIST
start_wine
wine_wait_listed $APP WINE-LIST
run_wine_flash --list
expect_exit 0
line=$(tr -d '\r' <<<"$flash_out" | grep -F '"WINE-LIST"') || fail "--list does not show the device"
[[ $line == "application  -  "*"  04d8:f343  "*"serial \"WINE-LIST\"  openable" ]] ||
    fail "unexpected line: $line"
echo "seen: $line"
